#pragma once

class KvHybridForwarderVideo;
class KvMap;
class KvPathPlanningTask;
class KvPoseStorage;
class KvRobot;
class KvServerBase;
class KvServerDeleteFileOnServer;
class KvServerFileFromClient;
class KvServerFileLister;
class KvServerFileToClient;
class KvServerHandlerCommMonitor;
class KvServerHandlerCommands;
class KvServerHandlerConfig;
class KvServerHandlerLocalization;
class KvServerHandlerMap;
class KvServerInfoDrawings;
class KvServerInfoLocalization;
class KvServerInfoPath;
class KvServerInfoRobot;
class KvServerInfoSensor;
class KvServerInfoStrings;
class KvServerModeGoto;
class KvServerModeRatioDrive;
class KvServerModeStop;
class KvServerModeWander;
class KvServerSimpleComLogRobotConfig;
class KvServerSimpleComMovementLogging;
class KvServerSimpleComUC;
class KvSonarDevice;
class KvSonarLocalizationTask;

// The long-lived objects navServer builds once the robot's cycle runs, in one
// fixed order: later objects register parameters, callbacks and request
// names with earlier ones, so the order decides request numbers and lists.
// They live for the process (the server modes among them stay in the
// modes' class-wide lists): made with new, never deleted, and held here by
// main until the library's exit ends the program. Whatever attaches to or
// commands the running robot does so under the robot's lock; the builder
// holds no lock.
struct NavServerObjects {
  // The map and the two tasks that run beside the cycle.
  KvMap* map = nullptr;
  KvPathPlanningTask* pathTask = nullptr;
  KvSonarLocalizationTask* locTask = nullptr;

  // The services, modes and handlers, once the server is open. The planner's
  // range devices and safety actions are the robot's and the groups'.
  KvServerInfoDrawings* drawings = nullptr;
  KvServerHandlerCommands* commands = nullptr;
  KvServerInfoRobot* infoRobot = nullptr;
  KvServerInfoSensor* infoSensor = nullptr;
  KvServerInfoPath* infoPath = nullptr;
  KvServerInfoLocalization* infoLocalization = nullptr;
  KvServerHandlerLocalization* locCommands = nullptr;
  KvServerHandlerMap* mapService = nullptr;
  KvServerSimpleComUC* controllerCommands = nullptr;
  KvServerSimpleComMovementLogging* movementLogging = nullptr;
  KvServerSimpleComLogRobotConfig* configLogging = nullptr;
  KvServerHandlerCommMonitor* commMonitor = nullptr;
  KvServerHandlerConfig* configService = nullptr;
  KvServerModeGoto* modeGoto = nullptr;
  KvServerModeStop* modeStop = nullptr;
  KvServerModeRatioDrive* modeRatioDrive = nullptr;
  KvServerModeWander* modeWander = nullptr;
  KvServerInfoStrings* stringInfo = nullptr;
  KvPoseStorage* poseStorage = nullptr;
  KvServerFileLister* fileLister = nullptr;
  KvServerFileToClient* fileToClient = nullptr;
  KvServerFileFromClient* fileFromClient = nullptr;
  KvServerDeleteFileOnServer* deleteFile = nullptr;
  KvHybridForwarderVideo* videoForwarder = nullptr;
};

// The map and the tasks; fileDir: where maps and served files are.
void buildNavServerTasks(KvRobot* robot, KvSonarDevice* sonar, const char* fileDir,
                         NavServerObjects* objects);

// Everything built once the server is open: the planner's range devices and
// safety actions, the services, modes and handlers, the pose storage with the
// pose of the last run restored, the file services and the video forwarder
// (to videoHost:videoPort, with a camera when it forwards). remoteIsSim: the
// robot is a simulator whatever its CONFIG packet says.
void buildNavServerServices(KvRobot* robot, KvServerBase* server, const char* fileDir,
                            bool remoteIsSim, const char* videoHost, int videoPort,
                            NavServerObjects* objects);
