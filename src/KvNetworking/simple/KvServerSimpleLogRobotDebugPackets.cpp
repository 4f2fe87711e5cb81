/*
 * Writes the robot's debug packets to a file on command. The packet handler is installed last in
 * the robot's list for the whole life of this object, and it acts only on debug packets while a
 * file is open. startLogging opens the file and asks the robot to send debug packets; stopLogging
 * closes the file and tells the robot to stop. Each group of 16-bit values is written as one
 * time-stamped, tab-separated line. The last group's values are kept for getValue, which
 * addToInfoGroup exposes as info entries.
 */
#include "KvNetworking/KvServerSimpleLogRobotDebugPackets.h"

#include <ctime>
#include <mutex>

#include "KvNetworking/KvServerHandlerCommands.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvStringInfoGroup.h"
#include "Lumo/KvUtil.h"

namespace {

const uint8_t DEBUG_PACKET_ID = 0xFC;

// The first 20 characters of the local time as ctime writes it.
std::string timeStamp() {
  // ctime_r writes a fixed 26-byte form. Its first 20 characters run through the seconds and
  // include the following space. If the call fails, 20 spaces keep the columns aligned.
  const time_t now = time(nullptr);
  char text[32] = "";
  if (ctime_r(&now, text) == nullptr) return std::string(20, ' ');
  return std::string(text, 20);
}

}  // namespace

using Self = KvServerSimpleLogRobotDebugPackets;

KvServerSimpleLogRobotDebugPackets::KvServerSimpleLogRobotDebugPackets(
    KvServerHandlerCommands* handlerCommands, KvRobot* robot, const char* baseDirectory)
    : myRobot(robot),
      myHandlerCommands(handlerCommands),
      myBaseDir(baseDirectory != nullptr ? baseDirectory : ""),
      myFile(nullptr),
      myNumValues(0),
      myPacketHandlerCB(this, &Self::packetHandler),
      myStartLoggingCB(this, &Self::startLogging, "robotDebugPacketsLog.txt"),
      myStopLoggingCB(this, &Self::stopLogging) {
  myPacketHandlerCB.setName("KvServerSimpleLogRobotDebugPackets::packetHandler");
  myStartLoggingCB.setName("KvLogRobotDebugPacktets::startLogging");
  myStopLoggingCB.setName("KvLogRobotDebugPacktets::stopLogging");
  myHandlerCommands->addCommand("RobotDebugPacketLoggingEnable",
                                "Starts logging robot debug packets to file", &myStartLoggingCB);
  myHandlerCommands->addCommand("RobotDebugPacketLoggingDisable",
                                "Stops logging robot debug packets to file", &myStopLoggingCB);
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->addPacketHandler(&myPacketHandlerCB, KvListPos::LAST);
}

KvServerSimpleLogRobotDebugPackets::~KvServerSimpleLogRobotDebugPackets() {
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->remPacketHandler(&myPacketHandlerCB);
  if (myFile != nullptr) fclose(myFile);
}

bool KvServerSimpleLogRobotDebugPackets::startLogging(const char* fileName) {
  // An open file is closed first. This also sends the disable command before logging is enabled
  // again.
  if (myFile != nullptr) stopLogging();
  if (fileName == nullptr || fileName[0] == '\0') {
    KvLog::log(KvLog::Normal,
               "KvServerSimpleLogRobotDebugPackets::startLogging: Empty filename given, cannot "
               "log");
    return false;
  }
  const std::string path =
      fileName[0] == '/' || fileName[0] == '\\' ? fileName : myBaseDir + fileName;
  std::lock_guard<KvRobot> lock(*myRobot);
  myFile = KvUtil::fopen(path.c_str(), "w");
  if (myFile == nullptr) {
    KvLog::log(KvLog::Terse,
               "KvServerSimpleLogRobotDebugPackets::startLogging: Could not open file %s for "
               "writing",
               path.c_str());
    return false;
  }
  KvLog::log(KvLog::Normal, "KvServerSimpleLogRobotDebugPackets::startLogging: Logging to file %s",
             path.c_str());
  // The robot is asked to send debug packets only after the file has opened.
  myRobot->comInt(kvcommand::DEBUG_PACKETS, 1);
  return true;
}

bool KvServerSimpleLogRobotDebugPackets::stopLogging() {
  std::lock_guard<KvRobot> lock(*myRobot);
  if (myFile != nullptr) {
    KvLog::log(KvLog::Normal, "KvServerSimpleLogRobotDebugPackets::stopLogging: Stopping");
    fclose(myFile);
    myFile = nullptr;
  }
  myRobot->comInt(kvcommand::DEBUG_PACKETS, 0);
  // The disable command is sent even when no file was open.
  return true;
}

bool KvServerSimpleLogRobotDebugPackets::packetHandler(KvRobotPacket* packet) {
  // Without an open file, debug packets are left for the other handlers.
  if (packet->getID() != DEBUG_PACKET_ID || myFile == nullptr) return false;
  // The layout is one byte for the values per group, one byte for the number of groups, then that
  // many groups of 2-byte values.
  const int numIntsInGroup = packet->bufToByte();
  const int numGroups = packet->bufToByte();
  std::lock_guard<KvMutex> lock(myValuesMutex);
  // myNumValues is updated even for empty packets, which are only logged.
  myNumValues = numIntsInGroup;
  if (numIntsInGroup <= 0 || numGroups <= 0) {
    KvLog::log(KvLog::Normal, "numIntsInGroup %d numGroups %d", numIntsInGroup, numGroups);
    return true;
  }
  for (int group = 0; group < numGroups; ++group) {
    std::string line = timeStamp();
    for (int index = 0; index < numIntsInGroup; ++index) {
      const int value = packet->bufToByte2();
      line += "\t" + std::to_string(value);
      // myVals ends up holding the last group's values. For example, with 2 groups of 3 values,
      // indices 0 to 2 hold the second group.
      myVals[index] = value;
    }
    fprintf(myFile, "%s\n", line.c_str());
  }
  fflush(myFile);
  return true;
}

int KvServerSimpleLogRobotDebugPackets::getValue(int index) {
  std::lock_guard<KvMutex> lock(myValuesMutex);
  auto it = myVals.find(index);
  // An index that has never been filled returns 0.
  return it != myVals.end() ? it->second : 0;
}

int KvServerSimpleLogRobotDebugPackets::getNumValues() {
  std::lock_guard<KvMutex> lock(myValuesMutex);
  return myNumValues;
}

void KvServerSimpleLogRobotDebugPackets::addToInfoGroup(KvStringInfoGroup* infoGroup,
                                                        const char* name, int index,
                                                        const char* format) {
  // Each functor is bound to one index and owned by myValueCBs, so the info group's pointer stays
  // valid while this object lives.
  myValueCBs.emplace_back(new KvRetFunctor1C<int, KvServerSimpleLogRobotDebugPackets, int>(
      this, &Self::getValue, index));
  infoGroup->addStringInt(name, 8, myValueCBs.back().get(), format);
}
