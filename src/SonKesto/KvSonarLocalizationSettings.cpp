// The task's settings: the configuration section "Sonar Localization
// settings", the callbacks that apply it, and the error model's values.

#include <limits>
#include <new>

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvSonarLocalizationTask.h"
#include "KvSystemError.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLog.h"
#include "Lumo/LumoCore.h"

namespace {

// Upper bound passed to the real() rows below wherever a setting has no finite maximum. Such a row
// only has its lower bound to respect.
const double kNone = std::numeric_limits<double>::infinity();

}  // namespace

// Builds the task's entire configuration section as one table. Each row binds a config name to a
// member of the task, with its default, its lower bound (and upper bound for reals), its priority
// and its help text. The text() rows carry section headings and blank separators. setParamDefaults
// and addSettingsToConfig both walk this one table, so a setting added here gets its default and
// its config entry together.
const std::vector<KvSonarLocalizationTask::Setting>& KvSonarLocalizationTask::settings() {
  using T = KvSonarLocalizationTask;
  using Table = KvSettingsTable<T>;
  // Short aliases keep each row below to a name, a member, its limits and its text.
  const KvPriority::Priority mid = KvPriority::INTERMEDIATE;
  const KvPriority::Priority adv = KvPriority::ADVANCED;
  const auto text = Table::comment;
  const auto integer = Table::integer;
  const auto real = Table::real;
  const auto flag = Table::flag;
  // Function-local static, so the table is built on the first call and every later call returns
  // the same vector. Some lower bounds carry meaning. NumSamplesAtInit accepts 0, which
  // addSettingsToConfig replaces with NumSamples. TriggerTime cannot go below 1500 ms.
  // SonarMaxRange cannot go below 1000 mm. SonarAngleRes cannot go below 1 degree.
  static const std::vector<Setting> table = {
      text("MCL Sonar Localization parameters"),
      integer("NumSamples", &T::myNumSamples, 2000, 1, mid,
              "No of pose samples for MCL. The larger this number, the more computation will "
              "localization take. Too low a number will cause the robot to lose localization. This "
              "is also the maximum no of samples which will be used for localization if no of "
              "samples are varied along with the localization score."),
      integer("NumSamplesAtInit", &T::myNumSamplesAtInit, 10000, 0, mid,
              "No of pose samples for MCL when initializing the robot in the map. Since this is "
              "presumably done when the robot is at rest, it can be larger than NumSamples and use "
              "more computation for more accuracy. (A value of 0 will make it equal to "
              "NumSamples)."),
      flag("AdjustNumSamplesFlag", &T::myAdjustNumSamplesFlag, false, adv,
           "The number of samples is by default kept high to keep the robot from losing "
           "localization even after initialization. This number can be lowered during motion in "
           "places of the map where the localization score is high to reduce the computation "
           "load. Set this flag to true if you want to vary the number of samples with the "
           "localization score. (As the score drops the no of samples will rise)"),
      real("PassThreshold", &T::myPassThreshold, 0.1, 0, 1, adv,
           "After MCL sensor correction, the sample with the maximum probablity will have a score "
           "based on the closeness between sensor and the map lines. This is the minimum score out "
           "of 1.0 to be considered localized. This number is related to the sum of probabilities "
           "of the sensor readings matching the distance to the closest line in the map."),
      real("PeturbX", &T::myPeturbX, 10, 0, kNone, adv,
           "After sensor correction and resampling the chosen pose is perturbed to generate a new "
           "sample. This parameter decides the range to peturb the X axis in mm."),
      real("PeturbY", &T::myPeturbY, 10, 0, kNone, adv,
           "After sensor correction and resampling the chosen pose is perturbed to generate a new "
           "sample. This parameter decides the range to peturb the Y axis in mm."),
      real("PeturbTh", &T::myPeturbTh, 1, 0, kNone, adv,
           "After sensor correction and resampling the chosen pose is perturbed to generate a new "
           "sample. This parameter decides the range to peturb the angle in degs."),
      real("FailedX", &T::myFailedX, 300, 0, kNone, mid,
           "Range of the box in the X axis in mm to distribute samples after localization fails."),
      real("FailedY", &T::myFailedY, 300, 0, kNone, mid,
           "Range of the box in the Y axis in mm to distribute samples after localization fails."),
      real("FailedTh", &T::myFailedTh, 45, 0, kNone, mid,
           "Range of the angle in degs to distribute samples after localization fails."),
      flag("RecoverOnFail", &T::myRecoverOnFailFlag, false, adv,
           "If localization fails, this flag will decide if a static localization is attempted "
           "around last known robot pose. Such a reinitialization can cause the robot to be "
           "hopelessly lost if the actual robot is very different from its known pose"),
      real("PeakStdX", &T::myPeakStdX, 100, 0, kNone, adv,
           "Extent of the ellipse in the X axis in mm beyond which the sample poses will be "
           "considered multiple localizations after resampling."),
      real("PeakStdY", &T::myPeakStdY, 100, 0, kNone, adv,
           "Extent of the ellipse in the X axis in mm beyond which the sample poses will be "
           "considered multiple localizations after resampling."),
      real("PeakStdTh", &T::myPeakStdTh, 2, 0, kNone, adv,
           "Extent of the angle in degs beyond which the sample poses will be considered multiple "
           "localizations after resampling."),
      real("PeakFactor", &T::myPeakFactor, 0.9, 0, 1, adv,
           "When a no of samples have non zero probabilities such as when there is ambiguities in "
           "a corridor. This is the threshold below the maximum probablity to be considered a "
           "valid hypothesis."),
      text(""),
      text("Stationary error settings"),
      real("StdX", &T::myInitStdX, 400, 0, kNone, adv,
           "The standard deviation of the gaussian ellipse in X axis in mm at start of "
           "localization."),
      real("StdY", &T::myInitStdY, 400, 0, kNone, adv,
           "The standard deviation of the gaussian ellipse in Y axis in mm at start of "
           "localization."),
      real("StdTh", &T::myInitStdTh, 30, 0, kNone, adv,
           "The standard deviation of the gaussian angle in degs at start of localization."),
      text(""),
      text("Motion error coefficients settings"),
      real("KMmPerMm", &T::myErrorMmPerMm, 0.05, 0, kNone, mid,
           "When the robot moves linearly, the error in distance is proportional to the distance "
           "moved. This error is is given as a fraction in mm per mm"),
      real("KDegPerDeg", &T::myErrorDegPerDeg, 0.05, 0, kNone, mid,
           "When the robot rotates, the error in the angle is proportional to the angle turned. "
           "This is expressed as a fraction in degs per deg."),
      real("KDegPerMm", &T::myErrorDegPerMm, 0.0025, 0, kNone, mid,
           "When the robot moves linearly it can also affect its orientation. This drift can be "
           "expressed as a fraction in degs per mm."),
      real("TriggerDistance", &T::myTriggerDelR, 200, 0, kNone, mid,
           "Since MCL localization is computationally expensive, it is triggered only when the "
           "robot has moved this far in mm."),
      real("TriggerAngle", &T::myTriggerDelT, 5, 0, kNone, mid,
           "Since MCL localization is computationally expensive, it is triggered only when the "
           "robot has rotated this far in degs."),
      flag("TriggerTimeEnabled", &T::myTriggerTimeFlag, false, mid,
           "This flag will decide if the localization will be called every 'TriggerTime' msecs. "
           "Once this flag is true the IdleTimeTrigger* parameters will take effect. This feature "
           "is meant to take care of cases when the robot has not moved much for a time and the "
           "position should be refined ."),
      real("TriggerTime", &T::myTriggerTime, 10000, 1500, kNone, mid,
           "Once the TriggerTimeFlag is set to true this parameter will decide how long the robot "
           "has been idle in milli seconds before it starts a localization near the last known "
           "robot pose."),
      real("IdleTimeTriggerX", &T::myTriggerTimeX, 200, 0, kNone, mid,
           "When localization is triggered by idle time this parameter decides the range of the "
           "samples in X coords in mm."),
      real("IdleTimeTriggerY", &T::myTriggerTimeY, 200, 0, kNone, mid,
           "When localization is triggered by idle time this parameter decides the range of the "
           "samples in Y coords in mm."),
      real("IdleTimeTriggerTh", &T::myTriggerTimeTh, 15, 0, kNone, mid,
           "When localization is triggered by idle time this parameter decides the range of the "
           "samples in Theta coords in degs."),
      text(""),
      text("Range sensor (laser) settings"),
      real("SonarMaxRange", &T::mySonarMaxRange, 2000, 1000, kNone, mid,
           "Maximum range of the sonar sensors in mm."),
      real("SonarAperture", &T::mySonarAperture, 30, 0, 180, mid,
           "Aperture of the sonar sensors in degs."),
      real("SonarRangeRes", &T::mySonarRangeRes, 100, 10, kNone, adv,
           "Range resolution of the probability table in mm."),
      real("SonarAngleRes", &T::mySonarAngleRes, 1, 1, kNone, adv,
           "Angle resolution of the probability table in degs."),
      real("SonarIncidenceLimit", &T::mySonarIncidenceLimit, 15, 0, kNone, mid,
           "Angle of incidence with an obstacle surface at which sonar reflection becomes "
           "specular in degs."),
      real("SonarLambdaF", &T::mySonarLambdaF, 2e-05, 0, kNone, adv,
           "Probablity of false readings in times/mm."),
      real("SonarLambdaR", &T::mySonarLambdaR, 5e-05, 0, kNone, adv,
           "Probablity of reflection of readings in times/mm."),
      real("SonarSigma", &T::mySonarSigma, 30, 0, kNone, adv,
           "Standard deviation of sonar range in mm."),
      real("SonarBetaMin", &T::mySonarBetaMin, 0.8, 0, kNone, adv,
           "Attenuation factor at min reading."),
      real("SonarBetaMax", &T::mySonarBetaMax, 0.6, 0, kNone, adv,
           "Attenuation factor at max reading."),
      real("SonarMinLineSize", &T::mySonarMinLineSize, 100, 0, kNone, adv,
           "Min size of lines in the map which will beused for localization."),
      integer("MinNumSamples", &T::myMinNumSamples, 200, 0, adv,
              "When the AdjustSamplesFlag is set to true the number of samples is reduced as the "
              "localization score rises. But, this will be the lowest number it will be reduced "
              "to."),
      real("NumSamplesAngleFactor", &T::myNumSamplesAngleFactor, 1, 0, kNone, adv,
           "When the AdjustSamplesFlag is set to true the number of samples is reduced as the "
           "localization score rises. But, when the robot has rotated significantly, it needs "
           "more samples than if it had only moved in translation. A bigger angle factor will "
           "cause the no of samples to not drop as fast when the localization is triggered due "
           "to rotation."),
  };
  // A reference to the static stays valid for the life of the program, so callers need not copy
  // the table.
  return table;
}

// Writes each row's default into the member it names. setupLocalizationParams calls this under
// myMutex, before the rows are added to the config.
void KvSonarLocalizationTask::setParamDefaults() {
  KvSettingsTable<KvSonarLocalizationTask>::setDefaults(this, settings());
}

// The order matters. Defaults are set before addSettingsToConfig because each config cell starts
// from its member's current value. The process-file callback is registered only after the cells
// exist, so a parse always has somewhere to write. The error model is pushed last, from the
// finished members.
void KvSonarLocalizationTask::setupLocalizationParams() {
  myParams = Lumo::getConfig();
  {
    // The localization thread already runs and snapshots these.
    KvMutexHold hold(&myMutex);
    // Clears the map name to an empty C string, together with the reset to defaults.
    myMapName[0] = '\0';
    setParamDefaults();
  }
  addSettingsToConfig();
  // Binds reconfigureLocalization to this task. The config then calls it through this functor,
  // rebuilding the sonar model after a file is processed.
  myProcessFileCB = new KvRetFunctorC<bool, KvSonarLocalizationTask>(
      this, &KvSonarLocalizationTask::reconfigureLocalization);
  myProcessFileCB->setName("KvSonarLocalizationTask");
  myParams->addProcessFileCB(myProcessFileCB, 50);
  // pushErrorParams must run under myMutex. This hold lasts until the method returns.
  KvMutexHold hold(&myMutex);
  pushErrorParams();
}

// Each cell starts as its member's value, so nothing needs applying yet.
void KvSonarLocalizationTask::addSettingsToConfig() {
  // Registers every row, headings included, with myParams and with this task's staged-settings
  // store.
  for (const Setting& s : settings()) mySettings.add(myParams, this, s);
  KvMutexHold hold(&myMutex);
  // A NumSamplesAtInit of 0 means the same as NumSamples. For example, with NumSamples 2000 the
  // member becomes whatever setStaged returns for 2000. Writing through setStaged also updates the
  // config cell, so a later applyStagedSettings does not put the 0 back.
  if (myNumSamplesAtInit == 0) {
    myNumSamplesAtInit =
        mySettings.setStaged(&KvSonarLocalizationTask::myNumSamplesAtInit, myNumSamples);
  }
}

// Under myMutex.
void KvSonarLocalizationTask::pushErrorParams() {
  // With no error model yet, the members keep the values. A later applyStagedSettings pushes them
  // again once an error model is present.
  if (mySystemErrorPtr == nullptr) return;
  // Order of arguments: pose standard deviations in x, y and theta. In the next call, motion
  // coefficients in mm per mm, degrees per degree and degrees per mm. setMotionErrorParam and
  // getMotionErrorParam index these last three as 0, 1 and 2.
  mySystemErrorPtr->setRobotPoseErrorParams(myInitStdX, myInitStdY, myInitStdTh);
  mySystemErrorPtr->setRobotMotionErrorParams(myErrorMmPerMm, myErrorDegPerDeg, myErrorDegPerMm);
}

// A filter step reads the settings under the thread's own lock, the snapshot
// and the getters under myMutex; a parse writes only the table's cells.
void KvSonarLocalizationTask::applyStagedSettings() {
  // Takes the thread's lock before myMutex, the same order reconfigureLocalization uses. This way
  // no filter step runs between the members changing and the error model receiving them.
  lock();
  {
    KvMutexHold hold(&myMutex);
    // Copies the values a parse left in the table's cells into the task's members.
    mySettings.apply(this);
    // Done under the same hold as the apply, so the error model and the members change together.
    pushErrorParams();
  }
  unlock();
}

// Holds the thread's own lock throughout, so no filter step overlaps the
// sonar model's rebuild.
bool KvSonarLocalizationTask::reconfigureLocalization() {
  // Both checks come before lock(), so these early returns leave nothing locked.
  if (mySonar == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot reconfigure Sonar Localization with NULL sonar");
    return false;
  }
  if (myParams == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot reconfigure Sonar Localization");
    return false;
  }
  lock();
  // While this flag is set, readyToLocalize refuses to start a step. A step therefore does not
  // begin while the sonar model is being replaced.
  setReloadingMapFlag(true);
  {
    KvMutexHold hold(&myMutex);
    // Sets the sensor belief to the value the error model already holds.
    if (mySystemErrorPtr != nullptr)
      mySystemErrorPtr->setSensorBelief(mySystemErrorPtr->getSensorBelief());
  }
  // Rebuilds the sonar model from the current settings. Its result is returned only after the
  // reloading flag is cleared and the lock released.
  const bool configured = configureSonar();
  setReloadingMapFlag(false);
  unlock();
  return configured;
}

// The new model's table is built before it replaces the old one under
// myMutex, so neither the robot cycle nor a reader waits for a build or finds
// no model. A filter step uses the model without myMutex, under the thread's
// lock: while a step holds that lock (a robot reconnecting during a step),
// the new model waits for the next step, which adopts it. The lock is only
// tried: the connect callback may run under the robot's lock, which a step
// takes after the thread's.
bool KvSonarLocalizationTask::configureSonar() {
  // Returns before anything is allocated or staged, so the current model stays in use.
  if (mySonar == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot configure sonar with NULL sonar");
    return false;
  }
  double maxRange, aperture, rangeRes, angleRes, incidenceLimit;
  {
    // Copies the five values under myMutex. The long table build can then run without the mutex,
    // while still seeing one consistent set of settings even if applyStagedSettings runs
    // meanwhile.
    KvMutexHold hold(&myMutex);
    maxRange = mySonarMaxRange;
    aperture = mySonarAperture;
    rangeRes = mySonarRangeRes;
    angleRes = mySonarAngleRes;
    incidenceLimit = mySonarIncidenceLimit;
  }
  // The nothrow form yields nullptr instead of throwing when allocation fails.
  KvRobotAndSonar* model = new (std::nothrow) KvRobotAndSonar(myRobot, mySonar, maxRange, aperture);
  if (model == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate KvRobotAndSonar");
    return false;
  }
  // The model is staged below whatever this returns. Only the method's return value reports
  // whether the table was built.
  const bool built = model->makeProbabilityTable(rangeRes, angleRes, incidenceLimit);
  if (!built) KvLog::log(KvLog::Normal, "Cannot make probability table");
  // The newest model replaces any still waiting, so no step adopts an older one.
  KvRobotAndSonar* older;
  {
    KvMutexHold hold(&myMutex);
    // Swapping under the mutex keeps exactly one pending model. A model built later always wins
    // over one built earlier.
    older = myPendingScanModel;
    myPendingScanModel = model;
  }
  // The replaced pending model was never adopted, so no step uses it and it is deleted outside the
  // mutex.
  delete older;
  // A result of 0 means the lock was taken. The model is then adopted at once. Otherwise the next
  // filter step adopts it.
  if (KvThread::tryLock() == 0) {
    adoptPendingScanModel();
    KvThread::unlock();
  }
  return built;
}

bool KvSonarLocalizationTask::loadParamFile(const char* file) {
  // Rejects a null name before touching the config.
  if (file == nullptr) {
    KvLog::log(KvLog::Normal, "KvSonarLocalizationTask::loadParamFile: No file name given");
    return false;
  }
  // Refreshes myParams from the global config, so this works even before setupLocalizationParams.
  myParams = Lumo::getConfig();
  // Any failure to parse is logged with the same "could not find" message.
  if (!myParams->parseFile(file, false, true, nullptr, 0, nullptr)) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::loadParamFile: Could not find file '%s' to load.", file);
    return false;
  }
  KvLog::log(KvLog::Normal, "Loaded localization parameters from %s.", file);
  return true;
}

bool KvSonarLocalizationTask::saveParams(char* filename) {
  // myParams is set only by setupLocalizationParams or loadParamFile, so saving before either
  // returns false.
  if (myParams == nullptr) return false;
  if (filename == nullptr) {
    KvLog::log(KvLog::Normal, "KvSonarLocalizationTask::saveParams: No file name given");
    return false;
  }
  return myParams->writeFile(filename, false, nullptr, false, nullptr);
}

// Writes straight to the error model, not to the members. The next applyStagedSettings calls
// pushErrorParams, which replaces the pose and motion values with the members' values. The sensor
// belief is left as set here.
bool KvSonarLocalizationTask::setLocaParams(double xStd, double yStd, double tStd, double kMmPerMm,
                                            double kDegPerDeg, double kDegPerMm,
                                            double sensorBelief) {
  if (mySystemErrorPtr == nullptr) return false;
  mySystemErrorPtr->setRobotPoseErrorParams(xStd, yStd, tStd);
  mySystemErrorPtr->setRobotMotionErrorParams(kMmPerMm, kDegPerDeg, kDegPerMm);
  mySystemErrorPtr->setSensorBelief(sensorBelief);
  return true;
}

// Reads all three motion coefficients, replaces one, and writes all three back. For example, index
// 1 with value 0.1 writes (Kr, 0.1, Kd). An index outside 0 to 2 writes back the same three values
// unchanged.
void KvSonarLocalizationTask::setMotionErrorParam(int index, double value) {
  if (mySystemErrorPtr == nullptr) return;
  KvMutexHold hold(&myMutex);
  double k[3] = {mySystemErrorPtr->getRobotMotionErrorKrParam(),
                 mySystemErrorPtr->getRobotMotionErrorKtParam(),
                 mySystemErrorPtr->getRobotMotionErrorKdParam()};
  if (index >= 0 && index < 3) k[index] = value;
  mySystemErrorPtr->setRobotMotionErrorParams(k[0], k[1], k[2]);
}

// Returns 0 both when there is no error model and for an index outside 0 to 2. findMCLMeanVar uses
// indices 0, 1 and 2 as the distance, turn and drift coefficients.
double KvSonarLocalizationTask::getMotionErrorParam(int index) {
  if (mySystemErrorPtr == nullptr) return 0;
  KvMutexHold hold(&myMutex);
  switch (index) {
    case 0:
      return mySystemErrorPtr->getRobotMotionErrorKrParam();
    case 1:
      return mySystemErrorPtr->getRobotMotionErrorKtParam();
    case 2:
      return mySystemErrorPtr->getRobotMotionErrorKdParam();
    default:
      return 0;
  }
}
