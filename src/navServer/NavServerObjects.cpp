#include "NavServerObjects.h"

#include <mutex>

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
#include "KvPathPlanningTask.h"
#include "KvPoseStorage.h"
#include "KvServerHandlerLocalization.h"
#include "KvServerInfoLocalization.h"
#include "KvServerInfoPath.h"
#include "KvServerModeGoto.h"
#include "KvSimulatorRobot.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvBumpers.h"
#include "Lumo/KvCameraCollection.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvForbiddenRangeDevice.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvIRs.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMap.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotConfigPacketReader.h"
#include "Lumo/KvSonarDevice.h"
#include "Lumo/KvStringInfoGroup.h"
#include "Lumo/KvVCC4.h"
#include "Lumo/LumoCore.h"
#include "NavServerStartup.h"

namespace {

// Range devices the robot fills and the planner avoids.
void addPlanningRangeDevices(KvRobot* robot, KvPathPlanningTask* pathTask, KvMap* map) {
  KvRangeDevice* const devices[] = {new KvIRs(10, 10, "irs", 15),
                                    new KvBumpers(30, 30, "bumpers", 15, 135),
                                    new KvForbiddenRangeDevice(map, 100, 4000, "forbidden")};
  std::lock_guard<KvRobot> lock(*robot);
  for (KvRangeDevice* device : devices) {
    robot->addRangeDevice(device);
    pathTask->addRangeDevice(device, KvPathPlanningTask::CURRENT);
  }
}

// The planning thread and the robot cycle walk a group's actions under the
// robot's lock.
void addToGroup(KvRobot* robot, KvActionGroup* group, KvAction* action, int priority) {
  std::lock_guard<KvRobot> lock(*robot);
  group->addAction(action, priority);
}

// Stops the robot and fails the goal while the robot is lost.
void addLostStopper(KvRobot* robot, const NavServerTasks& tasks, KvServerMode* mode,
                    KvActionGroup* group, int priority) {
  addToGroup(robot, group, new KvActionLost(tasks.locTask, tasks.pathTask, mode, "lost stopper"),
             priority);
}

KvServerInfoDrawings* addDrawings(KvServerBase* server, KvRobot* robot,
                                  KvPathPlanningTask* pathTask) {
  KvServerInfoDrawings* drawings = new KvServerInfoDrawings(server);
  drawings->addRobotsRangeDevices(robot);
  drawings->addDrawing(
      new KvDrawingData("polyLine", KvColor(200, 200, 200), 1, 75, 200, "DefaultOn"),
      "Local Plan Area",
      new KvFunctor2C<KvPathPlanningTask, KvServerClient*, KvNetPacket*>(
          pathTask, &KvPathPlanningTask::drawSearchRectangle));
  return drawings;
}

// The modes clients select; the stop mode is returned, to become the default.
KvServerModeStop* addModes(KvServerBase* server, KvRobot* robot, const NavServerTasks& tasks,
                           KvServerHandlerCommands* commands) {
  KvSonarLocalizationTask* locTask = tasks.locTask;
  new KvServerModeGoto(server, robot, tasks.pathTask, tasks.map, locTask->getRobotHome(),
                       locTask->getRobotHomeCallback());
  KvServerModeStop* modeStop = new KvServerModeStop(server, robot);
  KvServerModeRatioDrive* modeRatioDrive =
      new KvServerModeRatioDrive(server, robot, true, true, true, true, "ratioDrive", true);
  addLostStopper(robot, tasks, modeRatioDrive, modeRatioDrive->getActionGroup(), 110);
  modeRatioDrive->addToConfig(Lumo::getConfig(), "Teleop settings");
  modeRatioDrive->addControlCommands(commands);
  KvServerModeWander* modeWander = new KvServerModeWander(server, robot);
  addLostStopper(robot, tasks, modeWander, modeWander->getActionGroup(), 110);
  return modeStop;
}

// The server thread asks for it while the robot's cycle counts.
int lockedMotorPacCount(KvRobot* robot) {
  std::lock_guard<KvRobot> lock(*robot);
  return robot->getMotorPacCount();
}

// The cycle takes a CONFIG packet in whenever one comes.
bool robotHasGyro(KvRobot* robot) {
  std::lock_guard<KvRobot> lock(*robot);
  const KvRobotConfigPacketReader* config = robot->getOrigRobotConfig();
  return config != NULL && config->getGyroType() > 1;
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
  if (robotHasGyro(robot))
    group->addStringString(
        "Gyro/IMU Status", 10,
        new KvGlobalRetFunctor1<const char*, KvRobot*>(&getGyroStatusString, robot), "%s");
}

// The pose of the last run, restored; a simulator is put there too, or back
// to its start when there is none. A real controller may read these commands
// as something else, so they go to a simulator only.
void restoreSimulatorPose(KvRobot* robot, bool remoteIsSim, KvPoseStorage* poseStorage,
                          KvServerHandlerLocalization* locCommands) {
  const bool restored = poseStorage->restorePose("robotPose");
  std::lock_guard<KvRobot> lock(*robot);
  if (!kvIsSimulatorRobot(robot) && !remoteIsSim) return;
  if (restored)
    locCommands->setSimPose(robot->getPose(), false);
  else
    robot->com(kvcommand::SIM_RESET);
}

// When a video server runs on this machine, its camera is served too.
void addForwardedCamera(KvServerBase* server, KvRobot* robot, KvPathPlanningTask* pathTask,
                        KvHybridForwarderVideo* videoForwarder) {
  if (!videoForwarder->isForwardingVideo()) return;
  KvCameraCollection* cameras = new KvCameraCollection();
  cameras->addCamera("Cam1", "VCC4", "Camera", "VCC4");
  videoForwarder->setCameraName("Cam1");
  videoForwarder->addToCameraCollection(cameras);
  KvVCC4* camera = new KvVCC4(robot, false, 0, true, true, 0);
  {
    // The camera's task in the cycle reads what init asks for.
    std::lock_guard<KvRobot> lock(*robot);
    camera->init();
  }
  KvServerHandlerCamera* cameraHandler =
      new KvServerHandlerCamera("Cam1", server, robot, camera, cameras);
  pathTask->addPlainGoalFinishedCB(new KvFunctorC<KvServerHandlerCamera>(
      cameraHandler, &KvServerHandlerCamera::cameraModeLookAtGoalClearGoal));
  new KvServerHandlerCameraCollection(server, cameras);
}

}  // namespace

NavServerTasks buildNavServerTasks(KvRobot* robot, KvSonarDevice* sonar, const char* fileDir) {
  NavServerTasks tasks;
  tasks.map = new KvMap(fileDir, true, "Files", "Map",
                        "Map of the environment that the robot uses for navigation", true,
                        KvPriority::BASIC, NULL);
  tasks.map->setIgnoreEmptyFileName(true);
  tasks.map->setIgnoreCase(true);
  tasks.pathTask = new KvPathPlanningTask(robot, sonar, tasks.map);
  KvLog::log(KvLog::Normal, "Creating sonar localization task");
  tasks.locTask = new KvSonarLocalizationTask(robot, sonar, tasks.map);
  return tasks;
}

void buildNavServerServices(KvRobot* robot, KvServerBase* server, const NavServerTasks& tasks,
                            const char* fileDir, bool remoteIsSim, const char* videoHost,
                            int videoPort) {
  KvPathPlanningTask* pathTask = tasks.pathTask;
  KvSonarLocalizationTask* locTask = tasks.locTask;
  addPlanningRangeDevices(robot, pathTask, tasks.map);
  KvActionGroup* planGroup = pathTask->getPathPlanActionGroup();
  addToGroup(robot, planGroup, new KvActionSlowDownWhenNotCertain(locTask), 140);
  addLostStopper(robot, tasks, NULL, planGroup, 150);
  KvServerInfoDrawings* drawings = addDrawings(server, robot, pathTask);

  KvServerHandlerCommands* commands = new KvServerHandlerCommands(server);
  new KvServerInfoRobot(server, robot);
  new KvServerInfoSensor(server, robot);
  KvServerInfoPath* serverInfoPath = new KvServerInfoPath(server, robot, pathTask);
  serverInfoPath->addSearchRectangleDrawing(drawings);
  serverInfoPath->addControlCommands(commands);
  new KvServerInfoLocalization(server, robot, locTask);
  KvServerHandlerLocalization* locCommands =
      new KvServerHandlerLocalization(server, robot, locTask, true, true);
  new KvServerHandlerMap(server, tasks.map, KvServerHandlerMap::BOTH);
  new KvServerSimpleComUC(commands, robot);
  new KvServerSimpleComMovementLogging(commands, robot, NULL);
  new KvServerSimpleComLogRobotConfig(commands, robot, NULL);
  new KvServerHandlerCommMonitor(server, 500);
  new KvServerHandlerConfig(server, Lumo::getConfig(), Kesto::getTypicalDefaultParamFileName(),
                            Lumo::getDirectory());
  KvServerModeStop* modeStop = addModes(server, robot, tasks, commands);

  KvServerInfoStrings* stringInfo = new KvServerInfoStrings(server);
  Lumo::getInfoGroup()->addAddStringCallback(stringInfo->getAddStringFunctor(), KvListPos::LAST);
  addInfoStrings(robot, locTask);

  {
    // The robot's cycle reads the default modes.
    std::lock_guard<KvRobot> lock(*robot);
    modeStop->addAsDefaultMode(KvListPos::LAST);
  }

  KvPoseStorage* poseStorage = new KvPoseStorage(robot, "", 1000, true);
  restoreSimulatorPose(robot, remoteIsSim, poseStorage, locCommands);

  new KvServerFileLister(server, fileDir);
  new KvServerFileToClient(server, fileDir);
  new KvServerFileFromClient(server, fileDir, "/tmp");
  new KvServerDeleteFileOnServer(server, fileDir);

  KvHybridForwarderVideo* videoForwarder = new KvHybridForwarderVideo(server, videoHost, videoPort);
  addForwardedCamera(server, robot, pathTask, videoForwarder);
}
