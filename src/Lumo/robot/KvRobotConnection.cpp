// The robot's connection: the handshake state machine, the choice of model
// parameters, and the ways a connection ends.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogFileConnection.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotConfigPacketReader.h"
#include "Lumo/KvRobotModels.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvSerialConnection.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

// Open and close take the argument 1.
const short OPEN_CLOSE_ARG = 1;
// Packets with this ID come from a controller that is still open from an earlier connection.
// During sync they lead to closeOpenController and a restart at state 0.
const int STATUS_ID = 0x32;
// A reply with this ID during sync means the controller's sync count is off. Waiting packets are
// dropped and sync restarts at state 0.
const int RESET_ID = 0xFF;
// connectSync counts every attempt since connectStart, across all sync states. The attempt that
// brings the count to 51 fails the connection; up to 50 it returns 0 and tries again.
const int MAX_SYNC_TRIES = 50;
// Measured from sendBaudSwitch. If no packet arrives at the new rate by then, connectBaud puts the
// serial line back to the starting rate.
const long BAUD_SWITCH_TIMEOUT = 900;  // ms

// Index of a rate in the host-baud command's table; -1 when not listed.
int baudIndex(int rate) {
  // A rate's position here is the argument sent with HOSTBAUD, so the order must match the
  // controller's table. For example, 38400 maps to 2 and 115200 to 4.
  static const int rates[] = {9600, 19200, 38400, 57600, 115200};
  for (int i = 0; i < 5; ++i)
    if (rates[i] == rate) return i;
  return -1;
}

// The name, type and subtype come from the controller, so they are escaped before they reach a log
// line.
std::string escaped(const std::string& text) {
  return KvLogText::escape(text.c_str());
}

}  // namespace

// Runs the whole handshake on the calling thread, with the robot locked throughout. Between steps
// it sleeps 80% of a cycle, for example 80 ms at a 100 ms cycle. asyncConnectHandler returns 0 to
// continue, 1 on success and 2 on failure. The loop also stops if myBlockingConnectRun is cleared.
// Only 1 counts as success.
bool KvRobot::blockingConnect() {
  lock();
  if (isConnected()) disconnect();
  myBlockingConnectRun = true;
  // State -1 makes the next handler call begin at connectStart.
  myAsyncConnectState = -1;
  int result = asyncConnectHandler(true);
  while (result == 0 && myBlockingConnectRun) {
    KvUtil::sleep(KvMath::roundInt(0.8 * getCycleTime()));
    result = asyncConnectHandler(true);
  }
  unlock();
  return result == 1;
}

// Runs no handshake step itself. It only resets the state to -1 and raises myAsyncConnectFlag,
// which finishedConnection and failedConnect clear again. Returns false when the robot is not
// running or is already connected.
bool KvRobot::asyncConnect() {
  if (!isRunning() || isConnected()) return false;
  lock();
  myBlockingConnectRun = false;
  myAsyncConnectState = -1;
  myAsyncConnectFlag = true;
  unlock();
  return true;
}

// Performs one handshake step and returns 0 (call again), 1 (connected) or 2 (failed). Each step
// gets a deadline of cycle time times myConnectionCycleMultiplier, for example 100 ms × 2 = 200
// ms. States -1 to 2 go to connectStart and connectSync. States 3, 4 and 5 are limits, baud and
// stabilizing.
int KvRobot::asyncConnectHandler(bool tryHarderToConnect) {
  KvTime endTime;
  endTime.addMSec(static_cast<long>(getCycleTime()) * myConnectionCycleMultiplier);
  setNoTimeWarningThisCycle(true);
  if (myAsyncConnectState == -1) return connectStart(endTime);
  if (myAsyncConnectState < 3) return connectSync(endTime, tryHarderToConnect);
  // The CONFIG reader and the first status packets get theirs here.
  KvRobotPacket* packet;
  while ((packet = myReceiver.receivePacket(0)) != NULL) offerToHandlers(packet);
  // The states fall through. When connectLimits finishes it sets state 4, so connectBaud runs in
  // the same call, and a finished baud step leads straight on to connectStabilize.
  if (myAsyncConnectState == 3 && !connectLimits()) return 0;
  if (myAsyncConnectState == 4 && !connectBaud()) return 0;
  return connectStabilize();
}

// Offers the packet to each handler in list order and stops at the first one that returns true.
// After a handler declines, resetRead rewinds the packet so the next handler reads it from the
// start. Null entries are skipped. Returns false when no handler claims the packet.
bool KvRobot::offerToHandlers(KvRobotPacket* packet) {
  for (KvRetFunctor1<bool, KvRobotPacket*>* handler : myPacketHandlerList) {
    if (handler != NULL && handler->invokeR(packet)) return true;
    packet->resetRead();
  }
  return false;
}

// ---- State -1: start ----

int KvRobot::connectStart(const KvTime& endTime) {
  // Starts a fresh attempt. The per-attempt counters are cleared first because connectSync and
  // connectNoAnswer compare them with each other. A missing or unopenable connection returns 2 at
  // once, after failedConnect has run its callbacks.
  myAsyncConnectSentChangeBaud = false;
  myAsyncConnectNoPacketCount = 0;
  myAsyncConnectTimesTried = 0;
  reset();
  if (myConn == NULL) {
    KvLog::log(KvLog::Terse, "Cannot connect, no connection has been set.");
    failedConnect();
    return 2;
  }
  if (myConn->getStatus() != KvDeviceConnection::OPEN && !myConn->openSimple()) {
    KvLog::log(KvLog::Terse, "Could not connect, because open on the device connection failed.");
    failedConnect();
    return 2;
  }
  // A log-file connection replays a recorded run, so it takes a short path and is connected within
  // this same call.
  KvLogFileConnection* logFile = dynamic_cast<KvLogFileConnection*>(myConn);
  if (logFile != NULL) return connectReplay(logFile);
  // Only serial connections get this fixed five-byte string written before synchronisation begins.
  if (dynamic_cast<KvSerialConnection*>(myConn) != NULL) myConn->write("WMS2\r", 5);
  // Drains stale input until nothing is waiting or the step deadline passes, so old packets are
  // not taken as sync replies.
  while (endTime.mSecTo() > 0 && myReceiver.receivePacket(0) != NULL) {
  }
  myAsyncConnectState = 0;
  return 0;
}

// A replayed robot has no synchronisation, CONFIG packet, baud switch or
// stabilizing period.
int KvRobot::connectReplay(KvLogFileConnection* logFile) {
  // The identity and pose come from the log rather than from a controller. madeConnection still
  // loads the parameters for the logged subtype, and finishedConnection then completes the
  // connection at once, returning 1.
  myRobotName = logFile->getRobotName();
  myRobotType = logFile->getRobotType();
  myRobotSubType = logFile->getRobotSubType();
  if (logFile->havePose()) moveTo(logFile->getLogPose(), true);
  setCycleChained(false);
  madeConnection();
  finishedConnection();
  return 1;
}

// ---- States 0 to 2: synchronisation ----

int KvRobot::connectSync(const KvTime& endTime, bool tryHarderToConnect) {
  // Each call sends a sync command carrying the current state (0, 1 or 2) and waits up to
  // myControllerWaitTime ms for the reply. A reply whose ID equals the state advances it, so three
  // matching replies in a row reach state 3. Any other ID restarts at 0; for example, state 1
  // receiving ID 0 falls back to 0.
  ++myAsyncConnectTimesTried;
  KvLog::log(KvLog::Normal, "Syncing %d", myAsyncConnectState);
  mySender.com(static_cast<unsigned char>(myAsyncConnectState));
  KvRobotPacket* packet = myReceiver.receivePacket(myControllerWaitTime);
  if (packet == NULL) {
    // When connectNoAnswer returns false it has already called failedConnect.
    if (!connectNoAnswer()) return 2;
  } else if (packet->getID() == STATUS_ID) {
    // Still counts as an attempt. Packets are consumed until the step deadline, and then sync
    // starts over.
    closeOpenController(endTime);
    myAsyncConnectState = 0;
  } else if (packet->getID() == RESET_ID) {
    KvLog::log(KvLog::Normal, "Attempting to correct syncCount");
    dropWaitingPackets();
    myAsyncConnectState = 0;
    // Returns before the limit check, so a reset reply never fails the attempt, even past
    // MAX_SYNC_TRIES.
    return 0;
  } else if (packet->getID() == myAsyncConnectState) {
    ++myAsyncConnectState;
    // The reply with ID 2 carries the identity strings, and connectIdentified reads them from this
    // same packet.
    if (myAsyncConnectState == 3) return connectIdentified(packet, tryHarderToConnect);
  } else {
    myAsyncConnectState = 0;
  }
  if (myAsyncConnectTimesTried <= MAX_SYNC_TRIES) return 0;
  failedConnect();
  return 2;
}

// False when the attempt failed.
bool KvRobot::connectNoAnswer() {
  // Counts sync commands that got no reply. It gives up when more than 5 went unanswered and none
  // was ever answered (the no-reply count is at least the attempt count), or when more than 10
  // went unanswered in total. For example, 6 silent tries out of 6 fail, but after one earlier
  // reply it keeps going until 11 silent tries.
  KvLog::log(KvLog::Normal, "No packet.");
  ++myAsyncConnectNoPacketCount;
  bool neverAnswered = myAsyncConnectNoPacketCount >= myAsyncConnectTimesTried;
  if ((myAsyncConnectNoPacketCount > 5 && neverAnswered) || myAsyncConnectNoPacketCount > 10) {
    KvLog::log(KvLog::Terse, "Could not connect, no robot responding.");
    failedConnect();
    return false;
  }
  KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myConn);
  // On the second silent try, if nothing has ever answered and the line is serial, the line is
  // swept through the rates to close a controller left open at another rate.
  if (myAsyncConnectNoPacketCount == 2 && neverAnswered && serial != NULL)
    sweepCloseOldConnection(serial);
  // From the fourth silent try on, each try also sends an OPEN command.
  if (myAsyncConnectNoPacketCount > 3) {
    KvLog::log(KvLog::Normal, " Robot may be connected but not open, trying to dislodge.");
    mySender.comInt(kvcommand::OPEN, OPEN_CLOSE_ARG);
  }
  myAsyncConnectState = 0;
  return true;
}

// A controller left open at another rate by an earlier program hears the
// close command at its own rate.
void KvRobot::sweepCloseOldConnection(KvSerialConnection* serial) {
  // Each rate gets a CLOSE followed by a 3 ms pause, and the line's own rate is restored at the
  // end. The order here need not match baudIndex's table.
  static const int rates[] = {9600, 38400, 115200, 19200, 57600};
  KvLog::log(KvLog::Normal, "Trying to close possible old connection");
  int remembered = serial->getBaud();
  for (int rate : rates) {
    serial->setBaud(rate);
    comInt(kvcommand::CLOSE, OPEN_CLOSE_ARG);
    KvUtil::sleep(3);
  }
  serial->setBaud(remembered);
}

// The controller is still open from an earlier connection: close it, and
// again for every status packet that still comes.
void KvRobot::closeOpenController(const KvTime& endTime) {
  KvLog::log(KvLog::Normal, "Attempting to close previous connection.");
  comInt(kvcommand::CLOSE, OPEN_CLOSE_ARG);
  KvRobotPacket* packet;
  // Waits only until the step deadline. std::max clamps a deadline that has already passed to 0,
  // so the unsigned cast cannot turn a negative remainder into a long wait.
  while ((packet = myReceiver.receivePacket(
              static_cast<unsigned int>(std::max(endTime.mSecTo(), 0L)))) != NULL) {
    KvLog::log(KvLog::Verbose, "Got in another packet!");
    if (packet->getID() == STATUS_ID) comInt(kvcommand::CLOSE, OPEN_CLOSE_ARG);
  }
}

int KvRobot::connectIdentified(KvRobotPacket* packet, bool tryHarderToConnect) {
  KvLog::log(KvLog::Terse, "Connected to robot.");
  readIdentity(packet);
  KvLog::log(KvLog::Normal, "Name: %s", escaped(myRobotName).c_str());
  KvLog::log(KvLog::Normal, "Type: %s", escaped(myRobotType).c_str());
  KvLog::log(KvLog::Normal, "Subtype: %s", escaped(myRobotSubType).c_str());
  KvUtil::sleep(getCycleTime());
  mySender.comInt(kvcommand::OPEN, OPEN_CLOSE_ARG);
  // madeConnection loads the parameters for the subtype just read. On success the handshake
  // continues at state 3 within this same call, with the start time recorded for the CONFIG
  // timeout in connectLimits. On failure a CLOSE is sent before the attempt fails.
  if (madeConnection()) {
    myAsyncStartedConnection.setToNow();
    return asyncConnectHandler(tryHarderToConnect);
  }
  mySender.comInt(kvcommand::CLOSE, OPEN_CLOSE_ARG);
  failedConnect();
  return 2;
}

void KvRobot::readIdentity(KvRobotPacket* packet) {
  char text[512];
  // Each bufToStr reads the next string in the packet, so the name, type, subtype order must match
  // the packet layout. The subtype is lowercased because it selects the model and the parameter
  // file name.
  packet->bufToStr(text, sizeof(text));
  myRobotName = text;
  packet->bufToStr(text, sizeof(text));
  myRobotType = text;
  packet->bufToStr(text, sizeof(text));
  myRobotSubType = text;
  std::transform(myRobotSubType.begin(), myRobotSubType.end(), myRobotSubType.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
}

// Reads and discards packets until the receiver has nothing ready. There is no time limit.
void KvRobot::dropWaitingPackets() {
  while (myReceiver.receivePacket(0) != NULL) {
  }
}

// ---- State 3: limits ----

// False while the CONFIG packet may still come.
bool KvRobot::connectLimits() {
  // Requests the CONFIG packet on every call until it arrives or myControllerWaitTime ms have
  // passed since connectIdentified. For example, with 2000 ms it keeps returning false for two
  // seconds. It then proceeds with either the controller's limits or the fallbacks.
  if (!myOrigRobotConfig->hasPacketArrived()) {
    myOrigRobotConfig->requestPacket();
    if (!myOrigRobotConfig->hasPacketArrived() &&
        myAsyncStartedConnection.mSecSince() <= static_cast<long>(myControllerWaitTime))
      return false;
  }
  bool haveConfig = myOrigRobotConfig->hasPacketArrived();
  if (haveConfig)
    applyConfigLimits();
  else
    applyFallbackLimits();
  // The parameter overrides run last, so they take precedence over either source of limits.
  applyParamOverrides(haveConfig);
  myAsyncConnectState = 4;
  return true;
}

void KvRobot::applyConfigLimits() {
  const KvRobotConfigPacketReader* config = myOrigRobotConfig;
  // Each deceleration ceiling takes the same top value as its acceleration ceiling. Lateral values
  // are applied only when the robot hasLatVel. A kinematics delay of 0 leaves the odometry delay
  // unchanged.
  setAbsoluteMaxTransVel(config->getTransVelTop());
  setAbsoluteMaxTransAccel(config->getTransAccelTop());
  setAbsoluteMaxTransDecel(config->getTransAccelTop());
  setAbsoluteMaxRotVel(config->getRotVelTop());
  setAbsoluteMaxRotAccel(config->getRotAccelTop());
  setAbsoluteMaxRotDecel(config->getRotAccelTop());
  setTransVelMax(config->getTransVelMax());
  setTransAccel(config->getTransAccel());
  setTransDecel(config->getTransDecel());
  setRotVelMax(config->getRotVelMax());
  setRotAccel(config->getRotAccel());
  setRotDecel(config->getRotDecel());
  if (hasLatVel()) {
    setAbsoluteMaxLatVel(config->getLatVelTop());
    setAbsoluteMaxLatAccel(config->getLatAccelTop());
    setAbsoluteMaxLatDecel(config->getLatAccelTop());
    setLatVelMax(config->getLatVelMax());
    setLatAccel(config->getLatAccel());
    setLatDecel(config->getLatDecel());
  }
  if (config->getKinematicsDelay() != 0) setOdometryDelay(config->getKinematicsDelay());
}

void KvRobot::applyFallbackLimits() {
  // Without a CONFIG packet, the velocity ceilings come from the model parameters. The
  // acceleration and deceleration ceilings are fixed: 1000 for translation and lateral, 100 for
  // rotation. Lateral values are set regardless of hasLatVel. The current maxima and accelerations
  // are left to applyParamOverrides.
  setAbsoluteMaxTransVel(myParams->getAbsoluteMaxVelocity());
  setAbsoluteMaxTransAccel(1000);
  setAbsoluteMaxTransDecel(1000);
  setAbsoluteMaxRotVel(myParams->getAbsoluteMaxRotVelocity());
  setAbsoluteMaxRotAccel(100);
  setAbsoluteMaxRotDecel(100);
  setAbsoluteMaxLatVel(myParams->getAbsoluteMaxLatVelocity());
  setAbsoluteMaxLatAccel(1000);
  setAbsoluteMaxLatDecel(1000);
}

// A parameter of 1 or less in magnitude means "keep what the controller
// said"; without a CONFIG packet a velocity maximum then falls back to its
// ceiling.
void KvRobot::applyParamOverrides(bool haveConfig) {
  struct Override {
    int value;
    int fallback;
    // This member pointer lets one loop apply every entry. The fallback is used only when no
    // CONFIG packet arrived.
    void (KvRobot::*setter)(double);
  };
  const KvRobotParams* p = myParams;
  const int none = 0;
  // Only the three velocity maxima have a fallback, and only without CONFIG. For example, a
  // TransVelMax of 0 sets the absolute maximum velocity when there is no CONFIG, but keeps the
  // controller's value when there is one. A value of 500 sets 500 either way.
  const Override overrides[] = {
      {p->getTransVelMax(), haveConfig ? none : p->getAbsoluteMaxVelocity(),
       &KvRobot::setTransVelMax},
      {p->getRotVelMax(), haveConfig ? none : p->getAbsoluteMaxRotVelocity(),
       &KvRobot::setRotVelMax},
      {p->getTransAccel(), none, &KvRobot::setTransAccel},
      {p->getTransDecel(), none, &KvRobot::setTransDecel},
      {p->getRotAccel(), none, &KvRobot::setRotAccel},
      {p->getRotDecel(), none, &KvRobot::setRotDecel},
      {p->getLatVelMax(), haveConfig ? none : p->getAbsoluteMaxLatVelocity(),
       &KvRobot::setLatVelMax},
      {p->getLatAccel(), none, &KvRobot::setLatAccel},
      {p->getLatDecel(), none, &KvRobot::setLatDecel},
  };
  for (const Override& o : overrides) {
    // Only -1, 0 and 1 mean "keep". A negative value such as -300 passes this test and is set as
    // it is.
    if (abs(o.value) > 1)
      (this->*o.setter)(o.value);
    else if (!haveConfig && o.fallback != none)
      (this->*o.setter)(o.fallback);
  }
}

// ---- State 4: baud rate ----

// False when the step ends here.
bool KvRobot::connectBaud() {
  // Switches only when CONFIG arrived and asks for a baud reset, the line is serial, a target rate
  // is set, and switching is not disabled. Otherwise the current rate is saved for disconnect and
  // state 5 follows. The first call sends the switch and returns false. Later calls wait 100 ms
  // for any packet, pulsing each time, until one confirms the switch or BAUD_SWITCH_TIMEOUT forces
  // the old rate back.
  KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myConn);
  bool switches = myOrigRobotConfig->hasPacketArrived() && myOrigRobotConfig->getResetBaud() &&
                  serial != NULL && myParams->getSwitchToBaudRate() != 0 && !myDoNotSwitchBaud;
  if (!switches) {
    if (serial != NULL) myAsyncConnectStartBaud = serial->getBaud();
    myAsyncConnectState = 5;
    return true;
  }
  if (!myAsyncConnectSentChangeBaud) {
    sendBaudSwitch(serial);
    return false;
  }
  KvRobotPacket* packet = myReceiver.receivePacket(100);
  com(kvcommand::PULSE);
  if (packet == NULL) {
    if (myAsyncConnectStartedChangeBaud.mSecSince() <= BAUD_SWITCH_TIMEOUT) return false;
    KvLog::log(KvLog::Verbose, "Controller did not switch to baud, reset to %d baud.",
               myAsyncConnectStartBaud);
    serial->setBaud(myAsyncConnectStartBaud);
  }
  myAsyncConnectState = 5;
  return true;
}

// Saves the start rate first, so connectBaud and disconnect can return to it. An unlisted rate
// jumps to state 5 without sending anything; connectBaud still returns false, so stabilizing
// begins on the next call. Otherwise HOSTBAUD goes out at the old rate, and 10 ms later the host
// side moves to the new rate and pulses. For example, 115200 sends index 4.
void KvRobot::sendBaudSwitch(KvSerialConnection* serial) {
  myAsyncConnectStartBaud = serial->getBaud();
  dropWaitingPackets();
  int rate = myParams->getSwitchToBaudRate();
  int index = baudIndex(rate);
  if (index < 0) {
    KvLog::log(KvLog::Normal, "Warning: SwitchToBaud is set to %d baud, ignoring.", rate);
    myAsyncConnectState = 5;
    return;
  }
  comInt(kvcommand::HOSTBAUD, static_cast<short>(index));
  KvUtil::sleep(10);
  myAsyncConnectSentChangeBaud = true;
  myAsyncConnectStartedChangeBaud.setToNow();
  serial->setBaud(rate);
  KvUtil::sleep(10);
  com(kvcommand::PULSE);
}

// ---- State 5: stabilizing ----

int KvRobot::connectStabilize() {
  // The first call records the start time and runs the stabilizing callbacks. Later calls return 0
  // until myStabilizingTime ms have passed, for example two seconds at 2000. A time of 0 finishes
  // within the first call.
  if (!myIsStabilizing) startStabilization();
  if (myStabilizingTime != 0 && myStartedStabilizing.mSecSince() <= myStabilizingTime) return 0;
  finishedConnection();
  return 1;
}

// ---- Parameters ----

bool KvRobot::madeConnection() {
  // Builds the model's default parameters from the subtype, then reads the subtype's file and then
  // the robot name's file on top of them, so the per-robot file wins. Returns false only when
  // neither file was read, the subtype is not a known model, and connecting without parameters is
  // not allowed.
  bool knownModel = false;
  installParams(KvRobotModels::create(myRobotSubType.c_str(), &knownModel));
  std::string subType = escaped(myRobotSubType);
  std::string name = escaped(myRobotName);
  bool modelRead = readParamFile(myRobotSubType);
  if (modelRead) KvLog::log(KvLog::Normal, "Loaded robot parameters from %s.p", subType.c_str());
  bool ownRead = readParamFile(myRobotName);
  if (ownRead && modelRead)
    KvLog::log(KvLog::Normal, "Loaded robot parameters from %s.p on top of %s.p robot parameters",
               name.c_str(), subType.c_str());
  else if (ownRead)
    KvLog::log(KvLog::Normal, "Loaded robot parameters from %s.p", name.c_str());
  if (!modelRead && !ownRead) {
    if (knownModel) {
      KvLog::log(KvLog::Normal, "Using default parameters for a %s robot", subType.c_str());
    } else {
      KvLog::log(KvLog::Terse,
                 "Error: Have no parameters for this robot, bad configuration or out of date Lumo");
      if (!myConnectWithNoParams) return false;
    }
  }
  processParamFile();
  // Both the parameter file and an earlier request*Packets call can ask for these streams again on
  // each new connection.
  if (myParams->getRequestIOPackets() || myRequestedIOPackets) comInt(kvcommand::IO, 2);
  if (myParams->getRequestEncoderPackets() || myRequestedEncoderPackets)
    comInt(kvcommand::ENCODER, 2);
  return true;
}

// The name comes from the controller: it must not lead out of "params/".
bool KvRobot::readParamFile(const std::string& baseName) {
  // Rejects any name that contains a slash or backslash, or that starts with a dot.
  if (baseName.find_first_of("/\\") != std::string::npos || baseName.compare(0, 1, ".") == 0) {
    KvLog::log(KvLog::Normal,
               "KvRobot::madeConnection: Skipping parameter file of '%s': not a plain file name",
               escaped(baseName).c_str());
    return false;
  }
  std::string file = std::string(Lumo::getDirectory()) + "params/" + baseName + ".p";
  return myParams->parseFile(file.c_str(), true, true);
}

// Takes ownership of params and deletes the previous object.
void KvRobot::installParams(KvRobotParams* params) {
  delete myParams;
  myParams = params;
}

void KvRobot::processParamFile() {
  // Creates or repositions a sonar entry for each index in the parameters and marks its reading as
  // ignored. myNumSonar only grows: loading 8 sonars after 16 leaves it at 16, and the extra
  // entries are kept.
  for (int n = 0; n < myParams->getNumSonar(); ++n) {
    double x = myParams->getSonarX(n);
    double y = myParams->getSonarY(n);
    double th = myParams->getSonarTh(n);
    auto it = mySonars.find(n);
    KvSensorReading* reading;
    if (it == mySonars.end()) {
      reading = new KvSensorReading(x, y, th);
      mySonars[n] = reading;
    } else {
      reading = it->second;
      reading->resetSensorPosition(x, y, th, false);
    }
    reading->setIgnoreThisReading(true);
    if (n + 1 > myNumSonar) myNumSonar = n + 1;
  }
  // Resets the absolute ceilings to the parameter values. connectLimits runs later during a
  // handshake and may replace them.
  myAbsoluteMaxTransVel = myParams->getAbsoluteMaxVelocity();
  myAbsoluteMaxRotVel = myParams->getAbsoluteMaxRotVelocity();
  myAbsoluteMaxLatVel = myParams->getAbsoluteMaxLatVelocity();
  // A front or rear length of 0 means half the overall length. For example, a length of 500 with
  // no front value gives 250.
  double halfLength = myParams->getRobotLength() / 2.0;
  myRobotLengthFront =
      myParams->getRobotLengthFront() == 0 ? halfLength : myParams->getRobotLengthFront();
  myRobotLengthRear =
      myParams->getRobotLengthRear() == 0 ? halfLength : myParams->getRobotLengthRear();
}

bool KvRobot::loadParamFile(const char* file) {
  // The generic parameters are installed before parsing. If the file is missing, the robot keeps
  // those generic defaults rather than its earlier parameters, and processParamFile is skipped.
  installParams(new KvRobotGeneric());
  if (!myParams->parseFile(file, false, true)) {
    KvLog::log(KvLog::Normal, "KvRobot::loadParamFile: Could not find file '%s' to load.", file);
    return false;
  }
  processParamFile();
  KvLog::log(KvLog::Normal, "Loaded robot parameters from %s.", file);
  return true;
}

void KvRobot::setRobotParams(KvRobotParams* params) {
  // The robot always holds a parameter object.
  if (params == NULL) {
    KvLog::log(KvLog::Terse,
               "KvRobot::setRobotParams: NULL parameters refused, keeping the current ones");
    return;
  }
  // Takes ownership of params, and the previous object is deleted.
  installParams(params);
  processParamFile();
  KvLog::log(KvLog::Normal, "Took new passed in robot params.");
}

// ---- Ends of the handshake ----

void KvRobot::startStabilization() {
  myIsStabilizing = true;
  myStartedStabilizing.setToNow();
  callList(myStabilizingCBList);
}

// The trip odometer is reset before the connect callbacks run. The last-packet time is set to now
// so the first gap is measured from the connection. Threads waiting for a connection are woken
// last.
void KvRobot::finishedConnection() {
  myIsStabilizing = false;
  myIsConnected = true;
  myAsyncConnectFlag = false;
  myBlockingConnectRun = false;
  resetTripOdometer();
  callList(myConnectCBList);
  myLastPacketReceivedTime.setToNow();
  wakeAllConnWaitingThreads();
}

// Closes the device connection if one is set, and wakes threads waiting for either a connection or
// a failure.
void KvRobot::failedConnect() {
  myAsyncConnectFlag = false;
  myBlockingConnectRun = false;
  KvLog::log(KvLog::Terse, "Failed to connect to robot.");
  myIsConnected = false;
  callList(myFailedConnectCBList);
  if (myConn != NULL) closeConnection();
  wakeAllConnOrFailWaitingThreads();
}

// ---- Ending a connection ----

bool KvRobot::disconnect() {
  // Returns true when there is nothing to end. The normal-disconnect callbacks run only when the
  // robot was fully connected, not while it was stabilizing. Returns true only if the CLOSE was
  // sent and the device closed. Returns false when there is no device connection object.
  if (!isConnected() && !isStabilizing()) return true;
  KvLog::log(KvLog::Terse, "Disconnecting from robot.");
  setNoTimeWarningThisCycle(true);
  bool wasConnected = isConnected();
  myIsConnected = false;
  myIsStabilizing = false;
  if (wasConnected) callList(myDisconnectNormallyCBList);
  // Under the lock, so the close command is never interleaved with a
  // command of the cycle thread; the close also waits for a read the
  // cycle's packet handler has under way.
  lock();
  bool sent = mySender.comInt(kvcommand::CLOSE, OPEN_CLOSE_ARG);
  unlock();
  // Waits myControllerWaitTime ms with the lock released before closing.
  KvUtil::sleep(myControllerWaitTime);
  if (myConn == NULL) return false;
  lock();
  bool closed = closeConnection();
  KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myConn);
  // Only after a CLOSE was sent, the serial line returns to the rate saved at connect start, so a
  // switched rate does not carry over into the next handshake.
  if (sent && serial != NULL) serial->setBaud(myAsyncConnectStartBaud);
  unlock();
  return sent && closed;
}

// The error path sends no CLOSE and runs the error callbacks instead of the normal ones. It does
// nothing when the robot is not connected.
void KvRobot::dropConnection() {
  if (!isConnected()) return;
  KvLog::log(KvLog::Terse, "Lost connection to the robot because of error.");
  myIsConnected = false;
  callList(myDisconnectOnErrorCBList);
  if (myConn != NULL) closeConnection();
}

bool KvRobot::closeConnection() {
  // Serialised by myConnMutex. The caller must ensure myConn is not null.
  std::lock_guard<KvMutex> hold(myConnMutex);
  return myConn->close();
}

void KvRobot::cancelConnection() {
  // Only clears the state flags: no callbacks run and the device is not closed.
  KvLog::log(KvLog::Verbose, "Cancelled connection to the robot because of command.");
  myIsConnected = false;
  setNoTimeWarningThisCycle(true);
  myIsStabilizing = false;
}

// ---- Settings ----

bool KvRobot::isConnected() const {
  return myIsConnected;
}
bool KvRobot::isStabilizing() const {
  return myIsStabilizing;
}
void KvRobot::setStabilizingTime(int ms) {
  // Negative values clamp to 0, which connectStabilize treats as no stabilizing wait.
  myStabilizingTime = ms > 0 ? ms : 0;
}
int KvRobot::getStabilizingTime() const {
  return myStabilizingTime;
}
void KvRobot::setConnectWithNoParams(bool connectWithNoParams) {
  myConnectWithNoParams = connectWithNoParams;
}
void KvRobot::setDoNotSwitchBaud(bool doNotSwitchBaud) {
  myDoNotSwitchBaud = doNotSwitchBaud;
}
bool KvRobot::getDoNotSwitchBaud() const {
  return myDoNotSwitchBaud;
}
void KvRobot::setControllerWaitTime(unsigned int ms) {
  myControllerWaitTime = ms;
}
unsigned int KvRobot::getControllerWaitTime() const {
  return myControllerWaitTime;
}

void KvRobot::requestEncoderPackets() {
  // An argument of 2 starts the stream and 0 stops it. The flag makes madeConnection request the
  // stream again on the next connection.
  comInt(kvcommand::ENCODER, 2);
  myRequestedEncoderPackets = true;
}

void KvRobot::stopEncoderPackets() {
  comInt(kvcommand::ENCODER, 0);
  myRequestedEncoderPackets = false;
}

void KvRobot::requestIOPackets() {
  comInt(kvcommand::IO, 2);
  myRequestedIOPackets = true;
}

void KvRobot::stopIOPackets() {
  comInt(kvcommand::IO, 0);
  myRequestedIOPackets = false;
}
