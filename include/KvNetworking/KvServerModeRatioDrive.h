#pragma once

#include <atomic>
#include <memory>

#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvCallbackList.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvStagedEntries.h"

class KvActionMovementParameters;
class KvActionRatioInput;
class KvJoyHandler;
class KvModeLimiters;
class KvRatioInputJoydrive;
class KvRatioInputRobotJoydrive;
class KvRobotJoyHandler;
class KvServerHandlerCommands;

// Driving by hand: translation, rotation, throttle and lateral ratios (%)
// from a client ("ratioDrive"), the computer's joystick or the robot's.
// Safe driving runs the ratio input with decelerating limiters and
// teleoperation limits; unsafe driving the ratio input alone. The robot
// stops once when no command came for the timeout while it moves.
//
// Threads: the handlers and control commands run in the server thread and
// take the robot's lock around every change and drive step ("getSafeDrive"
// reads the flag without it); the user tasks and the ratio fire callback
// run in the robot cycle, which holds it. The mode may be destroyed while
// the cycle runs, but not while it is the active mode.
class KvServerModeRatioDrive : public KvServerMode {
 public:
  KvServerModeRatioDrive(KvServerBase* server, KvRobot* robot, bool takeControlOnJoystick = true,
                         bool useComputerJoystick = true, bool useRobotJoystick = true,
                         bool useServerCommands = true, const char* name = "ratioDrive",
                         bool robotJoystickOverridesLocks = true);
  ~KvServerModeRatioDrive() override;

  KvActionGroup* getActionGroup() override { return &myDriveGroup; }
  void activate() override;
  void deactivate() override;
  void userTask() override;

  // The drive step; callers hold the robot's lock. A ratio that is not a
  // finite number is refused and the robot stops.
  void ratioDrive(double transRatio, double rotRatio, double throttleRatio, bool activating = false,
                  double latRatio = 0);
  void setSafeDriving(bool safe, bool internal = false);
  bool getSafeDriving() const { return myDriveSafely; }
  void serverSafeDrivingEnable();
  void serverSafeDrivingDisable();
  void addControlCommands(KvServerHandlerCommands* handlerCommands);
  // The timeout and the drive actions' parameters, which the cycle reads:
  // a parse's values are handed over after it under the robot's lock, and
  // the destructor takes them off config again.
  void addToConfig(KvConfig* config, const char* section);
  void setUseLocationDependentDevices(bool use, bool internal = false);
  bool getUseLocationDependentDevices() const;
  // Run when safe driving is switched on or off and when a drive step asks
  // to go backwards, in that thread, holding the robot's lock and the list's
  // own lock (KvCallbackList); a callback may not remove from its own list
  // nor wait for a thread that takes the robot's lock.
  void addSafeDriveCallback(KvFunctor* functor, int priority = 50);
  void addUnsafeDriveCallback(KvFunctor* functor, int priority = 50);
  void addDriveBackwardsCallback(KvFunctor* functor, int priority = 50);

  void serverRatioDrive(KvServerClient* client, KvNetPacket* packet);
  void serverSetSafeDrive(KvServerClient* client, KvNetPacket* packet);
  void serverGetSafeDrive(KvServerClient* client, KvNetPacket* packet);
  void joyUserTask();
  void ratioFireCallback();

 private:
  using Handler = KvFunctor2C<KvServerModeRatioDrive, KvServerClient*, KvNetPacket*>;

  bool joystickDemandsControl() const;
  bool robotJoystickPressed() const;
  void setUpDriving();
  // Zero ratios from now on, for each cycle replays the stored ones.
  void holdStill();
  void checkTimeout();
  void updateStatus();

  KvJoyHandler* myJoyHandler;
  KvRobotJoyHandler* myRobotJoyHandler;
  bool myTakeControlOnJoystick;
  bool myUseComputerJoystick;
  bool myUseRobotJoystick;
  bool myUseServerCommands;
  bool myRobotJoystickOverridesLocks;
  double myTransRatio;
  double myRotRatio;
  double myThrottleRatio;
  double myLatRatio;
  double myTimeout;  // s, under the robot's lock; not above 1e-7 disables it
  bool myServerCommandSeen;
  bool myTimedOut;
  KvTime myTimeoutStop;  // the activity time the timeout's own stop set
  // Declared before the group, which takes the actions off the robot first.
  std::unique_ptr<KvModeLimiters> myLimiters;
  std::unique_ptr<KvActionRatioInput> myRatioInput;
  std::unique_ptr<KvActionMovementParameters> myMovementParameters;
  KvActionGroup myDriveGroup;
  std::unique_ptr<KvRatioInputJoydrive> myJoydrive;
  std::unique_ptr<KvRatioInputRobotJoydrive> myRobotJoydrive;
  // Atomic: "getSafeDrive" reads it without the robot's lock.
  std::atomic<bool> myDriveSafely;
  bool mySafeDrivingChanged;
  bool myRobotJoystickSafeState;
  KvCallbackList mySafeDriveCallbacks;
  KvCallbackList myUnsafeDriveCallbacks;
  KvCallbackList myDriveBackwardsCallbacks;
  KvServerHandlerCommands* myHandlerCommands;
  Handler myServerRatioDriveCB;
  Handler myServerSetSafeDriveCB;
  Handler myServerGetSafeDriveCB;
  KvFunctorC<KvServerModeRatioDrive> myRatioFireCB;
  KvFunctorC<KvServerModeRatioDrive> myJoyUserTaskCB;
  KvFunctorC<KvServerModeRatioDrive> myServerSafeDrivingEnableCB;
  KvFunctorC<KvServerModeRatioDrive> myServerSafeDrivingDisableCB;
  // The configuration addToConfig added to; null before.
  KvConfig* myConfig = nullptr;
  KvStagedEntries<KvRobot> myConfigEntries;
};
