/*
 * Tests the speed-limiting actions by firing them directly on the ActionRobot fixture with
 * synthetic obstacle readings. The forwards and backwards limiters scale a velocity cap between
 * two distances. The table-sensor limiter reads digital inputs. The decelerating limiter is
 * checked in each direction, with its switch for location dependent devices, and with its
 * configuration parameters. Each case adds a limiter at some priority, places an obstacle relative
 * to the robot's body, calls fire with an empty request and checks the caps and strengths it
 * returns; a null return means the action asks for nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionFixtures.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using kvtest::ActionRobot;
using kvtest::LogCapture;
using kvtest::paramNames;

// Obstacles are placed at these offsets plus a gap, so each gap is measured from the body's edge:
// half length ahead or behind, half width to the side, and radius for the backwards limiter.
const double kHalfLength = 250;  // mm, the fixture robot's
const double kHalfWidth = 200;
const double kRadius = 250;

// The cases fit a linear ramp: 450 mm is halfway from 300 to 600, so the cap is half of 250, which
// is 125. At 250 mm the cap is 0. At 700 mm, or with no reading, fire returns null. Any cap comes
// with strength 1 and with override allowed.
TEST(LimiterForwards, ScalesTheForwardLimitBetweenSlowAndStopDistance) {
  struct Case {
    double distFromFront;  // mm; negative for no reading
    bool wants;
    double limit;
  } cases[] = {{450, true, 125}, {250, true, 0}, {700, false, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distFromFront << " mm ahead");
    ActionRobot fixture;
    ASSERT_TRUE(fixture.ok);
    KvActionLimiterForwards limiter("Speed Limiter Near", 300, 600, 250, 1.0);
    fixture.robot.addAction(&limiter, 90);
    if (c.distFromFront >= 0) fixture.addObstacle(kHalfLength + c.distFromFront, 0);
    KvActionDesired* desired = limiter.fire(KvActionDesired());
    ASSERT_EQ(desired != nullptr, c.wants);
    if (!c.wants) continue;
    EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), c.limit);
    EXPECT_DOUBLE_EQ(desired->getMaxTransVelStrength(), 1);
    EXPECT_EQ(desired->getMaxTransVelAllowOverride(), 1);
  }
}

// A width ratio of 0.5 narrows the side extent that is searched. An obstacle 100 mm ahead but
// three quarters of the half width aside is therefore not seen. The ratio is the fourth
// constructor argument and is reported as argument 3.
TEST(LimiterForwards, LooksOnlyWithinItsWidthRatio) {
  ActionRobot fixture;
  ASSERT_TRUE(fixture.ok);
  KvActionLimiterForwards limiter("near", 300, 600, 250, 0.5);
  fixture.robot.addAction(&limiter, 90);
  fixture.addObstacle(kHalfLength + 100, kHalfWidth * 0.75);  // beside the narrowed box
  EXPECT_EQ(limiter.fire(KvActionDesired()), nullptr);
  EXPECT_EQ(limiter.getNumArgs(), 4);
  EXPECT_STREQ(limiter.getArg(3)->getName(), "width ratio");
}

// Distances count from the radius: 425 mm is halfway between 250 and 600, which gives -125. Unlike
// the forwards limiter, this one always returns a request, capping at the full -250 when nothing
// is near or no reading exists.
TEST(LimiterBackwards, ScalesTheBackwardLimitBehindTheRobot) {
  struct Case {
    double beyondRadius;  // mm behind; negative for no reading
    double limit;
  } cases[] = {{425, -125}, {200, 0}, {700, -250}, {-1, -250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.beyondRadius << " mm behind");
    ActionRobot fixture;
    ASSERT_TRUE(fixture.ok);
    KvActionLimiterBackwards limiter("speed limiter", -250, -600, -250, 1.5);
    fixture.robot.addAction(&limiter, 80);
    if (c.beyondRadius >= 0) fixture.addObstacle(-(kRadius + c.beyondRadius), 0);
    KvActionDesired* desired = limiter.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getMaxNegVel(), c.limit);
    EXPECT_DOUBLE_EQ(desired->getMaxNegVelStrength(), 1);
  }
}

// With TableSensingIR on, a clear bit in either of the two low digital inputs stops forward motion
// at strength 1. With it off, even 0x0 asks for nothing.
TEST(LimiterTableSensor, StopsForwardMotionWhileATableSensorSeesADrop) {
  struct Case {
    const char* params;
    unsigned char digIn;  // a clear bit is a triggered sensor
    bool stops;
  } cases[] = {{"Section Accessories the robot has\nTableSensingIR true\n", 0x3, false},
               {"Section Accessories the robot has\nTableSensingIR true\n", 0x2, true},
               {"Section Accessories the robot has\nTableSensingIR true\n", 0x1, true},
               {"Section Accessories the robot has\nTableSensingIR false\n", 0x0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params << " digIn " << int(c.digIn));
    ActionRobot fixture(c.params);
    ASSERT_TRUE(fixture.ok);
    fixture.robot.setDigIn(c.digIn);
    KvActionLimiterTableSensor limiter("TableSensorLimiter");
    fixture.robot.addAction(&limiter, 100);
    KvActionDesired* desired = limiter.fire(KvActionDesired());
    ASSERT_EQ(desired != nullptr, c.stops);
    if (!c.stops) continue;
    EXPECT_DOUBLE_EQ(desired->getMaxTransVelStrength(), 1);
    EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 0);
  }
}

// A forward decelerating limiter on the fixture robot driving at vel with
// deceleration decel.
class DeceleratingLimiter : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    // Every test of this fixture uses this one limiter, added at priority 40 before the test body
    // runs.
    fixture.robot.addAction(&limiter, 40);
  }
  // Sets the velocity and deceleration that the fixture robot reports; the limiter reads them to
  // judge whether the robot can stop in time.
  void drive(double vel, double decel) {
    fixture.robot.setVelocities(vel);
    fixture.robot.setDecels(decel);
  }

  ActionRobot fixture;
  KvActionDeceleratingLimiter limiter{"DeceleratingLimiterForward",
                                      KvActionDeceleratingLimiter::FORWARDS};
};

TEST_F(DeceleratingLimiter, IgnoresMotionTheOtherWay) {
  // The forwards type ignores backward motion, even with an obstacle 50 mm ahead.
  drive(-150, 300);
  fixture.addObstacle(kHalfLength + 50, 0);
  EXPECT_EQ(limiter.fire(KvActionDesired()), nullptr);
}

TEST_F(DeceleratingLimiter, LeavesTheRobotAloneWhileItCanStopInTime) {
  drive(300, 300);
  EXPECT_EQ(limiter.fire(KvActionDesired()), nullptr);      // nothing seen
  // From 300 mm/s at 300 mm/s², braking takes 300²/(2×300) = 150 mm. An obstacle 151 mm beyond the
  // clearance plus padding leaves room, so fire returns null.
  fixture.addObstacle(kHalfLength + 100 + 81.25 + 151, 0);  // braking takes 150 mm
  EXPECT_EQ(limiter.fire(KvActionDesired()), nullptr);
}

TEST_F(DeceleratingLimiter, RaisesTheDecelerationToStopBeforeTheClearance) {
  // At 300 mm/s the padding is 81.25 mm; the outer distance is 100 mm.
  drive(300, 300);
  // Stopping from 300 mm/s within the remaining 100 mm needs 300²/(2×100) = 450 mm/s², the
  // deceleration expected below. The velocity itself is left unset, as the low velocity strength
  // shows.
  fixture.addObstacle(kHalfLength + 100 + 81.25 + 100, 0);
  LogCapture capture;
  KvActionDesired* desired = limiter.fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 0);
  EXPECT_DOUBLE_EQ(desired->getMaxTransVelStrength(), 1);
  EXPECT_NEAR(desired->getTransDecel(), 450, 1e-9);
  EXPECT_DOUBLE_EQ(desired->getTransDecelStrength(), 1);
  EXPECT_EQ(desired->getTransDecelAllowOverride(), 1);
  EXPECT_LT(desired->getVelStrength(), KvActionDesired::MIN_STRENGTH);
  EXPECT_TRUE(
      capture.hasLine("DeceleratingLimiterForward: Stopping because of reading from test device"));

  // A higher-priority action that already brakes harder keeps its deceleration.
  KvActionDesired above;
  above.setTransDecel(1000, 1, true);
  // The request passed in is what higher priorities already set; the limiter still caps speed at
  // 0.
  desired = limiter.fire(above);
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 0);
  EXPECT_LT(desired->getTransDecelStrength(), KvActionDesired::MIN_STRENGTH);
}

TEST_F(DeceleratingLimiter, StopsInsideTheClearanceAtTheEmergencyDeceleration) {
  fixture.addObstacle(kHalfLength + 90, 0);  // 10 mm inside the clearance
  struct Case {
    double vel;
    double maxEmergencyDecel;
    bool decel;
    double expectedDecel;
  } cases[] = {{150, 1500, true, 1500}, {150, 0, true, 600}, {80, 1500, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vel << " mm/s, emergency " << c.maxEmergencyDecel);
    // The same limiter is reused in each case, and velocity is always forced to 0 at strength 1. A
    // nonzero last argument gives the deceleration used (1500); with 0, the 600 given as the
    // eighth argument is used. At 80 mm/s no deceleration is requested and the
    // maximum-deceleration line is not logged, though the inner stop still is.
    limiter.setParameters(100, 50, 50, 200, 400, 300, 1000, 600, false, c.maxEmergencyDecel);
    drive(c.vel, 300);
    LogCapture capture;
    KvActionDesired* desired = limiter.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 0);
    EXPECT_DOUBLE_EQ(desired->getVel(), 0);
    EXPECT_DOUBLE_EQ(desired->getVelStrength(), 1);
    EXPECT_EQ(desired->getTransDecelStrength() >= KvActionDesired::MIN_STRENGTH, c.decel);
    if (c.decel) {
      EXPECT_DOUBLE_EQ(desired->getTransDecel(), c.expectedDecel);
    }
    EXPECT_EQ(capture.hasLine("DeceleratingLimiterForward: maximum deceleration because of "
                              "reading from test device"),
              c.decel);
    EXPECT_TRUE(capture.hasLine(
        "DeceleratingLimiterForward: Stopping (inner) because of reading from test device"));
  }
}

// Each type moves toward an obstacle 10 mm inside its clearance on its own side, and sets its own
// cap and velocity strength. The forward cap strength stays below the minimum, so forward motion
// is left alone. The right lateral case checks no deceleration value.
TEST(DeceleratingLimiterTypes, EachGuardsItsOwnDirection) {
  struct Case {
    KvActionDeceleratingLimiter::LimiterType type;
    double x, y;  // the obstacle, 10 mm inside the clearance
    double vel, latVel;
  } cases[] = {
      {KvActionDeceleratingLimiter::BACKWARDS, -(kHalfLength + 90), 0, -300, 0},
      {KvActionDeceleratingLimiter::LATERAL_LEFT, 0, kHalfWidth + 90, 0, 300},
      {KvActionDeceleratingLimiter::LATERAL_RIGHT, 0, -(kHalfWidth + 90), 0, -300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    ActionRobot fixture;
    ASSERT_TRUE(fixture.ok);
    KvActionDeceleratingLimiter limiter("limiter", c.type);
    fixture.robot.addAction(&limiter, 40);
    // The translational velocity comes first and the lateral velocity last; the middle argument
    // stays 0.
    fixture.robot.setVelocities(c.vel, 0, c.latVel);
    fixture.robot.setDecels(300, 0, 300);
    fixture.addObstacle(c.x, c.y);
    KvActionDesired* desired = limiter.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    switch (c.type) {
      case KvActionDeceleratingLimiter::BACKWARDS:
        EXPECT_DOUBLE_EQ(desired->getMaxNegVelStrength(), 1);
        EXPECT_DOUBLE_EQ(desired->getVelStrength(), 1);
        EXPECT_DOUBLE_EQ(desired->getTransDecel(), 600);
        break;
      case KvActionDeceleratingLimiter::LATERAL_LEFT:
        EXPECT_DOUBLE_EQ(desired->getMaxLeftLatVelStrength(), 1);
        EXPECT_DOUBLE_EQ(desired->getLatVelStrength(), 1);
        EXPECT_DOUBLE_EQ(desired->getLatDecel(), 600);
        break;
      default:
        EXPECT_DOUBLE_EQ(desired->getMaxRightLatVelStrength(), 1);
        EXPECT_DOUBLE_EQ(desired->getLatVelStrength(), 1);
        break;
    }
    EXPECT_LT(desired->getMaxTransVelStrength(), KvActionDesired::MIN_STRENGTH);
  }
}

TEST(DeceleratingLimiterDevices, MapDevicesCountUnlessSwitchedOff) {
  ActionRobot fixture;
  ASSERT_TRUE(fixture.ok);
  KvRangeDevice mapDevice(16, 16, "forbidden", 5000, 0, 0, 0, true);
  fixture.robot.addRangeDevice(&mapDevice);
  // The reading is added under the device lock because the robot already holds the device.
  mapDevice.lockDevice();
  mapDevice.addReading(kHalfLength + 90, 0);
  mapDevice.unlockDevice();
  fixture.robot.setVelocities(300);
  fixture.robot.setDecels(300);
  KvActionDeceleratingLimiter limiter("limiter", KvActionDeceleratingLimiter::FORWARDS);
  fixture.robot.addAction(&limiter, 40);
  EXPECT_TRUE(limiter.getUseLocationDependentDevices());
  EXPECT_NE(limiter.fire(KvActionDesired()), nullptr);
  // Switching location dependent devices off makes the same reading invisible to the limiter.
  limiter.setUseLocationDependentDevices(false);
  EXPECT_FALSE(limiter.getUseLocationDependentDevices());
  EXPECT_EQ(limiter.fire(KvActionDesired()), nullptr);
  // The device is removed before it is destroyed, since the robot still holds its address.
  fixture.robot.remRangeDevice(&mapDevice);
}

TEST(DeceleratingLimiterConfig, RegistersItsTenParametersUnderThePrefix) {
  const std::vector<std::string> suffixes = {"Clearance",
                                             "SlowSpeed",
                                             "SideClearanceAtSlowSpeed",
                                             "PaddingAtSlowSpeed",
                                             "FastSpeed",
                                             "SideClearanceAtFastSpeed",
                                             "PaddingAtFastSpeed",
                                             "PreferredDecel",
                                             "MaxEmergencyDecel",
                                             "UseEStop"};
  // A null prefix gives the bare suffixes; otherwise "Forward" is put before each one.
  for (const char* prefix : {static_cast<const char*>(nullptr), "Forward"}) {
    SCOPED_TRACE(prefix == nullptr ? "no prefix" : prefix);
    KvConfig config;
    KvActionDeceleratingLimiter limiter("limiter", KvActionDeceleratingLimiter::FORWARDS);
    limiter.addToConfig(&config, "Teleop", prefix);
    std::vector<std::string> expected;
    for (const std::string& suffix : suffixes)
      expected.push_back((prefix == nullptr ? "" : prefix) + suffix);
    EXPECT_EQ(paramNames(&config, "Teleop"), expected);
    // Besides the ten parameters, two separators are added to the section.
    EXPECT_EQ(kvtest::separatorCount(&config, "Teleop"), 2);
  }

  // The configuration writes the limiter's own members.
  KvConfig config;
  KvActionDeceleratingLimiter limiter("limiter", KvActionDeceleratingLimiter::FORWARDS);
  limiter.addToConfig(&config, "Teleop", "Forward");
  KvConfigSection* section = config.findSection("Teleop");
  ASSERT_NE(section, nullptr);
  // Only this parameter changes, with no call to setParameters, yet the limiter now stops for an
  // obstacle 1000 mm ahead.
  ASSERT_TRUE(section->findParam("ForwardClearance")->setDouble(5000));
  ActionRobot fixture;
  ASSERT_TRUE(fixture.ok);
  fixture.robot.addAction(&limiter, 40);
  fixture.robot.setVelocities(300);
  fixture.robot.setDecels(300);
  fixture.addObstacle(kHalfLength + 1000, 0);  // inside the 5000 mm clearance now
  KvActionDesired* desired = limiter.fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  // Velocity strength 1 is the same response seen earlier for obstacles inside the clearance.
  EXPECT_DOUBLE_EQ(desired->getVelStrength(), 1);
}

}  // namespace
