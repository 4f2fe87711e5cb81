#pragma once

#include "Lumo/KvFunctor.h"

class KvAnalogGyro;
class KvRobot;

// The robot's motion limits in the configuration section "Robot config"
// ("TransVelMax", "TransAccel", "TransDecel", "RotVelMax", "RotAccel",
// "RotDecel"; 0 means the value the robot had at its first connection) and,
// once an attached gyro has delivered data, the switch "UseGyro". The values
// are applied whenever the configuration is processed (priority 98).
//
// Thread rules: connectCallback runs with the robot's lock held (connection
// handling, or the constructor and addAnalogGyro, whose callers hold it once
// the cycle runs); processFile takes the robot's lock itself.
class KvRobotConfig {
 public:
  // robot must not be NULL and must outlive this object.
  explicit KvRobotConfig(KvRobot* robot);
  KvRobotConfig(const KvRobotConfig&) = delete;
  KvRobotConfig& operator=(const KvRobotConfig&) = delete;
  // Takes its callbacks off the robot and the configuration.
  virtual ~KvRobotConfig();

  // Not owned.
  void addAnalogGyro(KvAnalogGyro* gyro);
  void connectCallback();
  // Always true.
  bool processFile();

 protected:
  // One motion limit: its parameter, its two fields and the robot's accessors.
  struct Limit {
    const char* name;
    const char* description;
    int KvRobotConfig::*configured;
    int KvRobotConfig::*original;
    double (KvRobot::*current)() const;
    double (KvRobot::*absoluteMax)() const;
    void (KvRobot::*set)(double);
  };
  static const Limit ourLimits[6];

  void saveFirstValues();
  void addMovementParams();
  void applyGyroSwitch();

  KvRobot* myRobot;
  KvAnalogGyro* myAnalogGyro;
  bool mySavedOriginalValues;
  int myOrigTransVelMax;  // mm/s
  int myOrigTransAccel;   // mm/s²
  int myOrigTransDecel;   // mm/s²
  int myOrigRotVelMax;    // deg/s
  int myOrigRotAccel;     // deg/s²
  int myOrigRotDecel;     // deg/s²
  bool myAddedMovementParams;
  int myTransVelMax;
  int myTransAccel;
  int myTransDecel;
  int myRotVelMax;
  int myRotAccel;
  int myRotDecel;
  bool myAddedGyro;
  bool myUseGyro;
  KvFunctorC<KvRobotConfig> myConnectCB;
  KvRetFunctorC<bool, KvRobotConfig> myProcessFileCB;
};
