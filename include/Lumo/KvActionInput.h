#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"

// Passes on a velocity and a rotation that program code sets directly; they
// hold until the next setter or clear, except a heading change, which is
// asked for once. Setters are called under the robot's lock.
class KvActionInput : public KvAction {
 public:
  enum RotRegime { NONE = 0, ROTVEL = 1, DELTAHEADING = 2, HEADING = 3 };

  explicit KvActionInput(const char* name);

  void setVel(double vel);                     // mm/s
  void setRotVel(double rotVel);               // deg/s
  void deltaHeadingFromCurrent(double delta);  // degrees
  void setHeading(double heading);             // degrees
  // Forgets the wishes; the values stay.
  void clear();

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  RotRegime myRotRegime;
  double myRotVal;  // deg/s, degrees of change or degrees of heading, by regime
  bool myVelSet;
  double myVel;  // mm/s
  KvActionDesired myDesired;
};
