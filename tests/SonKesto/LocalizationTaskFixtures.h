#pragma once

#include <chrono>
#include <vector>

#include "ConnectedRobot.h"
#include "Kesto.h"
#include "Lumo/Lumo.h"
#include "SonKesto.h"
#include "WaitUntil.h"

namespace kvtest {

// A robot without a controller, its sonar device, and a map of two walls
// meeting at the origin (along +x and +y, 4 m each).
struct TaskWorld {
  TaskWorld() {
    robot.addRangeDevice(&sonar);
    setLines(&map, {KvLineSegment(0, 0, 4000, 0), KvLineSegment(0, 0, 0, 4000)});
  }

  // Replaces the map's default lines and reports the change. The map tells
  // its callbacks only about changes in a later millisecond than the last.
  static void setLines(KvMapSimple* target, std::vector<KvLineSegment> lines) {
    const KvTime start;
    waitUntil([&] { return start.mSecSince() >= 1; }, std::chrono::milliseconds(100));
    target->lock();
    target->setLines(&lines, "", false, nullptr);
    target->mapChanged();
    target->unlock();
  }

  LoneRobot robot;
  KvSonarDevice sonar{24, 64, "sonar"};
  KvMapSimple map;
};

// The task with what its own filter steps reach opened to a test.
class OpenTask : public KvSonarLocalizationTask {
 public:
  using KvSonarLocalizationTask::getMotionErrorParam;
  using KvSonarLocalizationTask::KvSonarLocalizationTask;
  using KvSonarLocalizationTask::mySonarAperture;
  using KvSonarLocalizationTask::setInitializedFlag;
  using KvSonarLocalizationTask::setMotionErrorParam;

  KvRobotAndSonar* scanModel() { return myRobotAndSonarPtr; }
  std::vector<KvLineSegment> lines() {
    myMutex.lock();
    std::vector<KvLineSegment> copy = myLines;
    myMutex.unlock();
    return copy;
  }
  // Hands the task a live set and a pre-resampling set (owned by the task
  // from then on).
  void setSamples(KvRobotPoseSamples* live, KvRobotPoseSamples* preResampling) {
    delete myRobotSamplesPtr;
    delete myPreResamplesPtr;
    myRobotSamplesPtr = live;
    myPreResamplesPtr = preResampling;
  }
  // A stored estimate as a filter step would leave it.
  void storeEstimate(KvPose mean, KvMatrix var, KvPose encoderPose) {
    myLastLocaMean = mean;
    myLastLocaVar = var;
    myLastLocaEncoderPose = encoderPose;
  }
  // The live set's score, as the last sensor correction left it.
  void scoreSamples(double score) { myRobotSamplesPtr->setMaxScore(score); }
  void setState(LocalizationState state) { myState = state; }
  bool displayedMeanVar() const { return myDisplayMCLRet; }
  const std::vector<KvRobotPoseProb*>& bestPoses() const { return myBestPoses; }
};

}  // namespace kvtest
