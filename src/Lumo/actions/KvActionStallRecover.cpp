/*
 * Gets the robot out of a motor stall by running one timed manoeuvre: backing up, driving forward,
 * turning or a mix, with count-down cycles and a heading target. The constructor fills a table of
 * ten manoeuvres. A stall within kRetryWindow seconds of the last recovery cycle moves to the next
 * entry, and a later stall starts again at the first. fire stays out whenever a stronger action
 * already decides velocity or heading, which interrupts any manoeuvre in progress. myState is 0
 * when idle and 1 during a manoeuvre; myCount counts down the cycles, and -1 forces a fresh start.
 */
#include "Lumo/KvActionStallRecover.h"

#include <climits>
#include <cmath>

#include "Lumo/KvArg.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"

namespace {

// s: a stall within this of the last recovery cycle tries the next manoeuvre.
const time_t kRetryWindow = 5;
// degrees: a turn this close to its target is done.
const double kHeadingDone = 3;

}  // namespace

KvActionStallRecover::KvActionStallRecover(const char* name, double obstacleDistance,
                                           int cyclesToMove, double speed, double degreesToTurn)
    : KvAction(name, "Recovers the robot from a stall."),
      myCode(0),
      myState(0),
      myCount(0),
      mySideStalled(0),
      mySequenceNum(0),
      mySequencePos(0),
      myLastFired(0),
      myObstacleDistance(obstacleDistance),
      myCyclesToMove(cyclesToMove),
      mySpeed(speed),
      myDegreesToTurn(degreesToTurn),
      myDesiredHeading(0) {
  setNextArgument(KvArg("obstacle distance", &myObstacleDistance,
                        "Distance at which not to move because of obstacle. (mm)"));
  setNextArgument(
      KvArg("cycles to move", &myCyclesToMove, "Number of cycles to move (# of cycles)"));
  setNextArgument(KvArg("speed", &mySpeed, "Speed at which to back up or go forward (mm/sec)"));
  setNextArgument(KvArg("degrees to turn", &myDegreesToTurn, "Number of Degrees to turn (deg)"));
  // This order is the order in which the manoeuvres are tried on repeated stalls within the retry
  // window.
  addSequence(BACK | TURN);
  addSequence(FORWARD | TURN);
  addSequence(BACK);
  addSequence(FORWARD);
  addSequence(TURN_LEFT);
  addSequence(TURN_RIGHT);
  addSequence(BACK | TURN_LEFT);
  addSequence(BACK | TURN_RIGHT);
  addSequence(FORWARD | TURN_LEFT);
  addSequence(FORWARD | TURN_RIGHT);
}

void KvActionStallRecover::addSequence(int code) {
  mySequence[mySequenceNum] = code;
  ++mySequenceNum;
}

void KvActionStallRecover::addToConfig(KvConfig* config, const char* section, int lowerBound) {
  if (config == nullptr || section == nullptr) {
    KvLog::log(KvLog::Terse,
               "Could not add KvActionStallRecoverToConfig because config (%p) or section (%p) "
               "are null",
               static_cast<void*>(config), static_cast<const void*>(section));
    return;
  }
  const KvPriority::Priority priority = KvPriority::ADVANCED;
  config->addParam(KvConfigArg(KvConfigArg::SEPARATOR), section, priority);
  // lowerBound is the minimum value for the speed, the duration and the rotation; the duration is
  // also capped at INT_MAX.
  config->addParam(KvConfigArg("StallRecoverSpeed", &mySpeed,
                               "Speed at which to back away when stalled.", lowerBound),
                   section, priority);
  config->addParam(
      KvConfigArg("StallRecoverDuration", &myCyclesToMove,
                  "Cycles of operation to move when recovering from stall.", lowerBound, INT_MAX),
      section, priority);
  config->addParam(
      KvConfigArg("StallRecoverRotation", &myDegreesToTurn,
                  "Amount of rotation when recovering (degrees).", static_cast<double>(lowerBound)),
      section, priority);
  config->addParam(KvConfigArg(KvConfigArg::SEPARATOR), section, priority);
}

KvActionDesired* KvActionStallRecover::fire(KvActionDesired currentDesired) {
  const bool leftStalled = myRobot->isLeftMotorStalled();
  const bool rightStalled = myRobot->isRightMotorStalled();
  if (leftStalled) KvLog::log(KvLog::Verbose, "########## Left stall");
  if (rightStalled) KvLog::log(KvLog::Verbose, "########## Right stall");

  // Another action decides motion once any of its velocity, delta-heading, heading or
  // rotational-velocity strengths reaches 1. In that case a running manoeuvre is dropped, and
  // myCount -1 makes the next one start from scratch.
  if (decidesMotion(currentDesired)) {
    if (myState != 0) {
      myState = 0;
      myCount = -1;
      KvLog::log(KvLog::Normal, "StallRecover: done (interrupted)");
    }
    return nullptr;
  }
  myDesired.reset();
  if (myState == 1) {
    // Stamping every manoeuvre cycle makes the retry window count from the last recovery cycle,
    // not from when the stall began.
    myLastFired = time(nullptr);
    manoeuvreStep();
    return &myDesired;
  }
  if (myState != 0) {
    KvLog::log(KvLog::Normal, "StallRecover: Bad state");
    return &myDesired;
  }
  // When idle and without a stall, the action asks for nothing.
  if (!leftStalled && !rightStalled) return nullptr;
  startRecovery();
  return &myDesired;
}

bool KvActionStallRecover::decidesMotion(const KvActionDesired& desired) {
  return desired.getVelStrength() >= 1 || desired.getDeltaHeadingStrength() >= 1 ||
         desired.getHeadingStrength() >= 1 || desired.getRotVelStrength() >= 1;
}

void KvActionStallRecover::startRecovery() {
  std::string message = "StallRecover: ";
  if (myRobot->isLeftMotorStalled() && myRobot->isRightMotorStalled())
    message += "Both motors stalled";
  else if (myRobot->isLeftMotorStalled())
    message += "Left motor stalled";
  else
    message += "Right motor stalled";

  const time_t now = time(nullptr);
  // Example: a stall 3 s after the last cycle takes the next entry, while one 10 s later goes back
  // to entry 0. Stepping past the tenth entry also wraps to 0.
  if (now - myLastFired > kRetryWindow)
    mySequencePos = 0;
  else if (++mySequencePos >= mySequenceNum)
    mySequencePos = 0;
  myCode = mySequence[mySequencePos];
  message += codeText();
  KvLog::log(KvLog::Normal, "%s", message.c_str());

  // These zero requests stand only where translate or rotate do not overwrite them in the step
  // that follows.
  myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
  myDesired.setDeltaHeading(0, KvActionDesired::MAX_STRENGTH);
  myLastFired = now;
  manoeuvreStep();
}

std::string KvActionStallRecover::codeText() const {
  std::string text;
  if (myCode & FORWARD) text += " driving_forward";
  if (myCode & BACK) text += " driving_backward";
  if (myCode & TURN) text += " turning";
  if (myCode & TURN_LEFT) text += " turning_left";
  if (myCode & TURN_RIGHT) text += " turning_right";
  if (myCode == 0) text += " messed";
  return text;
}

void KvActionStallRecover::manoeuvreStep() {
  // From startRecovery myState is 0, so a new manoeuvre begins and refills myCount; on later
  // cycles myCount only counts down.
  if (myCount == -1 || myState != 1)
    startManoeuvre();
  else
    --myCount;
  bool moving = false;
  bool turning = false;
  if (myCode & (BACK | FORWARD)) moving = translate();
  if (myCode & (TURN | TURN_LEFT | TURN_RIGHT)) turning = rotate();
  // The manoeuvre continues only while cycles remain and at least one part still wants motion.
  // Otherwise it ends, and the reset leaves fire returning an empty desired for that cycle.
  if (myCount > 0 && (moving || turning)) return;
  myState = 0;
  KvLog::log(KvLog::Normal, "StallRecover: done");
  myDesired.reset();
}

void KvActionStallRecover::startManoeuvre() {
  myCount = myCyclesToMove;
  myState = 1;
  // mySideStalled is 1 for the left motor, 2 for the right and 3 for both.
  mySideStalled =
      (myRobot->isLeftMotorStalled() ? 1 : 0) + (myRobot->isRightMotorStalled() ? 2 : 0);
  const double th = myRobot->getTh();
  // TURN lets turnDirection pick the side, while TURN_LEFT and TURN_RIGHT add or subtract
  // myDegreesToTurn from the current heading.
  if (myCode & TURN)
    myDesiredHeading = th + turnDirection() * myDegreesToTurn;
  else if (myCode & TURN_LEFT)
    myDesiredHeading = th + myDegreesToTurn;
  else if (myCode & TURN_RIGHT)
    myDesiredHeading = th - myDegreesToTurn;
}

// -1 turns right, +1 left: away from the stalled side, else towards the
// more open one.
double KvActionStallRecover::turnDirection() {
  // These read the right sector, from -120 to -60 degrees, and the left sector, from 60 to 120
  // degrees.
  const double right = closest(-120, -60);
  const double left = closest(60, 120);
  if (mySideStalled == 1 || right < 0) return -1;
  if (mySideStalled == 2 || left < 0) return 1;
  // With both motors stalled and both readings non-negative, the larger reading wins. For example,
  // left 2000 and right 800 turn left.
  return left > right ? 1 : -1;
}

double KvActionStallRecover::closest(double startAngle, double endAngle) {
  return myRobot->checkRangeDevicesCurrentPolar(startAngle, endAngle, nullptr, nullptr, true);
}

bool KvActionStallRecover::translate() {
  // A pure move also holds rotation at zero, while a move combined with a turn leaves rotation to
  // rotate.
  if (!(myCode & (TURN | TURN_LEFT | TURN_RIGHT)))
    myDesired.setRotVel(0, KvActionDesired::MAX_STRENGTH);
  const bool forward = (myCode & FORWARD) != 0;
  // Forward checks the arc from -120 to 120 and backing up the arc from 120 to -120. Subtracting
  // the radius turns the reading into clearance.
  const double dist =
      (forward ? closest(-120, 120) : closest(120, -120)) - myRobot->getRobotRadius();
  // An obstacle closer than myObstacleDistance stops the move only in the second half of the
  // cycles. With 10 cycles, for example, that applies from a count of 5 down, and a non-positive
  // clearance never stops it.
  if (myCount <= 0 || (dist > 0 && dist < myObstacleDistance && myCount <= myCyclesToMove / 2)) {
    myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
    return false;
  }
  myDesired.setVel(forward ? mySpeed : -mySpeed, KvActionDesired::MAX_STRENGTH);
  return true;
}

bool KvActionStallRecover::rotate() {
  if (!(myCode & (BACK | FORWARD))) myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
  // The turn ends when the cycles run out, when no turn is configured, or when the heading is
  // within kHeadingDone (3 degrees) of the target.
  if (myCount <= 0 || myDegreesToTurn == 0 ||
      std::fabs(KvMath::subAngle(myRobot->getTh(), myDesiredHeading)) < kHeadingDone) {
    myDesired.setRotVel(0, KvActionDesired::MAX_STRENGTH);
    return false;
  }
  myDesired.setHeading(myDesiredHeading, KvActionDesired::MAX_STRENGTH);
  return true;
}
