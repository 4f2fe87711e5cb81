/*
 * Stands in for a localization method. A test sets the state, lost and relocalizing flags, score,
 * threshold and home, and each override simply returns what was set. Relocalization requests made
 * through setRobotPose are recorded in order rather than acted on, and the idle flag is just
 * stored and reported back. Every setter and getter takes the same mutex, so test threads and the
 * code under test can call it at once.
 */
#pragma once

#include <mutex>
#include <vector>

#include "KvBaseLocalizationTask.h"

namespace kvtest {

// A localization method whose state, lost flag, relocalizing flag, score
// and threshold a test sets, and which records the relocalizations asked of
// it and whether it is held idle. It runs no thread. Tests that use it link
// BaseKesto. Any thread may call anything.
class StubLocalizationTask : public KvBaseLocalizationTask {
 public:
  // One recorded setRobotPose call, with its arguments as given.
  struct Relocalization {
    KvPose pose;
    KvPose spread;
    int samples;
  };

  StubLocalizationTask() : KvBaseLocalizationTask("stub localization") {}
  // Returns at once with no loop, so the stub never changes its own state.
  void* runThread(void*) override { return nullptr; }

  // The threshold defaults to 0.2, the same as the field's starting value, so a call that omits it
  // restores the default.
  void set(LocalizationState state, bool lost, double score, double threshold = 0.2) {
    std::lock_guard<std::mutex> lock(myMutex);
    myState = state;
    myLost = lost;
    myScore = score;
    myThreshold = threshold;
  }
  void setRelocalizing(bool relocalizing) {
    std::lock_guard<std::mutex> lock(myMutex);
    myRelocalizing = relocalizing;
  }
  void setHome(const KvPose& home) {
    std::lock_guard<std::mutex> lock(myMutex);
    myHome = home;
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads keep
  // appending.
  std::vector<Relocalization> relocalizations() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myRelocalizations;
  }

  LocalizationState getState() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myState;
  }
  bool getRelocalizingFlag() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myRelocalizing;
  }
  bool getRobotIsLostFlag() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myLost;
  }
  double getLocalizationScore() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myScore;
  }
  double getLocalizationThreshold() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myThreshold;
  }
  KvPose getRobotHome() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myHome;
  }
  void setCorrectRobotFlag(bool f) override {
    std::lock_guard<std::mutex> lock(myMutex);
    myCorrectRobot = f;
  }
  bool getCorrectRobotFlag() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myCorrectRobot;
  }
  // Only appends. The state, flags and score stay as the test set them, so a later getState is
  // unaffected by relocalizing.
  void setRobotPose(KvPose pose, KvPose spread, int nSam) override {
    std::lock_guard<std::mutex> lock(myMutex);
    myRelocalizations.push_back({pose, spread, nSam});
  }
  void setLocalizationIdle(bool idle) override {
    std::lock_guard<std::mutex> lock(myMutex);
    myIdle = idle;
  }
  bool checkLocalizationIdle() override {
    std::lock_guard<std::mutex> lock(myMutex);
    return myIdle;
  }

 private:
  // Guards every field below, including the vector of relocalizations.
  std::mutex myMutex;
  LocalizationState myState = LOCALIZATION_SUCCESS;
  bool myLost = false;
  bool myRelocalizing = false;
  bool myIdle = false;
  double myScore = 1;
  double myThreshold = 0.2;
  bool myCorrectRobot = true;
  KvPose myHome;
  std::vector<Relocalization> myRelocalizations;
};

}  // namespace kvtest
