/*
 * An action that caps the robot's translational, rotational and lateral velocity by the
 * localization task's score. setRobot sets defaults and stages this action's parameters in the
 * config. When the planner or robot-config sections exist, it follows their speed parameters;
 * otherwise it adds its own SlowDown ones. It installs a process-file callback once, and
 * reconfigureAction uses it to re-read the followed maxima after each parse. Each cycle, fire
 * takes the task's threshold and score and asks limitsFor for limits interpolated between the
 * minima and maxima. The destructor takes the callback and the staged entries back from the
 * config.
 */
#include "KvActionSlowDownWhenNotCertain.h"

#include <cmath>

#include "KvBaseLocalizationTask.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvConfigSection.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

const char* const PLANNING = "Path planning settings";
const char* const ROBOT_CONFIG = "Robot config";
const char* const LOCALIZATION = "Localization settings";
const char* const SLOWS_DOWN =
    " This parameter is part of an action which slows down the robot when its localization score "
    "goes down from 1.0.";

// Stores the last parameter called name of section into value, when both exist.
void readParam(KvConfig* config, const char* section, const char* name, double* value) {
  KvConfigSection* found = config->findSection(section);
  if (found == nullptr) return;
  // The last case-insensitive match wins. With no section or no match, *value keeps what it held,
  // so a default set earlier survives.
  const KvConfigArg* last = nullptr;
  for (const KvConfigArg& arg : *found->getParams())
    if (KvUtil::strcasecmp(arg.getName(), name) == 0) last = &arg;
  if (last != nullptr) *value = last->getDouble();
}

}  // namespace

// task may be null; fire then returns a reset desired with no limits set.
KvActionSlowDownWhenNotCertain::KvActionSlowDownWhenNotCertain(KvBaseLocalizationTask* task)
    : KvAction("SlowDownWhenNotCertain", ""), myTask(task) {}

// The callback and staged entries are removed only when a config exists; the functor is deleted
// either way.
KvActionSlowDownWhenNotCertain::~KvActionSlowDownWhenNotCertain() {
  KvConfig* config = Lumo::getConfig();
  if (config != nullptr) {
    if (myProcessFileCB != nullptr) config->remProcessFileCB(myProcessFileCB);
    myStagedEntries.removeAll(config);
  }
  delete myProcessFileCB;
}

// Entries are kept in myStagedEntries at ADVANCED priority so the destructor can remove them
// together. This is reached only from setRobot's branch that has checked the config.
void KvActionSlowDownWhenNotCertain::addParam(const KvConfigArg& arg, const char* section) {
  myStagedEntries.add(Lumo::getConfig(), arg, section, KvPriority::ADVANCED);
}

void KvActionSlowDownWhenNotCertain::addSpeedParams() {
  KvConfig* config = Lumo::getConfig();
  // The planner's current values are read first so the entries added under the same names start
  // from them, not from this action's defaults.
  if (config->findSection(PLANNING) != nullptr) {
    readParam(config, PLANNING, "MaxSpeed", &myTransVelMax);
    readParam(config, PLANNING, "MaxRotSpeed", &myRotVelMax);
    // The planner's own parameters of these names stay; this pair follows them.
    addParam(KvConfigArg("MaxSpeed", &myTransVelMax, ""), PLANNING);
    addParam(KvConfigArg("MaxRotSpeed", &myRotVelMax, ""), PLANNING);
  } else {
    addParam(
        KvConfigArg("SlowDownTransVelMax", &myTransVelMax, "Maximum translational velocity.", 0),
        LOCALIZATION);
    addParam(KvConfigArg("SlowDownRotVelMax", &myRotVelMax,
                         "Maximum rotational velocity if it is not set by path planning.", 0),
             LOCALIZATION);
  }
  if (config->findSection(ROBOT_CONFIG) != nullptr) {
    readParam(config, ROBOT_CONFIG, "LatVelMax", &myLatVelMax);
    addParam(KvConfigArg("LatVelMax", &myLatVelMax, ""), ROBOT_CONFIG);
  } else {
    // With no robot config section, both lateral bounds are 0 (the minimum is also 0), so the
    // lateral limit is 0 at every score.
    myLatVelMax = 0;
  }
  if (config->findSection(LOCALIZATION) != nullptr) {
    // Whatever threshold is read or configured here, fire overwrites myLowerThreshold from the
    // task on every cycle.
    readParam(config, LOCALIZATION, "PassThreshold", &myLowerThreshold);
    addParam(KvConfigArg("PassThreshold", &myLowerThreshold, ""), LOCALIZATION);
  } else {
    addParam(KvConfigArg("SlowDownMinThreshold", &myLowerThreshold,
                         "Minimum localization score below which the slow down speed is not "
                         "interpolated. The SlowDownTransVelMin will be used in this case.",
                         0, 1),
             LOCALIZATION);
  }
}

// Power and thresholds are reset on every call. Defaults and parameter registration happen only on
// the first call with a config, marked by myProcessFileCB still being null, so repeated calls add
// no duplicate entries.
void KvActionSlowDownWhenNotCertain::setRobot(KvRobot* robot) {
  myPower = 1;
  myUpperThreshold = 0.9;
  myLowerThreshold = 0.1;
  myStagedEntries.setReadersLock(robot);
  KvConfig* config = Lumo::getConfig();
  if (config != nullptr && myProcessFileCB == nullptr) {
    myTransVelMax = 750;
    myRotVelMax = 100;
    myLatVelMax = 750;
    myLowerThreshold = 0.2;
    addSpeedParams();
    // Off by default: fire returns nullptr, and the action asks for nothing until
    // SlowDownEnableFlag is set true.
    myEnableFlag = false;
    myTransVelMin = myRotVelMin = myLatVelMin = 0;
    addParam(KvConfigArg("SlowDownEnableFlag", &myEnableFlag,
                         "This flag when false will disable the slow down action without having "
                         "to tune it off with the other parameters."),
             LOCALIZATION);
    addParam(KvConfigArg("SlowDownTransVelMin", &myTransVelMin,
                         (std::string("Minimum translation velocity when the localization score "
                                      "drops to zero.") +
                          SLOWS_DOWN)
                             .c_str(),
                         0),
             LOCALIZATION);
    addParam(KvConfigArg("SlowDownRotVelMin", &myRotVelMin,
                         (std::string("Minimum rotational velocity when the localization score "
                                      "drops to zero.") +
                          SLOWS_DOWN)
                             .c_str(),
                         0),
             LOCALIZATION);
    addParam(KvConfigArg("SlowDownMaxThreshold", &myUpperThreshold,
                         "Maximum localization score above which the robot is not slowed down. "
                         "The TransVelMax will be used in this case. (The complementary min "
                         "threshold is the pass threshold for localization)",
                         0, 1),
             LOCALIZATION);
    addParam(KvConfigArg("SlowDownPower", &myPower,
                         "The degree to which the localization score is raised to compute the "
                         "slow down speed when the localization score is between the min and max "
                         "thresholds.",
                         1),
             LOCALIZATION);
    // Besides re-reading speeds after each parse, this functor is the marker that registration has
    // been done.
    myProcessFileCB = new KvRetFunctorC<bool, KvActionSlowDownWhenNotCertain>(
        this, &KvActionSlowDownWhenNotCertain::reconfigureAction);
    myProcessFileCB->setName("KvActionSlowDownWhenNotCertain");
    config->addProcessFileCB(myProcessFileCB, 40);
  }
  // The base class gets the robot only after the parameters are set up.
  KvAction::setRobot(robot);
}

// Only the three followed maxima are re-read, under the robot's lock, so a fire in the robot cycle
// sees them updated together. A missing section leaves its values as they were. Always returns
// true.
bool KvActionSlowDownWhenNotCertain::reconfigureAction() {
  KvConfig* config = Lumo::getConfig();
  if (config == nullptr) return true;
  if (myRobot != nullptr) myRobot->lock();
  readParam(config, PLANNING, "MaxSpeed", &myTransVelMax);
  readParam(config, PLANNING, "MaxRotSpeed", &myRotVelMax);
  readParam(config, ROBOT_CONFIG, "LatVelMax", &myLatVelMax);
  if (myRobot != nullptr) myRobot->unlock();
  return true;
}

// The interpolation factor is score^power itself, not the score's position between the thresholds.
// Example with min 0, max 750 and power 1: score 0.5 gives 375; with power 2 it gives 750·0.25 =
// 187.5. Just above a lower threshold of 0.2 the speed is already 150, and at 0.9 it is 750.
bool KvActionSlowDownWhenNotCertain::limitsFor(double score, double* trans, double* rot,
                                               double* lat) const {
  if (score <= myLowerThreshold) {
    *trans = myTransVelMin;
    *rot = myRotVelMin;
    *lat = myLatVelMin;
    KvLog::log(KvLog::Normal, "Velocity %.0f because score %g < %g", *trans, score,
               myLowerThreshold);
    return true;
  }
  if (score >= myUpperThreshold) {
    *trans = myTransVelMax;
    *rot = myRotVelMax;
    *lat = myLatVelMax;
    return true;
  }
  // Any real score satisfies one of the three tests, even when the lower threshold is not below
  // the upper one.
  if (score > myLowerThreshold && score < myUpperThreshold) {
    const double f = std::pow(score, myPower);
    *trans = myTransVelMin + (myTransVelMax - myTransVelMin) * f;
    *rot = myRotVelMin + (myRotVelMax - myRotVelMin) * f;
    *lat = myLatVelMin + (myLatVelMax - myLatVelMin) * f;
    KvLog::log(KvLog::Verbose, "Going to %.0f because of uncertainty", *trans);
    return true;
  }
  // Reached only by a score that compares false with everything, such as NaN.
  return false;
}

// myDesired is reset each cycle so limits from an earlier cycle never carry over.
KvActionDesired* KvActionSlowDownWhenNotCertain::fire(KvActionDesired) {
  myDesired.reset();
  if (!myEnableFlag) return nullptr;
  // A lost robot, or no task, gets an empty desired: this action sets no limits in that case.
  if (myTask == nullptr || myTask->getRobotIsLostFlag()) return &myDesired;
  myLowerThreshold = myTask->getLocalizationThreshold();
  const double score = myTask->getLocalizationScore();
  double trans = 0;
  double rot = 0;
  double lat = 0;
  // While localization initializes, all three limits stay 0 and the robot is held still.
  if (myTask->getState() == KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING) {
    KvLog::log(KvLog::Verbose, "Stopping because of localization initializing");
  } else if (!limitsFor(score, &trans, &rot, &lat)) {
    // A score that compares with neither threshold (NaN): the translational
    // and lateral limits fall to the minima.
    KvLog::log(KvLog::Terse, "# Slow down bad state!");
    trans = myTransVelMin;
    lat = myLatVelMin;
    rot = 25;
  }
  myDesired.setMaxTransVel(trans, KvActionDesired::MAX_STRENGTH, true);
  myDesired.setMaxRotVel(rot, KvActionDesired::MAX_STRENGTH, true);
  // Lateral limits go out only for robots that report lateral velocity; both sides get the same
  // value.
  if (myRobot != nullptr && myRobot->hasLatVel()) {
    myDesired.setMaxLeftLatVel(lat, KvActionDesired::MAX_STRENGTH, true);
    myDesired.setMaxRightLatVel(lat, KvActionDesired::MAX_STRENGTH, true);
  }
  return &myDesired;
}
