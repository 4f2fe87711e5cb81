/*
 * Keeps the latest joystick reading that the robot reports in packets whose ID equals
 * kJoystickPacket. The constructor registers a connect callback that asks the robot for joystick
 * information and a packet handler at the front of the list; if the robot is already connected, it
 * sends the request at once. The destructor removes both. handleJoystickPacket reads the buttons
 * and the three 16-bit values, then converts them to axes in -1..1 and a throttle fraction.
 * getValues hands these out.
 */
#include "Lumo/KvRobotJoyHandler.h"

#include <mutex>

#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"

namespace {

const unsigned char kJoystickPacket = 0xF8;
// Axes are scaled as (v - 512) / 512; the throttle is divided by 1024.
const double kAxisCentre = 512;
const double kThrottleScale = 1024;

}  // namespace

KvRobotJoyHandler::KvRobotJoyHandler(KvRobot* robot)
    : myRobot(robot),
      myButton1(false),
      myButton2(false),
      myJoyX(0),
      myJoyY(0),
      myThrottle(1),
      myGotData(false),
      myHandleJoystickPacketCB(this, &KvRobotJoyHandler::handleJoystickPacket),
      myConnectCB(this, &KvRobotJoyHandler::connectCallback) {
  myHandleJoystickPacketCB.setName("KvRobotJoyHandler");
  // A running cycle sends its own commands through the same packet buffer,
  // and may connect between the callback's addition and the test.
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->addConnectCB(&myConnectCB, KvListPos::LAST);
  // Going first lets this handler claim joystick packets before other handlers see them.
  myRobot->addPacketHandler(&myHandleJoystickPacketCB, KvListPos::FIRST);
  if (myRobot->isConnected()) connectCallback();
}

KvRobotJoyHandler::~KvRobotJoyHandler() {
  myRobot->remConnectCB(&myConnectCB);
  myRobot->remPacketHandler(&myHandleJoystickPacketCB);
}

void KvRobotJoyHandler::connectCallback() {
  myRobot->comInt(kvcommand::JOYINFO, 2);
}

bool KvRobotJoyHandler::handleJoystickPacket(KvRobotPacket* packet) {
  // Returning false leaves other packets to the remaining handlers.
  if (packet->getID() != kJoystickPacket) return false;
  // All fields are read in packet order before validity is checked: two bytes, then three 2-byte
  // values.
  const bool button1 = packet->bufToUByte() != 0;
  const bool button2 = packet->bufToUByte() != 0;
  const int x = packet->bufToUByte2();
  const int y = packet->bufToUByte2();
  const int throttle = packet->bufToUByte2();
  // A packet too short for its fields would read as a centred, released
  // stick; the last whole reading stays instead.
  if (!packet->isValid()) {
    KvLog::log(KvLog::Normal,
               "KvRobotJoyHandler::handleJoystickPacket: Joystick packet of %d bytes is too "
               "short; ignored.",
               packet->getDataLength());
    // A short packet still counts as handled, so no other handler receives it.
    return true;
  }
  myDataReceived.setToNow();
  myButton1 = button1;
  myButton2 = button2;
  // X is negated. For example, x 0 gives 1 and x 1024 gives -1, while y 1024 gives 1 and throttle
  // 512 gives 0.5.
  myJoyX = (x - kAxisCentre) / -kAxisCentre;
  myJoyY = (y - kAxisCentre) / kAxisCentre;
  myThrottle = throttle / kThrottleScale;
  // The log line appears only for the first packet.
  if (!myGotData) KvLog::log(KvLog::Verbose, "Received joystick information from the robot");
  myGotData = true;
  return true;
}

void KvRobotJoyHandler::getValues(double* x, double* y, double* throttle) const {
  // A null pointer skips that value.
  if (x != NULL) *x = myJoyX;
  if (y != NULL) *y = myJoyY;
  if (throttle != NULL) *throttle = myThrottle;
}
