/*
 * Sends and receives pan-tilt-zoom camera packets either through a robot's auxiliary serial port
 * or through a separate device connection. sendPacket prefers the connection when one is set;
 * otherwise it wraps the bytes in the robot command chosen by setAuxPort. Replies come in as robot
 * packets, filtered by reply ID against the selected port. Once setDeviceConnection switches to a
 * connection, replies are instead drained from readPacket by a sensor-interpretation task. The
 * constructor registers a connect callback that runs init, and the destructor removes that
 * callback, the packet handler and the polling task.
 */
#include "Lumo/KvPTZ.h"

#include "Lumo/KvBasePacket.h"
#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"

namespace {

// Robot packet IDs that robotPacketHandler takes as replies from aux port 1 and aux port 2.
const unsigned char kAux1Reply = 0xB0;
const unsigned char kAux2Reply = 0xB8;

}  // namespace

KvPTZ::KvPTZ(KvRobot* robot)
    : myRobot(robot),
      myConn(NULL),
      myConnectCB(this, &KvPTZ::connectHandler),
      mySensorInterpCB(this, &KvPTZ::sensorInterpHandler),
      myAuxPort(1),
      myAuxTxCmd(kvcommand::TTY2),
      myAuxRxCmd(kvcommand::GETAUX),
      myRobotPacketHandlerCB(this, &KvPTZ::robotPacketHandler) {
  myRobotPacketHandlerCB.setName("KvPTZ");
  // Without a robot, no callbacks are registered and the destructor skips removing them.
  if (myRobot == NULL) return;
  myRobot->addConnectCB(&myConnectCB, KvListPos::LAST);
  // Placed at the front of the handler list so aux replies are checked before later handlers.
  myRobot->addPacketHandler(&myRobotPacketHandlerCB, KvListPos::FIRST);
}

KvPTZ::~KvPTZ() {
  if (myRobot == NULL) return;
  myRobot->remConnectCB(&myConnectCB);
  myRobot->remPacketHandler(&myRobotPacketHandlerCB);
  myRobot->remSensorInterpTask(&mySensorInterpCB);
}

// Centres pan and tilt, and moves to minimum zoom only on a device that reports it can zoom.
void KvPTZ::reset() {
  panTilt(0, 0);
  if (canZoom()) zoom(getMinZoom());
}

bool KvPTZ::zoom(int) {
  return false;
}

bool KvPTZ::zoomRel(int) {
  return false;
}

// Port 1 pairs TTY2 with GETAUX and port 2 pairs TTY3 with GETAUX2. Any other value leaves the
// port and both commands unchanged and returns false.
bool KvPTZ::setAuxPort(int auxPort) {
  if (auxPort == 1) {
    myAuxTxCmd = kvcommand::TTY2;
    myAuxRxCmd = kvcommand::GETAUX;
  } else if (auxPort == 2) {
    myAuxTxCmd = kvcommand::TTY3;
    myAuxRxCmd = kvcommand::GETAUX2;
  } else {
    return false;
  }
  myAuxPort = auxPort;
  return true;
}

bool KvPTZ::sendPacket(KvBasePacket* packet) {
  // Finalized first so the buffer and length read below are complete.
  packet->finalizePacket();
  // When both exist, the connection wins over the robot; a nonzero write result counts as success.
  if (myConn != NULL) return myConn->write(packet->getBuf(), packet->getLength()) != 0;
  if (myRobot != NULL)
    return myRobot->comStrN(static_cast<unsigned char>(myAuxTxCmd), packet->getBuf(),
                            packet->getLength());
  return false;
}

bool KvPTZ::robotPacketHandler(KvRobotPacket* packet) {
  // The reply must come from the port selected now: an 0xB8 packet while port 1 is selected
  // returns false without reaching packetHandler.
  const bool mine = (packet->getID() == kAux1Reply && myAuxPort == 1) ||
                    (packet->getID() == kAux2Reply && myAuxPort == 2);
  return mine && packetHandler(packet);
}

void KvPTZ::connectHandler() {
  init();
}

void KvPTZ::sensorInterpHandler() {
  // Handles every packet readPacket has ready, stopping at the first NULL.
  for (KvBasePacket* packet = readPacket(); packet != NULL; packet = readPacket())
    packetHandler(packet);
}

// Stops taking replies from robot packets and routes traffic through the connection, polling it at
// priority 50 when driveFromRobotLoop is set. Returns true if it is already open, otherwise the
// result of openSimple. A NULL connection or robot returns false with nothing changed.
bool KvPTZ::setDeviceConnection(KvDeviceConnection* connection, bool driveFromRobotLoop) {
  if (connection == NULL) return false;
  if (myRobot == NULL) return false;
  myRobot->remPacketHandler(&myRobotPacketHandlerCB);
  myRobot->remSensorInterpTask(&mySensorInterpCB);
  myConn = connection;
  if (driveFromRobotLoop) myRobot->addSensorInterpTask("ptz", 50, &mySensorInterpCB, NULL);
  if (myConn->getStatus() == KvDeviceConnection::OPEN) return true;
  return myConn->openSimple();
}
