/*
 * Tests for KvSick. They cover the name and number given to a first or second laser, and how
 * configureShort, configure and configureRange turn integer codes into choice strings. The tests
 * also check that the choice getters translate back to codes. A LogCapture in each case records
 * the message logged for a code out of range.
 */
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

TEST(Sick, NamesItselfAsFirstOrSecondLaser) {
  // The last argument marks a second laser. That adds the suffix _2 and sets the laser number to
  // 2.
  KvSick first(361, 100, "laser", true, false);
  EXPECT_STREQ(first.getName(), "laser");
  EXPECT_EQ(first.getLaserNumber(), 1);
  EXPECT_EQ(first.getCumulativeRangeBuffer()->getSize(), 100u);
  KvSick second(361, 100, "laser", true, true);
  EXPECT_STREQ(second.getName(), "laser_2");
  EXPECT_EQ(second.getLaserNumber(), 2);
}

TEST(Sick, ConfigureShortChoosesByCode) {
  struct Case {
    int baud, degrees, increment;
    const char* autoBaud;
    const char* degreesChoice;
    const char* incrementChoice;
    const char* message;
  };
  // Each bad code is logged and leaves the choice a fresh KvSick has: 38400, 180 or one.
  const Case cases[] = {
      {2, 0, 0, "38400", "180", "one", nullptr},
      {3, 1, 1, "38400", "100", "half", "laser: Bad baud choice"},
      {0, 2, 1, "9600", "180", "half", "laser: Bad degrees choice"},
      {1, 0, -1, "19200", "180", "one", "laser: Bad increment choice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << c.degrees << c.increment);
    KvSick sick;
    kvtest::LogCapture log;
    // The first argument is the simulator flag. configureShort leaves the laser power controlled
    // and not flipped.
    sick.configureShort(false, c.baud, c.degrees, c.increment);
    EXPECT_STREQ(sick.getAutoBaudChoice(), c.autoBaud);
    EXPECT_STREQ(sick.getDegreesChoice(), c.degreesChoice);
    EXPECT_STREQ(sick.getIncrementChoice(), c.incrementChoice);
    EXPECT_TRUE(sick.isPowerControlled());
    EXPECT_FALSE(sick.isFlipped());
    // The log stays empty only for the row with all codes valid.
    EXPECT_EQ(log.lines().empty(), c.message == nullptr);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.hasLine(c.message));
    }
  }
}

TEST(Sick, ConfigureAppliesPowerAndFlipLast) {
  KvSick sick;
  // Baud code 0 gives 9600 here, as it does in configureShort.
  sick.configure(true, true, true, 0, 0, 0);
  EXPECT_TRUE(sick.getUseSim());
  EXPECT_TRUE(sick.isPowerControlled());
  EXPECT_TRUE(sick.isFlipped());
  EXPECT_STREQ(sick.getAutoBaudChoice(), "9600");
}

TEST(Sick, GettersTranslateChoicesBack) {
  KvSick sick;
  kvtest::LogCapture log;
  sick.configureRange(1, 1);
  EXPECT_STREQ(sick.getReflectorBitsChoice(), "2ref");
  EXPECT_STREQ(sick.getUnitsChoice(), "1cm");
  EXPECT_EQ(sick.getReflectorBits(), 1);
  EXPECT_EQ(sick.getUnits(), 1);
  // A choice made by string reads back as its code: 100 is degrees code 1.
  ASSERT_TRUE(sick.chooseDegrees("100"));
  EXPECT_EQ(sick.getDegrees(), 1);
  EXPECT_EQ(sick.getIncrement(), 0);
  // Codes of 3 are out of range for both settings. Each is logged, and units keeps its earlier
  // code 1.
  sick.configureRange(3, 3);
  EXPECT_TRUE(log.hasLine("laser: Bad reflectorBits choice"));
  EXPECT_TRUE(log.hasLine("laser: Bad units choice"));
  EXPECT_EQ(sick.getUnits(), 1);
}

}  // namespace
