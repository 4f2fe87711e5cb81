#pragma once

class KvMap;
class KvPathPlanningTask;
class KvRobot;
class KvServerBase;
class KvSonarDevice;
class KvSonarLocalizationTask;

// The long-lived objects navServer builds once the robot's cycle runs, in one
// fixed order: later objects register parameters, callbacks and request
// names with earlier ones, so the order decides request numbers and lists.
// They live for the process (the server modes among them stay in the
// modes' class-wide lists), so they are made with new and never deleted.
// Whatever attaches to or commands the running robot does so under the
// robot's lock; the caller holds no lock.

// The map and the two tasks that run beside the cycle.
struct NavServerTasks {
  KvMap* map;
  KvPathPlanningTask* pathTask;
  KvSonarLocalizationTask* locTask;
};

// fileDir: where maps and served files are.
NavServerTasks buildNavServerTasks(KvRobot* robot, KvSonarDevice* sonar, const char* fileDir);

// Everything built once the server is open: the planner's range devices and
// safety actions, the services, modes and handlers, the pose storage with the
// pose of the last run restored, the file services and the video forwarder
// (to videoHost:videoPort, with a camera when it forwards). remoteIsSim: the
// robot is a simulator whatever its CONFIG packet says.
void buildNavServerServices(KvRobot* robot, KvServerBase* server, const NavServerTasks& tasks,
                            const char* fileDir, bool remoteIsSim, const char* videoHost,
                            int videoPort);
