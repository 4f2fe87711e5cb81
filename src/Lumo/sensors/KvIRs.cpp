/*
 * Turns table-sensing infrared sensors into range readings. setRobot copies the robot's parameters
 * and gives each sensor a cycle counter. processReadings, run as a robot task, checks each
 * sensor's trigger. It records a point at the sensor's position, in global coordinates, only after
 * getIRCycles consecutive triggered runs.
 */
#include "Lumo/KvIRs.h"

#include <algorithm>

#include "Lumo/KvColor.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

namespace {

// The digital-input byte of the I/O packet that holds the newer sensors.
const int kNewSensorInput = 3;
// One bit per sensor in one input byte.
const int kInputBits = 8;

}  // namespace

KvIRs::KvIRs(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name,
             int maxSecondsToKeepCurrent)
    : KvRangeDevice(currentBufferSize, cumulativeBufferSize, name, 5000, maxSecondsToKeepCurrent, 0,
                    0, false),
      myProcessCB(this, &KvIRs::processReadings) {
  setCurrentDrawingData(
      new KvDrawingData("polyArrows", KvColor(255, 255, 0), 120, 80, 200, "DefaultOn"), true);
}

KvIRs::~KvIRs() {
  leaveRobot(&myProcessCB);
}

void KvIRs::setRobot(KvRobot* robot) {
  setRobotWithTask(robot, &myProcessCB, 10);
  // With no robot the task is still set, but the parameters and counters stay as they were.
  if (robot == nullptr) return;
  myParams = *robot->getRobotParams();
  // Counters start at 1. A negative sensor count is clamped to zero sensors.
  myCycleCounters.assign(static_cast<size_t>(std::max(0, myParams.getNumIR())), 1);
  if (myParams.getNumIR() > kInputBits) {
    KvLog::log(KvLog::Normal,
               "KvIRs::setRobot: %s: the inputs carry %d infrared sensors, sensors %d to %d are "
               "ignored",
               getName(), kInputBits, kInputBits, myParams.getNumIR() - 1);
  }
}

void KvIRs::processReadings() {
  // A robot without table-sensing sensors records nothing.
  if (!myParams.haveTableSensingIR()) return;
  const KvTransform toGlobal = myRobot->getToGlobalTransform();
  lockDevice();
  // Only the first eight sensors fit in an input byte and are checked.
  const int count = std::min(static_cast<int>(myCycleCounters.size()), kInputBits);
  for (int i = 0; i < count; ++i) {
    int& counter = myCycleCounters[static_cast<size_t>(i)];
    // A run without a trigger restarts that sensor's count.
    if (!isTriggered(i)) {
      counter = 1;
      continue;
    }
    // Example: with 3 cycles, two triggered runs raise the counter from 1 to 3. The third records
    // a point and resets it, so a point is recorded once every 3 consecutive triggered runs.
    if (counter < myParams.getIRCycles(i)) {
      ++counter;
      continue;
    }
    counter = 1;
    const KvPose point = toGlobal.doTransform(KvPose(myParams.getIRX(i), myParams.getIRY(i)));
    myCurrentBuffer.addReading(point.getX(), point.getY());
  }
  unlockDevice();
}

bool KvIRs::isTriggered(int number) const {
  const int mask = 1 << number;
  // Newer sensors are read from input byte 3 when the robot reports more than 3 input bytes. Type
  // 0 triggers on a set bit and other types on a clear bit. Otherwise the older digital input
  // triggers on a clear bit.
  if (myParams.haveNewTableSensingIR() && myRobot->getIODigInSize() > kNewSensorInput) {
    const bool bitSet = (myRobot->getIODigIn(kNewSensorInput) & mask) != 0;
    return myParams.getIRType(number) == 0 ? bitSet : !bitSet;
  }
  return (myRobot->getDigIn() & mask) == 0;
}
