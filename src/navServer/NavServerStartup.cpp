/*
 * Helpers for navServer's start-up: the usage and missing-map text, a bounded poll for the robot's
 * first sonar reading, and the gyro status string. The status string remembers a past gyro fault
 * in the file-wide gyroErrored flag.
 */
#include "NavServerStartup.h"

#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotConfigPacketReader.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

// Only getGyroStatusString writes this, and it does so outside the robot's lock.
bool gyroErrored = false;

namespace {

// Fault-flag bit of the robot's status packet for a gyro fault.
const int kGyroFaultFlag = 0x10;

// How often the wait for sonar looks.
const int kSonarPollMs = 10;

bool hasSonarReading(KvRobot* robot) {
  // Holds the lock for the whole scan of sonar slots, stopping at the first reading that is not
  // ignored; a robot with no sonar gives false.
  robot->lock();
  bool found = false;
  for (int n = 0; n < robot->getNumSonar() && !found; ++n) {
    const KvSensorReading* reading = robot->getSonarReading(n);
    found = reading != NULL && !reading->getIgnoreThisReading();
  }
  robot->unlock();
  return found;
}

const char* const kNoMapHelp[] = {
    "### No map file is set up, you can make a map with the following procedure",
    "   0) You can find this information in README.txt or docs/SonarMapping.txt",
    "   1) Start up Cartix3Basic",
    "   2) Go to File->New",
    "   3) Draw a line map of your area (make sure it is to scale)",
    "   4) Go to File->Save on Robot",
    "   5) In Vistor, go to Tools->Robot Config",
    "   6) Choose the Files section",
    "   7) Enter the path and name of your new .map file for the value of the Map parameter.",
    "   8) Press OK and your new map should become the map used",
};

}  // namespace

void usage(const char* programName) {
  KvLog::log(KvLog::Normal, "Usage: %s [options]\n", programName);
  KvLog::log(KvLog::Normal,
             "[options] are any program options listed below, or any KESTO configuration");
  KvLog::log(KvLog::Normal, "parameters as -name <value>, see params/kesto.p for list.");
  KvLog::log(KvLog::Normal, "For example, -map <map file>.");
  Lumo::logOptions();
}

const char* getGyroStatusString(KvRobot* robot) {
  if (robot == NULL) return "N/A";
  // The robot's cycle writes the configuration and the fault flags.
  robot->lock();
  const KvRobotConfigPacketReader* config = robot->getOrigRobotConfig();
  const bool hasGyro = config != NULL && config->getGyroType() > 1;
  // The fault bit is read only when a gyro is present, so a robot without one never sets
  // gyroErrored.
  const bool faulted = hasGyro && (robot->getFaultFlags() & kGyroFaultFlag) != 0;
  robot->unlock();
  if (!hasGyro) return "N/A";
  if (faulted) {
    gyroErrored = true;
    return "ERROR/OFF";
  }
  return gyroErrored ? "OK but error before" : "OK";
}

void logNoMapHelp() {
  // A blank line before and after the help block.
  KvLog::log(KvLog::Normal, "%s", "");
  for (const char* line : kNoMapHelp) KvLog::log(KvLog::Normal, "%s", line);
  KvLog::log(KvLog::Normal, "%s", "");
}

bool waitForSonarReadings(KvRobot* robot, int timeoutMs) {
  // The timer starts here; with a timeout of zero or less, the sonar is still checked once before
  // failing.
  const KvTime started;
  while (!hasSonarReading(robot)) {
    if (started.mSecSince() >= timeoutMs) {
      KvLog::log(KvLog::Normal,
                 "No sonar readings from the robot after %d ms, so it cannot be localized",
                 timeoutMs);
      return false;
    }
    // Polls every kSonarPollMs, so the wait can run past timeoutMs by up to one poll plus one
    // check.
    KvUtil::sleep(kSonarPollMs);
  }
  return true;
}
