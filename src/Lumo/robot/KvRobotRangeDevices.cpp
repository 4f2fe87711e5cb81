// The robot's range devices and lasers, the closest-reading queries over
// them, the frames and pose corrections, and the key handler's exit.
#include <algorithm>
#include <initializer_list>
#include <mutex>

#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvLaser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

// Returns the first device in list order whose name matches, compared case-insensitively when
// ignoreCase is set. It returns nullptr when nothing matches or the list is empty. The const
// overload makes Device const-qualified, so one body serves both overloads.
template <class Device, class List>
Device* findDevice(List* devices, const char* name, bool ignoreCase) {
  for (Device* device : *devices) {
    const int diff = ignoreCase ? KvUtil::strcasecmp(device->getName(), name)
                                : KvUtil::strcmp(device->getName(), name);
    if (diff == 0) return device;
  }
  return nullptr;
}

// The closest answer of every device asked: the first device asked is the
// choice whatever it answers, a later one only when strictly closer. ask
// (device, out) answers the device's distance and may fill out, which starts
// as start for each device. -1 when no device was asked; the out-parameters
// are written only otherwise.
template <class Out, class Ask>
double closestOfDevices(const std::list<KvRangeDevice*>& devices, bool useLocationDependentDevices,
                        Out start, Ask ask, Out* out, const KvRangeDevice** rangeDevice) {
  const KvRangeDevice* chosen = nullptr;
  double closest = -1;
  Out chosenOut = start;
  for (KvRangeDevice* device : devices) {
    // Each device is locked even when it is skipped, and only while it is asked, so no two devices
    // are held at once.
    device->lockDevice();
    if (useLocationDependentDevices || !device->isLocationDependent()) {
      Out deviceOut = start;
      const double dist = ask(device, &deviceOut);
      // With answers 500, 300 and 300, the second device wins; the third only ties, so the second
      // stays the choice.
      if (chosen == nullptr || dist < closest) {
        chosen = device;
        closest = dist;
        chosenOut = deviceOut;
      }
    }
    device->unlockDevice();
  }
  if (chosen == nullptr) return -1;
  // out and rangeDevice may each be null; with an empty list, or no device allowed, both keep the
  // caller's values.
  if (out != nullptr) *out = chosenOut;
  if (rangeDevice != nullptr) *rangeDevice = chosen;
  return closest;
}

// Applies the steps in order to every device's stored readings (each device
// under its lock for all steps, so no reader sees a half-moved buffer) and
// to the robot's own sonar readings.
void carryReadings(KvRobot* robot, std::initializer_list<KvTransform> steps, bool doCumulative) {
  for (KvRangeDevice* device : *robot->getRangeDeviceList()) {
    device->lockDevice();
    for (const KvTransform& step : steps) device->applyTransform(step, doCumulative);
    device->unlockDevice();
  }
  // Sonar readings are reached by number from 0 to getNumSonar()-1. A missing number is skipped,
  // and doCumulative does not apply to these readings.
  for (int i = 0; i < robot->getNumSonar(); ++i) {
    KvSensorReading* reading = robot->getSonarReading(i);
    if (reading == nullptr) continue;
    for (const KvTransform& step : steps) reading->applyTransform(step);
  }
}

// Sets the encoder transform so that deadReconPos lands on globalPos and
// carries the stored readings along, keeping their places relative to the
// robot.
void moveWithReadings(KvRobot* robot, KvPose deadReconPos, KvPose globalPos, bool doCumulative) {
  // Taken before the encoder transform changes, so it still maps from the old global pose. The
  // second step uses the new pose, carrying each reading from its old global place to
  // robot-relative and out to its new global place.
  const KvTransform toOldLocal = robot->getToLocalTransform();
  robot->setEncoderTransform(deadReconPos, globalPos);
  carryReadings(robot, {toOldLocal, robot->getToGlobalTransform()}, doCumulative);
}

}  // namespace

// ---- Range devices ----

void KvRobot::addRangeDevice(KvRangeDevice* device) {
  // The list takes whatever it is given, so adding a device twice lists it twice; addLaser removes
  // the laser before adding it to keep a single entry.
  std::lock_guard<KvMutex> lock(myMutex);
  device->setRobot(this);
  myRangeDeviceList.push_back(device);
}

// Only the first device whose name matches exactly (case-sensitive) is removed; an unknown name
// changes nothing.
void KvRobot::remRangeDevice(const char* name) {
  std::lock_guard<KvMutex> lock(myMutex);
  auto it = std::find_if(
      myRangeDeviceList.begin(), myRangeDeviceList.end(),
      [name](KvRangeDevice* device) { return KvUtil::strcmp(device->getName(), name) == 0; });
  if (it != myRangeDeviceList.end()) myRangeDeviceList.erase(it);
}

// Matches by pointer and removes at most one entry.
void KvRobot::remRangeDevice(KvRangeDevice* device) {
  std::lock_guard<KvMutex> lock(myMutex);
  auto it = std::find(myRangeDeviceList.begin(), myRangeDeviceList.end(), device);
  if (it != myRangeDeviceList.end()) myRangeDeviceList.erase(it);
}

KvRangeDevice* KvRobot::findRangeDevice(const char* name, bool ignoreCase) {
  return findDevice<KvRangeDevice>(&myRangeDeviceList, name, ignoreCase);
}

const KvRangeDevice* KvRobot::findRangeDevice(const char* name, bool ignoreCase) const {
  return findDevice<const KvRangeDevice>(&myRangeDeviceList, name, ignoreCase);
}

// Hands out the member list itself, and this accessor takes no lock; changes made through it alter
// the robot's devices directly.
std::list<KvRangeDevice*>* KvRobot::getRangeDeviceList() {
  return &myRangeDeviceList;
}

bool KvRobot::hasRangeDevice(KvRangeDevice* device) const {
  return std::find(myRangeDeviceList.begin(), myRangeDeviceList.end(), device) !=
         myRangeDeviceList.end();
}

// A device with nothing in the sector leaves the angle as the caller had it.
double KvRobot::checkRangeDevicesCurrentPolar(double startAngle, double endAngle, double* angle,
                                              const KvRangeDevice** rangeDevice,
                                              bool useLocationDependentDevices) {
  // Each device starts from the caller's *angle, or 0 when angle is null. With an empty list the
  // result is -1 and *angle is left as it was.
  return closestOfDevices(
      myRangeDeviceList, useLocationDependentDevices, angle != nullptr ? *angle : 0.0,
      [=](KvRangeDevice* device, double* deviceAngle) {
        return device->currentReadingPolar(startAngle, endAngle, deviceAngle);
      },
      angle, rangeDevice);
}

// The same selection as the current polar query, but over each device's cumulative readings.
double KvRobot::checkRangeDevicesCumulativePolar(double startAngle, double endAngle, double* angle,
                                                 const KvRangeDevice** rangeDevice,
                                                 bool useLocationDependentDevices) {
  return closestOfDevices(
      myRangeDeviceList, useLocationDependentDevices, angle != nullptr ? *angle : 0.0,
      [=](KvRangeDevice* device, double* deviceAngle) {
        return device->cumulativeReadingPolar(startAngle, endAngle, deviceAngle);
      },
      angle, rangeDevice);
}

double KvRobot::checkRangeDevicesCurrentBox(double x1, double y1, double x2, double y2,
                                            KvPose* readingPos, const KvRangeDevice** rangeDevice,
                                            bool useLocationDependentDevices) {
  // Each device's position starts at the origin pose, so a chosen device that fills nothing hands
  // back (0, 0, 0).
  return closestOfDevices(
      myRangeDeviceList, useLocationDependentDevices, KvPose(0, 0, 0),
      [=](KvRangeDevice* device, KvPose* devicePos) {
        return device->currentReadingBox(x1, y1, x2, y2, devicePos);
      },
      readingPos, rangeDevice);
}

// The same selection as the current box query, but over each device's cumulative readings.
double KvRobot::checkRangeDevicesCumulativeBox(double x1, double y1, double x2, double y2,
                                               KvPose* readingPos,
                                               const KvRangeDevice** rangeDevice,
                                               bool useLocationDependentDevices) {
  return closestOfDevices(
      myRangeDeviceList, useLocationDependentDevices, KvPose(0, 0, 0),
      [=](KvRangeDevice* device, KvPose* devicePos) {
        return device->cumulativeReadingBox(x1, y1, x2, y2, devicePos);
      },
      readingPos, rangeDevice);
}

// ---- Lasers ----

bool KvRobot::addLaser(KvLaser* laser, int laserNumber, bool addAsRangeDevice) {
  // A null laser is refused before the lock is taken, and nothing changes.
  if (laser == nullptr) {
    KvLog::log(KvLog::Normal, "KvRobot::addLaser: Tried to add NULL laser as laser number %d",
               laserNumber);
    return false;
  }
  std::lock_guard<KvMutex> lock(myMutex);
  // The lookup happens under myMutex, so the check and the insert below form one step.
  KvLaser* old = findLaser(laserNumber);
  // A different laser already at this number is refused and stays in place.
  if (old != nullptr && old != laser) {
    KvLog::log(KvLog::Normal,
               "KvRobot::addLaser: Tried to add laser %s as laser number %d but there is already "
               "a laser of that number (called %s)",
               laser->getName(), laserNumber, old->getName());
    return false;
  }
  // Adding the same laser at the same number again succeeds without touching the map or the range
  // list, whatever addAsRangeDevice says.
  if (old == laser) {
    KvLog::log(KvLog::Verbose,
               "Tried to add laser %s as number %d (and as a range device) but already have that "
               "laser, doing nothing",
               laser->getName(), laserNumber);
    return true;
  }
  myLaserMap[laserNumber] = laser;
  if (addAsRangeDevice) {
    KvLog::log(KvLog::Verbose, "Added laser %s as number %d (and as a range device)",
               laser->getName(), laserNumber);
    // Removing first keeps the laser listed once as a range device and moves it to the end of the
    // list.
    remRangeDevice(laser);
    addRangeDevice(laser);
  } else {
    KvLog::log(KvLog::Verbose, "Added laser %s as number %d (but not a range device)",
               laser->getName(), laserNumber);
  }
  return true;
}

bool KvRobot::remLaser(KvLaser* laser, bool removeAsRangeDevice) {
  if (laser == nullptr) {
    KvLog::log(KvLog::Normal, "KvRobot::remLaser: Passed NULL laser to remove");
    return false;
  }
  std::lock_guard<KvMutex> lock(myMutex);
  // Walks the map in number order and removes the first entry that holds this pointer.
  for (auto it = myLaserMap.begin(); it != myLaserMap.end(); ++it)
    if (it->second == laser) return removeLaserEntry(it, removeAsRangeDevice);
  KvLog::log(KvLog::Normal, "KvRobot::remLaser: Could not find laser %s to remove",
             laser->getName());
  return false;
}

bool KvRobot::remLaser(int laserNumber, bool removeAsRangeDevice) {
  std::lock_guard<KvMutex> lock(myMutex);
  auto it = myLaserMap.find(laserNumber);
  if (it == myLaserMap.end()) {
    KvLog::log(KvLog::Normal, "KvRobot::remLaser: Could not find laser %d to remove", laserNumber);
    return false;
  }
  return removeLaserEntry(it, removeAsRangeDevice);
}

// The caller holds myMutex and passes a valid iterator into myLaserMap. The laser object is only
// unlisted here, not deleted.
bool KvRobot::removeLaserEntry(std::map<int, KvLaser*>::iterator entry, bool removeAsRangeDevice) {
  KvLaser* laser = entry->second;
  if (removeAsRangeDevice) {
    KvLog::log(KvLog::Normal,
               "KvRobot::remLaser: Removing laser %s (num %d) (and removing as range device)",
               laser->getName(), entry->first);
    remRangeDevice(laser);
  } else {
    KvLog::log(KvLog::Normal,
               "KvRobot::remLaser: Removing laser %s (num %d) (will not remove as range device)",
               laser->getName(), entry->first);
  }
  // Erased last, because the log lines above read the entry through the iterator.
  myLaserMap.erase(entry);
  return true;
}

// Returns null when no laser has this number; the lookup takes no lock.
KvLaser* KvRobot::findLaser(int laserNumber) {
  auto it = myLaserMap.find(laserNumber);
  return it != myLaserMap.end() ? it->second : nullptr;
}

const KvLaser* KvRobot::findLaser(int laserNumber) const {
  auto it = myLaserMap.find(laserNumber);
  return it != myLaserMap.end() ? it->second : nullptr;
}

// A pointer to the member map itself, so edits made through it skip addLaser's checks.
std::map<int, KvLaser*>* KvRobot::getLaserMap() {
  return &myLaserMap;
}

const std::map<int, KvLaser*>* KvRobot::getLaserMap() const {
  return &myLaserMap;
}

// Linear scan by pointer; true if any number holds this laser.
bool KvRobot::hasLaser(KvLaser* laser) const {
  return std::any_of(
      myLaserMap.begin(), myLaserMap.end(),
      [laser](const std::pair<const int, KvLaser*>& entry) { return entry.second == laser; });
}

// ---- Frames and pose corrections ----

KvTransform KvRobot::getEncoderTransform() const {
  return myEncoderTransform;
}

KvTransform KvRobot::getToGlobalTransform() const {
  // Built from the current global pose alone, whereas getToLocalTransform pairs that pose with the
  // origin; moveWithReadings uses the two together.
  return KvTransform(getPose());
}

KvTransform KvRobot::getToLocalTransform() const {
  return KvTransform(getPose(), KvPose(0, 0, 0));
}

// Only the encoder-to-global transform changes; the stored readings keep
// their places relative to the robot.
void KvRobot::moveTo(KvPose pose, bool doCumulative) {
  // The current encoder pose is made to land on pose, so getPose returns pose as soon as this
  // returns.
  moveWithReadings(this, getEncoderPose(), pose, doCumulative);
}

// poseFrom is a global pose before the correction, poseTo where it should
// have been.
void KvRobot::moveTo(KvPose poseTo, KvPose poseFrom, bool doCumulative) {
  // doInvTransform turns poseFrom into the encoder pose it came from under the transform in force
  // now. That encoder pose is then tied to poseTo.
  moveWithReadings(this, myEncoderTransform.doInvTransform(poseFrom), poseTo, doCumulative);
}

void KvRobot::setEncoderTransform(KvPose deadReconPos, KvPose globalPos) {
  myEncoderTransform.setTransform(deadReconPos, globalPos);
  // The global pose is recomputed at once, so getPose agrees with the new transform.
  myGlobalPose = myEncoderTransform.doTransform(getEncoderPose());
}

void KvRobot::setEncoderTransform(KvPose transformPos) {
  myEncoderTransform.setTransform(transformPos);
  myGlobalPose = myEncoderTransform.doTransform(getEncoderPose());
}

// The encoder pose is replaced, then the transform is rebuilt to map it onto the unchanged global
// pose, so only the encoder frame moves.
void KvRobot::setDeadReconPose(KvPose pose) {
  myEncoderPose.setPose(pose);
  setEncoderTransform(pose, myGlobalPose);
}

void KvRobot::expectOdometryJump(KvPose pose, unsigned int packets) {
  // conversionFactors() is handed along with the pose and the packet count.
  myOdometryJump.expect(pose, packets, conversionFactors());
}

bool KvRobot::isExpectingOdometryJump() const {
  return myOdometryJump.isExpected();
}

void KvRobot::applyTransform(KvTransform trans, bool doCumulative) {
  // Applies a single step, where moveWithReadings applies two.
  carryReadings(this, {trans}, doCumulative);
}

int KvRobot::getPoseInterpPosition(KvTime timeStamp, KvPose* position) {
  return myInterpolation.getPose(timeStamp, position);
}

int KvRobot::getEncoderPoseInterpPosition(KvTime timeStamp, KvPose* position) {
  return myEncoderInterpolation.getPose(timeStamp, position);
}

// ---- Key handler ----

void KvRobot::attachKeyHandler(KvKeyHandler* keyHandler, bool exitOnEscape,
                               bool useExitNotShutdown) {
  // The old functor leaves the sensor-interpretation tasks before it is deleted, so the task list
  // never holds a freed pointer.
  if (myKeyHandlerCB != NULL) {
    remSensorInterpTask(myKeyHandlerCB);
    delete myKeyHandlerCB;
  }
  myKeyHandlerCB = new KvFunctorC<KvKeyHandler>(keyHandler, &KvKeyHandler::checkKeys);
  // Runs the new handler's checkKeys as a sensor-interpretation task named "Key Handler".
  addSensorInterpTask("Key Handler", 50, myKeyHandlerCB, NULL);
  myKeyHandler = keyHandler;
  myKeyHandlerUseExitNotShutdown = useExitNotShutdown;
  // Escape is bound to myKeyHandlerExitCB only when exitOnEscape is set. A later attach without it
  // does not remove a binding made on an earlier handler.
  if (exitOnEscape) keyHandler->addKeyHandler(KvKeyHandler::ESCAPE, &myKeyHandlerExitCB);
}

KvKeyHandler* KvRobot::getKeyHandler() const {
  return myKeyHandler;
}

// Runs in the cycle thread with the robot locked; Lumo::exit returns only
// when an exit is already under way.
void KvRobot::keyHandlerExit() {
  KvLog::log(KvLog::Terse, "Escape was pressed, program is exiting.");
  // With useExitNotShutdown, Lumo::exit(0) is tried first; if it returns, the stop-and-shutdown
  // steps below still run.
  if (myKeyHandlerUseExitNotShutdown) Lumo::exit(0);
  stopRunning(true);
  // The cycle thread's lock on the robot is released after the run is stopped and before
  // Lumo::shutdown.
  unlock();
  Lumo::shutdown();
}
