/*
 * Keeps KvLaser's settings: bounded numbers (start and end degrees, increment), named choices, a
 * power flag, a flip flag, whole-degree angles to ignore, cumulative cleaning timings, and filling
 * from the robot's parameter file. Each setting has an offered flag that a driver turns on through
 * its laserEnable method, which also applies the default and then clears the matching set flag, so
 * only a later call counts as set. laserPullUnsetParamsFromRobot fills each offered setting still
 * unset from the parameters for this laser's number, so drivers must enable settings before it
 * runs.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <string>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLaser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotParams.h"
#include "Lumo/KvUtil.h"

// The laser's settings: bounded numbers and named choices, the angles it
// ignores, and what it takes from the robot's parameter file.

namespace {

// Degrees either way that an ignored angle may lie from straight ahead: no
// reading lies beyond a whole turn, and stepping through a wider range by
// single degrees would never end for large values.
const double kIgnoreAngleLimit = 360;

// NaN passes every bound test; it is refused with its own line.
bool refusedAsNotANumber(const char* device, const char* operation, double value) {
  // NaN fails every comparison, so without this the bound tests in the setters would let it
  // through.
  if (!std::isnan(value)) return false;
  KvLog::log(KvLog::Terse, "%s::%s: %g is not a number, refused", device, operation, value);
  return true;
}

// "begin-end" as two single-precision numbers.
bool readIgnoreRange(const char* word, double* begin, double* end) {
  // Example: "75-77" gives 75 and 77, and "-10--5" gives -10 and -5. Text after the second number
  // is ignored, and the values pass through float precision.
  float first = 0;
  float second = 0;
  if (sscanf(word, "%f-%f", &first, &second) != 2) return false;
  *begin = first;
  *end = second;
  return true;
}

double limitIgnoreAngle(double angle) {
  // Clamps to plus or minus 360, e.g. 400 becomes 360.
  return std::max(-kIgnoreAngleLimit, std::min(kIgnoreAngleLimit, angle));
}

// Joins with "|", e.g. {"a", "b"} gives "a|b", the form shown in invalid-choice messages.
std::string joinNames(const std::list<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += "|";
    joined += name;
  }
  return joined;
}

// Keys come out in the map's sorted order, which becomes the choice list's order.
std::list<std::string> keysOf(const std::map<std::string, double>& choices) {
  std::list<std::string> keys;
  for (const auto& choice : choices) keys.push_back(choice.first);
  return keys;
}

const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

// ---- Settings ----

bool KvLaser::refuseUnless(bool allowed, const char* operation, const char* what) const {
  // Returns true when refused, so callers can return false straight away.
  if (!allowed)
    KvLog::log(KvLog::Terse, "%s::%s: Cannot %s on this laser", getName(), operation, what);
  return !allowed;
}

const std::string* KvLaser::checkChoice(const char* operation, const char* choice,
                                        const std::list<std::string>& names,
                                        const std::string& joined) const {
  // A null or empty choice, or an empty choice list, is logged as a setup error rather than as an
  // invalid choice.
  if (choice == nullptr || choice[0] == '\0' || names.empty()) {
    KvLog::log(KvLog::Terse, "%s::%s: Internal error in setup", getName(), operation);
    return nullptr;
  }
  // Matches ignoring case and returns the stored name, which stays valid while the list is not
  // replaced.
  for (const std::string& name : names)
    if (KvUtil::strcasecmp(name, choice) == 0) return &name;
  KvLog::log(KvLog::Terse, "%s::%s: Invalid choice, choices are <%s>.", getName(), operation,
             joined.c_str());
  return nullptr;
}

// Refused unless degrees can be set and the value is a number within the start bounds; once an end
// has been set, it must also lie below the end. Example: with the end set to 90, a start of -90 is
// stored and a start of 90 is refused.
bool KvLaser::setStartDegrees(double startDegrees) {
  if (refuseUnless(myCanSetDegrees, "setStartDegrees", "set angles") ||
      refusedAsNotANumber(getName(), "setStartDegrees", startDegrees))
    return false;
  const char* refusal = nullptr;
  // limit is the bound that was crossed, printed in the refusal.
  double limit = 0;
  if (startDegrees < myStartDegreesMin) {
    refusal =
        "%s::setStartDegrees: Start degrees (%g) tried to be set to less than the minimum (%g))";
    limit = myStartDegreesMin;
  } else if (startDegrees > myStartDegreesMax) {
    refusal =
        "%s::setStartDegrees: Start degrees (%g) tried to be set to greater than the minimum (%g))";
    limit = myStartDegreesMax;
  } else if (myEndDegreesSet && startDegrees >= myEndDegrees) {
    refusal =
        "%s::setStartDegrees: Start degrees (%g) tried to be set to greater than or equal to end "
        "degrees %g)";
    limit = myEndDegrees;
  }
  if (refusal != nullptr) {
    KvLog::log(KvLog::Terse, refusal, getName(), startDegrees, limit);
    return false;
  }
  myStartDegrees = startDegrees;
  myStartDegreesSet = true;
  return true;
}

bool KvLaser::setEndDegrees(double endDegrees) {
  if (refuseUnless(myCanSetDegrees, "setEndDegrees", "set angles") ||
      refusedAsNotANumber(getName(), "setEndDegrees", endDegrees))
    return false;
  const char* refusal = nullptr;
  double limit = 0;
  if (endDegrees < myEndDegreesMin) {
    refusal = "%s::setEndDegrees: End degrees (%g) tried to be set to less than the minimum (%g))";
    limit = myEndDegreesMin;
  } else if (endDegrees > myEndDegreesMax) {
    refusal =
        "%s::setEndDegrees: End degrees (%g) tried to be set to greater than the minimum (%g))";
    limit = myEndDegreesMax;
  } else if (myStartDegreesSet && endDegrees <= myStartDegrees) {
    refusal =
        "%s::setEndDegrees: End degrees (%g) tried to be set to less than or equal to end degrees "
        "%g)";
    limit = myStartDegrees;
  }
  if (refusal != nullptr) {
    KvLog::log(KvLog::Terse, refusal, getName(), endDegrees, limit);
    return false;
  }
  myEndDegrees = endDegrees;
  myEndDegreesSet = true;
  return true;
}

// Checked only against its own bounds, not against the degree range.
bool KvLaser::setIncrement(double increment) {
  if (refuseUnless(myCanSetIncrement, "setIncrement", "set increment") ||
      refusedAsNotANumber(getName(), "setIncrement", increment))
    return false;
  if (increment < myIncrementMin) {
    KvLog::log(KvLog::Terse,
               "%s::setIncrement: Increment (%g) tried to be set to less than the minimum (%g))",
               getName(), increment, myIncrementMin);
    return false;
  }
  if (increment > myIncrementMax) {
    KvLog::log(KvLog::Terse,
               "%s::setIncrement: End degrees (%g) tried to be set to greater than the maximum "
               "(%g))",
               getName(), increment, myIncrementMax);
    return false;
  }
  myIncrement = increment;
  myIncrementSet = true;
  return true;
}

// Stores the caller's spelling in chosen, while entry gets the stored name used to look up keyed
// values. Example: choosing "HALF" against the name "half" keeps "HALF" as the choice but finds
// the value under "half".
bool KvLaser::applyChoice(const char* operation, const char* what, bool offered, const char* choice,
                          const std::list<std::string>& names, const std::string& joined,
                          std::string* chosen, bool* set, const std::string** entry) {
  if (refuseUnless(offered, operation, what)) return false;
  const std::string* matched = checkChoice(operation, choice, names, joined);
  if (matched == nullptr) return false;
  *chosen = choice;
  *set = true;
  if (entry != nullptr) *entry = matched;
  return true;
}

bool KvLaser::chooseDegrees(const char* degreesChoice) {
  const std::string* entry = nullptr;
  if (!applyChoice("chooseDegrees", "choose degrees", myCanChooseDegrees, degreesChoice,
                   myDegreesChoicesList, myDegreesChoicesString, &myDegreesChoice,
                   &myDegreesChoiceSet, &entry))
    return false;
  // entry is one of the map's keys, because the list was built from them, so operator[] finds a
  // value rather than inserting one.
  myDegreesChoiceDouble = myDegreesChoices[*entry];
  return true;
}

bool KvLaser::chooseIncrement(const char* incrementChoice) {
  const std::string* entry = nullptr;
  if (!applyChoice("chooseIncrement", "choose increment", myCanChooseIncrement, incrementChoice,
                   myIncrementChoicesList, myIncrementChoicesString, &myIncrementChoice,
                   &myIncrementChoiceSet, &entry))
    return false;
  myIncrementChoiceDouble = myIncrementChoices[*entry];
  return true;
}

bool KvLaser::chooseUnits(const char* unitsChoice) {
  // Units, and the choices below, keep only the chosen name; no value is looked up.
  return applyChoice("chooseUnits", "choose units", myCanChooseUnits, unitsChoice, myUnitsChoices,
                     myUnitsChoicesString, &myUnitsChoice, &myUnitsChoiceSet);
}

bool KvLaser::chooseReflectorBits(const char* reflectorBitsChoice) {
  return applyChoice("chooseReflectorBits", "choose reflectorBits", myCanChooseReflectorBits,
                     reflectorBitsChoice, myReflectorBitsChoices, myReflectorBitsChoicesString,
                     &myReflectorBitsChoice, &myReflectorBitsChoiceSet);
}

bool KvLaser::setPowerControlled(bool powerControlled) {
  if (refuseUnless(myCanSetPowerControlled, "setPowerControlled",
                   "set if the laser power is controlled"))
    return false;
  myPowerControlled = powerControlled;
  myPowerControlledSet = true;
  return true;
}

bool KvLaser::chooseStartingBaud(const char* startingBaudChoice) {
  return applyChoice("chooseStartingBaud", "choose startingBaud", myCanChooseStartingBaud,
                     startingBaudChoice, myStartingBaudChoices, myStartingBaudChoicesString,
                     &myStartingBaudChoice, &myStartingBaudChoiceSet);
}

bool KvLaser::chooseAutoBaud(const char* autoBaudChoice) {
  return applyChoice("chooseAutoBaud", "choose autoBaud", myCanChooseAutoBaud, autoBaudChoice,
                     myAutoBaudChoices, myAutoBaudChoicesString, &myAutoBaudChoice,
                     &myAutoBaudChoiceSet);
}

bool KvLaser::setFlipped(bool flipped) {
  // Always accepted: flipping has no offered flag or bounds.
  myLaserFlipped = flipped;
  myFlippedSet = true;
  return true;
}

// ---- Enabling the settings a driver offers; defaults do not count as set ----

void KvLaser::laserEnableSetDegrees(double defaultStartDegrees, double startDegreesMin,
                                    double startDegreesMax, double defaultEndDegrees,
                                    double endDegreesMin, double endDegreesMax) {
  myCanSetDegrees = true;
  myStartDegreesMin = startDegreesMin;
  myStartDegreesMax = startDegreesMax;
  // The start default is applied first and marks the start as set, so setEndDegrees refuses a
  // default end not above it. A default outside its bounds is refused and logged, leaving the old
  // value.
  setStartDegrees(defaultStartDegrees);
  myEndDegreesMin = endDegreesMin;
  myEndDegreesMax = endDegreesMax;
  setEndDegrees(defaultEndDegrees);
  // Clearing both flags makes the defaults unset, so robot params and later calls may replace
  // them, and the default start no longer binds the end.
  myStartDegreesSet = false;
  myEndDegreesSet = false;
}

// Offered, the list and the joined text are set before the chooser runs so the default passes its
// checks. The set flag is cleared afterwards so the default does not count as chosen.
void KvLaser::enableChoices(const char* defaultChoice, const std::list<std::string>& names,
                            bool* offered, std::list<std::string>* list, std::string* joined,
                            bool* set, bool (KvLaser::*chooser)(const char*)) {
  *offered = true;
  *list = names;
  *joined = joinNames(names);
  (this->*chooser)(defaultChoice);
  *set = false;
}

void KvLaser::laserEnableDegreesChoices(const char* defaultDegreesChoice,
                                        std::map<std::string, double> degreesChoices) {
  // The map is stored first because chooseDegrees looks the default's value up in it.
  myDegreesChoices = degreesChoices;
  enableChoices(defaultDegreesChoice, keysOf(degreesChoices), &myCanChooseDegrees,
                &myDegreesChoicesList, &myDegreesChoicesString, &myDegreesChoiceSet,
                &KvLaser::chooseDegrees);
}

void KvLaser::laserEnableSetIncrement(double defaultIncrement, double incrementMin,
                                      double incrementMax) {
  myCanSetIncrement = true;
  myIncrementMin = incrementMin;
  myIncrementMax = incrementMax;
  // A default outside the bounds just given is refused, leaving myIncrement at its previous value.
  setIncrement(defaultIncrement);
  myIncrementSet = false;
}

void KvLaser::laserEnableIncrementChoices(const char* defaultIncrementChoice,
                                          std::map<std::string, double> incrementChoices) {
  myIncrementChoices = incrementChoices;
  enableChoices(defaultIncrementChoice, keysOf(incrementChoices), &myCanChooseIncrement,
                &myIncrementChoicesList, &myIncrementChoicesString, &myIncrementChoiceSet,
                &KvLaser::chooseIncrement);
}

void KvLaser::laserEnableUnitsChoices(const char* defaultUnitsChoice,
                                      std::list<std::string> unitsChoices) {
  enableChoices(defaultUnitsChoice, unitsChoices, &myCanChooseUnits, &myUnitsChoices,
                &myUnitsChoicesString, &myUnitsChoiceSet, &KvLaser::chooseUnits);
}

void KvLaser::laserEnableReflectorBitsChoices(const char* defaultReflectorBitsChoice,
                                              std::list<std::string> reflectorBitsChoices) {
  enableChoices(defaultReflectorBitsChoice, reflectorBitsChoices, &myCanChooseReflectorBits,
                &myReflectorBitsChoices, &myReflectorBitsChoicesString, &myReflectorBitsChoiceSet,
                &KvLaser::chooseReflectorBits);
}

void KvLaser::laserEnableSetPowerControlled(bool defaultPowerControlled) {
  myCanSetPowerControlled = true;
  setPowerControlled(defaultPowerControlled);
  myPowerControlledSet = false;
}

void KvLaser::laserEnableStartingBaudChoices(const char* defaultStartingBaudChoice,
                                             std::list<std::string> startingBaudChoices) {
  enableChoices(defaultStartingBaudChoice, startingBaudChoices, &myCanChooseStartingBaud,
                &myStartingBaudChoices, &myStartingBaudChoicesString, &myStartingBaudChoiceSet,
                &KvLaser::chooseStartingBaud);
}

void KvLaser::laserEnableAutoBaudChoices(const char* defaultAutoBaudChoice,
                                         std::list<std::string> autoBaudChoices) {
  enableChoices(defaultAutoBaudChoice, autoBaudChoices, &myCanChooseAutoBaud, &myAutoBaudChoices,
                &myAutoBaudChoicesString, &myAutoBaudChoiceSet, &KvLaser::chooseAutoBaud);
}

// ---- Position, ignored angles, cleaning ----

void KvLaser::setSensorPosition(double x, double y, double th) {
  setSensorPosition(KvPose(x, y, th));
}

void KvLaser::setSensorPosition(KvPose pose) {
  mySensorPose = pose;
  myHaveSensorPose = true;
}

void KvLaser::addIgnoreReading(double angle) {
  if (!std::isfinite(angle)) {
    KvLog::log(KvLog::Terse, "%s::addIgnoreReading: %g is not a finite angle, not added", getName(),
               angle);
    return;
  }
  const double limited = limitIgnoreAngle(angle);
  if (limited != angle)
    KvLog::log(KvLog::Normal, "%s: Ignore reading %g limited to %g degrees", getName(), angle,
               limited);
  // Angles are rounded to whole degrees and kept in a set, so adding one twice changes nothing.
  myIgnoreReadings.insert(KvMath::roundInt(limited));
}

void KvLaser::addIgnoreRange(double begin, double end) {
  KvLog::log(KvLog::Verbose, "%s: Adding ignore reading from %g to %g", getName(), begin, end);
  // Reversed ends are swapped, so 77-75 acts like 75-77.
  if (begin > end) std::swap(begin, end);
  if (limitIgnoreAngle(begin) != begin || limitIgnoreAngle(end) != end) {
    KvLog::log(KvLog::Normal, "%s: Ignore range %g to %g limited to %g to %g degrees", getName(),
               begin, end, -kIgnoreAngleLimit, kIgnoreAngleLimit);
    begin = limitIgnoreAngle(begin);
    end = limitIgnoreAngle(end);
  }
  // The loop adds begin and each whole step after it up to end. End is also added on its own so a
  // fractional last step is covered: 10 to 12.5 tries 10, 11, 12 and then 12.5. Clamping keeps the
  // loop to at most 721 steps, from -360 to 360.
  addIgnoreReading(begin);
  KvLog::log(KvLog::Verbose, "%s: Added ignore reading (beginning) %g", getName(), begin);
  for (double angle = begin; angle <= end; angle += 1.0) {
    addIgnoreReading(angle);
    KvLog::log(KvLog::Verbose, "%s: Added ignore reading %g", getName(), angle);
  }
  addIgnoreReading(end);
  KvLog::log(KvLog::Verbose, "%s: Added ignore reading (ending) %g", getName(), end);
}

bool KvLaser::addIgnoreReadings(const char* list) {
  const std::string text = orEmpty(list);
  // Words are split at commas only when the text holds at least one comma.
  KvArgumentBuilder words(1024, text.find(',') != std::string::npos ? ',' : '\0');
  words.Add(text.c_str());
  for (size_t i = 0; i < words.getArgc(); ++i) {
    const char* word = words.getArg(i);
    double begin = 0;
    double end = 0;
    const bool single = words.isArgDouble(i);
    if (single) {
      begin = end = words.getArgDouble(i);
    } else if (!readIgnoreRange(word, &begin, &end)) {
      KvLog::log(KvLog::Terse,
                 "%s: Bad syntax for ignore readings, had string '%s' as one of the arguments "
                 "(the values need to either be individual doubles, or begin-end, ie 75-77)",
                 getName(), KvLogText::escape(word).c_str());
      // The first bad or non-finite word returns false, but the words before it have already been
      // added.
      return false;
    }
    if (!std::isfinite(begin) || !std::isfinite(end)) {
      KvLog::log(KvLog::Terse, "%s: Ignore reading '%s' is not finite, failing", getName(),
                 KvLogText::escape(word).c_str());
      return false;
    }
    if (single) {
      addIgnoreReading(begin);
      KvLog::log(KvLog::Verbose, "%s: Added ignore reading %g", getName(), begin);
    } else {
      addIgnoreRange(begin, end);
    }
  }
  return true;
}

void KvLaser::setCumulativeCleanDist(double dist) {
  myCumulativeCleanDist = dist;
  // Kept squared for storeCumulative. A distance below 1, e.g. 0.5 giving 0.25, leaves the square
  // below 1 and so turns cleaning off.
  myCumulativeCleanDistSquared = dist * dist;
}

void KvLaser::setCumulativeCleanInterval(int milliSeconds) {
  // 0 or less makes laserStoreReadings clean on every scan.
  myCumulativeCleanInterval = milliSeconds;
}

void KvLaser::setCumulativeCleanOffset(int milliSeconds) {
  myCumulativeCleanOffset = milliSeconds;
}

void KvLaser::resetLastCumulativeCleanTime() {
  myCumulativeLastClean.setToNow();
  // The offset moves the last-clean time: with an interval of 1000 and an offset of 500, the next
  // clean comes about 1500 ms from now.
  myCumulativeLastClean.addMSec(myCumulativeCleanOffset);
}

// ---- Settings from the robot's parameter file ----

// A number given as text; an empty or missing text leaves the setting alone.
bool KvLaser::pullNumberParam(const char* key, const char* what, const char* text, bool offered,
                              bool alreadySet, bool (KvLaser::*setter)(double)) {
  // A setting that is not offered, already set, missing or empty is skipped and counts as success.
  if (!offered || alreadySet || text == nullptr || text[0] == '\0') return true;
  char* end = nullptr;
  const double value = strtod(text, &end);
  // Only text with no leading number fails, so "12abc" is read as 12. The setter's own refusal,
  // such as a value out of bounds, is logged but does not fail the pull.
  if (end == text) {
    KvLog::log(KvLog::Terse, "%s: %s in robot param file was not a double (it was '%s'), failing",
               getName(), key, KvLogText::escape(text).c_str());
    return false;
  }
  KvLog::log(myInfoLogLevel, "%s: Setting %s to %g from robot params", getName(), what, value);
  (this->*setter)(value);
  return true;
}

void KvLaser::pullChoiceParam(const char* what, const char* text, bool offered, bool alreadySet,
                              bool (KvLaser::*chooser)(const char*)) {
  // Never fails: an unknown choice is only logged by the chooser.
  if (!offered || alreadySet || text == nullptr || text[0] == '\0') return;
  KvLog::log(myInfoLogLevel, "%s: Setting %s choice to %s from robot params", getName(), what,
             KvLogText::escape(text).c_str());
  (this->*chooser)(text);
}

bool KvLaser::laserPullUnsetParamsFromRobot() {
  // Having no robot is not an error; connecting goes on with the current settings.
  if (myRobot == nullptr) {
    KvLog::log(KvLog::Normal,
               "%s: Trying to connect, but have no robot, continuing under the assumption this "
               "is intentional",
               getName());
    return true;
  }
  // Unlike having no robot, a robot without params fails the pull.
  const KvRobotParams* params = myRobot->getRobotParams();
  if (params == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Robot has no params, cannot pull unset params from robot",
               getName());
    return false;
  }
  const int n = myLaserNumber;
  // Flipped is taken from the file unless setFlipped was called.
  if (!myFlippedSet) {
    myLaserFlipped = params->getLaserFlipped(n);
    KvLog::log(myInfoLogLevel, "%s: Setting flipped to %s from robot params", getName(),
               myLaserFlipped ? "true" : "false");
  }
  if (!myMaxRangeSet) {
    const int maxRange = params->getLaserMaxRange(n);
    // A negative range or buffer size from the file stops the pull with false.
    if (maxRange < 0) {
      KvLog::log(KvLog::Terse,
                 "%s: LaserMaxRange in robot param file was negative but shouldn't be (it was "
                 "'%d'), failing",
                 getName(), maxRange);
      return false;
    }
    // 0 leaves the current maximum in place.
    if (maxRange > 0) {
      KvLog::log(myInfoLogLevel, "%s: Setting max range to %d from robot params", getName(),
                 maxRange);
      setMaxRange(static_cast<unsigned int>(maxRange));
    }
  }
  if (!myCumulativeBufferSizeSet) {
    const int size = params->getLaserCumulativeBufferSize(n);
    if (size < 0) {
      KvLog::log(KvLog::Terse,
                 "%s: LaserCumulativeBufferSize in robot param file was negative but shouldn't "
                 "be (it was '%d'), failing",
                 getName(), size);
      return false;
    }
    if (size > 0) {
      KvLog::log(myInfoLogLevel, "%s: Setting cumulative buffer size to %d from robot params",
                 getName(), size);
      setCumulativeBufferSize(static_cast<size_t>(size));
    }
  }
  // Start is pulled before end so setEndDegrees can check the end against a start taken from the
  // file.
  if (!pullNumberParam("LaserStartDegrees", "start degrees", params->getLaserStartDegrees(n),
                       myCanSetDegrees, myStartDegreesSet, &KvLaser::setStartDegrees) ||
      !pullNumberParam("LaserEndDegrees", "end degrees", params->getLaserEndDegrees(n),
                       myCanSetDegrees, myEndDegreesSet, &KvLaser::setEndDegrees))
    return false;
  pullChoiceParam("degrees", params->getLaserDegreesChoice(n), myCanChooseDegrees,
                  myDegreesChoiceSet, &KvLaser::chooseDegrees);
  if (!pullNumberParam("LaserIncrement", "increment", params->getLaserIncrement(n),
                       myCanSetIncrement, myIncrementSet, &KvLaser::setIncrement))
    return false;
  pullChoiceParam("increment", params->getLaserIncrementChoice(n), myCanChooseIncrement,
                  myIncrementChoiceSet, &KvLaser::chooseIncrement);
  pullChoiceParam("units", params->getLaserUnitsChoice(n), myCanChooseUnits, myUnitsChoiceSet,
                  &KvLaser::chooseUnits);
  pullChoiceParam("reflectorBits", params->getLaserReflectorBitsChoice(n), myCanChooseReflectorBits,
                  myReflectorBitsChoiceSet, &KvLaser::chooseReflectorBits);
  if (myCanSetPowerControlled && !myPowerControlledSet) {
    const bool powerControlled = params->getLaserPowerControlled(n);
    KvLog::log(myInfoLogLevel, "%s: Setting powerControlled to %s from robot params", getName(),
               powerControlled ? "true" : "false");
    setPowerControlled(powerControlled);
  }
  pullChoiceParam("startingBaud", params->getLaserStartingBaudChoice(n), myCanChooseStartingBaud,
                  myStartingBaudChoiceSet, &KvLaser::chooseStartingBaud);
  pullChoiceParam("autoBaud", params->getLaserAutoBaudChoice(n), myCanChooseAutoBaud,
                  myAutoBaudChoiceSet, &KvLaser::chooseAutoBaud);
  // Ignore angles from the file are added to any already present, on every call.
  if (!addIgnoreReadings(params->getLaserIgnore(n))) return false;
  // The sensor position is taken from the file every time, replacing any set before.
  setSensorPosition(params->getLaserX(n), params->getLaserY(n), params->getLaserTh(n));
  return true;
}
