/*
 * Turns bumper contacts into range readings. setRobot runs processReadings as a robot task. Each
 * run reads the masked front and rear bump bits. For each set bit it records a global point on the
 * robot's radius at the middle of that segment's share of myAngleRange, with rear points turned by
 * 180 degrees.
 */
#include "Lumo/KvBumpers.h"

#include "Lumo/KvColor.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotParams.h"
#include "robot/KvBumpBits.h"

namespace {

// The front bumper's id; the rear bumper is passed as 2.
const int kFront = 1;
// Bits 1 to 8 of a bumper value; only eight segments have a bit.
const int kMaxSegments = 8;

}  // namespace

// The mask 0x1FE keeps bits 1 to 8, one for each of the kMaxSegments segments.
KvBumpers::KvBumpers(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name,
                     int maxSecondsToKeepCurrent, double angleRange)
    : KvRangeDevice(currentBufferSize, cumulativeBufferSize, name, 5000, maxSecondsToKeepCurrent, 0,
                    0, false),
      myProcessCB(this, &KvBumpers::processReadings),
      myBumpMask(0x1FE),
      myAngleRange(angleRange) {
  setCurrentDrawingData(new KvDrawingData("polyDots", KvColor(0, 0, 0), 120, 83, 200, "DefaultOn"),
                        true);
}

KvBumpers::~KvBumpers() {
  leaveRobot(&myProcessCB);
}

void KvBumpers::setRobot(KvRobot* robot) {
  setRobotWithTask(robot, &myProcessCB, 10);
}

void KvBumpers::processReadings() {
  const int front = frontBumpBits(*myRobot, myBumpMask);
  const int rear = rearBumpBits(*myRobot, myBumpMask);
  // A bumper with no bit set records nothing and takes no lock.
  if (front != 0) addBumpToBuffer(front, kFront);
  if (rear != 0) addBumpToBuffer(rear, 2);
}

void KvBumpers::addBumpToBuffer(int bumpValue, int whichBumper) {
  const bool isFront = whichBumper == kFront;
  const double radius = myRobot->getRobotParams()->getRobotRadius();
  const int count =
      static_cast<int>(isFront ? myRobot->getNumFrontBumpers() : myRobot->getNumRearBumpers());
  // Example: a range of 120 and 5 segments gives a step of 24. Segment 0 then lies at −(0 + 12 −
  // 60) = 48 degrees and segment 4 at −48.
  const double step = myAngleRange / count;
  const KvTransform toGlobal = myRobot->getToGlobalTransform();
  lockDevice();
  for (int i = 0; i < count && i < kMaxSegments; ++i) {
    // Segment i uses bit i + 1; bit 0 is never tested.
    if ((bumpValue & (1 << (i + 1))) == 0) continue;
    // Segment 0 lies at the robot's left for the front bumpers.
    double direction = -(i * step + step / 2 - myAngleRange / 2);
    if (!isFront) direction += 180;
    const KvPose point = toGlobal.doTransform(
        KvPose(KvMath::cos(direction) * radius, KvMath::sin(direction) * radius));
    KvLog::log(KvLog::Verbose, "Bumpers: recording %s bumper hit (bumpflags=%d)",
               isFront ? "front" : "rear", bumpValue);
    myCurrentBuffer.addReading(point.getX(), point.getY());
  }
  unlockDevice();
}
