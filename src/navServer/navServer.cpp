// navServer: builds every long-lived object of the navigation server in one
// fixed order (later objects register parameters, callbacks and request
// names with earlier ones, so the order decides request numbers and lists),
// loads the configuration, localizes at home, serves clients and waits for
// the robot's cycle to end. Every object lives in main's frame for the life
// of the process.

#include <cstdio>
#include <cstdlib>

#include "KestoCore.h"
#include "KvActionLost.h"
#include "KvActionSlowDownWhenNotCertain.h"
#include "KvNetworking/KvHybridForwarderVideo.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerDeleteFileOnServer.h"
#include "KvNetworking/KvServerFileFromClient.h"
#include "KvNetworking/KvServerFileLister.h"
#include "KvNetworking/KvServerFileToClient.h"
#include "KvNetworking/KvServerHandlerCamera.h"
#include "KvNetworking/KvServerHandlerCameraCollection.h"
#include "KvNetworking/KvServerHandlerCommMonitor.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvNetworking/KvServerHandlerConfig.h"
#include "KvNetworking/KvServerHandlerMap.h"
#include "KvNetworking/KvServerInfoDrawings.h"
#include "KvNetworking/KvServerInfoRobot.h"
#include "KvNetworking/KvServerInfoSensor.h"
#include "KvNetworking/KvServerInfoStrings.h"
#include "KvNetworking/KvServerModeRatioDrive.h"
#include "KvNetworking/KvServerModeStop.h"
#include "KvNetworking/KvServerModeWander.h"
#include "KvNetworking/KvServerSimpleComLogRobotConfig.h"
#include "KvNetworking/KvServerSimpleComMovementLogging.h"
#include "KvNetworking/KvServerSimpleComUC.h"
#include "KvNetworking/KvServerSimpleOpener.h"
#include "KvPathPlanningTask.h"
#include "KvPoseStorage.h"
#include "KvServerHandlerLocalization.h"
#include "KvServerInfoLocalization.h"
#include "KvServerInfoPath.h"
#include "KvServerModeGoto.h"
#include "KvSimulatorRobot.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvAnalogGyro.h"
#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvBumpers.h"
#include "Lumo/KvCameraCollection.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvForbiddenRangeDevice.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvIRs.h"
#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMap.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotConfig.h"
#include "Lumo/KvRobotConfigPacketReader.h"
#include "Lumo/KvRobotConnector.h"
#include "Lumo/KvSonarDevice.h"
#include "Lumo/KvStringInfoGroup.h"
#include "Lumo/KvUtil.h"
#include "Lumo/KvVCC4.h"
#include "Lumo/LumoCore.h"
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

// Adds a range device the robot fills and the planner avoids.
void addPlanningRangeDevice(KvRobot* robot, KvPathPlanningTask* pathTask, KvRangeDevice* device) {
  robot->addRangeDevice(device);
  pathTask->addRangeDevice(device, KvPathPlanningTask::CURRENT);
}

// When a video server runs on this machine, its camera is served too; the
// objects made here live for the process.
void addForwardedCamera(KvServerBase* server, KvRobot* robot, KvPathPlanningTask* pathTask,
                        KvHybridForwarderVideo* videoForwarder) {
  if (!videoForwarder->isForwardingVideo()) return;
  KvCameraCollection* cameras = new KvCameraCollection();
  cameras->addCamera("Cam1", "VCC4", "Camera", "VCC4");
  videoForwarder->setCameraName("Cam1");
  videoForwarder->addToCameraCollection(cameras);
  KvVCC4* camera = new KvVCC4(robot, false, 0, true, true, 0);
  camera->init();
  KvServerHandlerCamera* cameraHandler =
      new KvServerHandlerCamera("Cam1", server, robot, camera, cameras);
  pathTask->addPlainGoalFinishedCB(new KvFunctorC<KvServerHandlerCamera>(
      cameraHandler, &KvServerHandlerCamera::cameraModeLookAtGoalClearGoal));
  new KvServerHandlerCameraCollection(server, cameras);
}

// The server thread asks for it while the robot's cycle counts.
int lockedMotorPacCount(KvRobot* robot) {
  robot->lock();
  const int count = robot->getMotorPacCount();
  robot->unlock();
  return count;
}

// The status strings clients read; the functors live for the process.
void addInfoStrings(KvRobot* robot, KvSonarLocalizationTask* localization) {
  KvStringInfoGroup* group = Lumo::getInfoGroup();
  group->addStringInt("Motor Packet Count", 10,
                      new KvGlobalRetFunctor1<int, KvRobot*>(&lockedMotorPacCount, robot), "%d");
  group->addStringDouble("Sonar Localization Score", 8,
                         new KvRetFunctorC<double, KvSonarLocalizationTask>(
                             localization, &KvSonarLocalizationTask::getLocalizationScore),
                         "%.03f");
  group->addStringInt("Sonar Loc Num Samples", 8,
                      new KvRetFunctorC<int, KvSonarLocalizationTask>(
                          localization, &KvSonarLocalizationTask::getCurrentNumSamples),
                      "%4d");
  const KvRobotConfigPacketReader* config = robot->getOrigRobotConfig();
  if (config != NULL && config->getGyroType() > 1)
    group->addStringString(
        "Gyro/IMU Status", 10,
        new KvGlobalRetFunctor1<const char*, KvRobot*>(&getGyroStatusString, robot), "%s");
}

// The pose of the last run, restored; a simulator is put there too, or back
// to its start when there is none. A real controller may read these commands
// as something else, so they go to a simulator only.
void restoreSimulatorPose(KvRobot* robot, KvRobotConnector* robotConnector,
                          KvPoseStorage* poseStorage, KvServerHandlerLocalization* locCommands) {
  const bool restored = poseStorage->restorePose("robotPose");
  if (!kvIsSimulatorRobot(robot) && !robotConnector->getRemoteIsSim()) return;
  robot->lock();
  if (restored)
    locCommands->setSimPose(robot->getPose(), false);
  else
    robot->com(kvcommand::SIM_RESET);
  robot->unlock();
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

  KvMap map(fileDir, true, "Files", "Map",
            "Map of the environment that the robot uses for navigation", true, KvPriority::BASIC,
            NULL);
  map.setIgnoreEmptyFileName(true);
  map.setIgnoreCase(true);

  KvPathPlanningTask pathTask(&robot, &sonarDev, &map);

  KvLog::log(KvLog::Normal, "Creating sonar localization task");
  KvSonarLocalizationTask locTask(&robot, &sonarDev, &map);

  if (!simpleOpener.open(&server, fileDir, 240)) {
    KvLog::log(KvLog::Normal, "Error: Could not open server.");
    // At once, without the library's exit callbacks: nothing is saved.
    exit(kExitServerNotOpened);
  }

  robot.lock();
  KvIRs irs(10, 10, "irs", 15);
  addPlanningRangeDevice(&robot, &pathTask, &irs);
  KvBumpers bumpers(30, 30, "bumpers", 15, 135);
  addPlanningRangeDevice(&robot, &pathTask, &bumpers);
  KvForbiddenRangeDevice forbidden(&map, 100, 4000, "forbidden");
  addPlanningRangeDevice(&robot, &pathTask, &forbidden);
  robot.unlock();

  KvActionSlowDownWhenNotCertain slowDown(&locTask);
  pathTask.getPathPlanActionGroup()->addAction(&slowDown, 140);
  KvActionLost lostPathPlan(&locTask, &pathTask, NULL, "lost stopper");
  pathTask.getPathPlanActionGroup()->addAction(&lostPathPlan, 150);

  KvServerInfoDrawings drawings(&server);
  drawings.addRobotsRangeDevices(&robot);
  KvDrawingData drawingDataP("polyLine", KvColor(200, 200, 200), 1, 75, 200, "DefaultOn");
  KvFunctor2C<KvPathPlanningTask, KvServerClient*, KvNetPacket*> drawingFunctorP(
      &pathTask, &KvPathPlanningTask::drawSearchRectangle);
  drawings.addDrawing(&drawingDataP, "Local Plan Area", &drawingFunctorP);

  KvServerHandlerCommands commands(&server);
  KvServerInfoRobot serverInfoRobot(&server, &robot);
  KvServerInfoSensor serverInfoSensor(&server, &robot);
  KvServerInfoPath serverInfoPath(&server, &robot, &pathTask);
  serverInfoPath.addSearchRectangleDrawing(&drawings);
  serverInfoPath.addControlCommands(&commands);
  KvServerInfoLocalization serverInfoLocalization(&server, &robot, &locTask);
  KvServerHandlerLocalization locCommands(&server, &robot, &locTask, true, true);
  KvServerHandlerMap serverMap(&server, &map, KvServerHandlerMap::BOTH);
  KvServerSimpleComUC uCCommands(&commands, &robot);
  KvServerSimpleComMovementLogging loggingCommands(&commands, &robot, NULL);
  KvServerSimpleComLogRobotConfig configCommands(&commands, &robot, NULL);
  KvServerHandlerCommMonitor commMonitor(&server, 500);
  KvServerHandlerConfig serverConfig(&server, Lumo::getConfig(),
                                     Kesto::getTypicalDefaultParamFileName(), Lumo::getDirectory());
  KvServerModeGoto modeGoto(&server, &robot, &pathTask, &map, locTask.getRobotHome(),
                            locTask.getRobotHomeCallback());
  KvServerModeStop modeStop(&server, &robot);
  KvServerModeRatioDrive modeRatioDrive(&server, &robot, true, true, true, true, "ratioDrive",
                                        true);
  KvActionLost lostRatioDrive(&locTask, &pathTask, &modeRatioDrive, "lost stopper");
  modeRatioDrive.getActionGroup()->addAction(&lostRatioDrive, 110);
  modeRatioDrive.addToConfig(Lumo::getConfig(), "Teleop settings");
  modeRatioDrive.addControlCommands(&commands);
  KvServerModeWander modeWander(&server, &robot);
  KvActionLost lostWander(&locTask, &pathTask, &modeWander, "lost stopper");
  modeWander.getActionGroup()->addAction(&lostWander, 110);

  KvServerInfoStrings stringInfo(&server);
  Lumo::getInfoGroup()->addAddStringCallback(stringInfo.getAddStringFunctor(), KvListPos::LAST);
  addInfoStrings(&robot, &locTask);

  // The robot's cycle reads the default modes.
  robot.lock();
  modeStop.addAsDefaultMode(KvListPos::LAST);
  robot.unlock();

  KvPoseStorage poseStorage(&robot, "", 1000, true);
  restoreSimulatorPose(&robot, &robotConnector, &poseStorage, &locCommands);

  KvServerFileLister fileLister(&server, fileDir);
  KvServerFileToClient fileToClient(&server, fileDir);
  KvServerFileFromClient fileFromClient(&server, fileDir, "/tmp");
  KvServerDeleteFileOnServer deleteFileOnServer(&server, fileDir);

  KvHybridForwarderVideo videoForwarder(&server, "localhost", 7070);
  addForwardedCamera(&server, &robot, &pathTask, &videoForwarder);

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

  if (map.getFileName() == NULL || map.getFileName()[0] == '\0') logNoMapHelp();
  KvLog::log(KvLog::Normal, "%s", "");
  KvLog::log(KvLog::Normal, "Directory for maps and file serving: %s", fileDir);
  KvLog::log(KvLog::Normal, "See the KESTO README.txt for more information");
  KvLog::log(KvLog::Normal, "%s", "");

  // Not before the robot's first sonar readings, or the localization has
  // nothing to go on; without them it fails as it would later.
  waitForSonarReadings(&robot, kSonarWaitMs);
  locTask.localizeRobotAtHomeBlocking();

  server.runAsync();
  attachKeyHandler(&robot);
  robot.lock();
  robot.enableMotors();
  robot.unlock();

  robot.waitForRunExit(0);
  Lumo::exit(0);
  return 0;
}
