/*
 * Holds the filter's error settings. These are the starting pose spread, both as a covariance
 * matrix and as standard deviations, the motion noise factors, and a sensor belief clamped to [0,
 * 1]. The default variances are the squares of the default deviations.
 */
#include "KvSystemError.h"

#include "Lumo/KvMath.h"

KvSystemError::KvSystemError()
    : myCovarPose{{40000, 0, 0}, {0, 40000, 0}, {0, 0, 2500}},
      myStdX(200),
      myStdY(200),
      myStdT(50),
      myKr(0.001),
      myKt(0.005),
      myKd(0.0001),
      mySensorBelief(0.9) {}

bool KvSystemError::setRobotPoseErrorParams(double stdX, double stdY, double stdT) {
  myStdX = KvMath::fabs(stdX);
  myStdY = KvMath::fabs(stdY);
  myStdT = KvMath::fabs(stdT);
  return true;
}

bool KvSystemError::setRobotPoseErrorParams(double covar[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) myCovarPose[i][j] = covar[i][j];
  return true;
}

bool KvSystemError::setRobotMotionErrorParams(double kr, double kt, double kd) {
  myKr = kr;
  myKt = kt;
  myKd = kd;
  return true;
}

// A NaN belief fails both tests and becomes 1; every call returns true.
bool KvSystemError::setSensorBelief(double belief) {
  if (belief >= 0 && belief <= 1)
    mySensorBelief = belief;
  else if (belief < 0)
    mySensorBelief = 0;
  else
    mySensorBelief = 1;
  return true;
}
