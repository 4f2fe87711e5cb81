// Direct motion, the absolute maxima, the command wrappers and the action
// handler of the robot cycle.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvResolver.h"
#include "Lumo/KvRobot.h"

namespace {

// The longest text a command's log line shows.
const size_t kMaxLoggedText = 511;

// A new ceiling lowers the current maximum that lies above it.
bool lowerAbsoluteMax(KvRobot* robot, double value, double* absoluteMax, double current,
                      void (KvRobot::*setter)(double), const char* operation) {
  // A negative ceiling is refused before anything changes: the stored maximum and the current
  // value stay as they were, and the caller gets false.
  if (value < 0) {
    KvLog::log(KvLog::Normal, "KvRobot::%s: refused the negative maximum %g", operation, value);
    return false;
  }
  *absoluteMax = value;
  // The current value is only ever lowered. With a ceiling of 300, a current 500 is set to 300
  // through the axis's own setter, while a current 200 stays 200.
  if (current > value) (robot->*setter)(value);
  return true;
}

}  // namespace

// ---- Direct motion ----

void KvRobot::setVel(double velocity) {
  // Only the translation fields change, so a rotation command set earlier stays in force; setVel2
  // is the one that sets rotation to ignore.
  myTransType = TRANS_VEL;
  myTransVal = velocity;
  myTransVal2 = 0;
  myTransSetTime.setToNow();
}

// The two wheel velocities decide both translation and turning, so rotation is set to ROT_IGNORE.
// A later setHeading or setRotVel ends this mode through ignoreWheelVelocities.
void KvRobot::setVel2(double leftVelocity, double rightVelocity) {
  myTransType = TRANS_VEL2;
  myTransVal = leftVelocity;
  myTransVal2 = rightVelocity;
  myRotType = ROT_IGNORE;
  myRotVal = 0;
  myTransSetTime.setToNow();
}

// The start pose is stored so isMoveDone can measure distance from it; the sign of distance stays
// in myTransVal.
void KvRobot::move(double distance) {
  myTransType = TRANS_DIST_NEW;
  myTransDistStart = getPose();
  myTransVal = distance;
  myTransVal2 = 0;
  myTransSetTime.setToNow();
}

bool KvRobot::isMoveDone(double delta) {
  // A delta under 0.001 in size means the default, myMoveDoneDist.
  if (fabs(delta) < 0.001) delta = myMoveDoneDist;
  // With no distance command active, the move counts as done.
  if (myTransType != TRANS_DIST && myTransType != TRANS_DIST_NEW) return true;
  // Done once the straight-line distance from the start reaches the target less delta, in either
  // direction. For move(1000) with delta 50, that happens at 950 from the start.
  return myTransDistStart.findDistanceTo(getPose()) >= fabs(myTransVal) - delta;
}

void KvRobot::setHeading(double heading) {
  myRotVal = heading;
  myRotType = ROT_HEADING;
  myRotSetTime.setToNow();
  // Runs after the rotation is recorded. It clears only a setVel2 command; a plain setVel
  // translation stays.
  ignoreWheelVelocities();
}

void KvRobot::setDeltaHeading(double deltaHeading) {
  // The target is taken from where the robot heads now, not from an earlier target. Two calls with
  // 90 in a row, with no turning in between, aim at the same heading.
  setHeading(KvMath::addAngle(getTh(), deltaHeading));
}

void KvRobot::setRotVel(double velocity) {
  myRotVal = velocity;
  myRotType = ROT_VEL;
  myRotSetTime.setToNow();
  ignoreWheelVelocities();
}

// Wheel velocities already turn the robot: a rotation command ends them.
void KvRobot::ignoreWheelVelocities() {
  if (myTransType != TRANS_VEL2) return;
  myTransType = TRANS_IGNORE;
  myTransVal = 0;
  myTransVal2 = 0;
}

bool KvRobot::isHeadingDone(double delta) const {
  // Same default rule as isMoveDone: a delta under 0.001 in size means myHeadingDoneDiff.
  if (fabs(delta) < 0.001) delta = myHeadingDoneDiff;
  if (myRotType != ROT_HEADING) return true;
  // Done when the heading is within delta of the target on either side.
  return fabs(KvMath::subAngle(getTh(), myRotVal)) <= delta;
}

void KvRobot::setLatVel(double latVelocity) {
  myLatType = LAT_VEL;
  myLatVal = latVelocity;
  myLatSetTime.setToNow();
}

void KvRobot::stop() {
  // Zero velocities go straight to the controller first. Zero direct commands are then recorded
  // for all three axes, and the remembered action motion is reset.
  comInt(kvcommand::TRANS_VEL, 0);
  comInt(kvcommand::ROT_VEL, 0);
  // Lateral zero is sent only on robots with lateral velocity, though setLatVel(0) is recorded
  // either way.
  if (hasLatVel()) comInt(kvcommand::LAT_VEL, 0);
  setVel(0);
  setRotVel(0);
  setLatVel(0);
  forgetActionMotion();
}

void KvRobot::clearDirectMotion() {
  // Both the current and the last type are cleared, so isDirectMotion reports false afterwards.
  myTransType = myLastTransType = TRANS_NONE;
  myRotType = myLastRotType = ROT_NONE;
  myLatType = myLastLatType = LAT_NONE;
  forgetActionMotion();
}

// The actions' next motion is sent as a change.
void KvRobot::forgetActionMotion() {
  myLastActionTransVal = 0;
  myLastActionRotStopped = true;
  myLastActionRotHeading = false;
  myLastActionLatVal = 0;
}

bool KvRobot::isDirectMotion() const {
  // A direct command counts while either its current or its last type is set. Lateral counts only
  // on robots with lateral velocity.
  if (myTransType != TRANS_NONE || myLastTransType != TRANS_NONE) return true;
  if (myRotType != ROT_NONE || myLastRotType != ROT_NONE) return true;
  return hasLatVel() && (myLatType != LAT_NONE || myLastLatType != LAT_NONE);
}

void KvRobot::stopStateReflection() {
  // IGNORE is not NONE, so isDirectMotion still reports true after this.
  myTransType = myLastTransType = TRANS_IGNORE;
  myRotType = myLastRotType = ROT_IGNORE;
  myLatType = myLastLatType = LAT_IGNORE;
}

void KvRobot::setDirectMotionPrecedenceTime(int mSec) {
  // Negative values are stored as 0, so the unsigned getter never turns a negative into a huge
  // number.
  myDirectPrecedenceTime = mSec > 0 ? mSec : 0;
}
unsigned int KvRobot::getDirectMotionPrecedenceTime() const {
  return static_cast<unsigned int>(myDirectPrecedenceTime);
}
void KvRobot::setStateReflectionRefreshTime(int msec) {
  // Same clamp: a negative refresh time is stored as 0.
  myStateReflectionRefreshTime = msec > 0 ? msec : 0;
}
int KvRobot::getStateReflectionRefreshTime() const {
  return myStateReflectionRefreshTime;
}
bool KvRobot::isTryingToMove() const {
  return myTryingToMove;
}
void KvRobot::forceTryingToMove() {
  myTryingToMove = true;
}

void KvRobot::enableMotors() {
  comInt(kvcommand::MOTORS, 1);
}
void KvRobot::disableMotors() {
  comInt(kvcommand::MOTORS, 0);
}
void KvRobot::enableSonar() {
  comInt(kvcommand::SONAR, 1);
}
void KvRobot::disableSonar() {
  comInt(kvcommand::SONAR, 0);
}

// ---- Absolute maxima ----

bool KvRobot::setAbsoluteMaxTransVel(double maxVel) {
  return lowerAbsoluteMax(this, maxVel, &myAbsoluteMaxTransVel, myTransVelMax,
                          &KvRobot::setTransVelMax, "setAbsoluteMaxTransVel");
}
bool KvRobot::setAbsoluteMaxTransAccel(double maxAccel) {
  return lowerAbsoluteMax(this, maxAccel, &myAbsoluteMaxTransAccel, myTransAccel,
                          &KvRobot::setTransAccel, "setAbsoluteMaxTransAccel");
}
bool KvRobot::setAbsoluteMaxTransDecel(double maxDecel) {
  return lowerAbsoluteMax(this, maxDecel, &myAbsoluteMaxTransDecel, myTransDecel,
                          &KvRobot::setTransDecel, "setAbsoluteMaxTransDecel");
}
bool KvRobot::setAbsoluteMaxRotVel(double maxVel) {
  return lowerAbsoluteMax(this, maxVel, &myAbsoluteMaxRotVel, myRotVelMax, &KvRobot::setRotVelMax,
                          "setAbsoluteMaxRotVel");
}
bool KvRobot::setAbsoluteMaxRotAccel(double maxAccel) {
  return lowerAbsoluteMax(this, maxAccel, &myAbsoluteMaxRotAccel, myRotAccel, &KvRobot::setRotAccel,
                          "setAbsoluteMaxRotAccel");
}
bool KvRobot::setAbsoluteMaxRotDecel(double maxDecel) {
  return lowerAbsoluteMax(this, maxDecel, &myAbsoluteMaxRotDecel, myRotDecel, &KvRobot::setRotDecel,
                          "setAbsoluteMaxRotDecel");
}
bool KvRobot::setAbsoluteMaxLatVel(double maxVel) {
  return lowerAbsoluteMax(this, maxVel, &myAbsoluteMaxLatVel, myLatVelMax, &KvRobot::setLatVelMax,
                          "setAbsoluteMaxLatVel");
}
bool KvRobot::setAbsoluteMaxLatAccel(double maxAccel) {
  return lowerAbsoluteMax(this, maxAccel, &myAbsoluteMaxLatAccel, myLatAccel, &KvRobot::setLatAccel,
                          "setAbsoluteMaxLatAccel");
}
bool KvRobot::setAbsoluteMaxLatDecel(double maxDecel) {
  return lowerAbsoluteMax(this, maxDecel, &myAbsoluteMaxLatDecel, myLatDecel, &KvRobot::setLatDecel,
                          "setAbsoluteMaxLatDecel");
}

double KvRobot::getAbsoluteMaxTransVel() const {
  return myAbsoluteMaxTransVel;
}
double KvRobot::getAbsoluteMaxTransAccel() const {
  return myAbsoluteMaxTransAccel;
}
double KvRobot::getAbsoluteMaxTransDecel() const {
  return myAbsoluteMaxTransDecel;
}
double KvRobot::getAbsoluteMaxRotVel() const {
  return myAbsoluteMaxRotVel;
}
double KvRobot::getAbsoluteMaxRotAccel() const {
  return myAbsoluteMaxRotAccel;
}
double KvRobot::getAbsoluteMaxRotDecel() const {
  return myAbsoluteMaxRotDecel;
}
double KvRobot::getAbsoluteMaxLatVel() const {
  return myAbsoluteMaxLatVel;
}
double KvRobot::getAbsoluteMaxLatAccel() const {
  return myAbsoluteMaxLatAccel;
}
double KvRobot::getAbsoluteMaxLatDecel() const {
  return myAbsoluteMaxLatDecel;
}

// ---- Command wrappers ----

bool KvRobot::com(unsigned char command) {
  // Logging happens before the send and whatever its result.
  if (myPacketsSentTracking) KvLog::log(KvLog::Normal, "Sent: com(%d)", command);
  return mySender.com(command);
}

bool KvRobot::comInt(unsigned char command, short argument) {
  if (myPacketsSentTracking) KvLog::log(KvLog::Normal, "Sent: comInt(%d, %d)", command, argument);
  return mySender.comInt(command, argument);
}

bool KvRobot::com2Bytes(unsigned char command, char high, char low) {
  if (myPacketsSentTracking) {
    KvLog::log(KvLog::Normal, "Sent: com2Bytes(%d, %d, %d)", command, high, low);
  }
  return mySender.com2Bytes(command, high, low);
}

bool KvRobot::comStr(unsigned char command, const char* argument) {
  if (myPacketsSentTracking) {
    // The text is escaped and cut at kMaxLoggedText for the log line only; the command still sends
    // the whole string.
    KvLog::log(KvLog::Normal, "Sent: comStr(%d, '%s')", command,
               KvLogText::escape(argument, kMaxLoggedText).c_str());
  }
  return mySender.comStr(command, argument);
}

bool KvRobot::comStrN(unsigned char command, const char* str, int size) {
  if (myPacketsSentTracking) {
    // The logged text stops at size, at kMaxLoggedText or at the first NUL, whichever comes first.
    // strnlen reads no more than that, and a size of zero or less logs an empty string.
    const size_t shown = size > 0 ? std::min(static_cast<size_t>(size), kMaxLoggedText) : 0;
    const std::string text = str != NULL ? std::string(str, strnlen(str, shown)) : std::string();
    KvLog::log(KvLog::Normal, "Sent: comStrN(%d, '%s') (size %d)", command,
               KvLogText::escape(text.c_str(), kMaxLoggedText).c_str(), size);
  }
  return mySender.comStrN(command, str, size);
}

bool KvRobot::comDataN(unsigned char command, const char* data, int size) {
  if (myPacketsSentTracking) {
    // Raw data is never written to the log, only its size.
    KvLog::log(KvLog::Normal, "Sent: comDataN(%d, <data...>) (size %d)", command, size);
  }
  return mySender.comDataN(command, data, size);
}

// ---- Action handler ----

void KvRobot::actionHandler() {
  if (!myIsConnected) return;
  // Without actions nothing wants to move: the robot stops rather than
  // repeating the motion resolved last.
  if (myResolver == NULL || myActions.empty()) {
    // With no resolver or no actions, the desired motion is left reset.
    myActionDesired.reset();
    return;
  }
  KvActionDesired* resolved = myResolver->resolve(&myActions, this, myLogActions);
  // The desired motion is rebuilt each cycle: reset first, then merged from the resolver's result.
  // A null result leaves it reset.
  myActionDesired.reset();
  if (resolved != NULL) myActionDesired.merge(resolved);
  if (myLogActions) {
    KvLog::log(KvLog::Normal, "Final resolved desired:");
    // The logged desire is the merged copy, not the resolver's own object.
    myActionDesired.log();
  }
}
