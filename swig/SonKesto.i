// The sonar localization task as both script bindings show it: the one class,
// its constructors and operations, the constants, and the types its
// arguments and results reach only by handle. The Python and Java interfaces
// include this after their own typemaps.

%{
#include "SonKesto.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvClientBase.h"
#include "Lumo/KvFunctorASyncTask.h"
#include "Lumo/KvMap.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvPoseWithTime.h"
#include "Lumo/KvSignalHandler.h"
#include "Lumo/KvSonarDevice.h"
#include "Lumo/KvSyncLoop.h"

// Known to the bindings only by name: other programs' classes, each with its
// base at the start of the object.
class KvPathPlanningTask;
class KvLocalizationManager;
class KvRecurrentTask;
class KvSoundsQueue;
%}

// Set by this interface and by the library interfaces it stands on; scripts
// test them to see which bindings they have.
%constant int SONKESTO = 1;
%constant int SWIG_IMPORTED_LUMO = 1;
%constant int SWIG_IMPORTED_KVNETWORKING = 1;
%constant int SWIG_IMPORTED_KESTO_BASE = 1;

// The robot, networking and navigation libraries' types travel by handle
// only; their own script bindings give them classes.
class KvRobot;
class KvSonarDevice;
class KvMapInterface;
class KvPose;
class KvTime;
class KvMatrix;
class KvServerClient;
class KvNetPacket;
template <class P1> class KvFunctor1;
namespace std {
template <class T> class vector;
template <class T> class list;
}

// States cross as their numbers.
%apply int { KvBaseLocalizationTask::LocalizationState };

// Where a base is expected a derived handle passes, at the same address.
%types(KvBaseLocalizationTask*, KvASyncTask*, KvThread*);
%types(KvSonarLocalizationTask = KvBaseLocalizationTask);
%types(KvLocalizationManager = KvBaseLocalizationTask);
%types(KvSonarLocalizationTask = KvASyncTask, KvBaseLocalizationTask = KvASyncTask);
%types(KvPathPlanningTask = KvASyncTask, KvServerBase = KvASyncTask, KvClientBase = KvASyncTask);
%types(KvSyncLoop = KvASyncTask, KvSignalHandler = KvASyncTask, KvFunctorASyncTask = KvASyncTask);
%types(KvRecurrentTask = KvASyncTask, KvLocalizationManager = KvASyncTask);
%types(KvSoundsQueue = KvASyncTask);
%types(KvASyncTask = KvThread, KvSonarLocalizationTask = KvThread);
%types(KvBaseLocalizationTask = KvThread, KvPathPlanningTask = KvThread, KvServerBase = KvThread);
%types(KvClientBase = KvThread, KvSyncLoop = KvThread, KvSignalHandler = KvThread);
%types(KvFunctorASyncTask = KvThread, KvRecurrentTask = KvThread);
%types(KvLocalizationManager = KvThread, KvSoundsQueue = KvThread);
%types(KvMap = KvMapInterface, KvMapSimple = KvMapInterface);
%types(KvPoseWithTime = KvPose);

// Its base, KvBaseLocalizationTask, is the navigation library's and known
// here only through the casts above (and, in Java, its handle class).
class KvSonarLocalizationTask {
 public:
  KvSonarLocalizationTask(KvRobot* robot, KvSonarDevice* sonar, char* mapName);
  KvSonarLocalizationTask(KvRobot* robot, KvSonarDevice* sonar, KvMapInterface* lumoMap);
  virtual ~KvSonarLocalizationTask();

  void setCurrentLocaPose(double x, double y, double th);
  void setCurrentLocaPose(KvPose p);
  void setRobotPose(KvPose pose, KvPose spread, int nSam);
  // Declared in the order of the forms' numbers.
  bool localizeRobotInMapInit(KvPose given, int numSamples, double stdX, double stdY, double stdT,
                              double thresFactor, bool warn, bool setInitializedToFalse);
  bool localizeRobotAtHomeBlocking(double distSpread, double angleSpread, double probThreshold);
  bool localizeRobotAtHomeBlocking(double spreadX, double spreadY, double angleSpread,
                                   double probThreshold);
  bool localizeRobotAtHomeBlocking();
  bool localizeRobotAtHomeBlocking(double distSpread, double angleSpread);
  bool localizeRobotInMapMoved(int numSamples, double distFactor, double angFactor,
                               double thresFactor);
  bool localizeRobotAtHomeNonBlocking();
  void forceUpdatePose(KvPose forcePose);

  void setForceUpdateParams(int numSamples, double xStd, double yStd, double tStd);
  void getForceUpdateParams(KvPose& forcePose, int& numSamples, double& xStd, double& yStd,
                            double& tStd);
  bool setLocaParams(double xStd, double yStd, double tStd, double kMmPerMm, double kDegPerDeg,
                     double kDegPerMm, double sensorBelief);
  char* getMapName();
  KvMapInterface* getLumoMap() const;
  KvMapInterface* readMapFromFile(char* mapName);
  KvMapInterface* readLumoMap(KvMapInterface* lumoMap);
  bool loadParamFile(const char* file);
  bool saveParams(char* filename);
  std::vector<KvPose> getXYBuffer() const;
  bool scanToGlobalCoords(KvPose robPose, std::vector<KvPose>& xyLrf);
  std::list<KvPose> getCurrentSamplePoses();
  bool fillHistogram(double*& hist, double*& cumSum, int& numSamples);
  bool findMCLMeanVar(KvPose& mean, KvMatrix& Var);
  bool findLocalizationMeanVar(KvPose& mean, KvMatrix& Var);
  KvTime getLastLocaTime();
  KvBaseLocalizationTask::LocalizationState getState();

  KvPose getRobotHome();
  KvPose getRobotMaxProbPose();
  KvPose getCurrentLocaPose();
  KvPose getBufferPose() const;

  double getTriggerDelR();
  double getTriggerDelT();
  double getTriggerTime();
  double getTriggerTimeX();
  double getTriggerTimeY();
  double getTriggerTimeTh();
  double getPassThreshold();
  double getUsingPassThreshold();
  double getTempPassThreshold();
  double getLocalizationScore();
  double getSensorBelief();
  double getStdX() const;
  double getStdY() const;
  double getStdTh() const;
  double getErrorMmPerMm() const;
  double getErrorDegPerDeg() const;
  double getErrorDegPerMm() const;
  double getPeakFactor() const;
  double getPeturbRangeX() const;
  double getPeturbRangeY() const;
  double getPeturbRangeTh() const;
  double getFailedRangeX() const;
  double getFailedRangeY() const;
  double getFailedRangeTh() const;
  double getPeakStdX() const;
  double getPeakStdY() const;
  double getPeakStdTh() const;
  double getNumSamplesAngleFactor();
  double getSonarMaxRange();
  double getSonarMinLineSize();

  int getNumSamples();
  int getNumSamplesAtInit();
  int getCurrentNumSamples();
  int getMinNumSamples();
  int getBufferSize() const;

  bool getVerboseFlag();
  bool getInitializedFlag();
  bool getTriggerTimeFlag();
  bool getRecoverOnFailedFlag();
  bool getAdjustNumSamplesFlag();
  bool getIdleFlag();
  bool getReloadingMapFlag();
  bool getRobotIsLostFlag();

  void setTriggerDelR(double d);
  void setTriggerDelT(double d);
  void setTriggerTime(double t);
  void setTriggerTimeX(double x);
  void setTriggerTimeY(double y);
  void setTriggerTimeTh(double th);
  void setNumSamplesAngleFactor(double f);
  void setPassThreshold(double t);
  void setSensorBelief(double b);
  void setSonarMaxRange(double range);
  void setTempPassThreshold(double t);

  void setNumSamples(int n);
  void setNumSamplesAtInit(int n);
  void setCurrentNumSamples(int n);
  void setMinNumSamples(int n);

  void setTriggerTimeFlag(bool f);
  void setVerboseFlag(bool f);
  void setRecoverOnFailedFlag(bool f);
  void setIdleFlag(bool f);
  void setReloadingMapFlag(bool f);
  void setAdjustNumSamplesFlag(bool f);
  void setCorrectRobotFlag(bool f);
  void setLocalizationIdle(bool f);

  void clearTempPassThreshold();
  void setLastLocaTimeToNow();

  // The task calls these from its own thread; a script's functor must be
  // callable from there.
  void addFailedLocalizationCB(KvFunctor1<int>* functor);
  void remFailedLocalizationCB(KvFunctor1<int>* functor);
  void setFailedCallBack(KvFunctor1<int>* functor);

  void drawRangePoints(KvServerClient* client, KvNetPacket* packet);
  void drawClosestLines(KvServerClient* client, KvNetPacket* packet);
  void drawBestRays(KvServerClient* client, KvNetPacket* packet);
  void drawSampleRays(KvServerClient* client, KvNetPacket* packet);
  void drawSonarRays(KvServerClient* client, KvNetPacket* packet);
  void drawIntersections(KvServerClient* client, KvNetPacket* packet);
  void drawHistogram(KvServerClient* client, KvNetPacket* packet);
  void drawBestPoses(KvServerClient* client, KvNetPacket* packet);
  void drawSamplePoses(KvServerClient* client, KvNetPacket* packet);
  void drawMCLVariance(KvServerClient* client, KvNetPacket* packet);
};

// The shorter forms pass the defaults themselves: the task's own declaration
// has none.
%extend KvSonarLocalizationTask {
  bool localizeRobotInMapInit(KvPose given, int numSamples, double stdX, double stdY, double stdT,
                              double thresFactor, bool warn) {
    return $self->localizeRobotInMapInit(given, numSamples, stdX, stdY, stdT, thresFactor, warn,
                                         true);
  }
  bool localizeRobotInMapInit(KvPose given, int numSamples, double stdX, double stdY, double stdT,
                              double thresFactor) {
    return $self->localizeRobotInMapInit(given, numSamples, stdX, stdY, stdT, thresFactor, true,
                                         true);
  }
  void setRobotPose(KvPose pose, KvPose spread) { $self->setRobotPose(pose, spread, 0); }
  void setRobotPose(KvPose pose) { $self->setRobotPose(pose, KvPose(0, 0, 0), 0); }
}
