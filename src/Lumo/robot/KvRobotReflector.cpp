// The "State Reflector" task: turns, channel by channel, either the direct
// command or the actions' resolved motion into robot commands, sends the
// limits when they change and a pulse when nothing else went out.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotParams.h"

namespace {

// Columns by which the rotation and lateral movement log lines are indented.
const int kRotIndent = 25;
const int kLatIndent = 12;

// A move without the controller's move command ends within this distance
// (mm) below this speed (mm/s), and brakes at this deceleration (mm/s²).
const double kMoveDoneDistance = 10;
const double kMoveDoneSpeed = 30;
const double kMoveHelperDecel = 200;

// The wheel-velocity command carries each wheel as a signed byte.
const int kWheelVelMin = -128;
// Wheel values outside -128..127 are clamped in reflectWheelVels before the cast to char.
const int kWheelVelMax = 127;

short rs(double value) {
  // Rounds a double to a short with KvMath::roundShort; every velocity, heading and limit sent in
  // this file passes through it.
  return KvMath::roundShort(value);
}

bool isSet(double strength) {
  // A strength at or above KvActionDesired::MIN_STRENGTH means an action stated the value; lower
  // strengths leave the robot's own setting in force.
  return strength >= KvActionDesired::MIN_STRENGTH;
}

// Bounds value to [low, high]: clampInt(150, -128, 127) gives 127. It expects low to be no greater
// than high.
int clampInt(int value, int low, int high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace

// How a channel sends its acceleration and deceleration limits.
struct KvRobot::AccelLimit {
  // One command serves both limits of a channel; the deceleration goes out through it negated,
  // with sign -1.
  unsigned char command;
  // The robot may set the channel's limits.
  bool settable;
  // An action's limit needs the settable and above-one tests too.
  bool testActionValue;
  // Number of columns the log line is indented by; 0 for translation.
  int indent;
};

// Runs only while connected. Each channel picks its direct or action path on its own through
// directHolds, so translation can follow a direct command while rotation follows the actions. The
// pulse check runs last so it sees the send times of this cycle.
void KvRobot::stateReflector() {
  if (!myIsConnected) return;
  // Cleared here and set again by any channel path that commands motion this cycle.
  myTryingToMove = false;
  if (directHolds(myTransType, myTransSetTime)) {
    reflectDirectTrans();
  } else {
    reflectActionTrans();
  }
  if (directHolds(myRotType, myRotSetTime)) {
    reflectDirectRot();
  } else {
    reflectActionRot();
  }
  // The lateral channel is handled only on robots with lateral velocity.
  if (hasLatVel()) {
    if (directHolds(myLatType, myLatSetTime)) {
      reflectDirectLat();
    } else {
      reflectActionLat();
    }
  }
  sendPulseWhenQuiet();
}

// ---- Translation ----

void KvRobot::reflectDirectTrans() {
  const AccelLimit accel = {kvcommand::TRANS_ACCEL, hasSettableAccsDecs(), true, 0};
  // Clearing it stops the action path from sending a translational velocity until an action states
  // one again.
  myActionTransSet = false;
  // This rounded direct value is what gets remembered for TRANS_IGNORE and for a move made with
  // the controller's move command.
  int v = rs(myTransVal);
  int w = 0;
  if (hasSettableVelMaxes()) {
    sendLimitIfChanged(kvcommand::TRANS_VEL_MAX, myTransVelMax, &myLastSentTransVelMax, 1, 0,
                       "Non-action trans max vel of %d");
  }
  sendOwnAccel(accel, 1, myTransAccel, &myLastSentTransAccel, "Non-action trans accel of %d");
  sendOwnAccel(accel, -1, myTransDecel, &myLastSentTransDecel, "Non-action trans decel of %d");
  switch (myTransType) {
    case TRANS_VEL:
      v = reflectTransVel(v);
      break;
    case TRANS_VEL2:
      reflectWheelVels(&v, &w);
      break;
    case TRANS_DIST_NEW:
    case TRANS_DIST:
      // Controllers with a move command travel the distance themselves; others are driven by
      // velocities computed each cycle.
      if (myParams->hasMoveCommand()) {
        reflectMoveCommand(v);
      } else {
        v = reflectMoveHelper(v);
      }
      break;
    case TRANS_IGNORE:
      break;
    default:
      KvLog::log(KvLog::Terse, "KvRobot::stateReflector: Invalid translational type %d.",
                 myTransType);
  }
  // Kept for the change tests of the next cycle.
  myLastTransVal = v;
  myLastTransVal2 = w;
  myLastTransType = myTransType;
}

int KvRobot::reflectTransVel(int v) {
  // Example: myTransVelMax of 400.4 rounds to 400, so a request of 550 goes out as 400 and -550 as
  // -400.
  const int max = rs(myTransVelMax);
  v = clampInt(v, -max, max);
  // Sent on a new value, a new command type, or once the refresh time has passed since the last
  // translational send.
  if (v != myLastTransVal || myLastTransType != myTransType || refreshDue(myLastTransSent)) {
    comInt(kvcommand::TRANS_VEL, v);
    myLastTransSent.setToNow();
    logMovementSent(0, "Non-action trans vel of %d", v);
  }
  if (v != 0) myTryingToMove = true;
  return v;
}

void KvRobot::reflectWheelVels(int* v, int* w) {
  // Example with a divisor of 2: myTransVal 200 and myTransVal2 300 give 100 and 150, and 150 is
  // clamped to 127.
  const double divisor = myParams->getVel2Divisor();
  *v = clampInt(rs(myTransVal / divisor), kWheelVelMin, kWheelVelMax);
  *w = clampInt(rs(myTransVal2 / divisor), kWheelVelMin, kWheelVelMax);
  if (*v != myLastTransVal || *w != myLastTransVal2 || myLastTransType != myTransType ||
      refreshDue(myLastTransSent)) {
    // The casts carry each clamped wheel value as a signed byte.
    com2Bytes(kvcommand::WHEEL_VELS, static_cast<char>(*v), static_cast<char>(*w));
    myLastTransSent.setToNow();
    logMovementSent(0, "Non-action vel2 of %d %d", *v, *w);
  }
  if (*v != 0 || *w != 0) myTryingToMove = true;
}

// The controller moves the distance itself; the pulse keeps it going.
void KvRobot::reflectMoveCommand(int v) {
  // A new distance is sent once and the type becomes TRANS_DIST, so later cycles only send pulses
  // at the refresh interval.
  if (myTransType == TRANS_DIST_NEW) {
    comInt(kvcommand::MOVE, v);
    myLastTransSent.setToNow();
    myTransType = TRANS_DIST;
    logMovementSent(0, "Non-action move of %d", v);
    myTryingToMove = true;
  } else if (refreshDue(myLastTransSent)) {
    com(kvcommand::PULSE);
    // Both times are reset, so sendPulseWhenQuiet and the next refresh test both count from this
    // pulse.
    myLastPulseSent.setToNow();
    myLastTransSent.setToNow();
    logMovementSent(0, "Non-action pulse for dist");
  }
}

// Drives a move with velocities that let the robot stop at the target; the
// value to remember comes back (0 once the move is finished).
int KvRobot::reflectMoveHelper(int v) {
  // From this point any TRANS_DIST_NEW is handled as a move already under way.
  myTransType = TRANS_DIST;
  const double distance = fabs(myTransVal);
  const double travelled = myTransDistStart.findDistanceTo(getPose());
  // Example: a 1000 mm move after 900 mm travelled leaves 100 mm.
  const double remaining = fabs(distance - travelled);
  // The move is done when the robot has passed the distance, or is within kMoveDoneDistance while
  // slower than kMoveDoneSpeed; 5 mm left at 20 mm/s ends it.
  if (travelled > distance || (remaining < kMoveDoneDistance && fabs(getVel()) < kMoveDoneSpeed)) {
    comInt(kvcommand::TRANS_VEL, 0);
    // Sent like a direct velocity of 0, so the next one waits for the refresh.
    myLastTransSent.setToNow();
    // Turning the channel into a zero velocity makes later cycles send 0 through reflectTransVel
    // instead of coming back to this helper.
    myTransType = TRANS_VEL;
    myTransVal = 0;
    return 0;
  }
  myTryingToMove = true;
  // This is the speed from which kMoveHelperDecel stops the robot in the remaining distance. 100
  // mm left gives sqrt(2*200*100) = 200 mm/s, capped by the robot's maximum. The value is sent
  // every cycle, with no change test.
  double velocity = std::min(sqrt(2 * kMoveHelperDecel * remaining), getTransVelMax());
  if (myTransVal < 0) velocity = -velocity;
  comInt(kvcommand::TRANS_VEL, rs(velocity));
  logMovementSent(0, "Non-action move-helper of %d", rs(velocity));
  // The unchanged v is remembered while the move runs.
  return v;
}

void KvRobot::reflectActionTrans() {
  const AccelLimit accel = {kvcommand::TRANS_ACCEL, hasSettableAccsDecs(), true, 0};
  const KvActionDesired& desired = myActionDesired;
  if (hasSettableVelMaxes()) {
    sendLimitIfChanged(kvcommand::TRANS_VEL_MAX, myTransVelMax, &myLastSentTransVelMax, 1, 0,
                       "Action-but-robot trans max vel of %d");
  }
  sendActionAccel(accel, 1, desired.getTransAccelStrength(), desired.getTransAccel(), myTransAccel,
                  &myLastSentTransAccel, "Action trans accel of %d",
                  "Action-but-robot trans accel of %d");
  sendActionAccel(accel, -1, desired.getTransDecelStrength(), desired.getTransDecel(), myTransDecel,
                  &myLastSentTransDecel, "Action trans decel of %d",
                  "Action-but-robot trans decel of %d");

  // An action's maximum can only lower the robot's; one above myTransVelMax is ignored.
  double upper = myTransVelMax;
  if (isSet(desired.getMaxTransVelStrength()) && desired.getMaxTransVel() <= myTransVelMax) {
    upper = desired.getMaxTransVel();
  }
  double lower = -myTransVelMax;
  // The action's negative limit counts by magnitude, so 200 and -200 both give a floor of -200,
  // unless that lies below -myTransVelMax.
  if (isSet(desired.getMaxNegVelStrength()) && -fabs(desired.getMaxNegVel()) >= -myTransVelMax) {
    lower = -fabs(desired.getMaxNegVel());
  }
  int v = 0;
  if (isSet(desired.getVelStrength())) {
    v = rs(desired.getVel());
    // Once set, the flag stays true across cycles even when no action states a velocity, until the
    // direct path clears it. Meanwhile v of 0 is what gets sent.
    myActionTransSet = true;
  }
  // Tested before the clamp, so a request clamped to 0 still counts as trying to move.
  if (v != 0) myTryingToMove = true;
  // Example: v 500 with upper 300 and lower -200 goes out as 300, and -350 goes out as -200.
  v = std::max(std::min(v, static_cast<int>(rs(upper))), static_cast<int>(rs(lower)));
  if (myActionTransSet && (refreshDue(myLastTransSent) || v != myLastActionTransVal)) {
    comInt(kvcommand::TRANS_VEL, v);
    myLastTransSent.setToNow();
    logMovementSent(0, "Action trans vel of %d", v);
  }
  // Remembered even when nothing was sent, for the change test of the next cycle.
  myLastActionTransVal = v;
}

// ---- Rotation ----

// A global heading (degrees) in the controller's own frame; the heading in
// the encoder frame is written to encoderHeading.
int KvRobot::controllerHeading(double heading, double* encoderHeading) const {
  *encoderHeading = KvMath::subAngle(heading, myEncoderTransform.doTransform(KvPose()).getTh());
  // Example: heading 90 with the transform turning the origin by 30 gives an encoder heading of
  // 60. A raw heading of 10 against an encoder heading of 5 adds 5, so 65 is returned.
  const double rawOffset = KvMath::subAngle(myRawEncoderPose.getTh(), myEncoderPose.getTh());
  return rs(KvMath::addAngle(*encoderHeading, rawOffset));
}

void KvRobot::reflectDirectRot() {
  const AccelLimit accel = {kvcommand::ROT_ACCEL, hasSettableAccsDecs(), true, kRotIndent};
  if (hasSettableVelMaxes()) {
    // The NULL format sends the limit without a log line.
    sendLimitIfChanged(kvcommand::ROT_VEL_MAX, myRotVelMax, &myLastSentRotVelMax, 1, 0, NULL);
  }
  sendOwnAccel(accel, 1, myRotAccel, &myLastSentRotAccel, "Non-action rot accel of %d");
  sendOwnAccel(accel, -1, myRotDecel, &myLastSentRotDecel, "Non-action rot decel of %d");
  myActionRotSet = false;
  // Kept as it is for ROT_VEL and ROT_IGNORE; ROT_HEADING replaces it with the controller heading.
  int r = rs(myRotVal);
  switch (myRotType) {
    case ROT_HEADING:
      r = reflectHeading();
      break;
    case ROT_VEL:
      reflectRotVel(r);
      break;
    case ROT_IGNORE:
      break;
    default:
      KvLog::log(KvLog::Terse, "KvRobot::stateReflector: Invalid rotation type %d.", myRotType);
  }
  myLastRotVal = r;
  myLastRotType = myRotType;
}

int KvRobot::reflectHeading() {
  double encoderHeading;
  const int r = controllerHeading(myRotVal, &encoderHeading);
  // A gap of more than one degree between the sent heading and getTh() resends it every cycle and
  // counts as trying to move.
  const bool off = fabs(KvMath::subAngle(r, getTh())) > 1;
  if (r != myLastRotVal || myLastRotType != myRotType || off || refreshDue(myLastRotSent)) {
    comInt(kvcommand::HEADING, r);
    myLastRotSent.setToNow();
    logMovementSent(kRotIndent, "Non-action rot heading of %d (encoder %d, raw %d)", rs(myRotVal),
                    rs(encoderHeading), r);
  }
  if (off) myTryingToMove = true;
  return r;
}

void KvRobot::reflectRotVel(int r) {
  // Nothing is sent while the value and type are unchanged and the refresh time has not passed;
  // myTryingToMove is then left as it was.
  if (r == myLastRotVal && myLastRotType == myRotType && !refreshDue(myLastRotSent)) return;
  comInt(kvcommand::ROT_VEL, r);
  myLastRotSent.setToNow();
  logMovementSent(kRotIndent, "Non-action rot vel of %d", r);
  if (r != 0) myTryingToMove = true;
}

void KvRobot::reflectActionRot() {
  // With testActionValue false, an action's rotational limit is sent even on robots without
  // settable limits and even at a magnitude of 1 or less.
  const AccelLimit accel = {kvcommand::ROT_ACCEL, hasSettableAccsDecs(), false, kRotIndent};
  const KvActionDesired& desired = myActionDesired;
  // An action's maximum rotational velocity, capped by myAbsoluteMaxRotVel, is sent whether or not
  // velocity maxima are settable. Without one, the robot's own maximum is sent only when they are
  // settable.
  if (isSet(desired.getMaxRotVelStrength())) {
    sendLimitIfChanged(kvcommand::ROT_VEL_MAX,
                       rs(std::min(desired.getMaxRotVel(), myAbsoluteMaxRotVel)),
                       &myLastSentRotVelMax, 1, kRotIndent, "Action rot vel max of %d");
  } else if (hasSettableVelMaxes()) {
    sendLimitIfChanged(kvcommand::ROT_VEL_MAX, myRotVelMax, &myLastSentRotVelMax, 1, kRotIndent,
                       "Action-but-robot rot vel max of %d");
  }
  sendActionAccel(accel, 1, desired.getRotAccelStrength(), desired.getRotAccel(), myRotAccel,
                  &myLastSentRotAccel, "Action rot accel of %d",
                  "Action-but-robot rot accel of %d");
  sendActionAccel(accel, -1, desired.getRotDecelStrength(), desired.getRotDecel(), myRotDecel,
                  &myLastSentRotDecel, "Action rot decel of %d",
                  "Action-but-robot rot decel of %d");

  bool stopped = true;
  bool heading = false;
  int r = 0;
  double target = 0;
  double encoderHeading = 0;
  // A stated heading change takes precedence over a stated rotational velocity.
  if (isSet(desired.getDeltaHeadingStrength())) {
    myActionRotSet = true;
    // A change that rounds to 0 leaves the robot stopped, so a delta of 0.4 sends a rotational
    // velocity of 0. A delta of 30 at heading 80 aims at 110.
    if (rs(desired.getDeltaHeading()) != 0) {
      target = KvMath::addAngle(desired.getDeltaHeading(), getTh());
      r = controllerHeading(target, &encoderHeading);
      heading = true;
      stopped = false;
    }
  } else if (isSet(desired.getRotVelStrength())) {
    myActionRotSet = true;
    if (rs(desired.getRotVel()) != 0) {
      r = rs(desired.getRotVel());
      stopped = false;
    }
  }
  if (!stopped) myTryingToMove = true;
  // Sent when an action has set rotation and the refresh time has been strictly exceeded, or when
  // the stop state, the value or the heading mode changed.
  if (myActionRotSet && (myLastRotSent.mSecSince() > myStateReflectionRefreshTime ||
                         stopped != myLastActionRotStopped || r != myLastActionRotVal ||
                         heading != myLastActionRotHeading)) {
    if (stopped) {
      comInt(kvcommand::ROT_VEL, 0);
      logMovementSent(kRotIndent, "Action rot vel of 0 (rotStopped)");
    } else if (heading) {
      comInt(kvcommand::HEADING, r);
      logMovementSent(kRotIndent, "Action rot heading of %d (encoder %d, raw %d)", rs(target),
                      rs(encoderHeading), r);
    } else {
      comInt(kvcommand::ROT_VEL, r);
      logMovementSent(kRotIndent, "Action rot vel of %d", r);
    }
    myLastRotSent.setToNow();
  }
  // Remembered for the change test of the next cycle.
  myLastActionRotStopped = stopped;
  myLastActionRotVal = r;
  myLastActionRotHeading = heading;
}

// ---- Lateral motion ----

// The controller has no command for the maximum lateral velocity, so it is
// never sent; that is said once.
void KvRobot::reflectLatVelMax() {
  // Logged once, the first time the lateral limit differs by 1 or more from myLastSentLatVelMax.
  if (myLoggedNoLatVelMaxCommand || fabs(myLastSentLatVelMax - myLatVelMax) < 1) return;
  myLoggedNoLatVelMaxCommand = true;
  KvLog::log(KvLog::Verbose,
             "KvRobot::stateReflector: no command sets the maximum lateral velocity, %d not sent",
             rs(myLatVelMax));
}

void KvRobot::reflectDirectLat() {
  // The lateral limits are always treated as settable.
  const AccelLimit accel = {kvcommand::LAT_ACCEL, true, true, kLatIndent};
  myActionLatSet = false;
  int l = rs(myLatVal);
  reflectLatVelMax();
  sendOwnAccel(accel, 1, myLatAccel, &myLastSentLatAccel, "Non-action lat accel of %d");
  sendOwnAccel(accel, -1, myLatDecel, &myLastSentLatDecel, "Non-action lat decel of %d");
  switch (myLatType) {
    case LAT_VEL: {
      const int max = rs(myLatVelMax);
      // The same clamp as translation, using myLatVelMax.
      l = clampInt(l, -max, max);
      if (l != myLastLatVal || myLastLatType != myLatType || refreshDue(myLastLatSent)) {
        comInt(kvcommand::LAT_VEL, l);
        myLastLatSent.setToNow();
        logMovementSent(kLatIndent, "Non-action lat vel of %d", l);
      }
      if (l != 0) myTryingToMove = true;
      break;
    }
    case LAT_IGNORE:
      break;
    default:
      KvLog::log(KvLog::Terse, "KvRobot::stateReflector: Invalid lat type %d.", myLatType);
  }
  myLastLatVal = l;
  myLastLatType = myLatType;
}

void KvRobot::reflectActionLat() {
  const AccelLimit accel = {kvcommand::LAT_ACCEL, true, true, kLatIndent};
  const KvActionDesired& desired = myActionDesired;
  reflectLatVelMax();
  sendActionAccel(accel, 1, desired.getLatAccelStrength(), desired.getLatAccel(), myLatAccel,
                  &myLastSentLatAccel, "Action lat accel of %d",
                  "Action-but-robot lat accel of %d");
  sendActionAccel(accel, -1, desired.getLatDecelStrength(), desired.getLatDecel(), myLatDecel,
                  &myLastSentLatDecel, "Action lat decel of %d",
                  "Action-but-robot lat decel of %d");

  double left = myLatVelMax;
  if (isSet(desired.getMaxLeftLatVelStrength())) {
    // The left and right caps can only lower myLatVelMax.
    left = std::min(desired.getMaxLeftLatVel(), myLatVelMax);
  }
  double right = myLatVelMax;
  if (isSet(desired.getMaxRightLatVelStrength())) {
    right = std::min(desired.getMaxRightLatVel(), myLatVelMax);
  }
  int l = 0;
  if (isSet(desired.getLatVelStrength())) {
    l = rs(desired.getLatVel());
    myActionLatSet = true;
  }
  if (l != 0) myTryingToMove = true;
  // Truncated towards zero.
  if (l > 0 && l > left) l = static_cast<int>(left);
  if (l < 0 && l < -right) l = static_cast<int>(-right);
  // Follows the same sending rule as translation: once an action has set the lateral velocity,
  // each change or refresh resends it.
  if (myActionLatSet && (refreshDue(myLastLatSent) || l != myLastActionLatVal)) {
    comInt(kvcommand::LAT_VEL, l);
    myLastLatSent.setToNow();
    logMovementSent(kLatIndent, "Action lat vel of %d", l);
  }
  myLastActionLatVal = l;
}

// ---- Shared rules ----

bool KvRobot::directHolds(int type, const KvTime& setTime) const {
  if (type == TRANS_NONE) return false;  // NONE is 0 in every channel
  // A precedence time of 0 lets a direct command hold indefinitely. Otherwise it holds for that
  // many milliseconds after it was set, and then the actions take over.
  return myDirectPrecedenceTime == 0 || setTime.mSecSince() < myDirectPrecedenceTime;
}

bool KvRobot::refreshDue(const KvTime& lastSent) const {
  // Example: with a refresh time of 500 ms, a channel last sent 500 ms ago is due.
  return lastSent.mSecSince() >= myStateReflectionRefreshTime;
}

void KvRobot::logMovementSent(int indent, const char* format, ...) {
  if (!myLogMovementSent) return;
  char text[512];
  va_list args;
  va_start(args, format);
  // Text longer than the 512-byte buffer is cut short.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The %*s pads with indent spaces before the text.
  KvLog::log(KvLog::Normal, "%*s%s", indent, "", text);
}

// Sends a limit (negated with sign -1) when it moved by 1 or more from the
// value last sent; a NULL format logs nothing.
void KvRobot::sendLimitIfChanged(unsigned char command, double value, double* lastSent, int sign,
                                 int indent, const char* format) {
  // Example: last sent 300 and value 300.6 sends nothing; a value of 302 sends 302, or -302 with
  // sign -1. The value before the sign is applied is what is remembered.
  if (fabs(*lastSent - value) < 1) return;
  const short argument = static_cast<short>(sign * rs(value));
  comInt(command, argument);
  *lastSent = value;
  if (format != NULL) logMovementSent(indent, format, argument);
}

// The robot's own acceleration (sign 1) or deceleration (sign -1).
void KvRobot::sendOwnAccel(const AccelLimit& limit, int sign, double value, double* lastSent,
                           const char* format) {
  // Magnitudes of 1 or less are never sent, and nothing is sent on channels whose limits cannot be
  // set.
  if (!limit.settable || fabs(value) <= 1) return;
  sendLimitIfChanged(limit.command, value, lastSent, sign, limit.indent, format);
}

// An action's acceleration or deceleration when it states one, else the
// robot's own.
void KvRobot::sendActionAccel(const AccelLimit& limit, int sign, double strength, double desired,
                              double own, double* lastSent, const char* actionFormat,
                              const char* robotFormat) {
  if (!isSet(strength)) {
    sendOwnAccel(limit, sign, own, lastSent, robotFormat);
    return;
  }
  // Rounded before the tests, so 1.4 counts as 1 and is held back when testActionValue is set.
  const double value = rs(desired);
  if (limit.testActionValue && (!limit.settable || fabs(value) <= 1)) return;
  sendLimitIfChanged(limit.command, value, lastSent, sign, limit.indent, actionFormat);
}

void KvRobot::sendPulseWhenQuiet() {
  // Example with a refresh time of 500: rotation sent 600 ms ago, translation 700 ms ago and the
  // last pulse 800 ms ago sends a pulse. Any of them at 500 or less holds it back.
  const long refresh = myStateReflectionRefreshTime;
  if (myLastRotSent.mSecSince() <= refresh || myLastTransSent.mSecSince() <= refresh ||
      myLastPulseSent.mSecSince() <= refresh) {
    return;
  }
  if (hasLatVel() && myLastLatSent.mSecSince() <= refresh) return;
  com(kvcommand::PULSE);
  myLastPulseSent.setToNow();
  logMovementSent(0, "Pulse");
}
