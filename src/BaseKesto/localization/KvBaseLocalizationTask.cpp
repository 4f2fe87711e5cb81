/*
 * Gives a localization task that knows nothing. Every query answers false, zero, an empty list, a
 * default transform or NOT_INITIALIZED, and every setter ignores its argument. The constructor
 * binds two callback members to this object's getRobotHome and getPoseInterpPosition, so whatever
 * calls those callbacks reaches these methods.
 */
#include "KvBaseLocalizationTask.h"

KvBaseLocalizationTask::KvBaseLocalizationTask(const char* name)
    : myName(name != nullptr ? name : ""),
      myGetRobotHomeCB(this, &KvBaseLocalizationTask::getRobotHome),
      myGetPoseInterpPositionCB(this, &KvBaseLocalizationTask::getPoseInterpPosition) {}

KvBaseLocalizationTask::~KvBaseLocalizationTask() = default;

bool KvBaseLocalizationTask::findLocalizationMeanVar(KvPose&, KvMatrix&) {
  return false;
}
void KvBaseLocalizationTask::setCorrectRobotFlag(bool) {}
bool KvBaseLocalizationTask::getCorrectRobotFlag() {
  return false;
}
void KvBaseLocalizationTask::setRobotPose(KvPose, KvPose, int) {}
bool KvBaseLocalizationTask::getRelocalizingFlag() {
  return false;
}
bool KvBaseLocalizationTask::getRobotIsLostFlag() {
  return false;
}
KvPose KvBaseLocalizationTask::getRobotHome() {
  // The home pose is the origin with heading 0.
  return KvPose(0, 0, 0);
}
bool KvBaseLocalizationTask::localizeRobotAtHomeBlocking(double, double) {
  return false;
}
bool KvBaseLocalizationTask::localizeRobotAtHomeBlocking() {
  return false;
}
// No samples are held here, so the list is empty.
std::list<KvPose> KvBaseLocalizationTask::getCurrentSamplePoses() {
  return {};
}

KvBaseLocalizationTask::LocalizationState KvBaseLocalizationTask::getState() {
  return NOT_INITIALIZED;
}

double KvBaseLocalizationTask::getLocalizationScore() {
  return 0;
}
double KvBaseLocalizationTask::getLocalizationThreshold() {
  return 0;
}
bool KvBaseLocalizationTask::checkLocalizationIdle() {
  // This goes through getState, so with the base getState it gives false.
  return getState() == LOCALIZATION_IDLE;
}
void KvBaseLocalizationTask::setLocalizationIdle(bool) {}
void KvBaseLocalizationTask::setLocalizationThreshold(double) {}
KvTransform KvBaseLocalizationTask::getEncoderToLocalizationTransform() {
  return KvTransform();
}
int KvBaseLocalizationTask::getPoseInterpPosition(KvTime, KvPose*) {
  // Leaves the pose untouched and returns a fixed -4.
  return -4;
}

bool KvBaseLocalizationTask::convertLLA2RobotCoords(double, double, double, double&, double&,
                                                    double&) {
  return false;
}

bool KvBaseLocalizationTask::convertRobot2LLACoords(double, double, double, double&, double&,
                                                    double&) {
  return false;
}
