#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvSectors.h"

// Slows down and turns away from the closest obstacle in front, and keeps
// turning the same way until the way is clear; each time it has turned full
// circle without clearing the obstacle its turns get smaller.
class KvActionAvoidFront : public KvAction {
 public:
  // mm, mm/s, degrees per cycle.
  KvActionAvoidFront(const char* name = "avoid front obstacles", double obstacleDistance = 450,
                     double avoidVelocity = 200, double turnAmount = 15,
                     bool useTableIRIfAvail = true);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 private:
  bool tableSensorTriggered() const;
  void chooseTurn(double obstacleAngle);

  double myTurnAmount;  // degrees per cycle of the current turn
  double myObsDist;
  double myAvoidVel;
  double myTurnAmountParam;
  bool myUseTableIRIfAvail;
  int myTurning;  // 0 not turning, 1 left, -1 right
  KvActionDesired myDesired;
  KvSectors myQuadrants;
};
