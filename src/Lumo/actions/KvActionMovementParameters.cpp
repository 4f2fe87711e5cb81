/*
 * Lets configured limits override the robot's own velocities and accelerations each cycle.
 * addToConfig binds every limit to a config parameter by pointer, with 0 meaning "use the robot's
 * default". fire then requests, at maximum strength, only those limits whose magnitude is at least
 * 1. The lateral parameters are registered only if a robot with lateral motion is already attached
 * when addToConfig runs.
 */
#include "Lumo/KvActionMovementParameters.h"

#include <cmath>
#include <string>

#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvRobot.h"

KvActionMovementParameters::KvActionMovementParameters(const char* name, bool,
                                                       bool addLatVelIfAvailable)
    : KvAction(name, "Sets all the max vel and accels/decels"),
      myAddLatVelIfAvailable(addLatVelIfAvailable) {
  // Uses the default arguments declared for setParameters.
  setParameters();
}

void KvActionMovementParameters::setParameters(double maxVel, double maxNegVel, double transAccel,
                                               double transDecel, double maxRotVel, double rotAccel,
                                               double rotDecel, double maxLatVel, double latAccel,
                                               double latDecel) {
  myMaxVel = maxVel;
  myMaxNegVel = maxNegVel;
  myTransAccel = transAccel;
  myTransDecel = transDecel;
  myMaxRotVel = maxRotVel;
  myRotAccel = rotAccel;
  myRotDecel = rotDecel;
  myMaxLatVel = maxLatVel;
  myLatAccel = latAccel;
  myLatDecel = latDecel;
}

void KvActionMovementParameters::addToConfig(KvConfig* config, const char* section,
                                             const char* prefix) {
  // A null prefix registers the bare names, such as "TransVelMax".
  const std::string start = prefix == nullptr ? "" : prefix;
  auto add = [&](const char* suffix, double* member, const char* description) {
    // Every parameter gets a lower bound of 0, and each one writes straight into its member.
    config->addParam(KvConfigArg((start + suffix).c_str(), member, description, 0), section,
                     KvPriority::ADVANCED);
  };
  config->addParam(KvConfigArg(KvConfigArg::SEPARATOR), section, KvPriority::ADVANCED);
  add("TransVelMax", &myMaxVel, "Maximum forward translational velocity (0 means use default)");
  add("TransNegVelMax", &myMaxNegVel,
      "Maximum backwards translational velocity (0 means use default)");
  add("TransAccel", &myTransAccel, "Translational acceleration (0 means use default)");
  add("TransDecel", &myTransDecel, "Translational deceleration (0 means use default)");
  add("RotVelMax", &myMaxRotVel, "Maximum rotational velocity (0 means use default)");
  add("RotAccel", &myRotAccel, "Rotational acceleration (0 means use default)");
  add("RotDecel", &myRotDecel, "Rotational deceleration (0 means use default)");
  // Called before a robot is attached, or on a robot without lateral motion, this skips the three
  // lateral parameters entirely; they then keep whatever setParameters gave them.
  if (myAddLatVelIfAvailable && myRobot != nullptr && myRobot->hasLatVel()) {
    add("LatVelMax", &myMaxLatVel, "Maximum lateral velocity (0 means use default)");
    add("LatAccel", &myLatAccel, "Lateral acceleration (0 means use default)");
    add("LatDecel", &myLatDecel, "Lateral deceleration (0 means use default)");
  }
  config->addParam(KvConfigArg(KvConfigArg::SEPARATOR), section, KvPriority::ADVANCED);
}

KvActionDesired* KvActionMovementParameters::fire(KvActionDesired) {
  myDesired.reset();
  const double full = KvActionDesired::MAX_STRENGTH;
  // A magnitude below 1 counts as unset. For example, 0 or 0.5 leaves that limit to other actions,
  // while -1 is requested.
  auto isSet = [](double value) { return std::fabs(value) >= 1; };
  if (isSet(myMaxVel)) myDesired.setMaxTransVel(myMaxVel, full, true);
  if (isSet(myMaxNegVel)) myDesired.setMaxTransNegVel(myMaxNegVel, full, true);
  if (isSet(myTransAccel)) myDesired.setTransAccel(myTransAccel, full, true);
  if (isSet(myTransDecel)) myDesired.setTransDecel(myTransDecel, full, true);
  if (isSet(myMaxRotVel)) myDesired.setMaxRotVel(myMaxRotVel, full, true);
  if (isSet(myRotAccel)) myDesired.setRotAccel(myRotAccel, full, true);
  if (isSet(myRotDecel)) myDesired.setRotDecel(myRotDecel, full, true);
  if (isSet(myMaxLatVel)) {
    // The single lateral maximum is applied to both the left and the right directions.
    myDesired.setMaxLeftLatVel(myMaxLatVel, full, true);
    myDesired.setMaxRightLatVel(myMaxLatVel, full, true);
  }
  if (isSet(myLatAccel)) myDesired.setLatAccel(myLatAccel, full, true);
  if (isSet(myLatDecel)) myDesired.setLatDecel(myLatDecel, full, true);
  // The desired is returned even when nothing is set, in which case it carries no requests after
  // the reset.
  return &myDesired;
}
