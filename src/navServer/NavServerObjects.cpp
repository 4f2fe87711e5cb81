/*
 * Builds navServer's long-lived objects in two stages. buildNavServerTasks makes the map and the
 * planning and localization tasks. buildNavServerServices, run once the server is open, attaches
 * the planner's range devices and safety actions, then the info services, command handlers, modes,
 * status strings, pose storage, file services and video forwarder. The helpers take the robot's
 * lock only around calls that touch what the robot's cycle reads. Later steps use fields and
 * registrations that earlier steps made, so the order of calls in buildNavServerServices matters.
 */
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
  // Each device is made with new and handed to both the robot and the planner, so the two share
  // it; nothing here frees it.
  KvRangeDevice* const devices[] = {new KvIRs(10, 10, "irs", 15),
                                    new KvBumpers(30, 30, "bumpers", 15, 135),
                                    new KvForbiddenRangeDevice(map, 100, 4000, "forbidden")};
  // One lock spans the additions to both the robot and the planner.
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
void addLostStopper(KvRobot* robot, const NavServerObjects& objects, KvServerMode* mode,
                    KvActionGroup* group, int priority) {
  // mode may be NULL, as it is for the planner's group.
  addToGroup(robot, group,
             new KvActionLost(objects.locTask, objects.pathTask, mode, "lost stopper"), priority);
}

KvServerInfoDrawings* addDrawings(KvServerBase* server, KvRobot* robot,
                                  KvPathPlanningTask* pathTask) {
  // buildNavServerServices calls this after addPlanningRangeDevices, so the robot's devices then
  // include the infrared, bumper and forbidden devices.
  KvServerInfoDrawings* drawings = new KvServerInfoDrawings(server);
  drawings->addRobotsRangeDevices(robot);
  // The local plan area is drawn by calling the planner's drawSearchRectangle through a functor
  // taking the client and packet.
  drawings->addDrawing(
      new KvDrawingData("polyLine", KvColor(200, 200, 200), 1, 75, 200, "DefaultOn"),
      "Local Plan Area",
      new KvFunctor2C<KvPathPlanningTask, KvServerClient*, KvNetPacket*>(
          pathTask, &KvPathPlanningTask::drawSearchRectangle));
  return drawings;
}

// The modes clients select.
void addModes(KvServerBase* server, KvRobot* robot, NavServerObjects* objects) {
  KvSonarLocalizationTask* locTask = objects->locTask;
  // The goto mode takes the localization task's home and home callback, so locTask must already be
  // set by buildNavServerTasks.
  objects->modeGoto =
      new KvServerModeGoto(server, robot, objects->pathTask, objects->map, locTask->getRobotHome(),
                           locTask->getRobotHomeCallback());
  objects->modeStop = new KvServerModeStop(server, robot);
  KvServerModeRatioDrive* modeRatioDrive =
      new KvServerModeRatioDrive(server, robot, true, true, true, true, "ratioDrive", true);
  objects->modeRatioDrive = modeRatioDrive;
  // Both driving modes get a lost stopper at priority 110 in their own action groups. The
  // planner's group gets one at 150, above its slow-down action at 140.
  addLostStopper(robot, *objects, modeRatioDrive, modeRatioDrive->getActionGroup(), 110);
  modeRatioDrive->addToConfig(Lumo::getConfig(), "Teleop settings");
  // Needs objects->commands, so buildNavServerServices makes the command handler before calling
  // addModes.
  modeRatioDrive->addControlCommands(objects->commands);
  objects->modeWander = new KvServerModeWander(server, robot);
  addLostStopper(robot, *objects, objects->modeWander, objects->modeWander->getActionGroup(), 110);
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
  // A robot without its CONFIG packet counts as having no gyro, as do gyro types 0 and 1, matching
  // getGyroStatusString.
  return config != NULL && config->getGyroType() > 1;
}

// The status strings clients read; the functors live for the process.
void addInfoStrings(KvRobot* robot, KvSonarLocalizationTask* localization) {
  KvStringInfoGroup* group = Lumo::getInfoGroup();
  // The motor packet count is read through lockedMotorPacCount, so each read takes the robot's
  // lock; the two localization strings call the task directly.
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
  // The gyro string is added only if a gyro shows at this point; the check runs once, so a CONFIG
  // packet that arrives later adds no string.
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
  // The stored pose is restored outside the robot's lock; its result decides below between moving
  // a simulator there and resetting it.
  const bool restored = poseStorage->restorePose("robotPose");
  std::lock_guard<KvRobot> lock(*robot);
  // A real robot gets neither command; only a robot detected as a simulator, or one the connection
  // reports as remote simulator, is moved or reset.
  if (!kvIsSimulatorRobot(robot) && !remoteIsSim) return;
  if (restored)
    locCommands->setSimPose(robot->getPose(), false);
  else
    robot->com(kvcommand::SIM_RESET);
}

// When a video server runs on this machine, its camera is served too.
void addForwardedCamera(KvServerBase* server, KvRobot* robot, KvPathPlanningTask* pathTask,
                        KvHybridForwarderVideo* videoForwarder) {
  // Without forwarding, no camera objects are made at all.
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
  // The planner calls cameraModeLookAtGoalClearGoal on the camera handler whenever a plain goal
  // finishes.
  pathTask->addPlainGoalFinishedCB(new KvFunctorC<KvServerHandlerCamera>(
      cameraHandler, &KvServerHandlerCamera::cameraModeLookAtGoalClearGoal));
  // The collection handler is made with the server and is not stored in objects.
  new KvServerHandlerCameraCollection(server, cameras);
}

}  // namespace

void buildNavServerTasks(KvRobot* robot, KvSonarDevice* sonar, const char* fileDir,
                         NavServerObjects* objects) {
  // The map is made before both tasks, which take it as an argument.
  objects->map = new KvMap(fileDir, true, "Files", "Map",
                           "Map of the environment that the robot uses for navigation", true,
                           KvPriority::BASIC, NULL);
  objects->map->setIgnoreEmptyFileName(true);
  objects->map->setIgnoreCase(true);
  // Both tasks share the same robot, sonar device and map.
  objects->pathTask = new KvPathPlanningTask(robot, sonar, objects->map);
  KvLog::log(KvLog::Normal, "Creating sonar localization task");
  objects->locTask = new KvSonarLocalizationTask(robot, sonar, objects->map);
}

void buildNavServerServices(KvRobot* robot, KvServerBase* server, const char* fileDir,
                            bool remoteIsSim, const char* videoHost, int videoPort,
                            NavServerObjects* objects) {
  KvPathPlanningTask* pathTask = objects->pathTask;
  KvSonarLocalizationTask* locTask = objects->locTask;
  // The range devices go in first, so addDrawings below finds them on the robot.
  addPlanningRangeDevices(robot, pathTask, objects->map);
  KvActionGroup* planGroup = pathTask->getPathPlanActionGroup();
  // The slow-down action (140) and the lost stopper (150) join the planner's group; this stopper
  // has no mode to pass.
  addToGroup(robot, planGroup, new KvActionSlowDownWhenNotCertain(locTask), 140);
  addLostStopper(robot, *objects, NULL, planGroup, 150);
  objects->drawings = addDrawings(server, robot, pathTask);

  // The command handler must exist before infoPath, addModes and the three simple command objects,
  // which all add to it.
  objects->commands = new KvServerHandlerCommands(server);
  objects->infoRobot = new KvServerInfoRobot(server, robot);
  objects->infoSensor = new KvServerInfoSensor(server, robot);
  objects->infoPath = new KvServerInfoPath(server, robot, pathTask);
  // Uses the drawings service that addDrawings made above.
  objects->infoPath->addSearchRectangleDrawing(objects->drawings);
  objects->infoPath->addControlCommands(objects->commands);
  objects->infoLocalization = new KvServerInfoLocalization(server, robot, locTask);
  objects->locCommands = new KvServerHandlerLocalization(server, robot, locTask, true, true);
  objects->mapService = new KvServerHandlerMap(server, objects->map, KvServerHandlerMap::BOTH);
  objects->controllerCommands = new KvServerSimpleComUC(objects->commands, robot);
  objects->movementLogging = new KvServerSimpleComMovementLogging(objects->commands, robot, NULL);
  objects->configLogging = new KvServerSimpleComLogRobotConfig(objects->commands, robot, NULL);
  objects->commMonitor = new KvServerHandlerCommMonitor(server, 500);
  objects->configService = new KvServerHandlerConfig(
      server, Lumo::getConfig(), Kesto::getTypicalDefaultParamFileName(), Lumo::getDirectory());
  addModes(server, robot, objects);

  objects->stringInfo = new KvServerInfoStrings(server);
  // The callback is registered before addInfoStrings adds its strings.
  Lumo::getInfoGroup()->addAddStringCallback(objects->stringInfo->getAddStringFunctor(),
                                             KvListPos::LAST);
  addInfoStrings(robot, locTask);

  {
    // The robot's cycle reads the default modes.
    std::lock_guard<KvRobot> lock(*robot);
    objects->modeStop->addAsDefaultMode(KvListPos::LAST);
  }

  // Made after locCommands, which restoreSimulatorPose uses next.
  objects->poseStorage = new KvPoseStorage(robot, "", 1000, true);
  restoreSimulatorPose(robot, remoteIsSim, objects->poseStorage, objects->locCommands);

  // All four file services work in fileDir; uploads also get /tmp.
  objects->fileLister = new KvServerFileLister(server, fileDir);
  objects->fileToClient = new KvServerFileToClient(server, fileDir);
  objects->fileFromClient = new KvServerFileFromClient(server, fileDir, "/tmp");
  objects->deleteFile = new KvServerDeleteFileOnServer(server, fileDir);

  // The forwarder is always made and stored; addForwardedCamera adds a camera only while it
  // forwards video.
  objects->videoForwarder = new KvHybridForwarderVideo(server, videoHost, videoPort);
  addForwardedCamera(server, robot, pathTask, objects->videoForwarder);
}
