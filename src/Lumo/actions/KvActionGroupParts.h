#pragma once

class KvActionGroup;
class KvActionJoydrive;
class KvActionRatioInput;
class KvRatioInputJoydrive;
class KvRatioInputKeydrive;
class KvRatioInputRobotJoydrive;
class KvRobot;

// The parts several ready-made groups share.

// "TableSensorLimiter" at 100, "Speed Limiter Near" at 90, "Speed Limiter
// Far" at 89 and the backwards "speed limiter" at 80.
void kvAddLimiters(KvActionGroup* group);

// "joydrive" at 70 (stopping only while its button is held) and "keydrive"
// at 69; the joystick action, for the group to keep.
KvActionJoydrive* kvAddDriveActions(KvActionGroup* group);

// "RatioInput" at 50, for the group to keep.
KvActionRatioInput* kvAddRatioInput(KvActionGroup* group);

// The three hand-driving inputs of a ratio-drive group on input: keyboard
// at 25 stepping by 5, computer joystick at 50 (zeroing once on release, the
// operating system's calibration), robot joystick at 75 (dead-man button
// required). They are not actions: the group deletes them itself.
void kvMakeRatioDriveInputs(KvRobot* robot, KvActionRatioInput* input,
                            KvRatioInputKeydrive** keydrive, KvRatioInputJoydrive** joydrive,
                            KvRatioInputRobotJoydrive** robotJoydrive);
void kvDeleteRatioDriveInputs(KvRatioInputKeydrive* keydrive, KvRatioInputJoydrive* joydrive,
                              KvRatioInputRobotJoydrive* robotJoydrive);
