/*
 * Brings a laser scanner from closed to continuous output with a step-by-step state machine,
 * connects the simulated laser through robot commands, and disconnects. myState is 0 when
 * disconnected, 1 to 11 while connecting, and STATE_CONNECTED when connected. Each call to
 * internalConnectHandler runs one step and returns 0 to go on, 1 when connected or 2 when failed,
 * and runConnectSteps repeats it. Delays and answer timeouts are measured from myStateStart, which
 * switchState resets. Answers are read through awaitAnswer, whose handlers move myState on or
 * back.
 */
#include <cstdlib>
#include <cstring>

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLMS2xx.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvSerialConnection.h"
#include "Lumo/KvUtil.h"

// The LMS2xx driver's connection: the steps that bring a scanner into
// continuous output, the simulated laser's start, and disconnecting.

namespace {

// Command bodies; sendCommand frames them in myPacket.
const unsigned char kStopOutput[] = {0x20, 0x25};
const unsigned char kStartOutput[] = {0x20, 0x24};
const unsigned char kBaud9600[] = {0x20, 0x42};
const unsigned char kPowerOn[] = {0x10};

}  // namespace

bool KvLMS2xx::isConnected() {
  return myState == STATE_CONNECTED;
}

bool KvLMS2xx::isTryingToConnect() {
  // True between states, or when a connect was requested that runThread has not picked up yet.
  return (myState != 0 && myState != STATE_CONNECTED) || myStartConnect;
}

void KvLMS2xx::switchState(int state) {
  myStateMutex.lock();
  // Resetting myStateStart on every switch makes each delay and timeout count from entry into the
  // current state.
  myState = state;
  myStateStart.setToNow();
  myStateMutex.unlock();
}

// ---- Connecting ----

bool KvLMS2xx::prepareConnect() {
  // runConnectSteps loops only while the thread runs, so both connect paths need it started.
  if (!getRunning()) runAsync();
  if (!laserPullUnsetParamsFromRobot()) {
    KvLog::log(KvLog::Normal, "%s: Couldn't pull params from robot", getName());
    return false;
  }
  // The cycle's packet handling reads what the check derives.
  lockDevice();
  // A failed check ends the connect before any state changes.
  const bool good = laserCheckParams();
  unlockDevice();
  return good;
}

bool KvLMS2xx::asyncConnect() {
  if (isConnected()) {
    KvLog::log(KvLog::Terse, "%s: already connected to laser.", getName());
    return false;
  }
  if (!prepareConnect()) return false;
  // The simulated laser needs no device connection.
  if (!myUseSim && myDeviceConn == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Invalid device connection, cannot connect.", getName());
    return false;
  }
  lockDevice();
  // runThread picks this up on its next pass and switches to state 1.
  myStartConnect = true;
  unlockDevice();
  return true;
}

bool KvLMS2xx::blockingConnect() {
  if (!prepareConnect()) return false;
  if (myUseSim) return internalConnectSim();
  if (myDeviceConn == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Invalid device connection, cannot connect.", getName());
    return false;
  }
  lockDevice();
  switchState(1);
  unlockDevice();
  // Runs the steps in the caller's thread, sleeping blockingStepSleep between them.
  return runConnectSteps(myTiming.blockingStepSleep);
}

// Each step runs under the device lock and myConnMutex, in that order. A
// state of 0 after a step that asked to go on means that disconnect
// abandoned the attempt: the loop ends instead of waiting on state 0.
bool KvLMS2xx::runConnectSteps(int sleepMs) {
  int result = 0;
  while (getRunning()) {
    lockDevice();
    myConnMutex.lock();
    result = internalConnectHandler();
    const bool abandoned = result == 0 && myState == 0;
    myConnMutex.unlock();
    unlockDevice();
    if (result != 0 || abandoned) break;
    KvUtil::sleep(static_cast<unsigned int>(sleepMs));
  }
  // If the thread stops mid-connect, result is 0 and this returns false.
  return result == 1;
}

bool KvLMS2xx::internalConnectSim() {
  lockDevice();
  // Copied under the device lock, because the robot commands below run under the robot's lock
  // instead.
  const double offset = myOffsetAmount;
  const double increment = myIncrementAmount;
  unlockDevice();
  bool sent = false;
  if (myRobot != nullptr) {
    myRobot->lock();
    // Example: offset 90 and increment 0.5 give start −90, end 90 and increment 50 (hundredths of
    // a degree). The && stops at the first command that fails.
    sent = myRobot->comInt(kvcommand::SIM_LASER_START_ANGLE,
                           static_cast<short>(-KvMath::roundInt(offset))) &&
           myRobot->comInt(kvcommand::SIM_LASER_END_ANGLE,
                           static_cast<short>(KvMath::roundInt(offset))) &&
           myRobot->comInt(kvcommand::SIM_LASER_INCREMENT,
                           static_cast<short>(KvMath::roundInt(increment * 100))) &&
           myRobot->comInt(kvcommand::SIM_LASER_ENABLE, 2);
    myRobot->unlock();
  }
  lockDevice();
  if (!sent) {
    myConnMutex.lock();
    failConnect(nullptr);
    myConnMutex.unlock();
    unlockDevice();
    KvLog::log(KvLog::Terse, "%s: Failed to connect to simulated laser.", getName());
    return false;
  }
  switchState(STATE_CONNECTED);
  myLastReading.setToNow();
  unlockDevice();
  laserConnect();
  KvLog::log(KvLog::Terse, "%s: Connected to simulated laser.", getName());
  return true;
}

// Called with the device lock and myConnMutex held, so the failed-connect
// callbacks run under them.
int KvLMS2xx::failConnect(const char* message) {
  if (message != nullptr) KvLog::log(KvLog::Terse, message, getName());
  switchState(0);
  if (myDeviceConn != nullptr) myDeviceConn->close();
  laserFailedConnect();
  // 2 is the failure result that ends runConnectSteps.
  return 2;
}

bool KvLMS2xx::sendCommand(const unsigned char* bytes, int size) {
  if (myDeviceConn == nullptr) return false;
  myPacket.empty();
  for (int i = 0; i < size; ++i) myPacket.uByteToBuf(bytes[i]);
  myPacket.finalizePacket();
  // Succeeds only when the whole framed packet was written.
  return myDeviceConn->write(myPacket.getBuf(), myPacket.getLength()) == myPacket.getLength();
}

template <class Handle>
int KvLMS2xx::awaitAnswer(int timeoutMs, const char* timeoutMessage, Handle handle) {
  // A handler result of −1 skips the packet and reads on, while 0 or more ends the step with that
  // result. Every packet is deleted.
  while (KvLMS2xxPacket* packet = myReceiver.receivePacket(0)) {
    const int result = handle(packet);
    delete packet;
    if (result >= 0) return result;
  }
  // Without a decisive answer, the step fails once the time in the current state exceeds
  // timeoutMs; otherwise 0 retries on the next call.
  if (myStateStart.mSecSince() > timeoutMs) return failConnect(timeoutMessage);
  return 0;
}

bool KvLMS2xx::stopOutputAndRepeat(int repeatState) {
  if (!sendCommand(kStopOutput, sizeof(kStopOutput))) return false;
  // Stopping output and going back to repeatState makes the earlier command be sent again.
  switchState(repeatState);
  return true;
}

int KvLMS2xx::unexpectedAnswer(KvLMS2xxPacket* packet, const char* scanMessage, int repeatState,
                               const char* otherMessage) {
  // A scan telegram means output is still running, so it is stopped and the step repeated. Any
  // other packet is skipped, as is a scan telegram when the stop cannot be sent.
  if (packet->getID() == SCAN_TELEGRAM) {
    KvLog::log(KvLog::Terse, scanMessage, getName());
    return stopOutputAndRepeat(repeatState) ? 0 : -1;
  }
  KvLog::log(KvLog::Terse, otherMessage, getName(), packet->getID());
  return -1;
}

int KvLMS2xx::stepOpen() {
  if (myDeviceConn == nullptr)
    return failConnect("%s: Failed to connect to laser, have no deviceConnection.");
  if (myDeviceConn->getStatus() != KvDeviceConnection::OPEN) {
    // A serial port opens at the starting baud; other connections open as they are.
    KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myDeviceConn);
    if (serial != nullptr) serial->setBaud(atoi(getStartingBaudChoice()));
    if (!myDeviceConn->openSimple())
      return failConnect("%s: Failed to connect to laser, could not open port.");
  }
  if (!getPowerControlled()) {
    // Without power control, the baud step runs in the same call.
    switchState(3);
    return stepBaud();
  }
  KvLog::log(KvLog::Terse, "%s: waiting for laser to power on.", getName());
  if (!sendCommand(kPowerOn, sizeof(kPowerOn)))
    return failConnect("%s: Failed to connect to laser, could not send init.");
  switchState(2);
  return 0;
}

int KvLMS2xx::stepBaud() {
  KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myDeviceConn);
  // Only a serial connection switches baud; others go straight to state 4.
  if (serial == nullptr) {
    switchState(4);
    return 0;
  }
  const int rate = atoi(getAutoBaudChoice());
  unsigned char command[] = {0x20, 0};
  if (rate == 9600) {
    command[1] = 0x42;
  } else if (rate == 19200) {
    command[1] = 0x41;
  } else if (rate == 38400) {
    command[1] = 0x40;
  } else {
    KvLog::log(KvLog::Terse, "%s: Do not know how to autobaud to %d", getName(), rate);
    return failConnect(nullptr);
  }
  if (!sendCommand(command, sizeof(command)))
    return failConnect("%s: Failed to connect to laser, could not send baud command.");
  KvUtil::sleep(static_cast<unsigned int>(myTiming.baudSwitchSleep));
  // After the sleep the local port is set to the rate the scanner was told.
  serial->setBaud(rate);
  switchState(4);
  return 0;
}

int KvLMS2xx::stepDelayedSend(int delay, const unsigned char* bytes, int size,
                              const char* failMessage, int nextState) {
  // Returns 0 until delay milliseconds in this state have passed, so the loop calls the step
  // again.
  if (myStateStart.mSecSince() < delay) return 0;
  if (!sendCommand(bytes, size)) return failConnect(failMessage);
  switchState(nextState);
  return 0;
}

int KvLMS2xx::stepConfigure() {
  // 1, 2 and 3 bits map to codes 5, 3 and 1; an unknown count keeps the 1-bit code after a log
  // line.
  unsigned char reflectorCode = 5;
  if (myReflectorBits == 2) {
    reflectorCode = 3;
  } else if (myReflectorBits == 3) {
    reflectorCode = 1;
  } else if (myReflectorBits != 1) {
    KvLog::log(KvLog::Terse, "%s: Bits set to unknown value", getName());
  }
  static const unsigned char kUnitsCode[] = {1, 0, 2};  // "1mm", "1cm", "10cm"
  const unsigned char unitsCode = kUnitsCode[unitsIndex()];
  // The bytes not listed are zero in the 33-byte command.
  unsigned char config[33] = {0x77, 0, 0, 70, 0, 0, reflectorCode, unitsCode, 0, 0, 2, 2};
  return stepDelayedSend(myTiming.stepDelay, config, sizeof(config),
                         "%s: Failed to connect to laser, could not send set mode command.", 9);
}

int KvLMS2xx::internalConnectHandler() {
  switch (myState) {
    case 1:
      return stepOpen();
    case 2:
      // Waits up to powerOnSeconds×1000+999 ms for a 0x90 packet and skips any other packet.
      return awaitAnswer(myTiming.powerOnSeconds * 1000 + 999,
                         "%s: Failed to connect to laser, no poweron received.",
                         [this](KvLMS2xxPacket* packet) {
                           if (packet->getID() != 0x90) return -1;
                           switchState(3);
                           return 0;
                         });
    case 3:
      return stepBaud();
    case 4: {
      // Width in degrees and increment in hundredths, each sent low byte first; abs undoes
      // flipping. Example: offset −90 and increment −0.5 give 0xB4, 0, 0x32, 0.
      const int width = std::abs(KvMath::roundInt(2 * myOffsetAmount));
      const int increment = std::abs(KvMath::roundInt(100 * myIncrementAmount));
      const unsigned char command[] = {
          0x3B, static_cast<unsigned char>(width & 0xFF), static_cast<unsigned char>(width >> 8),
          static_cast<unsigned char>(increment & 0xFF), static_cast<unsigned char>(increment >> 8)};
      return stepDelayedSend(myTiming.widthDelay, command, sizeof(command),
                             "%s: Failed to connect to laser, could not send configure command.",
                             5);
    }
    case 5:
      return awaitAnswer(myTiming.widthAnswer,
                         "%s: Failed to connect to laser, no configure acknowledgement received.",
                         [this](KvLMS2xxPacket* packet) {
                           if (packet->getID() == 0xBB) {
                             // The 0xBB answer's first byte must be 1, or the connect fails.
                             if (packet->bufToUByte() != 1)
                               return failConnect("%s: Could not configure laser, failed connect.");
                             switchState(6);
                             return 0;
                           }
                           return unexpectedAnswer(
                               packet, "%s: extra data packet while waiting for configure ack", 4,
                               "%s: Got a 0x%x");
                         });
    case 6: {
      unsigned char command[10] = {0x20, 0x00};
      // The command bytes are followed by the 8 password bytes.
      memcpy(command + 2, myInstallPassword, 8);
      return stepDelayedSend(myTiming.stepDelay, command, sizeof(command),
                             "%s: Failed to connect to laser, could not send start command.", 7);
    }
    case 7:
      return awaitAnswer(
          myTiming.installAnswer, "%s: Failed to connect to laser, no install mode ack received.",
          [this](KvLMS2xxPacket* packet) {
            if (packet->getID() == 0xA0) {
              switch (packet->bufToUByte()) {
                case 0:
                  switchState(8);
                  return 0;
                case 1:
                  return failConnect("%s: Could not start laser, incorrect password.");
                case 2:
                  return failConnect("%s: Could not start laser, LMI fault.");
                default:
                  return failConnect("%s: Could not start laser, unknown problem.");
              }
            }
            return unexpectedAnswer(packet, "%s: extra data packet", 6, "%s: bad packet 0x%x");
          });
    case 8:
      return stepConfigure();
    case 9:
      return awaitAnswer(myTiming.configAnswer,
                         "%s: Failed to connect to laser, no set mode acknowledgement received.",
                         [this](KvLMS2xxPacket* packet) {
                           if (packet->getID() == 0xF7 || packet->getID() == 0x92) {
                             // 0xF7 goes on to start output; 0x92 goes back to state 6 to send the
                             // install command again.
                             switchState(packet->getID() == 0xF7 ? 10 : 6);
                             return 0;
                           }
                           return unexpectedAnswer(packet, "%s: extra data packet", 6,
                                                   "%s: Got a 0x%x");
                         });
    case 10:
      return stepDelayedSend(myTiming.stepDelay, kStartOutput, sizeof(kStartOutput),
                             "%s: Failed to connect to laser, could not send start command.", 11);
    case 11:
      return awaitAnswer(
          myTiming.startAnswer,
          "%s: Failed to connect to laser, no start acknowledgement received.",
          [this](KvLMS2xxPacket* packet) {
            if (packet->getID() != 0xA0) return -1;
            switch (packet->bufToUByte()) {
              case 0:
                KvLog::log(KvLog::Terse, "%s: Connected to the laser.", getName());
                switchState(STATE_CONNECTED);
                myLastReading.setToNow();
                laserConnect();
                return 1;
              case 1:
                return failConnect("%s: Could not start laser laser, incorrect password.");
              case 2:
                return failConnect("%s: Could not start laser laser, LMI fault.");
              default:
                return failConnect("%s: Could not start laser laser, unknown problem.");
            }
          });
    default:
      // State 0 lands here too; runConnectSteps then sees 0 with state 0 and stops.
      KvLog::log(KvLog::Verbose, "%s: In bad connection state", getName());
      return 0;
  }
}

// ---- Disconnecting ----

bool KvLMS2xx::disconnect() {
  lockDevice();
  myStateMutex.lock();
  const int state = myState;
  // Already disconnected counts as success.
  if (state == 0) {
    myStateMutex.unlock();
    unlockDevice();
    return true;
  }
  if (state != STATE_CONNECTED) {
    myStateMutex.unlock();
    myConnMutex.lock();
    // State 0 is what runConnectSteps reads as an abandoned attempt, so a connect in progress
    // stops at its next step.
    switchState(0);
    const bool closed = myDeviceConn != nullptr && myDeviceConn->close();
    myConnMutex.unlock();
    unlockDevice();
    KvLog::log(KvLog::Terse,
               "%s: Disconnecting from laser that was not fully connected to...  this may cause "
               "problems later.",
               getName());
    return closed;
  }
  myCurrentBuffer.clear();
  myCumulativeBuffer.clear();
  KvLog::log(KvLog::Terse, "%s: Disconnecting from laser.", getName());
  // Switched to 0 before the locks are released, so readStep stops reading this connection.
  switchState(0);
  myStateMutex.unlock();
  unlockDevice();
  // The real scanner is stopped through its connection; the simulated one through a robot command.
  if (!myUseSim) return stopRealScanner();
  bool sent = false;
  if (myRobot != nullptr) {
    myRobot->lock();
    sent = myRobot->comInt(kvcommand::SIM_LASER_ENABLE, 2);
    myRobot->unlock();
  }
  laserDisconnectNormally();
  return sent;
}

bool KvLMS2xx::stopRealScanner() {
  myConnMutex.lock();
  while (KvLMS2xxPacket* packet = myReceiver.receivePacket(0)) delete packet;
  const bool stopSent = sendCommand(kStopOutput, sizeof(kStopOutput));
  KvUtil::sleep(static_cast<unsigned int>(myTiming.stopToBaudSleep));
  const bool baudSent = sendCommand(kBaud9600, sizeof(kBaud9600));
  if (baudSent) {
    KvUtil::sleep(static_cast<unsigned int>(myTiming.baudSwitchSleep));
    KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myDeviceConn);
    // After the scanner is told 9600, a serial port is set to 9600 as well.
    if (serial != nullptr) serial->setBaud(9600);
  }
  // Close is only tried when both commands were sent.
  const bool closed = stopSent && baudSent && myDeviceConn->close();
  myConnMutex.unlock();
  KvUtil::sleep(static_cast<unsigned int>(myTiming.afterDisconnectSleep));
  // Reported as a normal disconnect whether or not closing succeeded.
  laserDisconnectNormally();
  return closed;
}
