#pragma once

#include <list>
#include <string>

#include "KvMatrix.h"
#include "Lumo/KvASyncTask.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvTransform.h"

// The interface through which the rest of the system sees a localization
// method: its pose, state, score, lost flag and samples. An implementation
// supplies runThread and starts its own thread; every other operation has a
// harmless default here, so it overrides only what it supports. The base keeps
// no state beyond its name and two callbacks, so any thread may call the
// default bodies; an implementation guards its own state.
class KvBaseLocalizationTask : public KvASyncTask {
 public:
  enum LocalizationState {
    NOT_INITIALIZED = 0,
    LOCALIZATION_FAILED = 1,
    LOCALIZATION_SUCCESS = 2,
    LOCALIZATION_INIT_COMPUTING = 3,
    LOCALIZATION_MOVE_COMPUTING = 4,
    LOCALIZATION_IDLE = 5,
    INVALID = 6
  };

  explicit KvBaseLocalizationTask(const char* name);
  ~KvBaseLocalizationTask() override;

  // Call getRobotHome and getPoseInterpPosition of the implementation; valid
  // as long as the task lives.
  KvRetFunctor<KvPose>* getRobotHomeCallback() { return &myGetRobotHomeCB; }
  KvRetFunctor2<int, KvTime, KvPose*>* getPoseInterpPositionCallback() {
    return &myGetPoseInterpPositionCB;
  }
  const char* getName() const { return myName.c_str(); }

  // The mean pose of the localization and its covariance.
  virtual bool findLocalizationMeanVar(KvPose& mean, KvMatrix& var);
  // Whether a successful localization moves the robot's own pose; the base
  // moves none.
  virtual void setCorrectRobotFlag(bool f);
  virtual bool getCorrectRobotFlag();
  // Re-localizes around pose with nSam samples spread by spread's x, y (mm)
  // and th (degrees). Relocalization requests call it under the robot's
  // lock, with their move of the robot: it must not wait for that lock's
  // other holders.
  virtual void setRobotPose(KvPose pose, KvPose spread, int nSam);
  // Whether a relocalization asked for with setRobotPose is still to end:
  // from the request until the localization at that pose succeeds or fails
  // (a later request carries it on). The base relocalizes nothing.
  virtual bool getRelocalizingFlag();
  virtual bool getRobotIsLostFlag();
  // The home pose of the map.
  virtual KvPose getRobotHome();
  virtual bool localizeRobotAtHomeBlocking(double distSpread, double angleSpread);
  virtual bool localizeRobotAtHomeBlocking();
  // Poses of the current samples, for display.
  virtual std::list<KvPose> getCurrentSamplePoses();
  virtual LocalizationState getState();
  virtual double getLocalizationScore();
  virtual double getLocalizationThreshold();
  // Whether getState reports idle.
  virtual bool checkLocalizationIdle();
  virtual void setLocalizationIdle(bool f);
  virtual void setLocalizationThreshold(double t);
  // Maps encoder poses to localized poses.
  virtual KvTransform getEncoderToLocalizationTransform();
  // The localized pose at timeStamp through position; a result code (the
  // base has no history and answers -4).
  virtual int getPoseInterpPosition(KvTime timeStamp, KvPose* position);
  // Latitude/longitude/altitude to east/north/up map coordinates and back.
  virtual bool convertLLA2RobotCoords(double lat, double lon, double alt, double& ea, double& no,
                                      double& up);
  virtual bool convertRobot2LLACoords(double ea, double no, double up, double& lat, double& lon,
                                      double& alt);

 private:
  std::string myName;
  KvRetFunctorC<KvPose, KvBaseLocalizationTask> myGetRobotHomeCB;
  KvRetFunctor2C<int, KvBaseLocalizationTask, KvTime, KvPose*> myGetPoseInterpPositionCB;
};
