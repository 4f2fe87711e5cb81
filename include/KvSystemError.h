#pragma once

// The error model of a localization: the spread of an initial pose, the
// odometry error factors and the belief in the sensor. A plain value.
class KvSystemError {
 public:
  KvSystemError();

  // Deviations in mm, mm and degrees; stored as absolute values. The
  // covariance keeps its values.
  bool setRobotPoseErrorParams(double stdX, double stdY, double stdT);
  bool setRobotPoseErrorParams(double covar[3][3]);
  // kr: mm of error per mm travelled; kt: degrees per degree turned;
  // kd: degrees per mm travelled. Stored as given, sign included.
  bool setRobotMotionErrorParams(double kr, double kt, double kd);
  // Kept within 0..1: negative gives 0, above 1 or NaN gives 1.
  bool setSensorBelief(double belief);

  double getRobotPoseErrorXParam() const { return myStdX; }
  double getRobotPoseErrorYParam() const { return myStdY; }
  double getRobotPoseErrorTParam() const { return myStdT; }
  double getRobotMotionErrorKrParam() const { return myKr; }
  double getRobotMotionErrorKtParam() const { return myKt; }
  double getRobotMotionErrorKdParam() const { return myKd; }
  double getSensorBelief() const { return mySensorBelief; }

 protected:
  // mm², mm², degrees² on the diagonal.
  double myCovarPose[3][3];
  double myStdX;
  double myStdY;
  double myStdT;
  double myKr;
  double myKt;
  double myKd;
  double mySensorBelief;
};
