#include <gtest/gtest.h>

#include "LocalizationTaskFixtures.h"
#include "LogCapture.h"
#include "SonKesto.h"

namespace {

using kvtest::posesClose;
using kvtest::SonarRoom;

const KvPose kTruth(-500, 300, 20);

KvMapObject home(const char* type, KvPose pose, const char* icon = "") {
  return KvMapObject(type, pose, "", icon, "home", false, KvPose(), KvPose());
}

// Tight spreads keep one correction's cloud tight, so the robot is moved.
bool localizeAtHome(SonarRoom* room) {
  return room->task->localizeRobotAtHomeBlocking(60, 60, 1, 0.1);
}

TEST(LocalizationAtHome, TakesTheBestHomeAndMovesTheRobotThere) {
  // The robot's odometry starts at the origin; the first home is wrong,
  // the second (a lower-case type) is where the robot stands.
  SonarRoom room(
      {home("RobotHome", KvPose(1200, -900, 90)), home("robothome", KvPose(-470, 320, 19))});
  ASSERT_TRUE(room.connect(kTruth));
  kvtest::LogCapture log;
  ASSERT_TRUE(localizeAtHome(&room));
  EXPECT_TRUE(posesClose(room.robotPose(), kTruth, 60, 3));
  EXPECT_EQ(room.task->getRobotHome(), KvPose(-470, 320, 19));
  EXPECT_TRUE(log.contains("Home pose set to -470 320 19.0"));
  EXPECT_TRUE(log.contains("Start localization at 0 0 0.0"));
  EXPECT_FALSE(room.task->getRobotIsLostFlag());
}

TEST(LocalizationAtHome, AnIconMarksAHome) {
  SonarRoom room({home("Goal", KvPose(-470, 320, 19), "icon_robothome")});
  ASSERT_TRUE(room.connect(kTruth));
  ASSERT_TRUE(localizeAtHome(&room));
  EXPECT_TRUE(posesClose(room.robotPose(), kTruth, 60, 3));
  EXPECT_EQ(room.task->getRobotHome(), KvPose(-470, 320, 19));
}

TEST(LocalizationAtHome, NoPoseScoringMovesTheRobotBackAndFails) {
  SonarRoom room({home("RobotHome", KvPose(1200, -900, 90))});
  ASSERT_TRUE(room.connect(kTruth));
  room.task->setTempPassThreshold(1.5);
  kvtest::LogCapture log;
  EXPECT_FALSE(room.task->localizeRobotAtHomeBlocking(60, 60, 1, 1.5));
  EXPECT_TRUE(posesClose(room.robotPose(), KvPose(), 1, 0.1));
  EXPECT_TRUE(log.contains("Could not localize robot at home (best score"));
  EXPECT_TRUE(room.task->getRobotIsLostFlag());
}

TEST(LocalizationAtHome, RefusesWithoutMapLines) {
  SonarRoom room;
  kvtest::TaskWorld::setLines(&room.map, {});
  kvtest::LogCapture log;
  EXPECT_FALSE(room.task->localizeRobotAtHomeBlocking());
  EXPECT_TRUE(log.contains("localizeRobotAtHomeBlocking: No lines in the map"));
  EXPECT_FALSE(room.task->localizeRobotAtHomeNonBlocking());
  EXPECT_TRUE(log.contains("localizeRobotAtHomeNonBlocking: No lines in the map"));
}

// No home scores above the threshold before the call, so the last forced
// update goes to the origin.
TEST(LocalizationAtHome, NonBlockingHandsTheOriginOverWithoutScores) {
  SonarRoom room({home("RobotHome", KvPose(1200, -900, 90))});
  room.task->setIdleFlag(true);
  EXPECT_TRUE(room.task->localizeRobotAtHomeNonBlocking());
  KvPose pose(1, 1, 1);
  int count;
  double xStd, yStd, tStd;
  room.task->getForceUpdateParams(pose, count, xStd, yStd, tStd);
  EXPECT_EQ(pose, KvPose());
  EXPECT_EQ(count, room.task->getNumSamplesAtInit());
  EXPECT_EQ(room.task->getRobotHome(), KvPose());
}

}  // namespace
