#pragma once

#include <list>
#include <vector>

#include "KvBaseLocalizationTask.h"
#include "KvMatrix.h"
#include "KvRobotPoseProb.h"
#include "KvSettingsTable.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvTransform.h"

class KvConfig;
class KvConfigArg;
class KvMapInterface;
class KvNetPacket;
class KvRobot;
class KvRobotAndSonar;
class KvRobotPoseSamples;
class KvServerClient;
class KvSonarDevice;
class KvSystemError;

// Monte Carlo localization of the robot in a map of line segments from its
// ring of sonars, in a thread of its own. Settings live in the configuration
// section "Sonar Localization settings"; a parse stores them in the settings
// table's own cells, and applyStagedSettings copies them into the members
// once the parse's values are all in, under the thread's lock and myMutex.
// The setters of settings write both the member and its cell under myMutex,
// within the bounds the configuration applies (a value outside them is
// refused); like any configuration change they are not to run during a parse
// or a write of the configuration.
//
// Threads: any thread may call the locking accessors. myMutex (recursive)
// guards the flags, the state, the forced-update values (a request's flag,
// pose, count and spreads are given and taken under one hold), the poses copied
// each robot cycle, myLines, myClosestLines, the parameters with locking
// accessors and the replacement of the scan model, which happens only under
// the thread's lock too, so a filter step's model never goes from under it.
// Lock order: the thread's own lock (held around a filter step and a
// reconfiguration), then myMutex; the robot's lock is never taken while
// myMutex is held. The destructor stops and joins the thread and takes
// every callback back from the robot, the map and the configuration, so a
// task may be deleted while the robot runs.
class KvSonarLocalizationTask : public KvBaseLocalizationTask {
 public:
  // With a map object of the task's own read from mapName.
  KvSonarLocalizationTask(KvRobot* robot, KvSonarDevice* sonar, char* mapName);
  // On a map owned by the caller.
  KvSonarLocalizationTask(KvRobot* robot, KvSonarDevice* sonar, KvMapInterface* map);
  KvSonarLocalizationTask(const KvSonarLocalizationTask&) = delete;
  KvSonarLocalizationTask& operator=(const KvSonarLocalizationTask&) = delete;
  ~KvSonarLocalizationTask() override;

  void* runThread(void* arg) override;

  // Localizes at the best of the start pose and the map's home objects, in
  // the caller's thread (excluding the localization thread meanwhile); the
  // robot goes back to its start pose when none scores above the threshold.
  bool localizeRobotAtHomeBlocking(double spreadX, double spreadY, double angleSpread,
                                   double probThreshold);
  bool localizeRobotAtHomeBlocking(double distSpread, double angleSpread, double probThreshold);
  bool localizeRobotAtHomeBlocking(double distSpread, double angleSpread) override;
  bool localizeRobotAtHomeBlocking() override;
  // Hands forced updates at the home poses to the thread.
  bool localizeRobotAtHomeNonBlocking();
  // Spreads all below zero stand for StdX, StdY, StdTh; nSam <= 0 for
  // NumSamplesAtInit. A forced update, as below.
  void setRobotPose(KvPose pose, KvPose spread, int nSam) override;
  // The thread localizes around forcePose at its next cycle, after the step
  // it may be running; a later request replaces a pending one.
  void forceUpdatePose(KvPose forcePose);
  // Suspends localization; resuming forces a localization at the robot's pose.
  void setIdleFlag(bool f);
  void setLocalizationIdle(bool f) override;

  // Failure callbacks get the number of failed attempts; not owned. A null
  // functor is refused. They run in the localization thread, holding the
  // thread's own lock (not myMutex), from a copy of the list: a removal
  // does not wait for a run under way. A callback may not wait for a
  // thread that takes the task's locks.
  void addFailedLocalizationCB(KvFunctor1<int>* functor);
  // Removes every entry of the functor.
  void remFailedLocalizationCB(KvFunctor1<int>* functor);
  void setFailedCallBack(KvFunctor1<int>* functor);

  // The filter steps; the localization thread runs them, the home
  // localization runs the first in the caller's thread.
  bool localizeRobotInMapInit(KvPose given, int numSamples, double stdX, double stdY, double stdT,
                              double thresFactor, bool warn, bool setInitializedToFalse);
  bool localizeRobotInMapMoved(int numSamples, double distFactor, double angFactor,
                               double thresFactor);
  // Fewer samples while the localization is confident; dr is not used.
  int dynamicallyAdjustNumSamples(double dr, double dt);
  bool initializeSamples(int ns);
  // Weighs every sample with readings sonarStart .. sonarEnd - 1.
  bool correctPoseFromSensor(int sonarStart, int sonarEnd, double maxRange,
                             std::vector<KvLineSegment> lines);
  // Zeroes samples within SonarSigma of a visible line; occThreshold unused.
  void killBadSamples(double occThreshold);

  // Drawing handlers: one packet of points (count, then x and y per point,
  // mm, global) by UDP to the client; the request is not read. Without a
  // client nothing is sent.
  void drawRangePoints(KvServerClient* client, KvNetPacket* packet);
  void drawClosestLines(KvServerClient* client, KvNetPacket* packet);
  void drawSonarRays(KvServerClient* client, KvNetPacket* packet);
  void drawBestRays(KvServerClient* client, KvNetPacket* packet);
  void drawBestPoses(KvServerClient* client, KvNetPacket* packet);
  void drawSampleRays(KvServerClient* client, KvNetPacket* packet);
  void drawSamplePoses(KvServerClient* client, KvNetPacket* packet);
  void drawHistogram(KvServerClient* client, KvNetPacket* packet);
  void drawIntersections(KvServerClient* client, KvNetPacket* packet);
  void drawMCLVariance(KvServerClient* client, KvNetPacket* packet);
  // Every sample of probability above 0, in sample order.
  std::list<KvPose> getCurrentSamplePoses() override;

  // Parses a configuration file into the global configuration, which applies
  // it through the process-file callbacks. A NULL name is refused.
  bool loadParamFile(const char* file);
  // Writes the whole global configuration. A NULL name is refused.
  bool saveParams(char* filename);
  // Replaces the map by one of the task's own read from a file; NULL, with
  // no map left, when it cannot be read. A NULL name is refused, the map
  // kept. Neither this nor readLumoMap follows the new map's changes.
  KvMapInterface* readMapFromFile(char* mapName);
  // Replaces the map by one the caller owns.
  KvMapInterface* readLumoMap(KvMapInterface* map);
  // Straight into the error model, without the lock; the next configuration
  // parse puts the configured values back.
  bool setLocaParams(double xStd, double yStd, double tStd, double kMmPerMm, double kDegPerDeg,
                     double kDegPerMm, double sensorBelief);

  // Sample counts; the setters ignore values of 0 or below except
  // setMinNumSamples.
  int getNumSamples();
  void setNumSamples(int n);
  int getNumSamplesAtInit();
  void setNumSamplesAtInit(int n);
  // NumSamples unless AdjustNumSamplesFlag is on.
  int getCurrentNumSamples();
  void setCurrentNumSamples(int n);
  int getMinNumSamples();
  void setMinNumSamples(int n);
  double getNumSamplesAngleFactor();
  void setNumSamplesAngleFactor(double f);
  bool getAdjustNumSamplesFlag();
  void setAdjustNumSamplesFlag(bool f);

  // Triggers: mm, degrees, ms.
  double getTriggerDelR();
  void setTriggerDelR(double d);
  double getTriggerDelT();
  void setTriggerDelT(double d);
  bool getTriggerTimeFlag();
  void setTriggerTimeFlag(bool f);
  double getTriggerTime();
  void setTriggerTime(double t);
  double getTriggerTimeX();
  void setTriggerTimeX(double x);
  double getTriggerTimeY();
  void setTriggerTimeY(double y);
  double getTriggerTimeTh();
  void setTriggerTimeTh(double th);

  double getPassThreshold();
  void setPassThreshold(double t);
  // A temporary threshold replaces PassThreshold until cleared.
  void setTempPassThreshold(double t);
  void clearTempPassThreshold();
  // -1 while no temporary threshold is set.
  double getTempPassThreshold();
  double getUsingPassThreshold();

  bool getVerboseFlag();
  void setVerboseFlag(bool f);
  bool getRecoverOnFailedFlag();
  void setRecoverOnFailedFlag(bool f);
  bool getIdleFlag();
  bool getReloadingMapFlag();
  void setReloadingMapFlag(bool f);
  void setCorrectRobotFlag(bool f) override;
  bool getInitializedFlag();

  double getStdX() const { return myInitStdX; }
  double getStdY() const { return myInitStdY; }
  double getStdTh() const { return myInitStdTh; }
  double getErrorMmPerMm() const { return myErrorMmPerMm; }
  double getErrorDegPerDeg() const { return myErrorDegPerDeg; }
  double getErrorDegPerMm() const { return myErrorDegPerMm; }
  // -1 without an error model.
  double getSensorBelief();
  void setSensorBelief(double b);

  double getPeakFactor() const { return myPeakFactor; }
  double getPeakStdX() const { return myPeakStdX; }
  double getPeakStdY() const { return myPeakStdY; }
  double getPeakStdTh() const { return myPeakStdTh; }
  double getPeturbRangeX() const { return myPeturbX; }
  double getPeturbRangeY() const { return myPeturbY; }
  double getPeturbRangeTh() const { return myPeturbTh; }
  double getFailedRangeX() const { return myFailedX; }
  double getFailedRangeY() const { return myFailedY; }
  double getFailedRangeTh() const { return myFailedTh; }

  double getSonarMaxRange();
  // 1000 for a range of 0 or below; the scan model keeps its range until it
  // is rebuilt.
  void setSonarMaxRange(double range);
  double getSonarMinLineSize();

  KvPose getCurrentLocaPose();
  void setCurrentLocaPose(KvPose pose);
  void setCurrentLocaPose(double x, double y, double th);
  KvTime getLastLocaTime();
  void setLastLocaTimeToNow();
  int getBufferSize() const { return static_cast<int>(myXYBuffer.size()); }
  std::vector<KvPose> getXYBuffer() const { return myXYBuffer; }
  KvPose getBufferPose() const { return myBufferPose; }
  char* getMapName() { return myMapName; }
  KvMapInterface* getLumoMap() const { return myLumoMapPtr; }

  void setForceUpdateParams(int numSamples, double xStd, double yStd, double tStd);
  void getForceUpdateParams(KvPose& forcePose, int& numSamples, double& xStd, double& yStd,
                            double& tStd);

  LocalizationState getState() override;
  // The best sample's score of the last filter step; 0 before the first.
  double getLocalizationScore() override;
  KvPose getRobotHome() override;
  bool getRelocalizingFlag() override;
  bool getRobotIsLostFlag() override;
  // The most probable sample's pose; the origin, logged, without samples.
  KvPose getRobotMaxProbPose();
  std::vector<KvLineSegment> getClosestLines();
  // The current scan's reflection points placed at robPose.
  bool scanToGlobalCoords(KvPose robPose, std::vector<KvPose>& xyLrf);

  // The map lines within range (mm) of the pose that a beam of the current
  // scan crosses.
  std::vector<KvLineSegment> findClosestLines(KvPose robotPose, double range);
  // The number of peaks of mrsp that survived resampling into the live set;
  // fills myBestPoses, highest score first.
  int findBestPoses(KvRobotPoseSamples* mrsp, double factor);
  // Weighted means and unweighted standard deviations of the live set.
  bool findAllStatistics(double& xMean, double& yMean, double& thMean, double& xStd, double& yStd,
                         double& tStd);
  bool findLocalizationMeanVar(KvPose& mean, KvMatrix& Var) override;
  bool findMCLMeanVar(KvPose& mean, KvMatrix& Var);
  // Probabilities of the pre-resampling samples and their running sums, in
  // two new arrays that the caller deletes.
  bool fillHistogram(double*& hist, double*& cumSum, int& numSamples);
  // The spread box's corners, the centre and three heading rays.
  std::vector<KvPose> makeMeanVarPoints(KvPose& mean, KvMatrix& Var);

 protected:
  // Tests reach the filter's own state through it.
  friend class KvSonarLocalizationTaskInspector;

  void basicInitialization(KvRobot* robot, KvSonarDevice* sonar);
  void setupLocalizationParams();
  // Process-file callback.
  bool reconfigureLocalization();
  // Connect callback; rebuilds the scan model and its table.
  bool configureSonar();
  // Map-changed callback.
  void mapChanged();
  // Per robot cycle, in the cycle thread: the robot's poses.
  void robotCallBack();
  // Motion error coefficient by index: 0 mm per mm, 1 degrees per degree,
  // 2 degrees per mm; other indices reach none.
  void setMotionErrorParam(int index, double value);
  double getMotionErrorParam(int index);

  // Every failure callback of the list with times, in list order.
  void failedLocalization(int times);
  // The final failure: state failed, flags cleared, callbacks told.
  void setFlagsAndCallbacksOnFail(int ntimes);
  // The weighted samples into the pre-resampling set; with saveFile also to
  // the next numbered dump file under /tmp.
  void saveSamples(bool saveFile);

  bool getLocalizedFlag();
  bool getLocalizingFlag();
  bool getRobotMovedFlag();
  bool getCorrectRobotFlag() override;
  void setLocalizedFlag(bool f);
  void setInitializedFlag(bool f);
  void setRobotMovedFlag(bool f);
  unsigned int getLocaTime() const { return myLocaTime; }

  bool myLocalizingFlag = false;
  bool myInitializedFlag = false;
  bool myRobotMovedFlag = false;
  bool myLocalizedFlag = false;
  bool myVerboseFlag = false;
  bool myCorrectRobotFlag = true;
  bool myOwnKvMapFlag = false;
  int myNumSamples;
  int myNumSamplesAtInit;
  KvPose myHomePose;
  bool myAdjustNumSamplesFlag;
  LocalizationState myState = NOT_INITIALIZED;
  double myTriggerDelR;  // mm
  double myTriggerDelT;  // degrees
  bool myTriggerTimeFlag;
  double myTriggerTime;  // ms
  double myTriggerTimeX;
  double myTriggerTimeY;
  double myTriggerTimeTh;
  double myPassThreshold;
  double myUseTempPassThreshold = 0;  // nonzero while the temporary threshold holds
  double myTempPassThreshold = 0;
  bool myForceUpdateFlag = false;
  // A relocalization asked for with setRobotPose is pending or running; the
  // thread clears it once the forced update it led to has ended with no
  // newer request pending.
  bool myRelocalizingFlag = false;
  int myForceUpdateNumSamples = 2000;
  KvPose myForceUpdatePose;
  double myForceUpdateXStd = 200;
  double myForceUpdateYStd = 200;
  double myForceUpdateTStd = 30;
  std::vector<KvPose> myXYBuffer;
  KvPose myBufferPose;
  KvPose myCurrentLocaPose;
  KvPose myTrueCurrentPose;
  KvPose myTrueEncoderPose;
  KvPose myLastLocaPose;
  KvPose myLastLocaEncoderPose;
  KvTime myLastLocaTime;
  KvPose myLastDelPose;
  KvPose myLastLocaMean;
  KvMatrix myLastLocaVar;
  std::vector<KvRobotPoseProb*> myBestPoses;  // owned; highest score first
  unsigned int myLocaTime = 0;                // ms of KvUtil::getTime
  int myCurrentNumSamples = 2000;
  int myMinNumSamples;
  double myNumSamplesAngleFactor;
  KvRobot* myRobot = nullptr;
  KvSonarDevice* mySonar = nullptr;
  KvMutex myMutex;
  KvRobotPoseSamples* myRobotSamplesPtr = nullptr;
  KvRobotPoseSamples* myPreResamplesPtr = nullptr;
  KvRobotAndSonar* myRobotAndSonarPtr = nullptr;
  KvSystemError* mySystemErrorPtr = nullptr;
  KvMapInterface* myLumoMapPtr = nullptr;  // owned only with myOwnKvMapFlag
  std::vector<KvLineSegment> myLines;
  KvFunctorC<KvSonarLocalizationTask>* myRobotCB = nullptr;
  KvFunctor1<int>* myFailedCB = nullptr;
  KvRetFunctorC<bool, KvSonarLocalizationTask>* mySonarConnectedCB = nullptr;
  KvRetFunctorC<bool, KvSonarLocalizationTask>* myProcessFileCB = nullptr;
  KvFunctorC<KvSonarLocalizationTask>* myMapChangedCB = nullptr;
  KvConfig* myParams = nullptr;
  std::list<KvFunctor1<int>*> myFailedLocalizationCBList;
  std::vector<KvLineSegment> myClosestLines;
  bool myDisplayMCLRet = false;
  KvPose myDisplayMCLMean;
  KvMatrix myDisplayMCLVar;
  double myInitStdX;
  double myInitStdY;
  double myInitStdTh;
  double myErrorMmPerMm;
  double myErrorDegPerDeg;
  double myErrorDegPerMm;
  double myPeakFactor;
  char myMapName[1024] = "";
  double myPeturbX;
  double myPeturbY;
  double myPeturbTh;
  double myFailedX;
  double myFailedY;
  double myFailedTh;
  double myPeakStdX;
  double myPeakStdY;
  double myPeakStdTh;
  bool myRecoverOnFailFlag;
  bool myIdleFlag = false;
  bool myReloadingMapFlag = false;
  double mySonarMaxRange;
  double mySonarAperture;
  double mySonarRangeRes;
  double mySonarAngleRes;
  double mySonarIncidenceLimit;
  double mySonarLambdaF;
  double mySonarLambdaR;
  double mySonarSigma;
  double mySonarBetaMin;
  double mySonarBetaMax;
  double mySonarMinLineSize;

 private:
  using Setting = KvSettingsTable<KvSonarLocalizationTask>::Setting;
  static const std::vector<Setting>& settings();
  void setParamDefaults();
  void addSettingsToConfig();
  // Run by the configuration after a parse that stored values in the
  // settings.
  void applyStagedSettings();
  template <class T>
  void setSetting(T KvSonarLocalizationTask::*member, T value);
  void pushErrorParams();
  void startTask(KvRobot* robot, KvSonarDevice* sonar);
  KvMapInterface* makeOwnMap();
  void copyLinesFrom(KvMapInterface* map);
  std::vector<KvLineSegment> lockedLines();
  void setMapName(const char* name);
  void dropMap();
  void attachMapChangedCB();
  void detachMapChangedCB();
  void stopThread();

  struct ThreadSnapshot;
  ThreadSnapshot takeSnapshot();
  void runOneCycle();
  void decideAndStep(const ThreadSnapshot& s);
  void runForcedUpdate(double threshold);
  void runMotionUpdate(const ThreadSnapshot& s, double dr, double dt);
  bool recoverAfterFailedSteps(const ThreadSnapshot& s);
  // Whether a usable reading arrived after the given robot cycle before the
  // sonar counted as silent.
  bool awaitReadingsAfter(unsigned int cycle);
  void requestForcedUpdate(KvPose pose, int numSamples, double xStd, double yStd, double tStd);
  void callFailedCB(int times);

  // The spreads and threshold of one localization at home.
  struct HomeSpreads {
    double x, y, th, threshold;
  };
  bool homePoses(std::vector<KvPose>* poses);
  bool localizeAtHomes(double spreadX, double spreadY, double angleSpread, double probThreshold);
  double tryAtHome(KvPose given, const HomeSpreads& spreads, KvPose* carried);
  bool localizeAtWinner(KvPose winner, const HomeSpreads& spreads);
  bool failAtHome(KvPose start, double bestScore, double threshold);
  int lastInitPeaks();
  void placeAtSamplesMean();

  bool readyToLocalize(const char* operation);
  // With afterCycle, only readings that arrived after that robot cycle are
  // weighed; without, the robot's latest ones.
  bool localizeInitTurn(KvPose given, int numSamples, double stdX, double stdY, double stdT,
                        double thresFactor, bool warn, bool setInitializedToFalse, bool ourTurn,
                        const unsigned int* afterCycle);
  void adoptPendingScanModel();
  bool localizeInitSteps(KvPose given, int numSamples, double stdX, double stdY, double stdT,
                         bool warn, bool setInitializedToFalse, const unsigned int* afterCycle);
  bool localizeMovedSteps(int numSamples, double distFactor, double angFactor, double thresFactor);
  // A step's outcome taken and the robot moved; false, with nothing taken,
  // when the step was superseded meanwhile.
  bool applyMovedStep(int peaks, const KvRobotPoseProb& best, KvPose delta, KvPose corrected);
  bool applyInitStep(int peaks, const KvRobotPoseProb& best, KvPose delta, KvPose corrected);
  // A forced localization asked for, or the localization held idle, since
  // the step began: its samples are stale. The second under myMutex.
  bool superseded();
  bool stepSuperseded() const;
  static void logStepSuperseded();
  bool resizeFromPreResamples(int numSamples);
  bool predictAndCorrect(const KvTransform& encoderToGlobal, KvPose from, KvPose to, double kr,
                         double kt, double kd, int first, int end, double maxRange,
                         const std::vector<KvLineSegment>& closest, bool verbose);
  void failStep(bool recordTime);
  void leaveStep(bool recordTime);
  KvPose fallBackToOdometry(bool alsoLocaPose);
  void logCorrected(bool verbose);
  bool resampleAndFindBest(int& peaks, KvRobotPoseProb& best, bool verbose, bool recordTime);
  void projectScan(KvPose pose);
  KvPose motionSinceScan(const KvTransform& encoderToGlobal, bool verbose);
  bool takeLocalizedPose(KvPose pose);
  void moveRobotTo(KvPose pose);
  void publishSamples();
  static void dumpSamples(KvRobotPoseSamples* samples);

  void sendPoints(KvServerClient* client, const std::vector<KvPose>& points);
  KvPose lockedRobotPose();
  std::vector<KvPose> bestPosesShown();
  std::vector<KvPose> samplesShown();

  // The configuration entries this task added, to take back on destruction;
  // staged, since the localization thread reads the members.
  KvSettingsTable<KvSonarLocalizationTask> mySettings{
      "Sonar Localization settings", &KvSonarLocalizationTask::applyStagedSettings};
  bool myThreadCreated = false;
  // The peaks the last successful initial localization kept (guarded by
  // myMutex).
  int myLastInitPeaks = 0;
  // The live samples as the last filter step left them, for readers in
  // other threads (guarded by myMutex); the filter's own sets are touched
  // by the filter's thread only.
  std::vector<KvRobotPoseProb> myShownSamples;
  // A scan model built while a filter step used the current one; the next
  // step adopts it (guarded by myMutex, owned).
  KvRobotAndSonar* myPendingScanModel = nullptr;
  // The robot cycle in which the newest usable sonar reading arrived and
  // when (by this host's clock), copied each robot cycle, and the cycle of
  // the last arrived reading a successful step weighed (guarded by myMutex):
  // a step after motion runs only on readings that arrived after the last
  // step's, their time stamps aside, and fails once none has come for
  // mySilentSonarMs.
  unsigned int myNewestReadingCycle = 0;
  KvTime myNewestReadingArrival;
  unsigned int myUsedReadingCycle = 0;
  // The cycle of the last arrived reading the last step after motion
  // weighed, failed or not (myUsedReadingCycle when its scan found none),
  // guarded by myMutex: a recovery after failed steps weighs only later ones.
  unsigned int myLastStepReadingCycle = 0;
  // A trigger waits this long for the next packet's readings at most
  // (guarded by myMutex).
  static constexpr long kSilentSonarMs = 1000;
  long mySilentSonarMs = kSilentSonarMs;
};

// Orders peak candidates: highest score first.
bool sonarPoseProbCompare(KvRobotPoseProb* a, KvRobotPoseProb* b);
