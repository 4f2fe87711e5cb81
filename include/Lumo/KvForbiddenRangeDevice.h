#pragma once

#include <list>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvRangeDevice.h"

class KvLineSegment;
class KvMapInterface;
class KvRobot;

// The map's forbidden lines and the edges of its forbidden areas as range
// readings: every cycle the parts of those segments near the robot are
// sampled into the current buffer, so that whatever avoids obstacles also
// keeps out of them. Location dependent: the robot's range queries leave it
// out unless asked for such devices. The segments are rebuilt whenever the
// map reports a change.
//
// Thread rules: processReadings (robot cycle) takes the device lock, then
// myDataMutex; processMap (the thread that changed the map) and
// enable/disable (any thread) take only myDataMutex, which guards the
// segments and the enabled flag.
class KvForbiddenRangeDevice : public KvRangeDevice {
 public:
  // distanceIncrement: mm between sampled points; maxRange: mm from the
  // robot within which points become readings.
  KvForbiddenRangeDevice(KvMapInterface* map, double distanceIncrement, unsigned int maxRange,
                         const char* name);
  // Takes the reading task off the robot, the device out of its range
  // devices and the callback off the map.
  ~KvForbiddenRangeDevice() override;
  // Also connects to the map and builds the segments, with the map locked.
  void setRobot(KvRobot* robot) override;

  // Rebuilds the segments from the map's objects.
  void processMap();
  // The reading task's body.
  void processReadings();
  // Take effect at the next cycle; disabled, the buffer stays empty.
  void enable();
  void disable();
  KvFunctor* getEnableCB() { return &myEnableCB; }
  KvFunctor* getDisableCB() { return &myDisableCB; }

 protected:
  void clearSegments();
  // Writes the sampled points of segment within range of (robotX, robotY).
  void sampleSegment(const KvLineSegment& segment, double robotX, double robotY,
                     double rangeSquared);

  KvMutex myDataMutex;
  KvMapInterface* myMap;
  double myDistanceIncrement;  // mm
  std::list<KvLineSegment*> mySegments;
  KvFunctorC<KvForbiddenRangeDevice> myProcessCB;
  KvFunctorC<KvForbiddenRangeDevice> myMapChangedCB;
  bool myIsEnabled;
  KvFunctorC<KvForbiddenRangeDevice> myEnableCB;
  KvFunctorC<KvForbiddenRangeDevice> myDisableCB;
};
