#include "Lumo/KvLaser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotParams.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvUtil.h"

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();

std::string joinNames(const std::list<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += "|";
    joined += name;
  }
  return joined;
}

std::list<std::string> keysOf(const std::map<std::string, double>& choices) {
  std::list<std::string> keys;
  for (const auto& choice : choices) keys.push_back(choice.first);
  return keys;
}

// The device name: the given name (cut to 1003 characters) with "_" and the
// number when asked.
std::string laserName(const char* name, int laserNumber, bool appendLaserNumberToName) {
  std::string base(name != nullptr ? name : "");
  if (base.size() > 1003) base.resize(1003);
  if (!appendLaserNumberToName) {
    if (laserNumber != 1)
      KvLog::log(KvLog::Verbose,
                 "KvLaser::%s: Laser created with number %d, but the number is not appended to "
                 "the name which may break things (especially since this number is greater than "
                 "1_",
                 base.c_str(), laserNumber);
    return base;
  }
  return base + "_" + std::to_string(laserNumber);
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

KvLaser::KvLaser(int laserNumber, const char* name, unsigned int absoluteMaxRange,
                 bool locationDependent, bool appendLaserNumberToName)
    : KvRangeDeviceThreaded(361, 200, name, absoluteMaxRange, 0, 0, 0, locationDependent),
      myLaserNumber(laserNumber),
      myDeviceConn(nullptr),
      myConnectionTimeoutSeconds(8.0),
      mySensorPose(0, 0, 0),
      myHaveSensorPose(false),
      myCumulativeCleanDist(0),
      myCumulativeCleanDistSquared(0),
      myCumulativeCleanInterval(0),
      myCumulativeCleanOffset(0),
      myAbsoluteMaxRange(absoluteMaxRange),
      myMaxRangeSet(false),
      myCumulativeBufferSizeSet(false),
      myFlippedSet(false),
      myLaserFlipped(false),
      myCanSetDegrees(false),
      myStartDegreesMin(kInfinity),
      myStartDegreesMax(-kInfinity),
      myStartDegreesSet(false),
      myStartDegrees(0),
      myEndDegreesMin(kInfinity),
      myEndDegreesMax(-kInfinity),
      myEndDegreesSet(false),
      myEndDegrees(0),
      myCanChooseDegrees(false),
      myDegreesChoiceSet(false),
      myDegreesChoiceDouble(-kInfinity),
      myCanSetIncrement(false),
      myIncrementMin(kInfinity),
      myIncrementMax(-kInfinity),
      myIncrementSet(false),
      myIncrement(0),
      myCanChooseIncrement(false),
      myIncrementChoiceSet(false),
      myIncrementChoiceDouble(-kInfinity),
      myCanChooseUnits(false),
      myUnitsChoiceSet(false),
      myCanChooseReflectorBits(false),
      myReflectorBitsChoiceSet(false),
      myCanSetPowerControlled(false),
      myPowerControlledSet(false),
      myPowerControlled(true),
      myCanChooseStartingBaud(false),
      myStartingBaudChoiceSet(false),
      myCanChooseAutoBaud(false),
      myAutoBaudChoiceSet(false),
      myDefaultTcpPort(8102),
      myInfoLogLevel(KvLog::Verbose),
      myReadingCountSecond(0),
      myReadingCountCurrent(0),
      myReadingCountPrevious(0),
      myRobotRunningAndConnected(false) {
  myName = laserName(name, laserNumber, appendLaserNumberToName);
  KvLaser::laserSetName(myName.c_str());
  setSensorPosition(0, 0, 0);
  myHaveSensorPose = false;
}

KvLaser::~KvLaser() = default;

void KvLaser::laserSetName(const char* name) {
  myName = orEmpty(name);
  myTask.setThreadName(myName.c_str());
  myConnectCBList.setNameVar("%s::myConnectCBList", myName.c_str());
  myFailedConnectCBList.setNameVar("%s::myFailedConnectCBList", myName.c_str());
  myDisconnectOnErrorCBList.setNameVar("%s::myDisconnectOnErrorCBList", myName.c_str());
  myDisconnectNormallyCBList.setNameVar("%s::myDisconnectNormallyCBList", myName.c_str());
  myDataCBList.setNameVar("%s::myDataCBList", myName.c_str());
}

void KvLaser::setConnectionTimeoutSeconds(double seconds) {
  myConnectionTimeoutSeconds = seconds > 0 ? seconds : 0;
}

double KvLaser::getConnectionTimeoutSeconds() const { return myConnectionTimeoutSeconds; }

void KvLaser::setDeviceConnection(KvDeviceConnection* conn) {
  myConnMutex.lock();
  myDeviceConn = conn;
  myConnMutex.unlock();
}

KvDeviceConnection* KvLaser::getDeviceConnection() { return myDeviceConn; }

// ---- Ranges ----

void KvLaser::setMaxRange(unsigned int maxRange) {
  if (maxRange > myAbsoluteMaxRange) {
    KvLog::log(KvLog::Terse,
               "%s::setMaxRange: Tried to set the max range to %u which is above the "
               "absoluteMaxRange on the device of %d, capping it",
               getName(), maxRange, myAbsoluteMaxRange);
    maxRange = myAbsoluteMaxRange;
  }
  KvRangeDevice::setMaxRange(maxRange);
  myMaxRangeSet = true;
}

void KvLaser::setAbsoluteMaxRange(unsigned int maxRange) {
  KvLog::log(myInfoLogLevel, "%s: Setting absolute max range to %u", getName(), maxRange);
  myAbsoluteMaxRange = maxRange;
  setMaxRange(getMaxRange());
}

void KvLaser::setCumulativeBufferSize(size_t size) {
  KvRangeDevice::setCumulativeBufferSize(size);
  myCumulativeBufferSizeSet = true;
}

void KvLaser::applyTransform(KvTransform trans, bool doCumulative) {
  myCurrentBuffer.applyTransform(trans);
  if (myRawReadings != nullptr)
    for (KvSensorReading* reading : *myRawReadings) reading->applyTransform(trans);
  if (doCumulative) myCumulativeBuffer.applyTransform(trans);
}

// ---- Callbacks ----

void KvLaser::addConnectCB(KvFunctor* functor, int priority) {
  myConnectCBList.addCallback(functor, priority);
}
void KvLaser::remConnectCB(KvFunctor* functor) { myConnectCBList.remCallback(functor); }
void KvLaser::addFailedConnectCB(KvFunctor* functor, int priority) {
  myFailedConnectCBList.addCallback(functor, priority);
}
void KvLaser::remFailedConnectCB(KvFunctor* functor) {
  myFailedConnectCBList.remCallback(functor);
}
void KvLaser::addDisconnectOnErrorCB(KvFunctor* functor, int priority) {
  myDisconnectOnErrorCBList.addCallback(functor, priority);
}
void KvLaser::remDisconnectOnErrorCB(KvFunctor* functor) {
  myDisconnectOnErrorCBList.remCallback(functor);
}
void KvLaser::addDisconnectNormallyCB(KvFunctor* functor, int priority) {
  myDisconnectNormallyCBList.addCallback(functor, priority);
}
void KvLaser::remDisconnectNormallyCB(KvFunctor* functor) {
  myDisconnectNormallyCBList.remCallback(functor);
}
void KvLaser::addDataCB(KvFunctor* functor, int priority) {
  myDataCBList.addCallback(functor, priority);
}
void KvLaser::remDataCB(KvFunctor* functor) { myDataCBList.remCallback(functor); }

// ---- Settings ----

bool KvLaser::refuseUnless(bool allowed, const char* operation, const char* what) const {
  if (!allowed) KvLog::log(KvLog::Terse, "%s::%s: Cannot %s on this laser", getName(), operation, what);
  return !allowed;
}

const std::string* KvLaser::checkChoice(const char* operation, const char* choice,
                                        const std::list<std::string>& names,
                                        const std::string& joined) const {
  if (choice == nullptr || choice[0] == '\0' || names.empty()) {
    KvLog::log(KvLog::Terse, "%s::%s: Internal error in setup", getName(), operation);
    return nullptr;
  }
  for (const std::string& name : names)
    if (KvUtil::strcasecmp(name, choice) == 0) return &name;
  KvLog::log(KvLog::Terse, "%s::%s: Invalid choice, choices are <%s>.", getName(), operation,
             joined.c_str());
  return nullptr;
}

bool KvLaser::setStartDegrees(double startDegrees) {
  if (refuseUnless(myCanSetDegrees, "setStartDegrees", "set angles")) return false;
  const char* refusal = nullptr;
  double limit = 0;
  if (startDegrees < myStartDegreesMin) {
    refusal = "%s::setStartDegrees: Start degrees (%g) tried to be set to less than the minimum (%g))";
    limit = myStartDegreesMin;
  } else if (startDegrees > myStartDegreesMax) {
    refusal = "%s::setStartDegrees: Start degrees (%g) tried to be set to greater than the minimum (%g))";
    limit = myStartDegreesMax;
  } else if (myEndDegreesSet && startDegrees >= myEndDegrees) {
    refusal = "%s::setStartDegrees: Start degrees (%g) tried to be set to greater than or equal to end degrees %g)";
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
  if (refuseUnless(myCanSetDegrees, "setEndDegrees", "set angles")) return false;
  const char* refusal = nullptr;
  double limit = 0;
  if (endDegrees < myEndDegreesMin) {
    refusal = "%s::setEndDegrees: End degrees (%g) tried to be set to less than the minimum (%g))";
    limit = myEndDegreesMin;
  } else if (endDegrees > myEndDegreesMax) {
    refusal = "%s::setEndDegrees: End degrees (%g) tried to be set to greater than the minimum (%g))";
    limit = myEndDegreesMax;
  } else if (myStartDegreesSet && endDegrees <= myStartDegrees) {
    refusal = "%s::setEndDegrees: End degrees (%g) tried to be set to less than or equal to end degrees %g)";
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

bool KvLaser::setIncrement(double increment) {
  if (refuseUnless(myCanSetIncrement, "setIncrement", "set increment")) return false;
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

bool KvLaser::chooseDegrees(const char* degreesChoice) {
  if (refuseUnless(myCanChooseDegrees, "chooseDegrees", "choose degrees")) return false;
  const std::string* entry =
      checkChoice("chooseDegrees", degreesChoice, myDegreesChoicesList, myDegreesChoicesString);
  if (entry == nullptr) return false;
  myDegreesChoice = degreesChoice;
  myDegreesChoiceDouble = myDegreesChoices[*entry];
  myDegreesChoiceSet = true;
  return true;
}

bool KvLaser::chooseIncrement(const char* incrementChoice) {
  if (refuseUnless(myCanChooseIncrement, "chooseIncrement", "choose increment")) return false;
  const std::string* entry = checkChoice("chooseIncrement", incrementChoice,
                                         myIncrementChoicesList, myIncrementChoicesString);
  if (entry == nullptr) return false;
  myIncrementChoice = incrementChoice;
  myIncrementChoiceDouble = myIncrementChoices[*entry];
  myIncrementChoiceSet = true;
  return true;
}

bool KvLaser::chooseUnits(const char* unitsChoice) {
  if (refuseUnless(myCanChooseUnits, "chooseUnits", "choose units")) return false;
  if (checkChoice("chooseUnits", unitsChoice, myUnitsChoices, myUnitsChoicesString) == nullptr)
    return false;
  myUnitsChoice = unitsChoice;
  myUnitsChoiceSet = true;
  return true;
}

bool KvLaser::chooseReflectorBits(const char* reflectorBitsChoice) {
  if (refuseUnless(myCanChooseReflectorBits, "chooseReflectorBits", "choose reflectorBits"))
    return false;
  if (checkChoice("chooseReflectorBits", reflectorBitsChoice, myReflectorBitsChoices,
                  myReflectorBitsChoicesString) == nullptr)
    return false;
  myReflectorBitsChoice = reflectorBitsChoice;
  myReflectorBitsChoiceSet = true;
  return true;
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
  if (refuseUnless(myCanChooseStartingBaud, "chooseStartingBaud", "choose startingBaud"))
    return false;
  if (checkChoice("chooseStartingBaud", startingBaudChoice, myStartingBaudChoices,
                  myStartingBaudChoicesString) == nullptr)
    return false;
  myStartingBaudChoice = startingBaudChoice;
  myStartingBaudChoiceSet = true;
  return true;
}

bool KvLaser::chooseAutoBaud(const char* autoBaudChoice) {
  if (refuseUnless(myCanChooseAutoBaud, "chooseAutoBaud", "choose autoBaud")) return false;
  if (checkChoice("chooseAutoBaud", autoBaudChoice, myAutoBaudChoices, myAutoBaudChoicesString) ==
      nullptr)
    return false;
  myAutoBaudChoice = autoBaudChoice;
  myAutoBaudChoiceSet = true;
  return true;
}

bool KvLaser::setFlipped(bool flipped) {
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
  setStartDegrees(defaultStartDegrees);
  myEndDegreesMin = endDegreesMin;
  myEndDegreesMax = endDegreesMax;
  setEndDegrees(defaultEndDegrees);
  myStartDegreesSet = false;
  myEndDegreesSet = false;
}

void KvLaser::laserEnableDegreesChoices(const char* defaultDegreesChoice,
                                        std::map<std::string, double> degreesChoices) {
  myCanChooseDegrees = true;
  myDegreesChoices = degreesChoices;
  myDegreesChoicesList = keysOf(degreesChoices);
  myDegreesChoicesString = joinNames(myDegreesChoicesList);
  chooseDegrees(defaultDegreesChoice);
  myDegreesChoiceSet = false;
}

void KvLaser::laserEnableSetIncrement(double defaultIncrement, double incrementMin,
                                      double incrementMax) {
  myCanSetIncrement = true;
  myIncrementMin = incrementMin;
  myIncrementMax = incrementMax;
  setIncrement(defaultIncrement);
  myIncrementSet = false;
}

void KvLaser::laserEnableIncrementChoices(const char* defaultIncrementChoice,
                                          std::map<std::string, double> incrementChoices) {
  myCanChooseIncrement = true;
  myIncrementChoices = incrementChoices;
  myIncrementChoicesList = keysOf(incrementChoices);
  myIncrementChoicesString = joinNames(myIncrementChoicesList);
  chooseIncrement(defaultIncrementChoice);
  myIncrementChoiceSet = false;
}

void KvLaser::laserEnableUnitsChoices(const char* defaultUnitsChoice,
                                      std::list<std::string> unitsChoices) {
  myCanChooseUnits = true;
  myUnitsChoices = unitsChoices;
  myUnitsChoicesString = joinNames(unitsChoices);
  chooseUnits(defaultUnitsChoice);
  myUnitsChoiceSet = false;
}

void KvLaser::laserEnableReflectorBitsChoices(const char* defaultReflectorBitsChoice,
                                              std::list<std::string> reflectorBitsChoices) {
  myCanChooseReflectorBits = true;
  myReflectorBitsChoices = reflectorBitsChoices;
  myReflectorBitsChoicesString = joinNames(reflectorBitsChoices);
  chooseReflectorBits(defaultReflectorBitsChoice);
  myReflectorBitsChoiceSet = false;
}

void KvLaser::laserEnableSetPowerControlled(bool defaultPowerControlled) {
  myCanSetPowerControlled = true;
  setPowerControlled(defaultPowerControlled);
  myPowerControlledSet = false;
}

void KvLaser::laserEnableStartingBaudChoices(const char* defaultStartingBaudChoice,
                                             std::list<std::string> startingBaudChoices) {
  myCanChooseStartingBaud = true;
  myStartingBaudChoices = startingBaudChoices;
  myStartingBaudChoicesString = joinNames(startingBaudChoices);
  chooseStartingBaud(defaultStartingBaudChoice);
  myStartingBaudChoiceSet = false;
}

void KvLaser::laserEnableAutoBaudChoices(const char* defaultAutoBaudChoice,
                                         std::list<std::string> autoBaudChoices) {
  myCanChooseAutoBaud = true;
  myAutoBaudChoices = autoBaudChoices;
  myAutoBaudChoicesString = joinNames(autoBaudChoices);
  chooseAutoBaud(defaultAutoBaudChoice);
  myAutoBaudChoiceSet = false;
}

// ---- Position, ignored angles, cleaning ----

void KvLaser::setSensorPosition(double x, double y, double th) {
  setSensorPosition(KvPose(x, y, th));
}

void KvLaser::setSensorPosition(KvPose pose) {
  mySensorPose = pose;
  myHaveSensorPose = true;
}

void KvLaser::addIgnoreReading(double angle) { myIgnoreReadings.insert(KvMath::roundInt(angle)); }

void KvLaser::addIgnoreRange(double begin, double end) {
  KvLog::log(KvLog::Verbose, "%s: Adding ignore reading from %g to %g", getName(), begin, end);
  if (begin > end) std::swap(begin, end);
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
  KvArgumentBuilder words(1024, text.find(',') != std::string::npos ? ',' : '\0');
  words.Add(text.c_str());
  for (size_t i = 0; i < words.getArgc(); ++i) {
    const char* word = words.getArg(i);
    if (words.isArgDouble(i)) {
      const double angle = words.getArgDouble(i);
      addIgnoreReading(angle);
      KvLog::log(KvLog::Verbose, "%s: Added ignore reading %g", getName(), angle);
      continue;
    }
    float begin = 0;
    float end = 0;
    if (sscanf(word, "%f-%f", &begin, &end) != 2) {
      KvLog::log(KvLog::Terse,
                 "%s: Bad syntax for ignore readings, had string '%s' as one of the arguments "
                 "(the values need to either be individual doubles, or begin-end, ie 75-77)",
                 getName(), KvLogText::escape(word).c_str());
      return false;
    }
    addIgnoreRange(begin, end);
  }
  return true;
}

void KvLaser::setCumulativeCleanDist(double dist) {
  myCumulativeCleanDist = dist;
  myCumulativeCleanDistSquared = dist * dist;
}

void KvLaser::setCumulativeCleanInterval(int milliSeconds) {
  myCumulativeCleanInterval = milliSeconds;
}

void KvLaser::setCumulativeCleanOffset(int milliSeconds) { myCumulativeCleanOffset = milliSeconds; }

void KvLaser::resetLastCumulativeCleanTime() {
  myCumulativeLastClean.setToNow();
  myCumulativeLastClean.addMSec(myCumulativeCleanOffset);
}

// ---- Settings from the robot's parameter file ----

// A number given as text; an empty or missing text leaves the setting alone.
bool KvLaser::pullNumberParam(const char* key, const char* what, const char* text, bool offered,
                              bool alreadySet, bool (KvLaser::*setter)(double)) {
  if (!offered || alreadySet || text == nullptr || text[0] == '\0') return true;
  char* end = nullptr;
  const double value = strtod(text, &end);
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
  if (!offered || alreadySet || text == nullptr || text[0] == '\0') return;
  KvLog::log(myInfoLogLevel, "%s: Setting %s choice to %s from robot params", getName(), what,
             KvLogText::escape(text).c_str());
  (this->*chooser)(text);
}

bool KvLaser::laserPullUnsetParamsFromRobot() {
  if (myRobot == nullptr) {
    KvLog::log(KvLog::Normal,
               "%s: Trying to connect, but have no robot, continuing under the assumption this "
               "is intentional",
               getName());
    return true;
  }
  const KvRobotParams* params = myRobot->getRobotParams();
  if (params == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Robot has no params, cannot pull unset params from robot",
               getName());
    return false;
  }
  const int n = myLaserNumber;
  if (!myFlippedSet) {
    myLaserFlipped = params->getLaserFlipped(n);
    KvLog::log(myInfoLogLevel, "%s: Setting flipped to %s from robot params", getName(),
               myLaserFlipped ? "true" : "false");
  }
  if (!myMaxRangeSet) {
    const int maxRange = params->getLaserMaxRange(n);
    if (maxRange < 0) {
      KvLog::log(KvLog::Terse,
                 "%s: LaserMaxRange in robot param file was negative but shouldn't be (it was "
                 "'%d'), failing",
                 getName(), maxRange);
      return false;
    }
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
  if (!pullNumberParam("LaserStartDegrees", "start degrees", params->getLaserStartDegrees(n), myCanSetDegrees,
                       myStartDegreesSet, &KvLaser::setStartDegrees) ||
      !pullNumberParam("LaserEndDegrees", "end degrees", params->getLaserEndDegrees(n), myCanSetDegrees,
                       myEndDegreesSet, &KvLaser::setEndDegrees))
    return false;
  pullChoiceParam("degrees", params->getLaserDegreesChoice(n), myCanChooseDegrees,
                  myDegreesChoiceSet, &KvLaser::chooseDegrees);
  if (!pullNumberParam("LaserIncrement", "increment", params->getLaserIncrement(n), myCanSetIncrement,
                       myIncrementSet, &KvLaser::setIncrement))
    return false;
  pullChoiceParam("increment", params->getLaserIncrementChoice(n), myCanChooseIncrement,
                  myIncrementChoiceSet, &KvLaser::chooseIncrement);
  pullChoiceParam("units", params->getLaserUnitsChoice(n), myCanChooseUnits, myUnitsChoiceSet,
                  &KvLaser::chooseUnits);
  pullChoiceParam("reflectorBits", params->getLaserReflectorBitsChoice(n),
                  myCanChooseReflectorBits, myReflectorBitsChoiceSet,
                  &KvLaser::chooseReflectorBits);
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
  if (!addIgnoreReadings(params->getLaserIgnore(n))) return false;
  setSensorPosition(params->getLaserX(n), params->getLaserY(n), params->getLaserTh(n));
  return true;
}

// ---- Filing a scan ----

void KvLaser::laserStoreReadings() {
  if (myRawReadings == nullptr || myRawReadings->empty()) return;
  bool clean = myCumulativeCleanInterval <= 0 ||
               myCumulativeLastClean.mSecSince() > myCumulativeCleanInterval;
  if (clean) myCumulativeLastClean.setToNow();

  const KvSensorReading* first = myRawReadings->front();
  myCurrentBuffer.setPoseTaken(first->getPoseTaken());
  myCurrentBuffer.setEncoderPoseTaken(first->getEncoderPoseTaken());
  myCurrentBuffer.beginRewrite();
  double lastX = 0;
  double lastY = 0;
  for (KvSensorReading* reading : *myRawReadings) {
    const double th = reading->getSensorTh();
    if (myIgnoreReadings.count(static_cast<int>(std::ceil(th))) != 0 ||
        myIgnoreReadings.count(static_cast<int>(std::floor(th))) != 0)
      reading->setIgnoreThisReading(true);
    if (reading->getIgnoreThisReading()) continue;
    const double x = reading->getX();
    const double y = reading->getY();
    const double range = reading->getRange();
    if (myMaxRange != 0 && range > myMaxRange) {
      // A beam that saw nothing within range still clears what lay on it.
      reading->setIgnoreThisReading(true);
      storeCumulative(x, y, range, clean, true);
      continue;
    }
    if (myMinDistBetweenCurrentSquared > 1e-7) {
      if (KvMath::squaredDistanceBetween(x, y, lastX, lastY) <= myMinDistBetweenCurrentSquared)
        continue;
      lastX = x;
      lastY = y;
    }
    storeCumulative(x, y, range, clean, false);
    myCurrentBuffer.rewriteReading(x, y);
  }
  myCurrentBuffer.endRewrite();
  laserProcessReadings();
}

void KvLaser::storeCumulative(double x, double y, double range, bool clean, bool onlyClean) {
  if (myCumulativeBuffer.getSize() == 0) return;
  const bool cleaning = clean && myCumulativeCleanDistSquared >= 1;
  const KvPose robot = myCurrentBuffer.getPoseTaken();
  bool add = !onlyClean && !(myMaxInsertDistCumulative > 1 && range > myMaxInsertDistCumulative);
  if (!add && !cleaning) return;
  const KvLineSegment beam(x, y, robot.getX(), robot.getY());
  std::list<KvPoseWithTime*>* stored = myCumulativeBuffer.getBuffer();
  if (cleaning) myCumulativeBuffer.beginInvalidationSweep();
  for (KvRangeBuffer::Iterator it = stored->begin(); it != stored->end(); ++it) {
    const KvPoseWithTime& old = **it;
    if (myMinDistBetweenCumulativeSquared > 1e-7 &&
        KvMath::squaredDistanceBetween(x, y, old.getX(), old.getY()) <
            myMinDistBetweenCumulativeSquared) {
      add = false;
      if (!cleaning) break;
    }
    if (!cleaning) continue;
    KvPose foot;
    if (beam.getPerpPoint(&old, &foot) &&
        KvMath::squaredDistanceBetween(foot.getX(), foot.getY(), old.getX(), old.getY()) <
            myCumulativeCleanDistSquared &&
        KvMath::squaredDistanceBetween(foot.getX(), foot.getY(), x, y) > 2500)
      myCumulativeBuffer.invalidateReading(it);
  }
  if (cleaning) myCumulativeBuffer.endInvalidationSweep();
  if (add) myCumulativeBuffer.addReading(x, y);
}

// ---- Connection events ----

void KvLaser::laserConnect() {
  lockDevice();
  myLastReading.setToNow();
  unlockDevice();
  double width = 360;
  if (myCanSetDegrees) {
    width = myEndDegrees - myStartDegrees;
    KvLog::log(myInfoLogLevel, "%s: Using degrees settings of %g to %g for %g degrees", getName(),
               myStartDegrees, myEndDegrees, width);
  } else if (myCanChooseDegrees) {
    width = myDegreesChoiceDouble;
    KvLog::log(myInfoLogLevel, "%s: Using choice of %g degrees", getName(), width);
  } else {
    KvLog::log(KvLog::Terse, "%s: Don't have any settings for degrees, arbitrarily using 360",
               getName());
  }
  int size = 1000;
  if (myCanSetIncrement || myCanChooseIncrement) {
    const double increment = myCanSetIncrement ? myIncrement : myIncrementChoiceDouble;
    KvLog::log(myInfoLogLevel, "%s: Using increment setting of %g degrees", getName(), increment);
    size = static_cast<int>(std::ceil(width / increment)) + 1;
    KvLog::log(myInfoLogLevel, "%s: Setting current buffer size to %d", getName(), size);
  } else {
    KvLog::log(KvLog::Terse,
               "%s: Don't have any settings for degrees, arbitrarily using 1000 for current "
               "buffer size",
               getName());
  }
  lockDevice();
  setCurrentBufferSize(static_cast<size_t>(size));
  unlockDevice();
  KvLog::log(myInfoLogLevel, "%s: Connected", getName());
  myConnectCBList.invoke();
}

void KvLaser::laserFailedConnect() {
  KvLog::log(myInfoLogLevel, "%s: Failed to connect", getName());
  myFailedConnectCBList.invoke();
}

void KvLaser::laserDisconnectNormally() {
  KvLog::log(myInfoLogLevel, "%s: Disconnected normally", getName());
  myDisconnectNormallyCBList.invoke();
}

void KvLaser::laserDisconnectOnError() {
  KvLog::log(KvLog::Normal, "%s: Disconnected because of error", getName());
  myDisconnectOnErrorCBList.invoke();
}

void KvLaser::laserProcessReadings() {
  const time_t now = time(nullptr);
  if (now != myReadingCountSecond) {
    myReadingCountSecond = now;
    myReadingCountPrevious = myReadingCountCurrent;
    myReadingCountCurrent = 0;
  }
  ++myReadingCountCurrent;
  myLastReading.setToNow();
  myDataCBList.invoke();
}

int KvLaser::getReadingCount() {
  const time_t now = time(nullptr);
  lockDevice();
  int count = 0;
  if (now == myReadingCountSecond)
    count = myReadingCountPrevious;
  else if (now == myReadingCountSecond + 1)
    count = myReadingCountCurrent;
  unlockDevice();
  return count;
}

double KvLaser::getSecondsSinceLastReading() const { return myLastReading.mSecSince() / 1000.0; }

bool KvLaser::laserCheckLostConnection() {
  const double timeout = getConnectionTimeoutSeconds();
  if ((myRobot == nullptr || myRobotRunningAndConnected) && timeout > 0 &&
      myLastReading.mSecSince() > timeout * 1000)
    return true;
  if (!myRobotRunningAndConnected && myRobot != nullptr && myRobot->isRunning() &&
      myRobot->isConnected()) {
    myRobotRunningAndConnected = true;
    myLastReading.setToNow();
  }
  return false;
}
