#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"
#include "Lumo/KvLog.h"

class KvConfig;
class KvRangeDevice;

// Guards one direction of motion: looks far along it and, when the robot
// can no longer stop before its clearance at the deceleration it has, caps
// the speed in that direction at 0 and asks for the deceleration that still
// stops it in time. Inside the clearance it stops at once, at the emergency
// deceleration (and with the controller's emergency stop when configured).
// Never makes the robot move.
//
// Runs in the robot cycle under the robot's lock, like every action; its
// parameters change under that lock too.
class KvActionDeceleratingLimiter : public KvAction {
 public:
  enum LimiterType { FORWARDS = 0, BACKWARDS = 1, LATERAL_LEFT = 2, LATERAL_RIGHT = 3 };

  KvActionDeceleratingLimiter(const char* name, LimiterType type);

  // mm, mm/s and mm/s²; a maxEmergencyDecel of 0 means the robot's maximum.
  void setParameters(double clearance = 100, double sideClearanceAtSlowSpeed = 50,
                     double paddingAtSlowSpeed = 50, double slowSpeed = 200,
                     double sideClearanceAtFastSpeed = 400, double paddingAtFastSpeed = 300,
                     double fastSpeed = 1000, double preferredDecel = 600, bool useEStop = false,
                     double maxEmergencyDecel = 0);
  // The ten parameters, each named prefix (NULL counts as empty) followed
  // by its suffix, between two separators.
  void addToConfig(KvConfig* config, const char* section, const char* prefix);
  // Whether the range queries also ask devices whose readings come from the
  // map (forbidden lines and areas); true at construction.
  void setUseLocationDependentDevices(bool use) { myUseLocationDependentDevices = use; }
  bool getUseLocationDependentDevices() const { return myUseLocationDependentDevices; }

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  LimiterType myType;
  double myClearance;                 // mm
  double mySideClearanceAtSlowSpeed;  // mm
  double myPaddingAtSlowSpeed;        // mm
  double mySlowSpeed;                 // mm/s
  double mySideClearanceAtFastSpeed;  // mm
  double myPaddingAtFastSpeed;        // mm
  double myFastSpeed;                 // mm/s
  double myPreferredDecel;            // mm/s²
  double myMaxEmergencyDecel;         // mm/s²; 0 uses the robot's maximum
  bool myUseEStop;
  KvActionDesired myDesired;
  bool myUseLocationDependentDevices;

 private:
  bool isTranslational() const { return myType == FORWARDS || myType == BACKWARDS; }
  // The robot's velocity along the guarded axis, mm/s.
  double axisVelocity() const;
  // Side clearance and padding at speed (mm/s), interpolated between the
  // slow and the fast values.
  void clearancesAt(double speed, double* sideClearance, double* padding) const;
  // The distance (mm from the robot's centre) of the closest reading in the
  // guarded direction within a box that reaches reach mm past the robot's
  // edge and side mm beside it.
  double closestAhead(double reach, double side, const KvRangeDevice** device);
  void stopInside(const KvRangeDevice* device, double speed);
  double emergencyDecel() const;
  void brake(double speed, double outerDist, double innerDist,
             const KvActionDesired& currentDesired);
  double robotDecel() const;
  void setDecel(double decel);
  void setLimitZero();
  void logReading(KvLog::LogLevel level, const char* what, const KvRangeDevice* device) const;
};
