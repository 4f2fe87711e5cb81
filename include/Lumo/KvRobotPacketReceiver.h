#pragma once

#include "Lumo/KvRobotPacket.h"

class KvDeviceConnection;

// Takes robot packets from a device connection. On a byte stream it searches
// for the sync bytes, reads the frame its count announces and returns it when
// the checksum holds; a replayed log file delivers one whole packet per read.
// Every call starts a fresh search: a partial frame never carries over.
// No lock: used by one thread at a time (the handshake under the robot's
// lock, then the robot cycle's packet handler).
class KvRobotPacketReceiver {
 public:
  // With allocatePackets each packet returned is new and the caller deletes
  // it; otherwise the receiver's own packet is returned, valid until the
  // next call.
  explicit KvRobotPacketReceiver(bool allocatePackets, unsigned char sync1 = 0xFA,
                                 unsigned char sync2 = 0xFB);
  KvRobotPacketReceiver(KvDeviceConnection* deviceConnection, bool allocatePackets,
                        unsigned char sync1 = 0xFA, unsigned char sync2 = 0xFB);
  KvRobotPacketReceiver(const KvRobotPacketReceiver&) = delete;
  KvRobotPacketReceiver& operator=(const KvRobotPacketReceiver&) = delete;
  virtual ~KvRobotPacketReceiver();

  // Not owned.
  void setDeviceConnection(KvDeviceConnection* deviceConnection) {
    myDeviceConn = deviceConnection;
  }
  KvDeviceConnection* getDeviceConnection() const { return myDeviceConn; }

  // The next good packet within msWait ms (0 polls), read position at the
  // payload; NULL when none came or the connection is missing or not open.
  // A frame begun before the deadline is finished after it while its bytes
  // keep coming.
  KvRobotPacket* receivePacket(unsigned int msWait);

 protected:
  KvDeviceConnection* myDeviceConn;
  bool myAllocatePackets;
  KvRobotPacket myPacket;
  unsigned char mySync1;
  unsigned char mySync2;

 private:
  bool receiveFromStream(KvRobotPacket* packet, unsigned int msWait);
  bool receiveFromLogFile(KvRobotPacket* packet);
  // Reads count bytes into buf; false after 100 ms without a byte or on a
  // failed read.
  bool readFrameBody(unsigned char* buf, int count);
};
