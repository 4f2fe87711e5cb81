/*
 * Exposes the robot's translational and rotational speed, acceleration and deceleration limits as
 * advanced parameters of the global configuration, along with an analog-gyro switch once a gyro is
 * added and has data. A table of member pointers ties each parameter's name to its field here, its
 * saved original, and the robot's getter, absolute-maximum getter and setter, so every step is one
 * loop over the six rows. On the first connect, the robot's current values are saved as originals
 * and the parameters are registered. Each time the configuration processes a file, the configured
 * values are pushed to the robot, and 0 restores the original.
 */
#include "Lumo/KvRobotConfig.h"

#include "Lumo/KvAnalogGyro.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvPriority.h"
#include "Lumo/KvRobot.h"
#include "Lumo/LumoCore.h"

namespace {

const char* const kSection = "Robot config";

}  // namespace

// Each row names a parameter, the field here that holds the configured value, the field that holds
// the saved original, and the robot's getter, absolute-maximum getter and setter for that limit.
const KvRobotConfig::Limit KvRobotConfig::ourLimits[6] = {
    {"TransVelMax", "maximum translational speed (mm/sec) (0 means use original value)",
     &KvRobotConfig::myTransVelMax, &KvRobotConfig::myOrigTransVelMax, &KvRobot::getTransVelMax,
     &KvRobot::getAbsoluteMaxTransVel, &KvRobot::setTransVelMax},
    {"TransAccel", "translational acceleration (mm/sec/sec) (0 means use original value)",
     &KvRobotConfig::myTransAccel, &KvRobotConfig::myOrigTransAccel, &KvRobot::getTransAccel,
     &KvRobot::getAbsoluteMaxTransAccel, &KvRobot::setTransAccel},
    {"TransDecel", "translational deceleration (mm/sec/sec) (0 means use original value)",
     &KvRobotConfig::myTransDecel, &KvRobotConfig::myOrigTransDecel, &KvRobot::getTransDecel,
     &KvRobot::getAbsoluteMaxTransDecel, &KvRobot::setTransDecel},
    {"RotVelMax", "maximum rotational speed (deg/sec) (0 means use original value)",
     &KvRobotConfig::myRotVelMax, &KvRobotConfig::myOrigRotVelMax, &KvRobot::getRotVelMax,
     &KvRobot::getAbsoluteMaxRotVel, &KvRobot::setRotVelMax},
    {"RotAccel", "rotational acceleration (deg/sec/sec) (0 means use original value)",
     &KvRobotConfig::myRotAccel, &KvRobotConfig::myOrigRotAccel, &KvRobot::getRotAccel,
     &KvRobot::getAbsoluteMaxRotAccel, &KvRobot::setRotAccel},
    {"RotDecel", "rotational deceleration (deg/sec/sec) (0 means use original value)",
     &KvRobotConfig::myRotDecel, &KvRobotConfig::myOrigRotDecel, &KvRobot::getRotDecel,
     &KvRobot::getAbsoluteMaxRotDecel, &KvRobot::setRotDecel},
};

// If the robot is already connected, the connect step runs at once, because its connect callback
// would otherwise not fire until a reconnect.
KvRobotConfig::KvRobotConfig(KvRobot* robot)
    : myRobot(robot),
      myAnalogGyro(nullptr),
      mySavedOriginalValues(false),
      myOrigTransVelMax(0),
      myOrigTransAccel(0),
      myOrigTransDecel(0),
      myOrigRotVelMax(0),
      myOrigRotAccel(0),
      myOrigRotDecel(0),
      myAddedMovementParams(false),
      myTransVelMax(0),
      myTransAccel(0),
      myTransDecel(0),
      myRotVelMax(0),
      myRotAccel(0),
      myRotDecel(0),
      myAddedGyro(false),
      myUseGyro(true),
      myConnectCB(this, &KvRobotConfig::connectCallback),
      myProcessFileCB(this, &KvRobotConfig::processFile) {
  myConnectCB.setName("KvRobotConfig");
  myProcessFileCB.setName("KvRobotConfig");
  myRobot->addConnectCB(&myConnectCB, KvListPos::FIRST);
  Lumo::getConfig()->addProcessFileCB(&myProcessFileCB, 98);
  if (myRobot->isConnected()) connectCallback();
}

// The robot and the configuration outlive this object; they must not keep
// calling it.
KvRobotConfig::~KvRobotConfig() {
  myRobot->remConnectCB(&myConnectCB);
  Lumo::getConfig()->remProcessFileCB(&myProcessFileCB);
}

void KvRobotConfig::addAnalogGyro(KvAnalogGyro* gyro) {
  myAnalogGyro = gyro;
  if (myRobot->isConnected()) connectCallback();
}

// Can run many times, from reconnects or addAnalogGyro. The flags make each part happen once. The
// gyro parameter waits until the gyro has reported data.
void KvRobotConfig::connectCallback() {
  if (!mySavedOriginalValues) saveFirstValues();
  if (!myAddedMovementParams) addMovementParams();
  if (!myAddedGyro && myAnalogGyro != nullptr && myAnalogGyro->haveGottenData()) {
    Lumo::getConfig()->addParam(
        KvConfigArg("UseGyro", &myUseGyro, "True to use the gyro, false not to"), kSection,
        KvPriority::ADVANCED);
    myAddedGyro = true;
  }
}

// Saves the limits the robot holds at its first connect, rounded to integers, as the values a
// configured 0 restores.
void KvRobotConfig::saveFirstValues() {
  for (const Limit& limit : ourLimits)
    this->*limit.original = KvMath::roundInt((myRobot->*limit.current)());
  mySavedOriginalValues = true;
}

// The bounds are the robot's absolute maxima now, truncated.
void KvRobotConfig::addMovementParams() {
  for (const Limit& limit : ourLimits) {
    const int max = static_cast<int>((myRobot->*limit.absoluteMax)());
    Lumo::getConfig()->addParam(
        KvConfigArg(limit.name, &(this->*limit.configured), limit.description, 0, max), kSection,
        KvPriority::ADVANCED);
  }
  myAddedMovementParams = true;
}

// Runs in the configuration's thread while the robot cycle may run.
bool KvRobotConfig::processFile() {
  myRobot->lock();
  for (const Limit& limit : ourLimits) {
    // The setters clamp to the absolute maxima. With TransVelMax configured as 0 and a saved
    // original of 1200, the robot gets 1200.
    const int configured = this->*limit.configured;
    (myRobot->*limit.set)(configured != 0 ? configured : this->*limit.original);
  }
  applyGyroSwitch();
  myRobot->unlock();
  return true;
}

// Only switches the gyro when its parameter has been registered, and only when the requested state
// differs from the current one, so repeated file loads log nothing new.
void KvRobotConfig::applyGyroSwitch() {
  if (myAnalogGyro == nullptr || !myAddedGyro) return;
  if (myUseGyro && !myAnalogGyro->isActive()) {
    KvLog::log(KvLog::Normal, "Gyro(analog) activated");
    myAnalogGyro->activate();
  } else if (!myUseGyro && myAnalogGyro->isActive()) {
    KvLog::log(KvLog::Normal, "Gyro(analog) deactivated");
    myAnalogGyro->deactivate();
  }
}
