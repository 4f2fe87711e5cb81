/*
 * Drives a pan-tilt-zoom camera by packets. Its public setters only store desired values, clamped
 * to the limits; camTask, run as a robot user task and again after each accepted reply, decides
 * which send method to call. Each send method builds a packet with startCommand, and sendCommand
 * sets up the expected reply length through requestBytes before sending. Replies pass through
 * readPacket and packetHandler. On the auxiliary port a long reply arrives in two parts: the first
 * six bytes, then the rest, which requestBytes asks for.
 */
#include "Lumo/KvVCC4.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"

namespace {

const double kDegreesPerUnit = 0.1125;
const int kAngleZero = 0x8000;
const int kMaxReply = 14;  // bytes of the longest reply
const unsigned char kReplyHeader = 0xFE;
const unsigned char kFooter = 0xEF;
const int kShortReply = 6;
const int kBadCode = 255;

// A four-digit hexadecimal field of a reply.
int decodeField(const unsigned char* digits) {
  int value = 0;
  for (int i = 0; i < 4; i++)
    value = value * 16 + (digits[i] > '?' ? digits[i] - 55 : digits[i] - 48);
  return value;
}

double decodeAngle(const unsigned char* digits) {
  // "8320" gives 33568; minus 32768 that is 800, and times 0.1125 it is 90 degrees.
  return (decodeField(digits) - kAngleZero) * kDegreesPerUnit;
}

}  // namespace

KvVCC4::KvVCC4(KvRobot* robot, bool inverted, int commDirection, bool autoUpdate, bool disableLED,
               int cameraType)
    : KvPTZ(robot),
      myInverted(inverted),
      myErrorReported(false),
      myUsingAuxPort(false),
      myWaitTime(0),
      myCommDirection(commDirection),
      myTaskCB(this, &KvVCC4::camTask),
      myResponseReceived(false),
      myHaltSent(false),
      myWaitingForResponse(false),
      myState(0),
      myPreviousState(0),
      myNextState(0),
      myPacketTimeout(5000),
      myResponseTimeout(400),
      myReplyBuffer(),
      myBytesReceived(0),
      myBytesLeft(0),
      myCameraType(cameraType),
      myDesiredLEDControlMode(disableLED ? 2 : -1),
      myIRFilterOn(cameraType == 1),
      myDesiredIRFilterOn(false),
      myAutoUpdate(autoUpdate),
      myAutoUpdateCycle(1),
      myPan(1.1),  // so that the first idle pass sends a pan-tilt of 0, 0
      myTilt(1.1),
      myZoom(1),
      myDigitalZoom(cameraType == 1 ? -1 : 0),
      myFocusMode(-1),
      myPanResponse(0),
      myTiltResponse(0),
      myZoomResponse(0),
      myPanSent(0),
      myTiltSent(0),
      myZoomSent(0),
      myPanSlewSent(0),
      myTiltSlewSent(0),
      myPanSlew(0),
      myTiltSlew(0),
      myPanDesired(0),
      myTiltDesired(0),
      myZoomDesired(0),
      myDigitalZoomDesired(0),
      myFocusModeDesired(0),
      myPanSlewDesired(90),
      myTiltSlewDesired(69),
      myPowerOn(false),
      myInitialized(false),
      myPowerRequested(false),
      myInitRequested(false),
      myReinitWait(5000),
      myCameraReady(false),
      myResponse('0'),
      myFOVAtMaxZoom(1.97),
      myFOVAtMinZoom(45) {
  // Directions 0 and 1 are bidirectional. Any other value gets the shorter packet timeout of 300.
  if (commDirection == 0 || commDirection == 1) {
    KvLog::log(KvLog::Verbose, "KvVCC4::KvVCC4: Using bidirectional communication.");
  } else {
    KvLog::log(KvLog::Verbose, "KvVCC4::KvVCC4: Using unidirectional communication.");
    myPacketTimeout = 300;
  }
  if (myRobot != NULL) myRobot->addUserTask("vcc4", 50, &myTaskCB, NULL);
}

KvVCC4::~KvVCC4() {
  if (myRobot != NULL) myRobot->remUserTask(&myTaskCB);
}

bool KvVCC4::init() {
  myInitRequested = true;
  return true;
}

void KvVCC4::reset() {
  KvPTZ::reset();
  init();
}

bool KvVCC4::panTilt(double pan, double tilt) {
  // Only the desired values change here. camTask commands the camera later.
  myPanDesired = std::max(getMaxNegPan(), std::min(pan, getMaxPosPan()));
  myTiltDesired = std::max(getMaxNegTilt(), std::min(tilt, getMaxPosTilt()));
  return true;
}

bool KvVCC4::zoom(int value) {
  myZoomDesired = std::max(getMinZoom(), std::min(value, getMaxZoom()));
  return true;
}

bool KvVCC4::digitalZoom(int level) {
  // Levels are limited to 0 through 3, the indexes that sendDigitalZoom maps.
  myDigitalZoomDesired = std::max(0, std::min(level, 3));
  return true;
}

bool KvVCC4::power(bool on) {
  myPowerRequested = on;
  return true;
}

bool KvVCC4::selectFocusMode(int mode) {
  myFocusModeDesired = mode;
  return true;
}

void KvVCC4::addErrorCB(KvFunctor* functor, KvListPos::Pos position) {
  // Positions other than FIRST and LAST are refused with a log line.
  if (position == KvListPos::FIRST)
    myErrorCBList.push_front(functor);
  else if (position == KvListPos::LAST)
    myErrorCBList.push_back(functor);
  else
    KvLog::log(KvLog::Terse, "KvVCC4::addErrorCB: Invalid position.");
}

void KvVCC4::remErrorCB(KvFunctor* functor) {
  myErrorCBList.remove(functor);
}

// ---- Replies ----

void KvVCC4::requestBytes(int n) {
  // Only the auxiliary port, with a robot and a direction other than 2, asks the robot for reply
  // bytes. Otherwise only the bookkeeping changes.
  const bool talk = myUsingAuxPort && myRobot != NULL && myCommDirection != 2;
  const unsigned char command = static_cast<unsigned char>(myAuxRxCmd);
  // A long reply's remainder is requested in one go. A 14-byte request first asks for 6 and
  // records 8; the next call asks for those 8 and clears the count.
  if (talk && myBytesLeft != 0) {
    myRobot->comInt(command, static_cast<short>(n));
    myBytesLeft = 0;
  } else if (n == 0) {
    if (talk) myRobot->comInt(command, 0);
    return;
  } else if (n < kShortReply) {
    KvLog::log(KvLog::Terse,
               "KvVCC4::requestBytes: Requested fewer than 6 bytes total.  Not sending request.");
    return;
  } else if (talk) {
    myRobot->comInt(command, kShortReply);
    myBytesLeft = n - kShortReply;
  }
  myWaitingForResponse = true;
}

KvBasePacket* KvVCC4::readPacket() {
  myBytesReceived = 0;
  myWaitingForResponse = false;
  if (myConn == NULL) {
    KvLog::log(KvLog::Verbose,
               "KvVCC4::readPacket:  Error reading packet from serial port.  May not be open yet.");
    return NULL;
  }
  unsigned char bytes[kMaxReply + 1];
  int skipped = 0;
  // Skips up to 15 bytes looking for the header. A read that times out or fails yields no packet.
  do {
    if (myConn->read(reinterpret_cast<char*>(bytes), 1, 1) <= 0) return NULL;
  } while (bytes[0] != kReplyHeader && ++skipped < kMaxReply + 1);
  if (bytes[0] != kReplyHeader) return NULL;
  int count = 1;
  // Reads until the camera stops sending or 15 bytes are held. A packet shorter than that must end
  // with the footer.
  while (count < kMaxReply + 1 && myConn->read(reinterpret_cast<char*>(bytes + count), 1, 1) > 0)
    count++;
  if (count < kMaxReply + 1 && bytes[count - 1] != kFooter) {
    KvLog::log(KvLog::Terse, "KvVCC4::readPacket: Discarding bad packet.");
    return NULL;
  }
  // The same packet object is refilled and returned on every call.
  myPacket.empty();
  myPacket.dataToBuf(bytes, count);
  return &myPacket;
}

bool KvVCC4::isKnownCode(int code) {
  return code == '0' || code == '1' || code == '5' || code == '9';
}

void KvVCC4::replyFailed() {
  myResponse = kBadCode;
  requestBytes(0);
}

bool KvVCC4::packetHandler(KvBasePacket* packet) {
  myWaitingForResponse = false;
  if (myCommDirection == 2) return true;
  // Direction 0 becomes bidirectional once a reply arrives, and it gets the longer timeout.
  if (myCommDirection == 0) {
    KvLog::log(KvLog::Verbose, "KvVCC4::packetHandler: Using bidirectional communication.");
    myCommDirection = 1;
    myPacketTimeout = 5000;
  }
  myLastCommandTime.setToNow();
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(packet->getBuf() + packet->getHeaderLength());
  const int count = packet->getDataLength();
  // A recorded remainder means this packet is the first part of a long reply on the auxiliary
  // port.
  if (myUsingAuxPort && myBytesLeft != 0) {
    if (!takeLongReplyStart(bytes, count)) replyFailed();
  } else if (!takeReply(bytes, count)) {
    replyFailed();
  }
  return true;
}

// The first 6 bytes of a long reply on the auxiliary port; the camera may
// have sent a short reply instead.
bool KvVCC4::takeLongReplyStart(const unsigned char* bytes, int count) {
  if (count != kShortReply) {
    KvLog::log(KvLog::Terse,
               "KvVCC4::packetHandler: Incorrect number of bytes in first part of long response "
               "packet.");
    return false;
  }
  if (bytes[0] != kReplyHeader) {
    KvLog::log(KvLog::Terse,
               "KvVCC4::packetHandler: Bad header character in long response packet.");
    return false;
  }
  // No footer at byte 5 means the reply continues. The six bytes are kept, the remainder is
  // requested, and myResponse reads '0' in the meantime.
  if (bytes[5] != kFooter) {
    memcpy(myReplyBuffer, bytes, kShortReply);
    myBytesReceived = kShortReply;
    requestBytes(myBytesLeft);
    myResponse = '0';
    return true;
  }
  // A footer at byte 5 means the camera sent a short reply instead, and its code is byte 3.
  if (isKnownCode(bytes[3])) {
    myResponse = bytes[3];
  } else {
    KvLog::log(KvLog::Terse,
               "KvVCC4::packetHandler: Unrecognized error code sent from camera when expecting "
               "long response packet.");
    myResponse = kBadCode;
    requestBytes(0);
  }
  myBytesReceived = 0;
  myBytesLeft = 0;
  return true;
}

// A whole reply, a short one or the rest of a long one.
bool KvVCC4::takeReply(const unsigned char* bytes, int count) {
  // Off the auxiliary port every packet is a whole reply. On it, a packet is either a fresh 6-byte
  // reply or the rest of a buffered one.
  const bool continuing = !myUsingAuxPort || myBytesReceived != 0;
  if (!continuing && count != kShortReply) {
    KvLog::log(KvLog::Terse,
               "KvVCC4::packetHandler: Incorrect number of bytes in response packet.");
    return false;
  }
  // Bytes past 14 are cut off. A 6-byte start plus a 10-byte rest keeps only 8 of the rest.
  if (myBytesReceived + count > kMaxReply) {
    KvLog::log(KvLog::Terse,
               "KvVCC4::packetHandler: Too many bytes in response packet.  Truncating to maximum "
               "of %d.",
               kMaxReply);
    requestBytes(0);
    count = kMaxReply - myBytesReceived;
  }
  memcpy(myReplyBuffer + myBytesReceived, bytes, static_cast<size_t>(std::max(count, 0)));
  myBytesReceived += std::max(count, 0);
  const int held = myBytesReceived;
  // A reply that fails is read afresh next time, never appended to.
  myBytesReceived = 0;
  if (held == 0 || myReplyBuffer[0] != kReplyHeader || myReplyBuffer[held - 1] != kFooter) {
    KvLog::log(KvLog::Terse, continuing ? "KvVCC4::packetHandler: Bad header or footer character "
                                          "in long response packet."
                                        : "KvVCC4::packetHandler: Bad header or footer character "
                                          "in response packet.");
    return false;
  }
  if (!isKnownCode(myReplyBuffer[3])) {
    KvLog::log(KvLog::Terse, "KvVCC4::packetHandler: Unrecognized error code sent from camera.");
    return false;
  }
  myResponse = myReplyBuffer[3];
  // Positions only from a reply long enough to hold them.
  if (myState == 19 && held == kMaxReply) {
    // Pan sits at bytes 5 to 8 and tilt at bytes 9 to 12 of a 14-byte reply.
    myPanResponse = decodeAngle(myReplyBuffer + 5);
    myTiltResponse = decodeAngle(myReplyBuffer + 9);
  } else if (myState == 20 && held == 10) {
    // Zoom sits at bytes 5 to 8 of a 10-byte reply, with no angle offset.
    myZoomResponse = decodeField(myReplyBuffer + 5);
  }
  myResponseReceived = true;
  // An accepted reply drives the next step at once rather than waiting for the next task cycle.
  camTask();
  return true;
}

// ---- Commands ----

void KvVCC4::startCommand(unsigned char command, const char* log) {
  KvLog::log(KvLog::Verbose, "%s", log);
  myPacket.empty();
  // Every command starts with the same four bytes, followed by its own command byte.
  for (unsigned char byte : {0xFF, 0x30, 0x30, 0x00}) myPacket.uByteToBuf(byte);
  myPacket.uByteToBuf(command);
  myLastCommandTime.setToNow();
  // With auto update on, each command also restarts the update timer.
  if (myAutoUpdate) myLastUpdateTime.setToNow();
}

void KvVCC4::sendCommand(int replyBytes) {
  // The expected reply length is set up before the packet goes out.
  requestBytes(replyBytes);
  sendPacket(&myPacket);
}

void KvVCC4::addAngle(double degrees) {
  // This is the reverse of decodeAngle. For example, -30 degrees is about -266.7 units before
  // rounding, and the result is then offset by 0x8000.
  myPacket.uByte2ToBuf(
      static_cast<uint16_t>(KvMath::roundInt(degrees / kDegreesPerUnit) + kAngleZero));
}

void KvVCC4::addSlew(double degreesPerSecond) {
  char digits[8];
  // Sent as three upper-case hex digits, masked to 12 bits and zero-padded. For example, 90
  // degrees per second is 800, sent as "320".
  snprintf(digits, sizeof(digits), "%3X",
           static_cast<unsigned int>(KvMath::roundInt(degreesPerSecond / kDegreesPerUnit)) & 0xFFF);
  for (int i = 0; i < 3; i++) myPacket.uByteToBuf(digits[i] == ' ' ? '0' : digits[i]);
}

bool KvVCC4::sendPower() {
  startCommand(0xA0, myPowerRequested ? "KvVCC4::sendPower: sending power on packet\n"
                                      : "KvVCC4::sendPower: sending power off packet\n");
  myPacket.uByteToBuf(myPowerRequested ? '1' : '0');
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::setControlMode() {
  startCommand(0x90, "KvVCC4::setControlMode: sending control mode packet\n");
  myPacket.uByteToBuf('0');
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendInit() {
  startCommand(0x58, "KvVCC4::sendInit: sending init packet\n");
  myPacket.uByteToBuf('0');
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::setDefaultRange() {
  startCommand(0x64, "KvVCC4::setDefaultRange: setting default range for camera movements");
  myPacket.uByteToBuf('1');
  addAngle(-30);
  addAngle(88);
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendPanTilt() {
  // Without bidirectional replies, a halt goes out first and the next call sends the move,
  // alternating through myHaltSent.
  if (!bidirectional() && !myHaltSent) {
    sendHaltPanTilt();
    myHaltSent = true;
    switchState(15);
    return true;
  }
  myHaltSent = false;
  startCommand(0x62, "KvVCC4::sendPanTilt: sending panTilt packet");
  myPanSent = myPanDesired;
  myTiltSent = myTiltDesired;
  switchState(14);
  // An inverted camera negates both angles.
  const double sign = myInverted ? -1 : 1;
  addAngle(sign * myPanSent);
  addAngle(sign * myTiltSent);
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendZoom() {
  if (!bidirectional() && !myHaltSent) {
    sendHaltZoom();
    myHaltSent = true;
    switchState(16);
    return true;
  }
  myHaltSent = false;
  startCommand(0xB3, "KvVCC4::sendZoom: sending zoom packet");
  myZoomSent = myZoomDesired;
  switchState(13);
  char digits[8];
  // Sent as four hex digits with zero padding, so zoom 1000 goes out as "03E8".
  snprintf(digits, sizeof(digits), "%4X", static_cast<unsigned int>(myZoomSent) & 0xFFFF);
  for (int i = 0; i < 4; i++) myPacket.uByteToBuf(digits[i] == ' ' ? '0' : digits[i]);
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendDigitalZoom() {
  static const char kLevels[] = {'1', '2', '4', '8'};
  startCommand(0xB7, "KvVCC4::sendDigitalZoom: sending digital zoom packet");
  myPacket.uByteToBuf('0');
  // Levels 0 to 3 send the characters '1', '2', '4' and '8'.
  myPacket.uByteToBuf(kLevels[std::max(0, std::min(myDigitalZoomDesired, 3))]);
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendHaltPanTilt() {
  startCommand(0x53, "KvVCC4::sendHaltPanTilt: sending halt pantilt packet");
  myPacket.uByteToBuf('0');
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendHaltZoom() {
  startCommand(0xA2, "KvVCC4::sendHaltZoom: sending halt zoom packet");
  myPacket.uByteToBuf('0');
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendPanSlew() {
  // Clamps to 1 through 90, and sends nothing when the value already equals myPanSlew.
  myPanSlewDesired = std::max(1.0, std::min(myPanSlewDesired, 90.0));
  if (myPanSlewDesired == myPanSlew) return true;
  startCommand(0x50, "KvVCC4::sendPanSlew: sending panSlew packet");
  myPanSlewSent = myPanSlewDesired;
  addSlew(myPanSlewSent);
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendTiltSlew() {
  myTiltSlewDesired = std::max(1.0, std::min(myTiltSlewDesired, 69.0));
  if (myTiltSlewDesired == myTiltSlew) return true;
  startCommand(0x51, "KvVCC4::sendTiltSlew: sending tiltSlew packet");
  myTiltSlewSent = myTiltSlewDesired;
  addSlew(myTiltSlewSent);
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendRealPanTiltRequest() {
  startCommand(0x63,
               "KvVCC4::sendRealPanTiltRequest: sending request for real pan/tilt information");
  // Asks for 14 bytes, the reply length takeReply needs before it reads pan and tilt.
  sendCommand(kMaxReply);
  return true;
}

bool KvVCC4::sendRealZoomRequest() {
  startCommand(0xB4, "KvVCC4::sendRealZoomRequest: sending request for real zoom position.");
  myPacket.uByteToBuf('0');
  // Asks for 10 bytes, the zoom reply length that takeReply checks for.
  sendCommand(10);
  return true;
}

bool KvVCC4::sendLEDControlMode() {
  // Modes outside 0 to 4 are refused, and the request is cleared to -1.
  if (myDesiredLEDControlMode < 0 || myDesiredLEDControlMode > 4) {
    KvLog::log(KvLog::Terse,
               "KvVCC4::sendLEDControlMode: incorrect parameter.  Not sending packet.");
    myDesiredLEDControlMode = -1;
    return false;
  }
  startCommand(0x8E, "KvVCC4::sendLEDControlMode: sending LED control packet.");
  myPacket.uByteToBuf(static_cast<uint8_t>('0' + myDesiredLEDControlMode));
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendIRFilterControl() {
  startCommand(0xB5, "KvVCC4::sendIRFilterControl: sending IR cut filter control packet.");
  // The flag is inverted in the packet, so a filter that is on sends '0'.
  myPacket.uByteToBuf(myDesiredIRFilterOn ? '0' : '1');
  sendCommand(kShortReply);
  return true;
}

bool KvVCC4::sendFocus() {
  startCommand(0xA1, "KvVCC4::sendFocus: sending focus control packet.");
  myPacket.uByteToBuf(static_cast<uint8_t>('0' + myFocusModeDesired));
  sendCommand(kShortReply);
  return true;
}
