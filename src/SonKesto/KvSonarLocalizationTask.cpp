/*
 * Localizes a robot by its sonar against the line segments of a map, either read from a file into
 * a map the task owns or borrowed from the caller. Each constructor registers the robot and
 * connect callbacks and starts the localization thread, then copies the map's lines into myLines
 * and registers for map changes. robotCallBack feeds the thread the robot's poses and the newest
 * sonar reading cycle, all guarded by myMutex. Map replacement always detaches the change callback
 * and drops the current map before installing another. The destructor stops the thread first, then
 * unregisters and frees the rest.
 */
#include "KvSonarLocalizationTask.h"

#include <cstring>
#include <new>

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSystemError.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMap.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvUtil.h"

// With a null robot or sonar this returns after the defaults, leaving no thread, robot callbacks,
// map or map-changed callback.
KvSonarLocalizationTask::KvSonarLocalizationTask(KvRobot* robot, KvSonarDevice* sonar,
                                                 char* mapName)
    : KvBaseLocalizationTask("KvSonarLocalizationTask"), myRobot(robot), mySonar(sonar) {
  setParamDefaults();
  setThreadName("KvSonarLocalization");
  if (robot == nullptr || sonar == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot initialize Sonar Localization with NULL sonar or robot");
    return;
  }
  startTask(robot, sonar);
  myLumoMapPtr = makeOwnMap();
  // If the map cannot be allocated, myLumoMapPtr stays null and no map-changed callback is
  // attached.
  if (myLumoMapPtr == nullptr) return;
  myOwnKvMapFlag = true;
  myLumoMapPtr->readFile(mapName, nullptr, 0, nullptr, 0);
  setMapName(mapName);
  copyLinesFrom(myLumoMapPtr);
  if (myLines.empty()) KvLog::log(KvLog::Normal, "Cannot localize in a map with zero lines!");
  attachMapChangedCB();
}

// The map is borrowed: myOwnKvMapFlag stays false, so dropMap never deletes it.
KvSonarLocalizationTask::KvSonarLocalizationTask(KvRobot* robot, KvSonarDevice* sonar,
                                                 KvMapInterface* map)
    : KvBaseLocalizationTask("KvSonarLocalizationTask"), myRobot(robot), mySonar(sonar) {
  setParamDefaults();
  if (robot == nullptr || sonar == nullptr || map == nullptr) {
    KvLog::log(KvLog::Normal,
               "Cannot initialize Sonar Localization with NULL sonar or NULL robot or NULL map");
    return;
  }
  myLumoMapPtr = map;
  startTask(robot, sonar);
  myOwnKvMapFlag = false;
  copyLinesFrom(map);
  if (myLines.empty())
    KvLog::log(KvLog::Verbose,
               "KvSonarLocalizationTask::KvSonarLocalizationTask: Cannot localize in a map with "
               "any lines!");
  setMapName(map->getFileName());
  attachMapChangedCB();
}

void KvSonarLocalizationTask::startTask(KvRobot* robot, KvSonarDevice* sonar) {
  // basicInitialization dereferences robot, so both constructors reach this only after their null
  // checks.
  basicInitialization(robot, sonar);
  setupLocalizationParams();
}

// The thread goes first, so that nothing of the task runs while it is taken
// apart; then every callback comes back from the robot, the configuration
// and the map.
KvSonarLocalizationTask::~KvSonarLocalizationTask() {
  stopThread();
  // The best poses are owned by the task.
  for (KvRobotPoseProb* best : myBestPoses) delete best;
  myBestPoses.clear();
  if (myParams != nullptr) {
    if (myProcessFileCB != nullptr) myParams->remProcessFileCB(myProcessFileCB);
    mySettings.removeAll(myParams);
  }
  delete myProcessFileCB;
  // The robot is locked only when there is a callback to remove from it.
  if (myRobot != nullptr && (myRobotCB != nullptr || mySonarConnectedCB != nullptr)) {
    myRobot->lock();
    if (myRobotCB != nullptr) myRobot->remSensorInterpTask(myRobotCB);
    if (mySonarConnectedCB != nullptr) myRobot->remConnectCB(mySonarConnectedCB);
    myRobot->unlock();
  }
  delete myRobotCB;
  delete mySonarConnectedCB;
  delete myRobotAndSonarPtr;
  delete myPendingScanModel;
  delete mySystemErrorPtr;
  // Must precede dropMap, which clears the pointer that unregistering needs.
  detachMapChangedCB();
  dropMap();
  delete myRobotSamplesPtr;
  delete myPreResamplesPtr;
}

void KvSonarLocalizationTask::stopThread() {
  // Returns at once when create failed or the thread was already stopped; myThreadCreated is reset
  // so a second call does nothing.
  if (!myThreadCreated) return;
  stopRunning();
  join();
  myThreadCreated = false;
}

void KvSonarLocalizationTask::basicInitialization(KvRobot* robot, KvSonarDevice* sonar) {
  myMutex.setLogName("KvSonarLocaliationTask::myMutex");
  myRobotMovedFlag = myLocalizedFlag = myLocalizingFlag = false;
  myInitializedFlag = myVerboseFlag = myOwnKvMapFlag = false;
  myCorrectRobotFlag = true;
  myState = NOT_INITIALIZED;
  myBestPoses.clear();
  myForceUpdateFlag = false;
  // Defaults for a forced update: 2000 samples around the origin with spreads of 200, 200 and 30.
  myForceUpdateNumSamples = 2000;
  myForceUpdatePose = KvPose();
  myForceUpdateXStd = 200;
  myForceUpdateYStd = 200;
  myForceUpdateTStd = 30;

  myRobotCB =
      new KvFunctorC<KvSonarLocalizationTask>(this, &KvSonarLocalizationTask::robotCallBack);
  myFailedCB = nullptr;
  robot->lock();
  // robotCallBack runs inside the robot cycle at priority 50; the robot's lock guards its task
  // list.
  robot->addSensorInterpTask("Sonar Localization", 50, myRobotCB, nullptr);
  robot->unlock();
  myRobotAndSonarPtr =
      new (std::nothrow) KvRobotAndSonar(robot, sonar, mySonarMaxRange, mySonarAperture);
  // On failure this is only logged, and myRobotAndSonarPtr stays null.
  if (myRobotAndSonarPtr == nullptr) KvLog::log(KvLog::Normal, "Cannot allocate KvRobotAndSonar");
  mySonarConnectedCB = new KvRetFunctorC<bool, KvSonarLocalizationTask>(
      this, &KvSonarLocalizationTask::configureSonar);
  robot->addConnectCB(mySonarConnectedCB, KvListPos::LAST);
  mySystemErrorPtr = new KvSystemError();
  // The thread is created only when the robot callback and the error object exist; create
  // returning 0 marks it started, which stopThread relies on.
  if (myRobotCB != nullptr && mySystemErrorPtr != nullptr)
    myThreadCreated = create(true, true) == 0;
}

// In the robot cycle, which holds the robot's lock. A reading's arrival is
// the robot cycle it came in, which no clock of the sender's can move.
void KvSonarLocalizationTask::robotCallBack() {
  KvMutexHold hold(&myMutex);
  // Shared with the thread, which reads these in takeSnapshot under the same mutex.
  myTrueCurrentPose = myRobot->getPose();
  myTrueEncoderPose = myRobot->getEncoderPose();
  for (const KvSensorReading* reading : KvRobotAndSonar::usableReadings(myRobot)) {
    // A reading not taken after the newest recorded cycle changes neither the cycle nor its
    // arrival time, so repeated readings do not make the sonar look alive.
    if (!KvRobotAndSonar::cycleAfter(reading->getCounterTaken(), myNewestReadingCycle)) continue;
    myNewestReadingCycle = reading->getCounterTaken();
    myNewestReadingArrival.setToNow();
  }
}

// ---- The map ----

KvMapInterface* KvSonarLocalizationTask::makeOwnMap() {
  KvMapInterface* map = new (std::nothrow)
      KvMap("./", true, "Files", "Map", "Map of the environment that the robot uses for navigation",
            true, KvPriority::BASIC, nullptr);
  if (map == nullptr) KvLog::log(KvLog::Normal, "Cannot allocate KvMap");
  return map;
}

void KvSonarLocalizationTask::copyLinesFrom(KvMapInterface* map) {
  // The map's lock and the task mutex are never held together: the lines are copied under one,
  // then swapped in under the other. A null line list yields an empty myLines.
  map->lock();
  const std::vector<KvLineSegment>* lines = map->getLines("");
  std::vector<KvLineSegment> copy = lines != nullptr ? *lines : std::vector<KvLineSegment>();
  map->unlock();
  KvMutexHold hold(&myMutex);
  myLines.swap(copy);
}

void KvSonarLocalizationTask::setMapName(const char* name) {
  // The name is cut to fit the buffer; a null name gives an empty one.
  snprintf(myMapName, sizeof(myMapName), "%s", name != nullptr ? name : "");
}

void KvSonarLocalizationTask::attachMapChangedCB() {
  myMapChangedCB =
      new KvFunctorC<KvSonarLocalizationTask>(this, &KvSonarLocalizationTask::mapChanged);
  myMapChangedCB->setName("KvSonarLocalizationTask");
  myLumoMapPtr->addMapChangedCB(myMapChangedCB, KvListPos::LAST);
}

void KvSonarLocalizationTask::detachMapChangedCB() {
  // The functor is deleted even with no map to unregister it from; resetting it to null lets a
  // later call do nothing.
  if (myLumoMapPtr != nullptr && myMapChangedCB != nullptr)
    myLumoMapPtr->remMapChangedCB(myMapChangedCB);
  delete myMapChangedCB;
  myMapChangedCB = nullptr;
}

void KvSonarLocalizationTask::dropMap() {
  // Only a map the task created is deleted.
  if (myOwnKvMapFlag) delete myLumoMapPtr;
  myLumoMapPtr = nullptr;
  myOwnKvMapFlag = false;
}

// In the thread that changed the map, with the map's lock held.
void KvSonarLocalizationTask::mapChanged() {
  if (myLumoMapPtr != nullptr) {
    // The reloading flag makes the thread's snapshot wait while the lines are being replaced.
    setReloadingMapFlag(true);
    copyLinesFrom(myLumoMapPtr);
    setReloadingMapFlag(false);
  } else {
    KvMutexHold hold(&myMutex);
    myLines.clear();
  }
  // The mutex guards the emptiness check, as another copy may be swapping myLines.
  KvMutexHold hold(&myMutex);
  if (myLines.empty()) KvLog::log(KvLog::Normal, "Cannot localize in a map with any lines!");
}

// Only the map the task was built with tells it of its changes: the
// callback goes with that map, and a replacement gets none.
KvMapInterface* KvSonarLocalizationTask::readMapFromFile(char* mapName) {
  if (mapName == nullptr) {
    KvLog::log(KvLog::Normal, "KvSonarLocalizationTask::readMapFromFile: No map file name given");
    return nullptr;
  }
  // The previous map is let go before the file is read, so after a failed read the task has no
  // map.
  detachMapChangedCB();
  dropMap();
  KvMapInterface* map = makeOwnMap();
  if (map == nullptr) return nullptr;
  myOwnKvMapFlag = true;
  setMapName(mapName);
  if (!map->readFile(mapName, nullptr, 0, nullptr, 0)) {
    KvLog::log(KvLog::Normal, "Cannot read mapfile %s", mapName);
    // The new map was never stored in myLumoMapPtr, so it is deleted here directly.
    delete map;
    myOwnKvMapFlag = false;
    return nullptr;
  }
  myLumoMapPtr = map;
  copyLinesFrom(map);
  return map;
}

KvMapInterface* KvSonarLocalizationTask::readLumoMap(KvMapInterface* map) {
  // After dropMap the ownership flag is false, so the given map is borrowed and never deleted by
  // the task.
  detachMapChangedCB();
  dropMap();
  myLumoMapPtr = map;
  if (map == nullptr) return nullptr;
  copyLinesFrom(map);
  return map;
}
