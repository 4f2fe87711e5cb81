#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvPoseWithTime.h"
#include "Lumo/KvTime.h"

class KvRobot;
class KvRobotPacket;

// Corrects the robot's odometric heading with a rate gyro. The CONFIG packet
// tells at each connection which kind the robot has:
// - an analog gyro (type 1) whose raw rates arrive in gyro packets (0x98):
//   its zero-rate value is estimated while the robot stands still, the rate
//   is integrated into a heading, and every status packet's heading change
//   becomes an uncertainty-weighted blend of gyro and encoders;
// - the controller's own gyro (type 2): only switched with command 58.
// It also logs when the robot's fault flags report the gyro failing and
// recovering.
//
// Thread rules: no lock of its own. The packet handler, the encoder
// correction, the user task and the stabilizing callback run in the robot
// cycle (or connecting) thread with the robot's lock held. While the cycle
// runs, any other thread holds the robot's lock around construction (which
// prepares a connected robot at once), destruction, activate, deactivate and
// activateGyroOnly.
class KvAnalogGyro {
 public:
  // robot must not be NULL and must outlive the gyro.
  explicit KvAnalogGyro(KvRobot* robot);
  KvAnalogGyro(const KvAnalogGyro&) = delete;
  KvAnalogGyro& operator=(const KvAnalogGyro&) = delete;
  // Switches a controller gyro off and undoes every registration.
  virtual ~KvAnalogGyro();

  void activate();
  void deactivate();
  // Only for the controller's own gyro; refused with a log line otherwise.
  void activateGyroOnly();
  bool isActive() const { return myIsActive; }
  bool haveGottenData() const { return myHaveGottenData; }
  // The anomaly lines compare gyro and encoder turns at each correction;
  // off at construction.
  void setLogAnomalies(bool logAnomalies) { myLogAnomalies = logAnomalies; }

  void stabilizingCallback();
  // True when the packet was a gyro packet.
  bool handleGyroPacket(KvRobotPacket* packet);
  // deltaPose: one status packet's raw encoder step (mm, degrees); returns
  // the heading change (degrees) the robot applies instead.
  double encoderCorrect(KvPoseWithTime deltaPose);
  void userTaskCallback();

 protected:
  void updateZeroRate(int rate);
  void integrate(int rate, int temperature);
  // Blend of the encoders' turn E and the gyro's turn G (degrees).
  double blend(double encoderTurn, double gyroTurn, double gyroVariance,
               double encoderVariance) const;
  void logAnomaly(double gyroTurn, double encoderTurn) const;
  void restartAverageWindow();
  void switchControllerGyro(short argument);

  KvRobot* myRobot;
  bool myIsActive;
  bool myIsGyroOnlyActive;
  bool myHaveGottenData;
  bool myHaveNewData;
  double myScalingFactor;
  KvTime myAverageStartTime;
  double myAverage;  // raw counts at zero rate; 0 while unknown
  double myAverageTotal;
  int myAverageCount;
  double myGyroNoise;
  double myGyroRotationFactor;
  double myEncoderRotationFactor;
  double myEncoderTranslationFactor;
  double myAccumulatedEncoderDelta;  // degrees passed through since the last gyro data
  double myHeading;                  // degrees
  double myLastHeading;              // degrees
  int myTemperature;
  int myGyroType;  // 0 none, 1 analog, 2 the controller's own
  bool myHasGyroOnlyMode;
  bool myGyroWorking;
  bool myLogAnomalies;
  KvRetFunctor1C<bool, KvAnalogGyro, KvRobotPacket*> myHandleGyroPacketCB;
  KvRetFunctor1C<double, KvAnalogGyro, KvPoseWithTime> myEncoderCorrectCB;
  KvFunctorC<KvAnalogGyro> myStabilizingCB;
  KvFunctorC<KvAnalogGyro> myUserTaskCB;
};
