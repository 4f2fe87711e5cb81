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

// A low peak factor counts more of the best samples as peaks.
void countMorePeaks(SonarRoom* room) {
  room->task->loadParamFile(
      room->setup.dir.write("peaks.p", "Section Sonar Localization settings\nPeakFactor 0.01\n")
          .c_str());
}

// A failed localization at home leaves the robot where its odometry started,
// the task lost, and says so.
void expectFailedAtTheStart(SonarRoom* room, const kvtest::LogCapture& log) {
  EXPECT_TRUE(posesClose(room->robotPose(), KvPose(), 1, 0.1));
  EXPECT_EQ(room->task->getState(), KvBaseLocalizationTask::LOCALIZATION_FAILED);
  EXPECT_TRUE(room->task->getRobotIsLostFlag());
  EXPECT_TRUE(log.contains("Could not localize robot at home"));
  EXPECT_FALSE(log.contains("Localized robot at"));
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

// Wide spreads leave the home's cloud with several peaks: the home's own
// pose is carried to the final localization, which places the robot at its
// best estimate, not at the odometry it started from.
TEST(LocalizationAtHome, AHomeWithSeveralPeaksPlacesTheRobotThere) {
  SonarRoom room({home("RobotHome", KvPose(-450, 250, 15))});
  ASSERT_TRUE(room.connect(kTruth));
  countMorePeaks(&room);
  room.task->setVerboseFlag(true);
  kvtest::LogCapture log;
  ASSERT_TRUE(room.task->localizeRobotAtHomeBlocking(400, 400, 30, 0.1));
  int severalPeaks = 0;
  for (const std::string& line : log.lines())
    if (line.find("There are ") == 0 && line.find("There are 1 peaks") != 0) ++severalPeaks;
  EXPECT_GT(severalPeaks, 0) << "the case this test is for";
  EXPECT_TRUE(posesClose(room.robotPose(), kTruth, 150, 5));
  EXPECT_TRUE(posesClose(room.task->getCurrentLocaPose(), room.robotPose(), 1, 0.1));
  EXPECT_FALSE(room.task->getRobotIsLostFlag());
}

// Far from every line every reading falls where nothing is expected, which
// scores as well as a home where the sonar sees nothing either: the start
// pose must not win over the home.
TEST(LocalizationAtHome, AStartPoseThatSeesNoLineDoesNotWinOverAHome) {
  const KvPose middle(5000, 5000, 0);
  SonarRoom hall({home("RobotHome", middle)}, kvtest::roomWalls(0, 0, 10000, 10000));
  ASSERT_TRUE(hall.connect(middle, KvPose(14000, 14000, 0)));
  kvtest::LogCapture log;
  ASSERT_TRUE(hall.task->localizeRobotAtHomeBlocking());
  EXPECT_TRUE(posesClose(hall.robotPose(), middle, 250, 10));
  EXPECT_TRUE(log.contains("Home pose set to 5000 5000 0.0"));
}

// A map whose objects hold no home: the start pose alone is tried, and the
// log says so.
TEST(LocalizationAtHome, WithoutAHomeLocalizesAtTheStartPose) {
  SonarRoom room(
      {KvMapObject("Goal", KvPose(1000, 0, 0), "", "", "goal", false, KvPose(), KvPose())});
  // The robot's pose starts at the origin, a little off where it stands.
  const KvPose truth(20, -10, 0.5);
  ASSERT_TRUE(room.connect(truth));
  kvtest::LogCapture log;
  ASSERT_TRUE(localizeAtHome(&room));
  EXPECT_TRUE(log.contains("No home in the map, localizing at the start pose"));
  EXPECT_TRUE(posesClose(room.robotPose(), truth, 60, 3));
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

// A cloud of several peaks whose mean the drawn-in localization scores
// below the threshold: the call fails, the robot goes back to where it
// started and the task is lost, as the log says.
TEST(LocalizationAtHome, AFailedRefinementAtTheMeanMovesTheRobotBackAndFails) {
  SonarRoom room({home("RobotHome", KvPose(-450, 250, 15))});
  ASSERT_TRUE(room.connect(kTruth));
  countMorePeaks(&room);
  // Passed by the home's cloud, not by the pose between its peaks.
  room.task->setTempPassThreshold(0.7);
  kvtest::LogCapture log;
  EXPECT_FALSE(room.task->localizeRobotAtHomeBlocking(400, 400, 30, 0.7));
  expectFailedAtTheStart(&room, log);
}

// Tries that all refuse the threshold asked for leave the task failed and
// lost, the robot where it started, as the call says.
TEST(LocalizationAtHome, RefusedTriesLeaveTheTaskFailedAndLost) {
  SonarRoom room({home("RobotHome", KvPose(-470, 320, 19))});
  ASSERT_TRUE(room.connect(kTruth));
  kvtest::LogCapture log;
  EXPECT_FALSE(room.task->localizeRobotAtHomeBlocking(60, 60, 1, 0));
  expectFailedAtTheStart(&room, log);
}

}  // namespace
