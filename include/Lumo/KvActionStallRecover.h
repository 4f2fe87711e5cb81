#pragma once

#include <ctime>
#include <map>
#include <string>

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"

class KvConfig;

// Frees a stalled robot: when a drive motor stalls it runs a short
// manoeuvre of backing up or driving forward and turning, a different one
// from its sequence each time the stall comes back within 5 s. An action
// above it that fully decides the motion interrupts the manoeuvre.
//
// Runs in the robot cycle under the robot's lock; its arguments change
// under that lock too.
class KvActionStallRecover : public KvAction {
 public:
  // Manoeuvre bits; TURN turns towards the more open side.
  enum { BACK = 1, FORWARD = 2, TURN = 4, TURN_LEFT = 8, TURN_RIGHT = 16 };

  // obstacleDistance mm, speed mm/s, degreesToTurn degrees.
  KvActionStallRecover(const char* name, double obstacleDistance, int cyclesToMove, double speed,
                       double degreesToTurn);

  void addSequence(int code);
  // Logs and registers nothing when config or section is NULL.
  void addToConfig(KvConfig* config, const char* section, int lowerBound);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  int myCode;
  int myState;        // 0 waiting for a stall, 1 recovering
  int myCount;        // cycles left; -1 after an interruption
  int mySideStalled;  // 1 left, 2 right, 3 both
  std::map<int, int> mySequence;
  int mySequenceNum;
  int mySequencePos;
  time_t myLastFired;         // wall-clock seconds
  double myObstacleDistance;  // mm
  int myCyclesToMove;
  double mySpeed;           // mm/s
  double myDegreesToTurn;   // degrees
  double myDesiredHeading;  // degrees
  KvActionDesired myDesired;

 private:
  static bool decidesMotion(const KvActionDesired& desired);
  void startRecovery();
  std::string codeText() const;
  void manoeuvreStep();
  void startManoeuvre();
  double turnDirection();
  // The closest reading (mm from the robot's centre) in the sector.
  double closest(double startAngle, double endAngle);
  bool translate();
  bool rotate();
};
