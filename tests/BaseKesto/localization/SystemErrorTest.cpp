/*
 * Tests KvSystemError's default pose, motion and sensor-belief parameters and how each setter
 * stores its input. A subclass exposes the protected pose covariance. The tests show it starts as
 * the squared default deviations and changes only through the matrix overload, not through the
 * deviation setter.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Kesto.h"

namespace {

// Exposes the covariance, which only subclasses can see.
class InspectableSystemError : public KvSystemError {
 public:
  // Reads the protected array directly; i and j must lie in 0..2.
  double covar(int i, int j) const { return myCovarPose[i][j]; }
};

TEST(KvSystemError, StartsWithTheDefaultModel) {
  InspectableSystemError e;
  EXPECT_EQ(e.getRobotPoseErrorXParam(), 200);
  EXPECT_EQ(e.getRobotPoseErrorYParam(), 200);
  EXPECT_EQ(e.getRobotPoseErrorTParam(), 50);
  EXPECT_EQ(e.getRobotMotionErrorKrParam(), 0.001);
  EXPECT_EQ(e.getRobotMotionErrorKtParam(), 0.005);
  EXPECT_EQ(e.getRobotMotionErrorKdParam(), 0.0001);
  EXPECT_EQ(e.getSensorBelief(), 0.9);
  // The default deviations 200, 200 and 50, squared, give 40000, 40000 and 2500.
  EXPECT_EQ(e.covar(0, 0), 40000);
  EXPECT_EQ(e.covar(1, 1), 40000);
  EXPECT_EQ(e.covar(2, 2), 2500);
}

TEST(KvSystemError, PoseDeviationsAreStoredAsAbsoluteValuesAndLeaveTheCovariance) {
  InspectableSystemError e;
  // Negative deviations are stored as their magnitudes, and the covariance keeps its defaults.
  EXPECT_TRUE(e.setRobotPoseErrorParams(-100, 50, -10));
  EXPECT_EQ(e.getRobotPoseErrorXParam(), 100);
  EXPECT_EQ(e.getRobotPoseErrorYParam(), 50);
  EXPECT_EQ(e.getRobotPoseErrorTParam(), 10);
  EXPECT_EQ(e.covar(0, 0), 40000);
  EXPECT_EQ(e.covar(2, 2), 2500);

  double covar[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // The matrix overload copies all nine entries as given, even unsymmetric ones, and leaves the
  // deviations as they were.
  EXPECT_TRUE(e.setRobotPoseErrorParams(covar));
  EXPECT_EQ(e.covar(1, 2), 6);
  EXPECT_EQ(e.covar(2, 0), 7);
  EXPECT_EQ(e.getRobotPoseErrorXParam(), 100);
}

TEST(KvSystemError, MotionFactorsKeepTheirSign) {
  KvSystemError e;
  EXPECT_TRUE(e.setRobotMotionErrorParams(-0.01, 0.02, 0));
  EXPECT_EQ(e.getRobotMotionErrorKrParam(), -0.01);
  EXPECT_EQ(e.getRobotMotionErrorKtParam(), 0.02);
  EXPECT_EQ(e.getRobotMotionErrorKdParam(), 0);
}

TEST(KvSystemError, SensorBeliefIsKeptWithinZeroAndOne) {
  // Values outside [0, 1] are clamped to the nearer end, and NaN is stored as 1.
  const struct {
    double in, stored;
  } cases[] = {{1.5, 1}, {-0.2, 0},  {0, 0},
               {1, 1},   {0.4, 0.4}, {std::numeric_limits<double>::quiet_NaN(), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    KvSystemError e;
    EXPECT_TRUE(e.setSensorBelief(c.in));
    EXPECT_EQ(e.getSensorBelief(), c.stored);
  }
}

TEST(KvSystemError, CopiesCarryEveryValue) {
  InspectableSystemError e;
  e.setRobotPoseErrorParams(1, 2, 3);
  e.setRobotMotionErrorParams(4, 5, 6);
  e.setSensorBelief(0.5);
  InspectableSystemError copy(e);
  InspectableSystemError assigned;
  assigned = e;
  // Both copies carry the set values; the covariance is still the default 40000 because the
  // deviation setter never touches it.
  for (const InspectableSystemError* c : {&copy, &assigned}) {
    EXPECT_EQ(c->getRobotPoseErrorTParam(), 3);
    EXPECT_EQ(c->getRobotMotionErrorKdParam(), 6);
    EXPECT_EQ(c->getSensorBelief(), 0.5);
    EXPECT_EQ(c->covar(1, 1), 40000);
  }
}

}  // namespace
