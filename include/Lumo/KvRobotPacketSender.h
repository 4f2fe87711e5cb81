#pragma once

#include "Lumo/KvRobotPacket.h"

class KvDeviceConnection;

// Builds the robot's command packets and writes them to a device connection.
// Payload of a command, by argument form:
//   integer >= 0: 0x3B, value (u16);  integer < 0: 0x1B, -value (u16);
//   text: 0x2B, length, characters, NUL;  counted text: 0x2B, size, bytes;
//   raw data: 0x2B, bytes.
// Every command returns true only when its whole frame was written: false
// with nothing sent when there is no open connection or the argument is out
// of range, false (logged) when the connection did not take the whole frame.
// No lock: used under the robot's lock; the connection has none either.
class KvRobotPacketSender {
 public:
  explicit KvRobotPacketSender(unsigned char sync1 = 0xFA, unsigned char sync2 = 0xFB);
  KvRobotPacketSender(KvDeviceConnection* deviceConnection, unsigned char sync1 = 0xFA,
                      unsigned char sync2 = 0xFB);
  KvRobotPacketSender(const KvRobotPacketSender&) = delete;
  KvRobotPacketSender& operator=(const KvRobotPacketSender&) = delete;
  virtual ~KvRobotPacketSender();

  // Not owned.
  void setDeviceConnection(KvDeviceConnection* deviceConnection) {
    myDeviceConn = deviceConnection;
  }
  KvDeviceConnection* getDeviceConnection() const { return myDeviceConn; }

  bool com(unsigned char command);
  bool comInt(unsigned char command, short argument);
  // The argument is (high << 8) | low, bit for bit, as a signed 16-bit value.
  bool com2Bytes(unsigned char command, char high, char low);
  // At most 199 characters; NULL is the empty text.
  bool comStr(unsigned char command, const char* text);
  // size 0 to 199; NULL text sends size NUL bytes.
  bool comStrN(unsigned char command, const char* text, int size);
  // size 0 to 200; NULL data only with size 0.
  bool comDataN(unsigned char command, const char* data, int size);

 protected:
  KvDeviceConnection* myDeviceConn;
  KvRobotPacket myPacket;

 private:
  // Empties the packet and sets the command; false when nothing may be sent.
  bool startCommand(unsigned char command);
  bool sendPacket();
  bool writeWhole(const char* data, int size);
};
