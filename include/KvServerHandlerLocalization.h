#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvPose.h"

class KvArgumentBuilder;
class KvBaseLocalizationTask;
class KvNetPacket;
class KvRobot;
class KvServerBase;
class KvServerClient;
class KvServerHandlerCommands;

// Lets clients relocalize the robot: at home, at a pose with optional
// spreads, or by an offset from where it is. The robot's pose moves at
// once, and the relocalization is asked for with the move; on the
// simulator the simulated robot is moved too (command 224), the jump of
// its odometry is taken as no motion, and the relocalization waits for it
// to follow (five robot cycles at least, and until the robot has seen the
// jump), the localization held idle meanwhile.
//
// Threads: the requests and string commands run in the server thread and
// take the robot's lock; userTask runs in the robot cycle, which holds it.
// myLocalizePose, mySimWaitMark and myResumeAfterWait are only touched
// under that lock.
class KvServerHandlerLocalization {
 public:
  KvServerHandlerLocalization(KvServerBase* server, KvRobot* robot, KvBaseLocalizationTask* task,
                              bool addResetToHome = true, bool setSimPose = false);
  virtual ~KvServerHandlerLocalization();
  KvServerHandlerLocalization(const KvServerHandlerLocalization&) = delete;
  KvServerHandlerLocalization& operator=(const KvServerHandlerLocalization&) = delete;

  void netResetToHome(KvServerClient* client, KvNetPacket* packet);
  void netLocalizeToPose(KvServerClient* client, KvNetPacket* packet);
  // Spreads below 0 leave them to the localization task.
  void localizeToPose(KvPose pose, bool lockRobot, double xySpread = -1, double thSpread = -1);
  // Writes the simulator-pose command (the pose rounded to mm and degrees)
  // straight to the robot's connection; the robot takes the jump of the
  // simulator's odometry as no motion.
  void setSimPose(KvPose pose, bool lockRobot);
  void userTask();
  void addRelativeCommands(KvServerHandlerCommands* commands);
  void relativeLocalizeToPose(KvArgumentBuilder* args);
  void relativeLocalizeHeading(KvArgumentBuilder* args);

 private:
  // Under the robot's lock: the relocalization made to wait goes ahead.
  void endSimWait();

  KvServerBase* myServer;
  KvRobot* myRobot;
  KvBaseLocalizationTask* myTask;
  bool mySetSimPose;
  KvPose myLocalizePose;
  // The robot's cycle counter when a simulator pose went out; 0: no wait.
  unsigned int mySimWaitMark;
  // Whether the localization ran before the wait, so that it resumes after.
  bool myResumeAfterWait = true;
  KvFunctor2C<KvServerHandlerLocalization, KvServerClient*, KvNetPacket*> myNetResetToHomeCB;
  KvFunctor2C<KvServerHandlerLocalization, KvServerClient*, KvNetPacket*> myNetLocalizeToPoseCB;
  KvFunctorC<KvServerHandlerLocalization> myUserTaskCB;
  KvFunctor1C<KvServerHandlerLocalization, KvArgumentBuilder*> myRelativeLocalizeToPoseCB;
  KvFunctor1C<KvServerHandlerLocalization, KvArgumentBuilder*> myRelativeLocalizeHeadingCB;
};
