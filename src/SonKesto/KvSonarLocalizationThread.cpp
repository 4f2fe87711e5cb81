// The localization thread: when to run a filter step, the retries after a
// failed one, and the final failure with its callbacks.

#include <cmath>

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvUtil.h"

namespace {

// Steps after motion retried with wider perturbation before giving up.
const int kRetries = 3;
// Idle-time and recovery localizations use this many times NumSamples.
const int kSampleMultiplier = 4;

}  // namespace

// What one cycle of the thread decides on, copied under the mutex at once.
struct KvSonarLocalizationTask::ThreadSnapshot {
  KvPose lastEncoder;
  KvTime lastTime;
  KvPose encoder;
  KvPose current;
  bool localizing, initialized, idle, reloading, recover, force, adjust;
  bool newReadings;  // arrived after those the last step weighed
  bool sonarSilent;  // no usable reading for the silent-sonar bound
  double threshold, failedX, failedY, failedTh;
  double delR, delT, triggerTime, timeX, timeY, timeTh;
  bool timeFlag;
  int numSamples;

  // Nothing to localize until a localization or a forced update, or while
  // idle or reloading the map.
  bool waiting() const { return (!initialized && !force) || idle || reloading; }
};

// The thread's own operations are called without virtual dispatch: the task
// may be in construction or destruction (its dynamic type changing) while
// this runs.
void* KvSonarLocalizationTask::runThread(void*) {
  KvThread::threadStarted();
  while (KvThread::getRunning()) {
    KvUtil::sleep(1);
    runOneCycle();
  }
  KvThread::threadFinished();
  return nullptr;
}

KvSonarLocalizationTask::ThreadSnapshot KvSonarLocalizationTask::takeSnapshot() {
  KvMutexHold hold(&myMutex);
  ThreadSnapshot s;
  s.lastEncoder = myLastLocaEncoderPose;
  s.lastTime = myLastLocaTime;
  s.encoder = myTrueEncoderPose;
  s.current = myTrueCurrentPose;
  s.localizing = myLocalizingFlag;
  s.initialized = myInitializedFlag;
  s.idle = myIdleFlag;
  s.reloading = myReloadingMapFlag;
  s.recover = myRecoverOnFailFlag;
  s.force = myForceUpdateFlag;
  s.adjust = myAdjustNumSamplesFlag;
  s.newReadings = KvRobotAndSonar::cycleAfter(myNewestReadingCycle, myUsedReadingCycle);
  s.sonarSilent = myNewestReadingArrival.mSecSince() > mySilentSonarMs;
  s.threshold = myUseTempPassThreshold != 0 ? myTempPassThreshold : myPassThreshold;
  s.failedX = myFailedX;
  s.failedY = myFailedY;
  s.failedTh = myFailedTh;
  s.delR = myTriggerDelR;
  s.delT = myTriggerDelT;
  s.triggerTime = myTriggerTime;
  s.timeFlag = myTriggerTimeFlag;
  s.timeX = myTriggerTimeX;
  s.timeY = myTriggerTimeY;
  s.timeTh = myTriggerTimeTh;
  s.numSamples = myNumSamples;
  return s;
}

// A waiting thread polls without its lock, so that callers who try for it
// find it free. What to do is decided on a snapshot taken again under the
// lock: a localization that held the lock meanwhile (the blocking one at
// home) is seen first, so no step decided earlier undoes its outcome.
void KvSonarLocalizationTask::runOneCycle() {
  if (takeSnapshot().waiting()) {
    KvUtil::sleep(100);
    return;
  }
  KvThread::lock();
  const ThreadSnapshot s = takeSnapshot();
  if (!s.waiting()) decideAndStep(s);
  KvThread::unlock();
}

void KvSonarLocalizationTask::decideAndStep(const ThreadSnapshot& s) {
  if (s.force) {
    runForcedUpdate(s.threshold);
  } else {
    // Measured from the last localization, not from the last cycle.
    const double dr = s.lastEncoder.findDistanceTo(s.encoder);
    const double dt = std::fabs(KvMath::fixAngle(s.encoder.getTh() - s.lastEncoder.getTh()));
    if (dr > s.delR || dt > s.delT) {
      // Readings weighed once already are no new evidence: the trigger
      // waits for the next ones, and that step takes all the motion since.
      // A sonar silent for longer gives none: the step runs and fails.
      if (s.newReadings || s.sonarSilent) runMotionUpdate(s, dr, dt);
    } else if (s.timeFlag && s.triggerTime > 0 && s.lastTime.mSecSince() > s.triggerTime) {
      if (!localizeRobotInMapInit(s.current, kSampleMultiplier * s.numSamples, s.timeX, s.timeY,
                                  s.timeTh, s.threshold, true, false)) {
        KvLog::log(KvLog::Normal, "TrigTime: Reseting All Flags");
        setFlagsAndCallbacksOnFail(3);
      }
    }
  }
}

// The request is taken whole with its flag, so one made from now on runs at
// the next cycle, and none is taken half old, half new.
void KvSonarLocalizationTask::runForcedUpdate(double threshold) {
  KvPose pose;
  int numSamples;
  double xStd, yStd, tStd;
  {
    KvMutexHold hold(&myMutex);
    myForceUpdateFlag = false;
    getForceUpdateParams(pose, numSamples, xStd, yStd, tStd);
  }
  if (!localizeRobotInMapInit(pose, numSamples, xStd, yStd, tStd, threshold, true, false)) {
    KvLog::log(KvLog::Normal, "Reseting All Localization Flags");
    setFlagsAndCallbacksOnFail(3);
  }
  // The outcome stands in the state and the lost flag before a
  // relocalization counts as ended; a newer request carries it on.
  KvMutexHold hold(&myMutex);
  if (!myForceUpdateFlag) myRelocalizingFlag = false;
}

// Up to four steps: the normal one, then retries with the perturbation
// widened by the attempt number, then (when asked) a static localization
// around the robot's pose. A forced update asked for meanwhile stays
// pending: it runs at the next cycle, in place of the retries, as their
// samples are the ones it replaces; held idle, the thread retries nothing.
void KvSonarLocalizationTask::runMotionUpdate(const ThreadSnapshot& s, double dr, double dt) {
  {
    KvMutexHold hold(&myMutex);
    myRobotMovedFlag = true;
    myLocalizedFlag = false;
  }
  if (s.localizing) return;
  const int n = s.adjust ? dynamicallyAdjustNumSamples(dr, dt) : s.numSamples;
  bool ok = localizeRobotInMapMoved(n, 1, 1, s.threshold);
  if (!ok && superseded()) return;
  int attempt = 1;
  if (!ok) KvLog::log(KvLog::Normal, "Failed localization: Trying again...%d", attempt);
  while (!ok && attempt <= kRetries) {
    callFailedCB(attempt);
    failedLocalization(attempt);
    ok = localizeRobotInMapMoved(s.numSamples, 100.0 * attempt, attempt, s.threshold);
    if (!ok && superseded()) return;
    ++attempt;
    if (!ok) KvLog::log(KvLog::Normal, "Failed localization: Trying again...%d", attempt);
  }
  if (!ok && s.recover) {
    ok = recoverAfterFailedSteps(s);
    // Stopped while it waited for readings: the task goes, no one is told.
    if (!ok && !KvThread::getRunning()) return;
    KvLog::log(KvLog::Normal, "Failed localization: Static");
  }
  if (!ok) {
    KvLog::log(KvLog::Normal, "Reseting All Flags");
    setFlagsAndCallbacksOnFail(attempt + 1);
  }
}

// Readings the failed steps weighed gave no pose; weighed again they would
// pass for evidence. Only later ones count, and the sonar has until it
// counts as silent to send them.
bool KvSonarLocalizationTask::recoverAfterFailedSteps(const ThreadSnapshot& s) {
  unsigned int weighed;
  {
    KvMutexHold hold(&myMutex);
    weighed = myLastStepReadingCycle;
  }
  if (!awaitReadingsAfter(weighed)) {
    if (KvThread::getRunning())
      KvLog::log(
          KvLog::Normal,
          "KvSonarLocalizationTask: No new sonar reading to recover with, the robot is lost");
    return false;
  }
  // The thread holds its own lock: this is its turn.
  return localizeInitTurn(s.current, kSampleMultiplier * s.numSamples, s.failedX, s.failedY,
                          s.failedTh, s.threshold, true, false, true, &weighed);
}

bool KvSonarLocalizationTask::superseded() {
  KvMutexHold hold(&myMutex);
  return stepSuperseded();
}

bool KvSonarLocalizationTask::stepSuperseded() const {
  return myForceUpdateFlag || myIdleFlag;
}

void KvSonarLocalizationTask::logStepSuperseded() {
  KvLog::log(KvLog::Normal,
             "KvSonarLocalizationTask: A forced localization was asked for, or localization "
             "held, during the step: its correction is not applied");
}

// The robot cycle records arrivals; the thread polls, as it does for steps.
bool KvSonarLocalizationTask::awaitReadingsAfter(unsigned int cycle) {
  while (KvThread::getRunning()) {
    {
      KvMutexHold hold(&myMutex);
      if (KvRobotAndSonar::cycleAfter(myNewestReadingCycle, cycle)) return true;
      if (myNewestReadingArrival.mSecSince() > mySilentSonarMs) return false;
    }
    KvUtil::sleep(5);
  }
  return false;
}

void KvSonarLocalizationTask::setFlagsAndCallbacksOnFail(int ntimes) {
  {
    KvMutexHold hold(&myMutex);
    myState = LOCALIZATION_FAILED;
    myInitializedFlag = myLocalizedFlag = myRobotMovedFlag = false;
  }
  callFailedCB(ntimes);
  failedLocalization(ntimes);
}

// Callbacks run without the mutex, so they may use the locking accessors.
void KvSonarLocalizationTask::callFailedCB(int times) {
  KvFunctor1<int>* functor;
  {
    KvMutexHold hold(&myMutex);
    functor = myFailedCB;
  }
  if (functor != nullptr) functor->invoke(times);
}

void KvSonarLocalizationTask::failedLocalization(int times) {
  std::list<KvFunctor1<int>*> callbacks;
  {
    KvMutexHold hold(&myMutex);
    callbacks = myFailedLocalizationCBList;
  }
  for (KvFunctor1<int>* functor : callbacks) functor->invoke(times);
}

// A null entry would be invoked in the localization thread.
void KvSonarLocalizationTask::addFailedLocalizationCB(KvFunctor1<int>* functor) {
  if (functor == nullptr) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::addFailedLocalizationCB: NULL callback refused");
    return;
  }
  KvMutexHold hold(&myMutex);
  myFailedLocalizationCBList.push_back(functor);
}

void KvSonarLocalizationTask::remFailedLocalizationCB(KvFunctor1<int>* functor) {
  KvMutexHold hold(&myMutex);
  myFailedLocalizationCBList.remove(functor);
}

void KvSonarLocalizationTask::setFailedCallBack(KvFunctor1<int>* functor) {
  KvMutexHold hold(&myMutex);
  myFailedCB = functor;
}
