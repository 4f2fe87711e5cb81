#pragma once

#include <cstddef>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvRangeDevice.h"

class KvRobot;

// Turns pressed bumper segments into range readings on the robot's outline,
// at each segment's direction, so that a bump looks like an obstacle seen.
// Once a cycle its reading task (named after the device, priority 10) reads
// the bumper bits of the robot's stall value; the readings go to the
// current buffer only and leave it by age.
//
// Thread rules: the reading task runs in the robot cycle with the robot's
// lock held and takes the device lock around its additions.
class KvBumpers : public KvRangeDevice {
 public:
  // angleRange: degrees over which the segments of one side are spread.
  KvBumpers(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name,
            int maxSecondsToKeepCurrent, double angleRange);
  // Takes the reading task off the robot and the device out of its range devices.
  ~KvBumpers() override;
  void setRobot(KvRobot* robot) override;

  // The reading task's body.
  void processReadings();
  // bumpValue: bits 1 to 8 are segments 0 to 7; whichBumper 1 front, 2 rear.
  void addBumpToBuffer(int bumpValue, int whichBumper);

 protected:
  KvFunctorC<KvBumpers> myProcessCB;
  int myBumpMask;       // bit 0 of each bumper byte is not a bumper
  double myAngleRange;  // degrees
};
