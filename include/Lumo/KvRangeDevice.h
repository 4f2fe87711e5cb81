#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvPoseWithTime.h"
#include "Lumo/KvRangeBuffer.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvTransform.h"

class KvDrawingData;
class KvRobot;

// The base of every range sensor: what the sensor detects, as global
// positions in mm, in a current buffer (what it sees now) and a cumulative
// one (what it saw lately, kept near the robot). Attached to a robot, its
// filter task "filter <name>" ages and distance-filters both buffers every
// cycle at priority 100 of the sensor-interpretation branch.
//
// Queries answer mm from the robot's centre, the maximum range when nothing
// is found; polar sectors are degrees relative to the robot's heading
// (counter-clockwise, bounds exclusive), boxes are in the robot's frame
// (x ahead, y to the left).
//
// Thread rules: the device lock (lockDevice / tryLockDevice / unlockDevice)
// guards the buffers, myFilterRobotPose and the adjusted raw readings. The
// device's own tasks take it; every other reader or writer brackets its use
// with it. The robot's lock, when also needed, is taken first.
class KvRangeDevice {
 public:
  KvRangeDevice(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name,
                unsigned int maxRange, int maxSecondsToKeepCurrent, int maxSecondsToKeepCumulative,
                double maxDistToKeepCumulative, bool locationDependent);
  KvRangeDevice(const KvRangeDevice&) = delete;
  KvRangeDevice& operator=(const KvRangeDevice&) = delete;
  // Takes the filter task off the robot, but leaves the device in the
  // robot's range-device list.
  virtual ~KvRangeDevice();

  virtual const char* getName() const;
  // Moves the filter task from the previous robot (if any) to this one; NULL
  // only removes it.
  virtual void setRobot(KvRobot* robot);
  virtual KvRobot* getRobot();
  virtual void setCurrentBufferSize(size_t size);
  virtual void setCumulativeBufferSize(size_t size);
  // One global reading (mm); the caller holds the device lock.
  virtual void addReading(double x, double y);
  // angle (may be NULL) is written only when a reading was found.
  virtual double currentReadingPolar(double startAngle, double endAngle, double* angle) const;
  virtual double cumulativeReadingPolar(double startAngle, double endAngle, double* angle) const;
  // readingPos (may be NULL) gets the chosen reading in the robot's frame,
  // (0, 0, 0) when none.
  virtual double currentReadingBox(double x1, double y1, double x2, double y2,
                                   KvPose* readingPos) const;
  virtual double cumulativeReadingBox(double x1, double y1, double x2, double y2,
                                      KvPose* readingPos) const;
  virtual KvRangeBuffer* getCurrentRangeBuffer();
  virtual KvRangeBuffer* getCumulativeRangeBuffer();
  virtual const std::list<KvPoseWithTime*>* getCurrentBuffer() const;
  virtual const std::list<KvPoseWithTime*>* getCumulativeBuffer() const;
  virtual const KvRangeBuffer* getCurrentRangeBuffer() const;
  virtual const KvRangeBuffer* getCumulativeRangeBuffer() const;
  virtual std::list<KvPoseWithTime*>* getCurrentBuffer();
  // Copies, valid until the next call.
  virtual std::vector<KvPoseWithTime>* getCurrentBufferAsVector();
  virtual std::list<KvPoseWithTime*>* getCumulativeBuffer();
  virtual std::vector<KvPoseWithTime>* getCumulativeBufferAsVector();
  // NULL for a device that keeps no raw readings.
  virtual const std::list<KvSensorReading*>* getRawReadings() const;
  virtual std::vector<KvSensorReading>* getRawReadingsAsVector();
  // NULL until adjustRawReadings first made the list.
  virtual const std::list<KvSensorReading*>* getAdjustedRawReadings() const;
  virtual std::vector<KvSensorReading>* getAdjustedRawReadingsAsVector();
  virtual void clearCurrentReadings();
  virtual void clearCumulativeReadings();
  virtual void clearCumulativeOlderThan(int milliSeconds);
  virtual void clearCumulativeOlderThanSeconds(int seconds);
  // mm
  virtual unsigned int getMaxRange() const;
  virtual void setMaxRange(unsigned int maxRange);
  // Moves the stored readings (the cumulative ones too when asked); drawing
  // data and raw readings stay.
  virtual void applyTransform(KvTransform trans, bool doCumulative);
  virtual KvDrawingData* getCurrentDrawingData();
  virtual KvDrawingData* getCumulativeDrawingData();
  // Deletes the previous data when the device owned it.
  virtual void setCurrentDrawingData(KvDrawingData* data, bool takeOwnershipOfData);
  virtual void setCumulativeDrawingData(KvDrawingData* data, bool takeOwnershipOfData);
  // 0 on success, else the mutex's error code.
  virtual int lockDevice();
  virtual int tryLockDevice();
  virtual int unlockDevice();

  // The filter task's body, run by the robot cycle.
  void filterCallback();
  // Corrects copies of the raw readings for the delay between a reading and
  // the pose recorded with it; interlaced scans correct odd readings from the
  // second reading. Called with the device lock held.
  void adjustRawReadings(bool interlaced);
  bool isLocationDependent() const;
  // Seconds; 0 or less keeps readings regardless of age.
  void setMaxSecondsToKeepCurrent(int seconds);
  void setMaxSecondsToKeepCumulative(int seconds);
  // mm; each also stores its square.
  void setMinDistBetweenCurrent(double dist);
  void setMinDistBetweenCumulative(double dist);
  // Below 1 mm the distance rule is off.
  void setMaxDistToKeepCumulative(double dist);
  // 0 switches the rule off.
  void setMaxInsertDistCumulative(double dist);

 protected:
  // Drops, in one sweep, every reading of buffer for which drop holds.
  template <class Drop>
  static void dropReadings(KvRangeBuffer* buffer, Drop drop);
  // For a device with a reading task of its own: moves that task, named
  // after the device, and the filter task from the previous robot (if any)
  // to robot; NULL only removes them.
  void setRobotWithTask(KvRobot* robot, KvFunctor* task, int priority);
  // For such a device's destructor: takes its reading task off the robot
  // and the device out of the robot's range devices, so the robot never
  // reaches a destroyed device.
  void leaveRobot(KvFunctor* task);
  // The robot's pose, or (0, 0, 0) with the log line (a format taking the
  // name) when there is no robot.
  KvPose queryPose(const char* noRobotMessage) const;
  void correctFromHistory(const KvSensorReading& reading, KvTransform* globalTrans,
                          KvTransform* encoderTrans) const;

  std::vector<KvSensorReading> myRawReadingsVector;
  std::vector<KvSensorReading> myAdjustedRawReadingsVector;
  std::string myName;
  KvRobot* myRobot;
  unsigned int myMaxRange;  // mm
  KvRangeBuffer myCurrentBuffer;
  KvRangeBuffer myCumulativeBuffer;
  int myMaxSecondsToKeepCurrent;
  double myMinDistBetweenCurrent;  // mm
  double myMinDistBetweenCurrentSquared;
  int myMaxSecondsToKeepCumulative;
  double myMaxDistToKeepCumulative;  // mm from the robot
  double myMaxDistToKeepCumulativeSquared;
  double myMinDistBetweenCumulative;  // mm
  double myMinDistBetweenCumulativeSquared;
  double myMaxInsertDistCumulative;  // mm from the robot
  double myMaxInsertDistCumulativeSquared;
  KvPose myFilterRobotPose;  // the robot's pose at the last filter run
  KvFunctorC<KvRangeDevice> myFilterCB;
  std::list<KvSensorReading*>* myRawReadings;          // owned by the subclass
  std::list<KvSensorReading*>* myAdjustedRawReadings;  // owned, with its elements
  KvDrawingData* myCurrentDrawingData;
  bool myOwnCurrentDrawingData;
  KvDrawingData* myCumulativeDrawingData;
  bool myOwnCumulativeDrawingData;
  KvMutex myDeviceMutex;
  bool myIsLocationDependent;

 private:
  static void copyReadings(const std::list<KvSensorReading*>* from,
                           std::vector<KvSensorReading>* to);
  static void setDrawingData(KvDrawingData** field, bool* own, KvDrawingData* data,
                             bool takeOwnershipOfData);
};

template <class Drop>
void KvRangeDevice::dropReadings(KvRangeBuffer* buffer, Drop drop) {
  std::list<KvPoseWithTime*>* readings = buffer->getBuffer();
  buffer->beginInvalidationSweep();
  for (KvRangeBuffer::Iterator it = readings->begin(); it != readings->end(); ++it)
    if (drop(**it)) buffer->invalidateReading(it);
  buffer->endInvalidationSweep();
}
