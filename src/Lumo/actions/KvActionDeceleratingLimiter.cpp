/*
 * Keeps the robot from moving within the clearance of obstacles along one axis: forwards,
 * backwards, lateral left or lateral right. Each fire reads the velocity on that axis, derives
 * side clearance and padding from the speed, and checks two boxes ahead: an outer one, widened and
 * padded for speed, and an inner one at the slow-speed width. When the inner box is breached while
 * moving, it stops hard, with an optional e-stop; when the outer distance is within stopping
 * distance, it raises deceleration and caps velocity at zero in that direction. Parameters come
 * from setParameters or from the config parameters that addToConfig registers.
 */
#include "Lumo/KvActionDeceleratingLimiter.h"

#include <cmath>
#include <string>

#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotConfigPacketReader.h"

namespace {

// mm past the clearance that the limiter looks along its direction.
const double kLookAhead = 16000;
// mm/s: motion slower than this the other way still counts as this way.
const double kDirectionSlack = 100;
// mm/s: above this an obstacle inside the clearance brakes at the emergency rate.
const double kEmergencySpeed = 100;
// mm/s: below this the robot counts as standing.
const double kStandingSpeed = 5;

}  // namespace

KvActionDeceleratingLimiter::KvActionDeceleratingLimiter(const char* name, LimiterType type)
    : KvAction(name,
               "Slows the robot down and cranks up deceleration so as not to hit anything in "
               "front of it."),
      myType(type),
      myUseLocationDependentDevices(true) {
  // Every parameter takes the default arguments of the declaration.
  setParameters();
}

void KvActionDeceleratingLimiter::setParameters(double clearance, double sideClearanceAtSlowSpeed,
                                                double paddingAtSlowSpeed, double slowSpeed,
                                                double sideClearanceAtFastSpeed,
                                                double paddingAtFastSpeed, double fastSpeed,
                                                double preferredDecel, bool useEStop,
                                                double maxEmergencyDecel) {
  myClearance = clearance;
  mySideClearanceAtSlowSpeed = sideClearanceAtSlowSpeed;
  myPaddingAtSlowSpeed = paddingAtSlowSpeed;
  mySlowSpeed = slowSpeed;
  mySideClearanceAtFastSpeed = sideClearanceAtFastSpeed;
  myPaddingAtFastSpeed = paddingAtFastSpeed;
  myFastSpeed = fastSpeed;
  myPreferredDecel = preferredDecel;
  myUseEStop = useEStop;
  myMaxEmergencyDecel = maxEmergencyDecel;
}

void KvActionDeceleratingLimiter::addToConfig(KvConfig* config, const char* section,
                                              const char* prefix) {
  // A null prefix leaves the names bare; prefix "Front" gives "FrontClearance".
  const std::string start = prefix == nullptr ? "" : prefix;
  auto name = [&start](const char* suffix) { return start + suffix; };
  auto add = [&](const KvConfigArg& arg) {
    config->addParam(arg, section, KvPriority::INTERMEDIATE);
  };
  // Separators bracket the group of parameters.
  add(KvConfigArg(KvConfigArg::SEPARATOR));
  add(KvConfigArg(name("Clearance").c_str(), &myClearance,
                  "Don't get closer than this to something in front or back. (mm)"));
  add(KvConfigArg(name("SlowSpeed").c_str(), &mySlowSpeed, "Consider this speed slow (mm/sec)"));
  add(KvConfigArg(name("SideClearanceAtSlowSpeed").c_str(), &mySideClearanceAtSlowSpeed,
                  "Don't get closer than this to something on the side if we're going at slow "
                  "speed or below. (mm)"));
  add(KvConfigArg(name("PaddingAtSlowSpeed").c_str(), &myPaddingAtSlowSpeed,
                  "Try to stop this far away from clearance at slow speed or below. (mm)"));
  add(KvConfigArg(name("FastSpeed").c_str(), &myFastSpeed, "Consider this speed fast (mm/sec)"));
  add(KvConfigArg(name("SideClearanceAtFastSpeed").c_str(), &mySideClearanceAtFastSpeed,
                  "Don't get closer than this to something on the side if we're going at fast "
                  "speed or above. (mm)"));
  add(KvConfigArg(name("PaddingAtFastSpeed").c_str(), &myPaddingAtFastSpeed,
                  "Try to stop this far away from clearance at fast speed or below. (mm)"));
  add(KvConfigArg(name("PreferredDecel").c_str(), &myPreferredDecel,
                  "The maximum decel we'll use until something might infringe on clearance and "
                  "sideClearanceAtSlowSpeed (mm/sec/sec"));
  add(KvConfigArg(name("MaxEmergencyDecel").c_str(), &myMaxEmergencyDecel,
                  "The maximum decel we'll ever use, 0 means use the robot's maximum (mm/sec/sec"));
  add(KvConfigArg(name("UseEStop").c_str(), &myUseEStop,
                  "Whether to use an EStop to stop if something will intrude on our clearance"));
  add(KvConfigArg(KvConfigArg::SEPARATOR));
}

KvActionDesired* KvActionDeceleratingLimiter::fire(KvActionDesired currentDesired) {
  myDesired.reset();
  const double velocity = axisVelocity();
  // FORWARDS and LATERAL_LEFT count positive velocity as motion along their axis.
  const bool forwardsAxis = myType == FORWARDS || myType == LATERAL_LEFT;
  // Motion the other way faster than 100 mm/s is not this limiter's; slower motion the other way,
  // e.g. -50 for FORWARDS, is treated as speed 50 this way.
  if (forwardsAxis ? velocity < -kDirectionSlack : velocity > kDirectionSlack) return nullptr;
  const double speed = std::fabs(velocity);
  double sideClearance = 0;
  double padding = 0;
  clearancesAt(speed, &sideClearance, &padding);

  const KvRangeDevice* outerDevice = nullptr;
  const KvRangeDevice* innerDevice = nullptr;
  // The outer box reaches clearance + padding + 16000 mm ahead; subtracting padding makes 0 mean
  // the reading is within padding of the clearance.
  const double outerDist =
      closestAhead(myClearance + padding + kLookAhead, sideClearance, &outerDevice) - padding;
  // The inner box always uses the slow-speed side clearance and no padding.
  const double innerDist =
      closestAhead(myClearance + kLookAhead, mySideClearanceAtSlowSpeed, &innerDevice);

  // Under 1 mm means the clearance is reached; a robot below 5 mm/s is not stopped again.
  if (innerDist < 1 && speed > kStandingSpeed) {
    stopInside(innerDevice, speed);
    return &myDesired;
  }
  // Stopping distance v²/2a at the current decel: speed 1000 and decel 500 give 1000 mm, so an
  // outer distance of 1200 needs nothing.
  if (outerDist > speed * speed / 2 / robotDecel()) return nullptr;
  brake(speed, outerDist, innerDist, currentDesired);
  logReading(KvLog::Verbose, "Stopping", innerDevice);
  // Velocity in the limiter's direction is capped at zero.
  setLimitZero();
  return &myDesired;
}

double KvActionDeceleratingLimiter::axisVelocity() const {
  // Translational types read forward velocity; lateral types read lateral velocity.
  return isTranslational() ? myRobot->getVel() : myRobot->getLatVel();
}

void KvActionDeceleratingLimiter::clearancesAt(double speed, double* sideClearance,
                                               double* padding) const {
  // Between the slow and fast speeds the values are interpolated: slow 100 with side 50 and fast
  // 1000 with side 200 give 125 at speed 550.
  if (speed <= mySlowSpeed) {
    *sideClearance = mySideClearanceAtSlowSpeed;
    *padding = myPaddingAtSlowSpeed;
  } else if (speed >= myFastSpeed) {
    *sideClearance = mySideClearanceAtFastSpeed;
    *padding = myPaddingAtFastSpeed;
  } else {
    const double share = (speed - mySlowSpeed) / (myFastSpeed - mySlowSpeed);
    *sideClearance = mySideClearanceAtSlowSpeed +
                     (mySideClearanceAtFastSpeed - mySideClearanceAtSlowSpeed) * share;
    *padding = myPaddingAtSlowSpeed + (myPaddingAtFastSpeed - myPaddingAtSlowSpeed) * share;
  }
}

// The result is measured from the robot's edge plus the clearance, so that
// 0 means the reading has reached the clearance.
double KvActionDeceleratingLimiter::closestAhead(double reach, double side,
                                                 const KvRangeDevice** device) {
  const double halfWidth = myRobot->getRobotWidth() / 2;
  const double halfLength = myRobot->getRobotLength() / 2;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // The box is in robot coordinates: forward and backward boxes run along x to ±(halfLength +
  // reach) and span ±(halfWidth + side) in y; lateral boxes swap the roles of x and y.
  switch (myType) {
    case FORWARDS:
    case BACKWARDS:
      y1 = -(halfWidth + side);
      x2 = (myType == FORWARDS ? 1 : -1) * (halfLength + reach);
      y2 = halfWidth + side;
      break;
    case LATERAL_LEFT:
    case LATERAL_RIGHT:
      x1 = -(halfLength + side);
      x2 = halfLength + side;
      y2 = (myType == LATERAL_LEFT ? 1 : -1) * (halfWidth + reach);
      break;
  }
  const double dist = myRobot->checkRangeDevicesCurrentBox(x1, y1, x2, y2, nullptr, device,
                                                           myUseLocationDependentDevices);
  return dist - (isTranslational() ? halfLength : halfWidth) - myClearance;
}

void KvActionDeceleratingLimiter::stopInside(const KvRangeDevice* device, double speed) {
  // Above 100 mm/s the robot gets emergency decel, with an e-stop when enabled; slower, only the
  // zero limit and zero velocity apply.
  if (speed > kEmergencySpeed) {
    if (myUseEStop) {
      logReading(KvLog::Normal, "estopping", device);
      myRobot->comInt(kvcommand::ESTOP, 1);
    } else {
      logReading(KvLog::Normal, "maximum deceleration", device);
    }
    setDecel(emergencyDecel());
  }
  setLimitZero();
  // The signed lateral channel covers both sides, so setting left lateral velocity to 0 also stops
  // rightward motion.
  if (isTranslational())
    myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
  else
    myDesired.setLeftLatVel(0, KvActionDesired::MAX_STRENGTH);
  logReading(KvLog::Verbose, "Stopping (inner)", device);
}

double KvActionDeceleratingLimiter::emergencyDecel() const {
  // A configured emergency decel counts only when its magnitude exceeds 1, so 0 falls through to
  // the robot's maximum; without an arrived config packet it falls back to the preferred decel.
  if (std::fabs(myMaxEmergencyDecel) > 1) return myMaxEmergencyDecel;
  const KvRobotConfigPacketReader* config = myRobot->getOrigRobotConfig();
  if (config == nullptr || !config->hasPacketArrived()) return myPreferredDecel;
  if (isTranslational()) {
    KvLog::log(KvLog::Normal, "Robots max decel %d", config->getTransAccelTop());
    return config->getTransAccelTop();
  }
  KvLog::log(KvLog::Normal, "Robots max lat decel %d", config->getLatAccelTop());
  return config->getLatAccelTop();
}

// Raises the deceleration to what stops the robot within the outer (or,
// when that asks for more, the inner) distance, unless the robot or a
// higher-priority action already decelerates harder.
void KvActionDeceleratingLimiter::brake(double speed, double outerDist, double innerDist,
                                        const KvActionDesired& currentDesired) {
  // Needed decel is v²/2d: speed 800 over 400 mm needs 800 mm/s²; fabs keeps it positive when a
  // distance is negative.
  const double outerNeed = std::fabs(-(speed * speed) / (2 * outerDist));
  const double innerNeed = std::fabs(-(speed * speed) / (2 * innerDist));
  const double askedStrength = isTranslational() ? currentDesired.getTransDecelStrength()
                                                 : currentDesired.getLatDecelStrength();
  const double asked =
      isTranslational() ? currentDesired.getTransDecel() : currentDesired.getLatDecel();
  // The robot already decelerates hard enough.
  if (outerNeed <= std::fabs(robotDecel())) return;
  // A decel already asked with at least minimum strength that is high enough is kept.
  if (askedStrength >= KvActionDesired::MIN_STRENGTH && outerNeed <= std::fabs(asked)) return;

  const bool haveEmergency = std::fabs(myMaxEmergencyDecel) > 1;
  // Inner need is checked first: capped at the emergency maximum, or used as is when above
  // preferred. Then outer need: capped at the emergency maximum, then at preferred. E.g. preferred
  // 500, no emergency value, inner 300 and outer 800 give 500; inner 600 gives 600.
  if (haveEmergency && innerNeed > myMaxEmergencyDecel)
    setDecel(myMaxEmergencyDecel);
  else if (innerNeed > myPreferredDecel)
    setDecel(innerNeed);
  else if (haveEmergency && outerNeed > myMaxEmergencyDecel)
    setDecel(myMaxEmergencyDecel);
  else if (outerNeed > myPreferredDecel)
    setDecel(myPreferredDecel);
  else
    setDecel(outerNeed);
}

double KvActionDeceleratingLimiter::robotDecel() const {
  return isTranslational() ? myRobot->getTransDecel() : myRobot->getLatDecel();
}

void KvActionDeceleratingLimiter::setDecel(double decel) {
  if (isTranslational())
    myDesired.setTransDecel(decel, KvActionDesired::MAX_STRENGTH, true);
  else
    myDesired.setLatDecel(decel, KvActionDesired::MAX_STRENGTH, true);
}

void KvActionDeceleratingLimiter::setLimitZero() {
  const double full = KvActionDesired::MAX_STRENGTH;
  switch (myType) {
    case FORWARDS:
      myDesired.setMaxTransVel(0, full, true);
      break;
    case BACKWARDS:
      myDesired.setMaxTransNegVel(0, full, true);
      break;
    case LATERAL_LEFT:
      myDesired.setMaxLeftLatVel(0, full, true);
      break;
    case LATERAL_RIGHT:
      myDesired.setMaxRightLatVel(0, full, true);
      break;
  }
}

void KvActionDeceleratingLimiter::logReading(KvLog::LogLevel level, const char* what,
                                             const KvRangeDevice* device) const {
  // A null device is logged as "unknown".
  KvLog::log(level, "%s: %s because of reading from %s", getName(), what,
             device == nullptr ? "unknown" : device->getName());
}
