/*
 * Holds one range reading together with where it was taken. It keeps the sensor's mounting pose
 * with its cached distance, angle, cosine and sine, the point in sensor-local and global
 * coordinates, and the robot and encoder poses, counter and time at capture. Each newData overload
 * turns a raw measurement into a local point and passes it to takeReading, which stamps everything
 * else and transforms the point to global. applyTransform and applyEncoderTransform can later
 * shift the stored values.
 */
#include "Lumo/KvSensorReading.h"

#include <cmath>

#include "Lumo/KvMath.h"

KvSensorReading::KvSensorReading(double xPos, double yPos, double thPos)
    : myCounterTaken(0),
      myReading(-1, -1, 0),
      myLocalReading(0, 0, 0),
      myPoseTaken(-1, -1, -1),
      myEncoderPoseTaken(0, 0, 0),
      mySensorPos(xPos, yPos, thPos),
      mySensorCos(0),
      mySensorSin(0),
      mySensorDist(0),
      mySensorAngle(0),
      myRange(5000),
      myIgnoreThisReading(false),
      myExtraInt(0),
      myAdjusted(false) {
  // The computation is forced so the cached distance, angle, cosine and sine get filled, even
  // though mySensorPos already equals the arguments.
  resetSensorPosition(xPos, yPos, thPos, true);
}

KvSensorReading::~KvSensorReading() = default;

void KvSensorReading::resetSensorPosition(double xPos, double yPos, double thPos,
                                          bool forceComputation) {
  // The recomputation is skipped when the pose is unchanged, meaning the heading is within 0.00001
  // and x and y are exactly equal.
  if (!forceComputation && std::fabs(thPos - mySensorPos.getTh()) < 0.00001 &&
      xPos == mySensorPos.getX() && yPos == mySensorPos.getY())
    return;
  mySensorPos.setPose(xPos, yPos, thPos);
  mySensorDist = std::sqrt(xPos * xPos + yPos * yPos);
  mySensorAngle = KvMath::atan2(yPos, xPos);
  mySensorCos = KvMath::cos(thPos);
  mySensorSin = KvMath::sin(thPos);
}

void KvSensorReading::newData(int range, KvPose robotPose, KvPose encoderPose, KvTransform trans,
                              unsigned int counter, KvTime timeTaken, bool ignoreThisReading,
                              int extraInt) {
  myRange = static_cast<uint32_t>(range);
  // The point lies range along the sensor's heading from its mounting. A sensor at (100, 50) with
  // heading 0 and range 1000 gives (1100, 50).
  const KvPose local(getSensorX() + range * mySensorCos, getSensorY() + range * mySensorSin, 0);
  takeReading(local, robotPose, encoderPose, trans, counter, timeTaken, ignoreThisReading,
              extraInt);
}

void KvSensorReading::newData(int sx, int sy, KvPose robotPose, KvPose encoderPose,
                              KvTransform trans, unsigned int counter, KvTime timeTaken,
                              bool ignoreThisReading, int extraInt) {
  // 64-bit, so that large offsets cannot overflow the squares.
  const long long squared = static_cast<long long>(sx) * sx + static_cast<long long>(sy) * sy;
  myRange = static_cast<uint32_t>(std::sqrt(static_cast<double>(squared)));
  // The offset is added as given and is not rotated by the sensor's heading. The range is the
  // offset's length, so (300, 400) gives 500.
  const KvPose local(getSensorX() + sx, getSensorY() + sy, 0);
  takeReading(local, robotPose, encoderPose, trans, counter, timeTaken, ignoreThisReading,
              extraInt);
}

void KvSensorReading::takeReading(KvPose localReading, KvPose robotPose, KvPose encoderPose,
                                  KvTransform trans, unsigned int counter, KvTime timeTaken,
                                  bool ignoreThisReading, int extraInt) {
  myCounterTaken = counter;
  myPoseTaken = robotPose;
  myEncoderPoseTaken = encoderPose;
  myLocalReading = localReading;
  myReading = trans.doTransform(myLocalReading);
  myTimeTaken = timeTaken;
  myIgnoreThisReading = ignoreThisReading;
  myExtraInt = extraInt;
  // Each new reading starts out unadjusted.
  myAdjusted = false;
}

void KvSensorReading::applyTransform(KvTransform trans) {
  // The global point and the robot pose move together here. The encoder pose moves only through
  // applyEncoderTransform.
  myReading = trans.doTransform(myReading);
  myPoseTaken = trans.doTransform(myPoseTaken);
}

void KvSensorReading::applyEncoderTransform(KvTransform trans) {
  myEncoderPoseTaken = trans.doTransform(myEncoderPoseTaken);
}
