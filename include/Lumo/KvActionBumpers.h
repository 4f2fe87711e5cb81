#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvTime.h"

// Backs away from a bumper hit and turns away from the side that was hit:
// back-off for myBackOffTime ms, then a turn of at most myTurnTime ms. Hits
// during a reaction only stop the backing up.
class KvActionBumpers : public KvAction {
 public:
  // mm/s, ms, ms.
  KvActionBumpers(const char* name = "bumpers", double backOffSpeed = 100, int backOffTime = 3000,
                  int turnTime = 3000, bool setMaximums = false);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

  // The turn (degrees) away from the pressed bumpers among numBumpers spread
  // over 135 degrees; bit i + 1 of bumpBits is bumper i. 0 when no counted
  // bumper is pressed.
  static double findDegreesToTurn(int bumpBits, int numBumpers);

 private:
  KvActionDesired* continueReaction(int frontBits, int rearBits);
  KvActionDesired* startReaction(int frontBits, int rearBits);

  KvActionDesired myDesired;
  bool mySetMaximums;
  double myBackOffSpeed;
  int myBackOffTime;
  int myTurnTime;
  bool myFiring;
  double mySpeed;    // signed back-off velocity of the reaction, mm/s
  double myHeading;  // to turn to, degrees
  int myBumpMask;
  KvTime myStartBack;
};
