// The task's plain accessors. The locking ones take myMutex (recursive, so a
// holder may call them too); a setter bound to a configuration parameter
// refuses what the configuration's bounds refuse, and only a parse that sets
// it overwrites it.

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSonarLocalizationTask.h"
#include "KvSystemError.h"
#include "Lumo/KvLog.h"

namespace {

// The value of member under mutex.
template <class T>
T lockedGet(KvMutex* mutex, const T& member) {
  // The copy is built while the hold is live and the hold is released only after that, so a caller
  // gets a consistent snapshot, even of a vector or a pose.
  KvMutexHold hold(mutex);
  return member;
}

template <class T>
void lockedSet(KvMutex* mutex, T* member, T value) {
  // This takes the same mutex as lockedGet but stages nothing in the settings table, so it suits
  // task state that a saved configuration does not carry.
  KvMutexHold hold(mutex);
  *member = value;
}

}  // namespace

// A setting's setter: the settings table's cell keeps the value too, so that
// saving the configuration writes it and a later parse without it leaves it;
// a value outside the setting's bounds is refused (logged) and changes nothing.
template <class T>
void KvSonarLocalizationTask::setSetting(T KvSonarLocalizationTask::*member, T value) {
  KvMutexHold hold(&myMutex);
  // The member takes whatever setStaged hands back, not value itself, so a refused value leaves
  // the member as the table has it; the whole step runs under myMutex, so no reader sees the table
  // and the member disagree.
  this->*member = mySettings.setStaged(member, value);
}

int KvSonarLocalizationTask::getNumSamples() {
  return lockedGet(&myMutex, myNumSamples);
}
void KvSonarLocalizationTask::setNumSamples(int n) {
  // Zero and negative counts are dropped here silently, before the setting's own bounds are
  // consulted: setNumSamples(0) neither logs nor changes anything.
  if (n > 0) setSetting(&KvSonarLocalizationTask::myNumSamples, n);
}
int KvSonarLocalizationTask::getNumSamplesAtInit() {
  return lockedGet(&myMutex, myNumSamplesAtInit);
}
void KvSonarLocalizationTask::setNumSamplesAtInit(int n) {
  if (n > 0) setSetting(&KvSonarLocalizationTask::myNumSamplesAtInit, n);
}
int KvSonarLocalizationTask::getCurrentNumSamples() {
  KvMutexHold hold(&myMutex);
  // With adjustment off, myCurrentNumSamples is ignored; e.g. flag false, myNumSamples 2000 and
  // myCurrentNumSamples 500 gives 2000.
  return myAdjustNumSamplesFlag ? myCurrentNumSamples : myNumSamples;
}
void KvSonarLocalizationTask::setCurrentNumSamples(int n) {
  // The working count is task state, not a setting, so it goes through lockedSet and is only
  // checked for being positive, never against setting bounds.
  if (n > 0) lockedSet(&myMutex, &myCurrentNumSamples, n);
}
int KvSonarLocalizationTask::getMinNumSamples() {
  return lockedGet(&myMutex, myMinNumSamples);
}
void KvSonarLocalizationTask::setMinNumSamples(int n) {
  // Unlike the two counts above, there is no positivity test here: only the setting's bounds
  // decide.
  setSetting(&KvSonarLocalizationTask::myMinNumSamples, n);
}
double KvSonarLocalizationTask::getNumSamplesAngleFactor() {
  return lockedGet(&myMutex, myNumSamplesAngleFactor);
}
void KvSonarLocalizationTask::setNumSamplesAngleFactor(double f) {
  setSetting(&KvSonarLocalizationTask::myNumSamplesAngleFactor, f);
}
bool KvSonarLocalizationTask::getAdjustNumSamplesFlag() {
  return lockedGet(&myMutex, myAdjustNumSamplesFlag);
}
void KvSonarLocalizationTask::setAdjustNumSamplesFlag(bool f) {
  setSetting(&KvSonarLocalizationTask::myAdjustNumSamplesFlag, f);
}

double KvSonarLocalizationTask::getTriggerDelR() {
  return lockedGet(&myMutex, myTriggerDelR);
}
void KvSonarLocalizationTask::setTriggerDelR(double d) {
  setSetting(&KvSonarLocalizationTask::myTriggerDelR, d);
}
double KvSonarLocalizationTask::getTriggerDelT() {
  return lockedGet(&myMutex, myTriggerDelT);
}
void KvSonarLocalizationTask::setTriggerDelT(double d) {
  setSetting(&KvSonarLocalizationTask::myTriggerDelT, d);
}
bool KvSonarLocalizationTask::getTriggerTimeFlag() {
  return lockedGet(&myMutex, myTriggerTimeFlag);
}
void KvSonarLocalizationTask::setTriggerTimeFlag(bool f) {
  setSetting(&KvSonarLocalizationTask::myTriggerTimeFlag, f);
}
double KvSonarLocalizationTask::getTriggerTime() {
  return lockedGet(&myMutex, myTriggerTime);
}
void KvSonarLocalizationTask::setTriggerTime(double t) {
  setSetting(&KvSonarLocalizationTask::myTriggerTime, t);
}
double KvSonarLocalizationTask::getTriggerTimeX() {
  return lockedGet(&myMutex, myTriggerTimeX);
}
void KvSonarLocalizationTask::setTriggerTimeX(double x) {
  setSetting(&KvSonarLocalizationTask::myTriggerTimeX, x);
}
double KvSonarLocalizationTask::getTriggerTimeY() {
  return lockedGet(&myMutex, myTriggerTimeY);
}
void KvSonarLocalizationTask::setTriggerTimeY(double y) {
  setSetting(&KvSonarLocalizationTask::myTriggerTimeY, y);
}
double KvSonarLocalizationTask::getTriggerTimeTh() {
  return lockedGet(&myMutex, myTriggerTimeTh);
}
void KvSonarLocalizationTask::setTriggerTimeTh(double th) {
  setSetting(&KvSonarLocalizationTask::myTriggerTimeTh, th);
}

double KvSonarLocalizationTask::getPassThreshold() {
  return lockedGet(&myMutex, myPassThreshold);
}
void KvSonarLocalizationTask::setPassThreshold(double t) {
  setSetting(&KvSonarLocalizationTask::myPassThreshold, t);
}
void KvSonarLocalizationTask::setTempPassThreshold(double t) {
  KvMutexHold hold(&myMutex);
  myTempPassThreshold = t;
  // The use flag is a double, 1.0 for on and 0.0 for off; both getters below test it against zero.
  myUseTempPassThreshold = 1.0;
}
void KvSonarLocalizationTask::clearTempPassThreshold() {
  // myTempPassThreshold is left as it was and only the flag drops, so the configured threshold
  // applies again.
  lockedSet(&myMutex, &myUseTempPassThreshold, 0.0);
}
double KvSonarLocalizationTask::getTempPassThreshold() {
  KvMutexHold hold(&myMutex);
  // -1 signals that no temporary threshold is in force.
  return myUseTempPassThreshold != 0 ? myTempPassThreshold : -1;
}
double KvSonarLocalizationTask::getUsingPassThreshold() {
  KvMutexHold hold(&myMutex);
  // A temporary threshold wins while its flag is set; e.g. configured 0.3 and temporary 0.1 gives
  // 0.1 until clearTempPassThreshold.
  return myUseTempPassThreshold != 0 ? myTempPassThreshold : myPassThreshold;
}

bool KvSonarLocalizationTask::getVerboseFlag() {
  return lockedGet(&myMutex, myVerboseFlag);
}
void KvSonarLocalizationTask::setVerboseFlag(bool f) {
  lockedSet(&myMutex, &myVerboseFlag, f);
}
bool KvSonarLocalizationTask::getRecoverOnFailedFlag() {
  return lockedGet(&myMutex, myRecoverOnFailFlag);
}
void KvSonarLocalizationTask::setRecoverOnFailedFlag(bool f) {
  setSetting(&KvSonarLocalizationTask::myRecoverOnFailFlag, f);
}
bool KvSonarLocalizationTask::getIdleFlag() {
  return lockedGet(&myMutex, myIdleFlag);
}
bool KvSonarLocalizationTask::getReloadingMapFlag() {
  return lockedGet(&myMutex, myReloadingMapFlag);
}
void KvSonarLocalizationTask::setReloadingMapFlag(bool f) {
  lockedSet(&myMutex, &myReloadingMapFlag, f);
}
void KvSonarLocalizationTask::setCorrectRobotFlag(bool f) {
  lockedSet(&myMutex, &myCorrectRobotFlag, f);
}
bool KvSonarLocalizationTask::getInitializedFlag() {
  return lockedGet(&myMutex, myInitializedFlag);
}
bool KvSonarLocalizationTask::getLocalizedFlag() {
  return lockedGet(&myMutex, myLocalizedFlag);
}
bool KvSonarLocalizationTask::getLocalizingFlag() {
  return lockedGet(&myMutex, myLocalizingFlag);
}
bool KvSonarLocalizationTask::getRobotMovedFlag() {
  return lockedGet(&myMutex, myRobotMovedFlag);
}
bool KvSonarLocalizationTask::getCorrectRobotFlag() {
  return lockedGet(&myMutex, myCorrectRobotFlag);
}
void KvSonarLocalizationTask::setLocalizedFlag(bool f) {
  lockedSet(&myMutex, &myLocalizedFlag, f);
}
void KvSonarLocalizationTask::setInitializedFlag(bool f) {
  lockedSet(&myMutex, &myInitializedFlag, f);
}
void KvSonarLocalizationTask::setRobotMovedFlag(bool f) {
  lockedSet(&myMutex, &myRobotMovedFlag, f);
}

double KvSonarLocalizationTask::getSensorBelief() {
  KvMutexHold hold(&myMutex);
  // -1 stands for no error model being present; setSensorBelief then does nothing at all.
  return mySystemErrorPtr != nullptr ? mySystemErrorPtr->getSensorBelief() : -1;
}
void KvSonarLocalizationTask::setSensorBelief(double b) {
  KvMutexHold hold(&myMutex);
  if (mySystemErrorPtr != nullptr) mySystemErrorPtr->setSensorBelief(b);
}

double KvSonarLocalizationTask::getSonarMaxRange() {
  return lockedGet(&myMutex, mySonarMaxRange);
}
void KvSonarLocalizationTask::setSonarMaxRange(double range) {
  // A non-positive range is replaced with 1000 before staging, so setSonarMaxRange(-5) stages
  // 1000, which is still subject to the setting's bounds.
  setSetting(&KvSonarLocalizationTask::mySonarMaxRange, range > 0 ? range : 1000.0);
}
double KvSonarLocalizationTask::getSonarMinLineSize() {
  return lockedGet(&myMutex, mySonarMinLineSize);
}

KvPose KvSonarLocalizationTask::getCurrentLocaPose() {
  return lockedGet(&myMutex, myCurrentLocaPose);
}
void KvSonarLocalizationTask::setCurrentLocaPose(KvPose pose) {
  lockedSet(&myMutex, &myCurrentLocaPose, pose);
}
void KvSonarLocalizationTask::setCurrentLocaPose(double x, double y, double th) {
  setCurrentLocaPose(KvPose(x, y, th));
}
KvTime KvSonarLocalizationTask::getLastLocaTime() {
  return lockedGet(&myMutex, myLastLocaTime);
}
void KvSonarLocalizationTask::setLastLocaTimeToNow() {
  KvMutexHold hold(&myMutex);
  // The time is stamped under the mutex so that getLastLocaTime never copies a half-written time.
  myLastLocaTime.setToNow();
}

void KvSonarLocalizationTask::setForceUpdateParams(int numSamples, double xStd, double yStd,
                                                   double tStd) {
  KvMutexHold hold(&myMutex);
  // All four are written under one hold, and getForceUpdateParams reads them under one hold, so a
  // reader sees either the old set or the new one, never a mix.
  myForceUpdateNumSamples = numSamples;
  myForceUpdateXStd = xStd;
  myForceUpdateYStd = yStd;
  myForceUpdateTStd = tStd;
}
void KvSonarLocalizationTask::getForceUpdateParams(KvPose& forcePose, int& numSamples, double& xStd,
                                                   double& yStd, double& tStd) {
  KvMutexHold hold(&myMutex);
  // setForceUpdateParams does not write myForceUpdatePose; it is only read here.
  forcePose = myForceUpdatePose;
  numSamples = myForceUpdateNumSamples;
  xStd = myForceUpdateXStd;
  yStd = myForceUpdateYStd;
  tStd = myForceUpdateTStd;
}

KvBaseLocalizationTask::LocalizationState KvSonarLocalizationTask::getState() {
  return lockedGet(&myMutex, myState);
}
double KvSonarLocalizationTask::getLocalizationScore() {
  KvMutexHold hold(&myMutex);
  // The score is 0 when no sample set exists yet.
  return myRobotSamplesPtr != nullptr ? myRobotSamplesPtr->getMaxScore() : 0;
}
KvPose KvSonarLocalizationTask::getRobotHome() {
  return myHomePose;
}
bool KvSonarLocalizationTask::getRelocalizingFlag() {
  return lockedGet(&myMutex, myRelocalizingFlag);
}
bool KvSonarLocalizationTask::getRobotIsLostFlag() {
  // Lost means exactly not initialized; this reuses a locking getter, so it takes myMutex once.
  return !getInitializedFlag();
}

KvPose KvSonarLocalizationTask::getRobotMaxProbPose() {
  KvMutexHold hold(&myMutex);
  // With no samples, this logs and returns a default-constructed pose instead of failing.
  if (myRobotSamplesPtr == nullptr) {
    KvLog::log(KvLog::Normal, "No samples");
    return KvPose();
  }
  return myRobotSamplesPtr->getMaxPoseProb().getPose();
}

std::vector<KvLineSegment> KvSonarLocalizationTask::getClosestLines() {
  // The whole vector is copied under the mutex, so a caller may iterate it freely afterwards.
  return lockedGet(&myMutex, myClosestLines);
}

bool KvSonarLocalizationTask::scanToGlobalCoords(KvPose robPose, std::vector<KvPose>& xyLrf) {
  KvMutexHold hold(&myMutex);
  // The result is false when no scan model exists; the conversion itself runs under myMutex
  // because the model is replaced under it.
  if (myRobotAndSonarPtr == nullptr) return false;
  return myRobotAndSonarPtr->scanToGlobalCoords(robPose, xyLrf);
}
