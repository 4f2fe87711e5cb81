#pragma once

#include <cstddef>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvRangeDevice.h"

class KvRobot;

// The range device of the robot's sonar ring. It does not talk to the sonar:
// once a cycle its reading task (named after the device, priority 10, after
// the filter at 100) copies the robot's sonar readings that are new in that
// cycle into the buffers. Echoes at the maximum range (5000 mm) or beyond
// are no echo; the cumulative buffer keeps echoes seen within 3000 mm, none
// within 50 mm of a newer one, while the robot stays within 3000 mm.
//
// Thread rules: the reading task runs in the robot cycle thread with the
// robot's lock held and takes the device lock for the whole task.
class KvSonarDevice : public KvRangeDevice {
 public:
  KvSonarDevice(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name);
  // Takes both tasks off the robot and the device out of its range devices.
  ~KvSonarDevice() override;
  void setRobot(KvRobot* robot) override;
  // A global echo (mm); ignored without a robot. The caller holds the
  // device lock.
  void addReading(double x, double y) override;

  // The reading task's body.
  void processReadings();

 protected:
  KvFunctorC<KvSonarDevice> myProcessCB;
  double myFilterNearDist;  // mm
  double myFilterFarDist;   // mm
};
