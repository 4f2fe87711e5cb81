#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvFunctor.h"

// Drives the robot from the arrow keys and the space bar of the
// process-wide key handler: up and down change the speed by one increment
// for good, left and right turn by one increment once, space stops.
// Runs, like its key functors, in the robot cycle thread.
class KvActionKeydrive : public KvAction {
 public:
  KvActionKeydrive(const char* name = "keydrive", double transVelMax = 400,
                   double turnAmountMax = 24, double velIncrement = 25, double turnIncrement = 8);
  ~KvActionKeydrive() override;

  void activate() override;
  void deactivate() override;
  KvActionDesired* fire(KvActionDesired currentDesired) override;
  void setRobot(KvRobot* robot) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

  // mm/s and degrees per cycle.
  void setSpeeds(double transVelMax, double turnAmountMax);
  // mm/s and degrees per key press.
  void setIncrements(double velIncrement, double turnIncrement);
  void takeKeys();
  void giveUpKeys();

  void up();
  void down();
  void left();
  void right();
  void space();

 private:
  void limitDesiredSpeed(const KvActionDesired& currentDesired);

  KvFunctorC<KvActionKeydrive> myUpCB;
  KvFunctorC<KvActionKeydrive> myDownCB;
  KvFunctorC<KvActionKeydrive> myLeftCB;
  KvFunctorC<KvActionKeydrive> myRightCB;
  KvFunctorC<KvActionKeydrive> mySpaceCB;
  KvActionDesired myDesired;
  double myTransVelMax;
  double myTurnAmountMax;
  double myVelIncrement;
  double myTurnIncrement;
  double myDeltaVel;      // mm/s asked since the last fire
  double myDeltaHeading;  // degrees asked since the last fire
  double myDesiredSpeed;  // mm/s
  bool mySpeedReset;      // take the robot's measured speed at the next fire
};
