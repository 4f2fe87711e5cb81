/*
 * Tests KvJoyHandler against a fake joystick that writes input events. The handler reads the
 * device at most every 5 ms, so each check polls with waitUntil until the expected value shows.
 * From the tests: driver button n reads as handler button n + 1, and driver axis n as handler axis
 * n + 1. Axes scale to ±128, with every axis but the first inverted. A lost device leaves every
 * button released and every axis centred.
 */
#include <gtest/gtest.h>

#include "FakeJoystick.h"
#include "LogCapture.h"
#include "Lumo/KvJoyHandler.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeJoystick;
using kvtest::waitUntil;

// A handler reading the fake device.
class JoyHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(joystick.isOpen());
    handler.setEventDevicePattern(joystick.devicePattern().c_str());
    ASSERT_TRUE(handler.init());
  }

  // Polls until the handler has read what the fake sent.
  bool buttonBecomes(unsigned int button, bool pressed) {
    return waitUntil([&] { return handler.getButton(button) == pressed; });
  }
  bool axisBecomes(unsigned int axis, int raw) {
    // Handler axis 1 is x, 2 is y, and any other is z.
    return waitUntil([&] {
      int x, y, z;
      handler.getRaw(&x, &y, &z);
      return (axis == 1 ? x : axis == 2 ? y : z) == raw;
    });
  }

  FakeJoystick joystick;
  KvJoyHandler handler{true, false};
};

TEST_F(JoyHandlerTest, ReadsButtonsAndAxesFromEvents) {
  EXPECT_TRUE(handler.haveJoystick());
  ASSERT_TRUE(joystick.button(0, true));
  EXPECT_TRUE(buttonBecomes(1, true));
  ASSERT_TRUE(joystick.axis(0, 32767));
  // Full scale 32767 on axis 0 reads as 128.
  EXPECT_TRUE(axisBecomes(1, 128));
  // Every axis but the first is inverted.
  ASSERT_TRUE(joystick.axis(1, 32767));
  EXPECT_TRUE(axisBecomes(2, -128));
  EXPECT_FALSE(handler.haveZAxis());
  // The z axis exists only once an event for it arrives. Its -16384 reads 64 after inversion,
  // which is 0.5 of 128.
  ASSERT_TRUE(joystick.axis(2, -16384));
  EXPECT_TRUE(axisBecomes(3, 64));
  EXPECT_TRUE(handler.haveZAxis());
  EXPECT_DOUBLE_EQ(handler.getAxis(3), 0.5);
}

TEST_F(JoyHandlerTest, UnknownButtonsAndAxesReadReleasedAndCentred) {
  ASSERT_TRUE(joystick.button(0, true));
  ASSERT_TRUE(buttonBecomes(1, true));
  // Button 0 does not exist on the handler side, and button 2 was never pressed.
  EXPECT_FALSE(handler.getButton(0));
  EXPECT_FALSE(handler.getButton(2));
  EXPECT_EQ(handler.getAxis(0), 0);
  EXPECT_EQ(handler.getAxis(7), 0);
}

TEST_F(JoyHandlerTest, ReadsTheDeviceAtMostEvery5Ms) {
  ASSERT_TRUE(joystick.button(0, true));
  ASSERT_TRUE(buttonBecomes(1, true));
  ASSERT_TRUE(joystick.button(0, false));
  // The press was just read, so the release waits for the next read.
  EXPECT_TRUE(handler.getButton(1));
  EXPECT_TRUE(buttonBecomes(1, false));
}

TEST_F(JoyHandlerTest, OperatingSystemCalibrationNormalizesByFullScale) {
  ASSERT_TRUE(joystick.axis(0, 16384));
  ASSERT_TRUE(axisBecomes(1, 64));
  double x, y;
  // With the OS calibration, 64 / 128 = 0.5.
  handler.getNormalized(&x, &y);
  EXPECT_DOUBLE_EQ(x, 0.5);
  EXPECT_DOUBLE_EQ(y, 0);
  // The first speed scales x: 0.5 × 400 = 200.
  handler.setSpeeds(400, 200);
  int sx, sy;
  handler.getScaled(&sx, &sy);
  EXPECT_EQ(sx, 200);
}

TEST_F(JoyHandlerTest, OwnCalibrationScalesEachSideByItsRange) {
  handler.setUseOSCal(false);
  // Each side is divided by its own range: 50 / 100 = 0.5, so x = 0.5 × 200 = 100, and -25 / 50 =
  // -0.5, so x = -100.
  handler.setCalibration(100, -50, 100, -50, 0, 0);
  handler.setSpeeds(200, 200);
  const struct {
    int16_t event;  // driver value giving the raw reading
    int raw;
    double normalized;
    int scaled;
  } cases[] = {{12800, 50, 0.5, 100}, {-6400, -25, -0.5, -100}, {0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // Axis 0 is not inverted: raw = event * 128 / 32767, rounded.
    ASSERT_TRUE(joystick.axis(0, static_cast<int16_t>(c.raw * 32767 / 128)));
    ASSERT_TRUE(axisBecomes(1, c.raw));
    double x, y;
    handler.getNormalized(&x, &y);
    EXPECT_DOUBLE_EQ(x, c.normalized);
    int sx, sy;
    handler.getScaled(&sx, &sy);
    EXPECT_EQ(sx, c.scaled);
  }
}

TEST_F(JoyHandlerTest, CalibrationWithEmptyRangeReadsZero) {
  handler.setUseOSCal(false);
  // A zero range reads 0 instead of dividing by zero.
  handler.setCalibration(0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(joystick.axis(0, 32767));
  ASSERT_TRUE(axisBecomes(1, 128));
  double x, y;
  handler.getNormalized(&x, &y);
  EXPECT_EQ(x, 0);
}

// A lost joystick must never keep the robot driving.
TEST_F(JoyHandlerTest, LostDeviceReleasesEveryButtonAndCentresEveryAxis) {
  const struct {
    const char* what;
    std::string bytes;  // written before the device goes; empty: unplugged
  } cases[] = {{"short record", std::string("\x01\x02\x03", 3)}, {"end of file", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJoystick device;
    ASSERT_TRUE(device.isOpen());
    KvJoyHandler lost(true, false);
    lost.setEventDevicePattern(device.devicePattern().c_str());
    ASSERT_TRUE(lost.init());
    ASSERT_TRUE(device.button(0, true));
    ASSERT_TRUE(device.axis(1, -32767));
    ASSERT_TRUE(waitUntil([&] { return lost.getButton(1); }));
    kvtest::LogCapture log;
    // An empty byte string unplugs the device; otherwise the bytes are written as a truncated
    // record.
    if (c.bytes.empty())
      device.unplug();
    else
      ASSERT_TRUE(device.writeRaw(c.bytes));
    EXPECT_TRUE(waitUntil([&] { return !lost.getButton(1); }));
    // The FIFO of a short record stays and may be opened again later.
    if (c.bytes.empty()) {
      EXPECT_FALSE(lost.haveJoystick());
    }
    EXPECT_EQ(lost.getAxis(2), 0);
    // The log names both the loss and which case caused it.
    EXPECT_TRUE(log.contains("KvJoyHandler: Lost joystick"));
    EXPECT_TRUE(log.contains(c.what));
  }
}

TEST(JoyHandler, NoDeviceFailsInitAndPicksUpOneLater) {
  FakeJoystick device;
  ASSERT_TRUE(device.isOpen());
  KvJoyHandler handler(true, false);
  // No device matches, so init fails and every button reads released.
  handler.setEventDevicePattern((device.devicePattern() + ".absent").c_str());
  EXPECT_FALSE(handler.init());
  EXPECT_FALSE(handler.haveJoystick());
  EXPECT_FALSE(handler.getButton(1));
  // After init fails the handler keeps trying the pattern, and it picks up the device once the
  // pattern matches.
  handler.setEventDevicePattern(device.devicePattern().c_str());
  ASSERT_TRUE(device.button(0, true));
  EXPECT_TRUE(waitUntil([&] { return handler.getButton(1); }));
  EXPECT_TRUE(handler.haveJoystick());
}

}  // namespace
