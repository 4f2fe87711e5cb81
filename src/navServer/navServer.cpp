// navServer: connects to the robot, starts its cycle, builds every
// long-lived object of the navigation server in one fixed order
// (NavServerObjects), loads the configuration, localizes at home, serves
// clients and waits for the robot's cycle to end. The objects live for the
// life of the process: it ends through the library's exit.

#include <cstdio>
#include <cstdlib>

#include "KestoCore.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerSimpleOpener.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvAnalogGyro.h"
#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMap.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotConfig.h"
#include "Lumo/KvRobotConnector.h"
#include "Lumo/KvSonarDevice.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"
#include "NavServerObjects.h"
#include "NavServerStartup.h"

namespace {

// Exit codes other programs and scripts may rely on.
const int kExitBadArguments = 1;
const int kExitServerNotOpened = 2;
const int kExitRobotNotConnected = 3;
const int kExitBadConfigFile = 5;
const int kExitFinalCheckFailed = 6;
const int kExitRobotConnectionLost = 9;

// Longest wait for the robot's first sonar readings before localizing; a
// controller's first status packets come within a period or two.
const int kSonarWaitMs = 1000;

void exitOnLostConnection() {
  Lumo::exit(kExitRobotConnectionLost);
}

// Escape ends the program through the library's exit.
void attachKeyHandler(KvRobot* robot) {
  if (Lumo::getKeyHandler() != NULL) return;
  KvKeyHandler* keyHandler = new KvKeyHandler(false, true, NULL, true);
  Lumo::setKeyHandler(keyHandler);
  robot->lock();
  robot->attachKeyHandler(keyHandler, true, true);
  robot->unlock();
  printf("Server running. To exit, press escape.\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Lumo::init(Lumo::SIGHANDLE_THREAD, true, true);
  Kesto::init();

  KvRobot robot(NULL, true, true, true, true);
  KvArgumentParser parser(&argc, argv);
  KvRobotConnector robotConnector(&parser, &robot);
  if (!robotConnector.connectRobot()) {
    KvLog::log(KvLog::Normal, "Error: Could not connect to robot... exiting");
    Lumo::exit(kExitRobotNotConnected);
  }

  char fileDir[1024];
  KvUtil::addDirectories(fileDir, sizeof fileDir, Lumo::getDirectory(), "examples");

  KvLog::addToConfig(Lumo::getConfig());
  KvAnalogGyro gyro(&robot);
  KvServerBase server(true, "", true, "RobotToClientTimeoutInMins",
                      "The amount of time the central server can go without sending a packet to "
                      "the robot successfully (when there are packets to send).  A number less "
                      "than 0 means this won't happen.  The time is in minutes but takes doubles "
                      "(ie .5) (5 seconds is used if the value is positive, but less than that "
                      "amount)",
                      false, false, false, true, true);
  KvServerSimpleOpener simpleOpener(&parser, "");

  parser.loadArgumentSources(1);
  if (!Lumo::parseArgs() || !parser.checkHelpAndUnhandled(0)) {
    usage(argv[0]);
    Lumo::exit(kExitBadArguments);
  }

  KvGlobalFunctor lostConnectionCB(&exitOnLostConnection);
  robot.addDisconnectOnErrorCB(&lostConnectionCB, KvListPos::LAST);

  KvSonarDevice sonarDev(24, 64, "sonar");
  robot.addRangeDevice(&sonarDev);
  KvRobotConfig robotConfig(&robot);
  robotConfig.addAnalogGyro(&gyro);
  robot.runAsync(true);

  NavServerObjects objects;
  buildNavServerTasks(&robot, &sonarDev, fileDir, &objects);

  if (!simpleOpener.open(&server, fileDir, 240)) {
    KvLog::log(KvLog::Normal, "Error: Could not open server.");
    // At once, without the library's exit callbacks: nothing is saved.
    exit(kExitServerNotOpened);
  }

  buildNavServerServices(&robot, &server, fileDir, robotConnector.getRemoteIsSim(), "localhost",
                         7070, &objects);

  Lumo::getConfig()->setArgumentParser(&parser);
  KvLog::log(KvLog::Normal, "Loading config file %s into KvConfig...",
             Kesto::getTypicalParamFileName());
  if (!Lumo::getConfig()->parseFile(Kesto::getTypicalParamFileName(), false, false)) {
    KvLog::log(KvLog::Normal, "Trouble loading configuration file, exiting");
    Lumo::exit(kExitBadConfigFile);
  }

  if (!simpleOpener.logAfterOpen() || !parser.checkHelpAndUnhandled(0)) {
    usage(argv[0]);
    Lumo::exit(kExitFinalCheckFailed);
  }

  if (objects.map->getFileName() == NULL || objects.map->getFileName()[0] == '\0') logNoMapHelp();
  KvLog::log(KvLog::Normal, "%s", "");
  KvLog::log(KvLog::Normal, "Directory for maps and file serving: %s", fileDir);
  KvLog::log(KvLog::Normal, "See the KESTO README.txt for more information");
  KvLog::log(KvLog::Normal, "%s", "");

  // Not before the robot's first sonar readings, or the localization has
  // nothing to go on; without them it fails as it would later.
  waitForSonarReadings(&robot, kSonarWaitMs);
  objects.locTask->localizeRobotAtHomeBlocking();

  server.runAsync();
  attachKeyHandler(&robot);
  robot.lock();
  robot.enableMotors();
  robot.unlock();

  robot.waitForRunExit(0);
  Lumo::exit(0);
  return 0;
}
