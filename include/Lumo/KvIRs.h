#pragma once

#include <cstddef>
#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobotParams.h"

class KvRobot;

// Turns triggered table-sensing infrared sensors into range readings at the
// sensors' positions on the robot. A sensor must stay triggered for its
// cycle count before it gives a reading, and then gives one every cycle
// count cycles. Once a cycle its reading task (named after the device,
// priority 10) reads the robot's digital inputs; the readings go to the
// current buffer only and leave it by age. The sensor layout is copied from
// the robot's parameters when the robot is set.
//
// Thread rules: the reading task runs in the robot cycle with the robot's
// lock held and takes the device lock around its additions.
class KvIRs : public KvRangeDevice {
 public:
  KvIRs(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name,
        int maxSecondsToKeepCurrent);
  // Takes the reading task off the robot and the device out of its range devices.
  ~KvIRs() override;
  void setRobot(KvRobot* robot) override;

  // The reading task's body.
  void processReadings();

 protected:
  // Whether sensor number reads triggered from the robot's inputs.
  bool isTriggered(int number) const;

  KvFunctorC<KvIRs> myProcessCB;
  KvRobotParams myParams;
  std::vector<int> myCycleCounters;  // consecutive triggered cycles, from 1
};
