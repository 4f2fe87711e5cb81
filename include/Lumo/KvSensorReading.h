#pragma once

#include <cstdint>

#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvTransform.h"

// One range sensor's latest reading: where the sensor sits on the robot
// (x ahead, y to the left, mm; th the direction it faces, degrees), the range
// it measured, the reflecting point relative to the robot and in the global
// frame, and the robot's poses, cycle counter and time when it was taken.
// A plain value: no lock; the robot's readings are used under its lock.
class KvSensorReading {
 public:
  KvSensorReading(double xPos, double yPos, double thPos);
  KvSensorReading(const KvSensorReading& other) = default;
  KvSensorReading& operator=(const KvSensorReading& other) = default;
  virtual ~KvSensorReading();

  // A range (mm) measured along the sensor's heading; trans takes the robot
  // frame into the global one.
  void newData(int range, KvPose robotPose, KvPose encoderPose, KvTransform trans,
               unsigned int counter, KvTime timeTaken, bool ignoreThisReading, int extraInt);
  // A reflecting point given as the offset (mm) from the sensor.
  void newData(int sx, int sy, KvPose robotPose, KvPose encoderPose, KvTransform trans,
               unsigned int counter, KvTime timeTaken, bool ignoreThisReading, int extraInt);
  // Unless forced, skipped when the position is unchanged (heading within 1e-5).
  void resetSensorPosition(double xPos, double yPos, double thPos, bool forceComputation);
  // Moves the global reading and the robot pose it was taken from.
  void applyTransform(KvTransform trans);
  void applyEncoderTransform(KvTransform trans);

  // Whether the reading was taken in the cycle with this counter.
  bool isNew(unsigned int counter) const { return myCounterTaken == counter; }
  // The robot's cycle counter when the reading arrived: its place in the
  // order of arrival, whatever its time stamp says.
  unsigned int getCounterTaken() const { return myCounterTaken; }
  unsigned int getRange() const { return myRange; }
  // Global position of the reflecting point.
  double getX() const { return myReading.getX(); }
  double getY() const { return myReading.getY(); }
  KvPose getLocalPose() const { return myLocalReading; }
  KvPose getPoseTaken() const { return myPoseTaken; }
  KvPose getEncoderPoseTaken() const { return myEncoderPoseTaken; }
  KvPose getSensorPosition() const { return mySensorPos; }
  double getSensorX() const { return mySensorPos.getX(); }
  double getSensorY() const { return mySensorPos.getY(); }
  double getSensorTh() const { return mySensorPos.getTh(); }
  KvTime getTimeTaken() const { return myTimeTaken; }
  bool getIgnoreThisReading() const { return myIgnoreThisReading; }
  void setIgnoreThisReading(bool ignore) { myIgnoreThisReading = ignore; }
  // The driver's extra value, such as a laser's reflectance.
  int getExtraInt() const { return myExtraInt; }
  // Set by the range devices once the reading is corrected for the motion.
  bool getAdjusted() const { return myAdjusted; }
  void setAdjusted(bool adjusted) { myAdjusted = adjusted; }

 protected:
  uint32_t myCounterTaken;
  // Global position of the reflecting point; heading the robot's when taken.
  KvPose myReading;
  // Reflecting point relative to the robot's centre, heading 0.
  KvPose myLocalReading;
  KvPose myPoseTaken;
  KvPose myEncoderPoseTaken;
  KvPose mySensorPos;
  double mySensorCos;
  double mySensorSin;
  double mySensorDist;   // mm from the robot's centre
  double mySensorAngle;  // degrees, direction from the robot's centre
  uint32_t myRange;      // mm
  KvTime myTimeTaken;
  bool myIgnoreThisReading;
  int32_t myExtraInt;
  bool myAdjusted;

 private:
  void takeReading(KvPose localReading, KvPose robotPose, KvPose encoderPose, KvTransform trans,
                   unsigned int counter, KvTime timeTaken, bool ignoreThisReading, int extraInt);
};
