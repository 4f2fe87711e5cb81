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

}  // namespace kvtest

// What the task's own filter steps reach, opened to a test. A friend rather
// than a subclass: the task starts its thread in its constructor, and a
// subclass would change the object's type under that thread.
class KvSonarLocalizationTaskInspector {
 public:
  explicit KvSonarLocalizationTaskInspector(KvSonarLocalizationTask* task) : myTask(task) {}

  KvRobotAndSonar* scanModel() { return myTask->myRobotAndSonarPtr; }
  std::vector<KvLineSegment> lines() {
    myTask->myMutex.lock();
    std::vector<KvLineSegment> copy = myTask->myLines;
    myTask->myMutex.unlock();
    return copy;
  }
  double sonarAperture() { return myTask->mySonarAperture; }
  double getMotionErrorParam(int index) { return myTask->getMotionErrorParam(index); }
  void setMotionErrorParam(int index, double value) { myTask->setMotionErrorParam(index, value); }
  void setInitializedFlag(bool f) { myTask->setInitializedFlag(f); }
  // Hands the task a live set and a pre-resampling set (owned by the task
  // from then on).
  void setSamples(KvRobotPoseSamples* live, KvRobotPoseSamples* preResampling) {
    delete myTask->myRobotSamplesPtr;
    delete myTask->myPreResamplesPtr;
    myTask->myRobotSamplesPtr = live;
    myTask->myPreResamplesPtr = preResampling;
  }
  // A stored estimate as a filter step would leave it.
  void storeEstimate(KvPose mean, KvMatrix var, KvPose encoderPose) {
    myTask->myLastLocaMean = mean;
    myTask->myLastLocaVar = var;
    myTask->myLastLocaEncoderPose = encoderPose;
  }
  // The live set's score, as the last sensor correction left it.
  void scoreSamples(double score) { myTask->myRobotSamplesPtr->setMaxScore(score); }
  void setState(KvBaseLocalizationTask::LocalizationState state) { myTask->myState = state; }
  bool displayedMeanVar() const { return myTask->myDisplayMCLRet; }
  const std::vector<KvRobotPoseProb*>& bestPoses() const { return myTask->myBestPoses; }

 private:
  KvSonarLocalizationTask* myTask;
};
