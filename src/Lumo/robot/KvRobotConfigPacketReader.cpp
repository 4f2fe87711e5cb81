/*
 * Asks the robot controller for its configuration packet and decodes the reply into fields that
 * can be printed as a report. The constructor adds a packet handler and a connect callback to the
 * robot; requestPacket sends the CONFIG command, rate-limited, and a reconnect resends a request
 * that is still outstanding. The handler takes the first CONFIG packet that decodes completely,
 * marks it arrived and calls the optional arrival functor. A short reply is dropped so the request
 * can be sent again. buildString and buildStringMovement turn the decoded fields into text, with
 * controller strings escaped.
 */
#include "Lumo/KvRobotConfigPacketReader.h"

#include <cstdarg>
#include <cstdio>

#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvUtil.h"

namespace {

// The handler only considers packets with this ID.
const unsigned char CONFIG_PACKET_ID = 0x20;
// ms a request waits for its answer before another call sends it again.
const long RESEND_INTERVAL_MS = 200;
// Texts are read into this many bytes, terminator included.
const int TEXT_BUFFER_SIZE = 256;

void appendFormat(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats in two passes: the first vsnprintf only measures the text, on a va_copy because each
// pass consumes its argument list. The string grows by one extra byte for the terminator that
// vsnprintf writes, then shrinks back. A result of 0 or less appends nothing.
void appendFormat(std::string* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list sizing;
  va_copy(sizing, args);
  const int needed = vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (needed > 0) {
    // Escaped controller texts can be long; the line is never cut.
    const size_t start = text->size();
    text->resize(start + needed + 1);
    vsnprintf(&(*text)[start], needed + 1, format, args);
    text->resize(start + needed);
  }
  va_end(args);
}

// Reads one string field into a fixed buffer, so at most 255 characters and the terminator fit.
std::string readText(KvRobotPacket* packet) {
  char buffer[TEXT_BUFFER_SIZE];
  packet->bufToStr(buffer, sizeof(buffer));
  return buffer;
}

// Controller text made safe for a log line.
std::string shown(const std::string& text) {
  return KvLogText::escape(text.c_str());
}

// Bit 0 first, a blank after the eighth bit.
std::string powerBitsText(int powerBits) {
  std::string bits;
  for (int bit = 0; bit < 16; ++bit) {
    if (bit == 8) bits += ' ';
    bits += (powerBits & (1 << bit)) != 0 ? '1' : '0';
  }
  return bits;
}

}  // namespace

KvRobotConfigPacketReader::KvRobotConfigPacketReader(KvRobot* robot, bool onlyOneRequest,
                                                     KvFunctor* packetArrivedCB)
    : myRobot(robot),
      myOnlyOneRequest(onlyOneRequest),
      myPacketRequested(false),
      myPacketArrived(false),
      myPacketHandlerCB(this, &KvRobotConfigPacketReader::packetHandler),
      myConnectedCB(this, &KvRobotConfigPacketReader::connected),
      myPacketArrivedCB(packetArrivedCB) {
  myPacketHandlerCB.setName("KvRobotConfigPacketReader");
  myRobot->addPacketHandler(&myPacketHandlerCB, KvListPos::LAST);
  myRobot->addConnectCB(&myConnectedCB, KvListPos::LAST);
}

KvRobotConfigPacketReader::~KvRobotConfigPacketReader() {
  myRobot->remPacketHandler(&myPacketHandlerCB);
  myRobot->remConnectCB(&myConnectedCB);
}

// Returns false only when a single reply is wanted and has already arrived. A request under 200 ms
// old is not resent, but still returns true. Otherwise the arrived flag is cleared and the command
// goes out again.
bool KvRobotConfigPacketReader::requestPacket() {
  if (myOnlyOneRequest && myPacketArrived) return false;
  if (myPacketRequested && myLastPacketRequest.mSecSince() < RESEND_INTERVAL_MS) return true;
  myPacketArrived = false;
  myPacketRequested = true;
  myLastPacketRequest.setToNow();
  sendRequest();
  return true;
}

// After a reconnect, resends a request that is still outstanding, because the old controller will
// not answer it.
void KvRobotConfigPacketReader::connected() {
  if (myPacketRequested) sendRequest();
}

void KvRobotConfigPacketReader::sendRequest() {
  myRobot->comInt(kvcommand::CONFIG, 1);
}

bool KvRobotConfigPacketReader::packetHandler(KvRobotPacket* packet) {
  // Returns false for other packets, for a reply nobody asked for, and for replies after the
  // first, so later handlers still get them.
  if (packet->getID() != CONFIG_PACKET_ID || myPacketArrived || !myPacketRequested) return false;
  // Zeros in place of missing limits would stop the robot, so a cut reply is
  // dropped and the request stays outstanding to be sent again.
  if (!decode(packet)) {
    KvLog::log(KvLog::Terse,
               "KvRobotConfigPacketReader::packetHandler: CONFIG packet too short (%d data "
               "bytes), ignored; the request stays outstanding",
               packet->getDataLength());
    return true;
  }
  myPacketRequested = false;
  myPacketArrived = true;
  if (myPacketArrivedCB != nullptr) myPacketArrivedCB->invoke();
  return true;
}

// Reads fields in the packet's fixed order; a mismatch in one width shifts every field after it.
// Only a gyro type of 1 counts as having a gyro, and only a reset-baud byte of 2 counts as true.
bool KvRobotConfigPacketReader::decode(KvRobotPacket* packet) {
  myType = readText(packet);
  mySubType = readText(packet);
  mySerialNumber = readText(packet);
  // This byte is read and discarded, which keeps the reading position aligned with the following
  // fields.
  packet->bufToUByte();
  myRotVelTop = packet->bufToUByte2();
  myTransVelTop = packet->bufToUByte2();
  myRotAccelTop = packet->bufToUByte2();
  myTransAccelTop = packet->bufToUByte2();
  myPwmMax = packet->bufToUByte2();
  myName = readText(packet);
  mySipCycleTime = packet->bufToUByte();
  myHostBaud = packet->bufToUByte();
  myAux1Baud = packet->bufToUByte();
  myHasGripper = packet->bufToUByte2() != 0;
  myFrontSonar = packet->bufToUByte2() != 0;
  myRearSonar = packet->bufToUByte() != 0;
  myLowBattery = packet->bufToUByte2();
  myRevCount = packet->bufToUByte2();
  myWatchdog = packet->bufToUByte2();
  myNormalMPacs = packet->bufToUByte() != 0;
  myStallVal = packet->bufToUByte2();
  myStallCount = packet->bufToUByte2();
  myJoyVel = packet->bufToUByte2();
  myJoyRotVel = packet->bufToUByte2();
  myRotVelMax = packet->bufToUByte2();
  myTransVelMax = packet->bufToUByte2();
  myRotAccel = packet->bufToUByte2();
  myRotDecel = packet->bufToUByte2();
  myRotKP = packet->bufToUByte2();
  myRotKV = packet->bufToUByte2();
  myRotKI = packet->bufToUByte2();
  myTransAccel = packet->bufToUByte2();
  myTransDecel = packet->bufToUByte2();
  myTransKP = packet->bufToUByte2();
  myTransKV = packet->bufToUByte2();
  myTransKI = packet->bufToUByte2();
  myFrontBumps = packet->bufToUByte();
  myRearBumps = packet->bufToUByte();
  myHasCharger = packet->bufToUByte();
  mySonarCycle = packet->bufToUByte();
  myResetBaud = packet->bufToUByte() == 2;
  myGyroType = packet->bufToUByte();
  myHasGyro = myGyroType == 1;
  myDriftFactor = packet->bufToUByte2();
  myAux2Baud = packet->bufToUByte();
  myAux3Baud = packet->bufToUByte();
  myTicksMM = packet->bufToUByte2();
  myShutdownVoltage = packet->bufToUByte2();
  myFirmwareVersion = readText(packet);
  myGyroCW = packet->bufToUByte2();
  myGyroCCW = packet->bufToUByte2();
  myKinematicsDelay = packet->bufToUByte();
  myLatVelTop = packet->bufToUByte2();
  myLatAccelTop = packet->bufToUByte2();
  myLatVelMax = packet->bufToUByte2();
  myLatAccel = packet->bufToUByte2();
  myLatDecel = packet->bufToUByte2();
  myHevoChargeThreshold = packet->bufToUByte2();
  myPDBPort = packet->bufToUByte();
  myGyroRateLimit = packet->bufToUByte2();
  // Every field so far is required; older controllers end here or after
  // the temperature limit.
  const bool complete = packet->isValid();
  const bool hasTemperatureLimit = packet->getDataReadLength() < packet->getDataLength();
  // When the data ends before this field, -128 is stored instead of reading it.
  myHighTemperatureShutdown = hasTemperatureLimit ? packet->bufToByte() : -128;
  myPowerBits = packet->bufToUByte2();
  return complete;
}

// Groups the decoded fields under headings. Lateral values appear only when the robot reports
// lateral velocity. Controller texts are escaped before they are placed in the line.
std::string KvRobotConfigPacketReader::buildString() const {
  std::string text;
  appendFormat(&text, "General information:\n");
  appendFormat(&text, "Robot is type '%s' subtype '%s'\n", shown(myType).c_str(),
               shown(mySubType).c_str());
  appendFormat(&text, "serial number '%s' name '%s'\n", shown(mySerialNumber).c_str(),
               shown(myName).c_str());
  appendFormat(&text, "firmware version '%s'\n", shown(myFirmwareVersion).c_str());
  appendFormat(&text, "Intrinsic properties and unsettable maxes:\n");
  appendFormat(&text, "TransVelTop %d TransAccelTop %d\n", myTransVelTop, myTransAccelTop);
  appendFormat(&text, "RotVelTop %d RotAccelTop %d\n", myRotVelTop, myRotAccelTop);
  if (myRobot->hasLatVel())
    appendFormat(&text, "LatVelTop %d LatAccelTop %d\n", myLatVelTop, myLatAccelTop);
  appendFormat(&text, "PWMMax %d ResetBaud %s\n", myPwmMax, KvUtil::convertBool(myResetBaud));
  appendFormat(&text, "Current values:\n");
  text += buildStringMovement();
  appendFormat(&text, "Accessories:\n");
  appendFormat(&text, "Gripper %s FrontSonar %s RearSonar %s Charger %d GyroType %d\n",
               KvUtil::convertBool(myHasGripper), KvUtil::convertBool(myFrontSonar),
               KvUtil::convertBool(myRearSonar), myHasCharger, myGyroType);
  appendFormat(&text, "FrontBumps %d RearBumps %d\n", myFrontBumps, myRearBumps);
  appendFormat(&text, "Settings:\n");
  appendFormat(&text, "SipCycle %d SonarCycle %d HostBaud %d Aux1Baud %d\n", mySipCycleTime,
               mySonarCycle, myHostBaud, myAux1Baud);
  appendFormat(&text, "StallVal %d StallCount %d RevCount %d Watchdog %d\n", myStallVal,
               myStallCount, myRevCount, myWatchdog);
  appendFormat(&text, "GyroRateLimit %d\n", myGyroRateLimit);
  appendFormat(&text, "JoyVel %d JoyRVel %d NormalMotorPackets %s\n", myJoyVel, myJoyRotVel,
               KvUtil::convertBool(myNormalMPacs));
  appendFormat(&text, "PID Settings:\n");
  appendFormat(&text, "Trans kp %d kv %d ki %d\n", myTransKP, myTransKV, myTransKI);
  appendFormat(&text, "Rot kp %d kv %d ki %d\n", myRotKP, myRotKV, myRotKI);
  appendFormat(&text, "Other:\n");
  appendFormat(&text, "DriftFactor %d KinematicsDelay %d\n", myDriftFactor, myKinematicsDelay);
  appendFormat(&text, "Aux2Baud setting %d Aux3Baud setting %d\n", myAux2Baud, myAux3Baud);
  appendFormat(&text, "PDBPort setting %d\n", myPDBPort);
  appendFormat(&text, "TicksMM %d GyroCW %d GyroCCW %d\n", myTicksMM, myGyroCW, myGyroCCW);
  appendFormat(&text, "ShutdownVoltage %d HevoChargeTreshold %d\n", myShutdownVoltage,
               myHevoChargeThreshold);
  appendFormat(&text, "HighTempShutdown %d PowerBits %s\n", myHighTemperatureShutdown,
               powerBitsText(myPowerBits).c_str());
  return text;
}

std::string KvRobotConfigPacketReader::buildStringMovement() const {
  std::string text;
  appendFormat(&text, "TransVelMax %d TransAccel %d TransDecel %d\n", myTransVelMax, myTransAccel,
               myTransDecel);
  appendFormat(&text, "RotVelMax %d RotAccel %d RotDecel %d\n", myRotVelMax, myRotAccel,
               myRotDecel);
  if (myRobot->hasLatVel())
    appendFormat(&text, "LatVelMax %d LatAccel %d LatDecel %d\n", myLatVelMax, myLatAccel,
                 myLatDecel);
  return text;
}

void KvRobotConfigPacketReader::log() const {
  KvLog::logString(KvLog::Terse, buildString().c_str());
}

void KvRobotConfigPacketReader::logMovement() const {
  KvLog::logString(KvLog::Terse, buildStringMovement().c_str());
}
