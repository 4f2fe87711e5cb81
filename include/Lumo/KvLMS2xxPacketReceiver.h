#pragma once

#include "Lumo/KvLMS2xxPacket.h"

class KvDeviceConnection;

// Cuts LMS2xx telegrams out of a device connection's byte stream: skips
// bytes before a start byte, checks the address, the length and the
// checksum, and goes back to looking for a start byte after a bad telegram.
// A telegram that stalls (no byte for the silence time, 100 ms unless set)
// anywhere after its start byte is dropped, so a call never waits without
// bound.
//
// No lock: the driver calls it from one thread at a time under its
// connection mutex.
class KvLMS2xxPacketReceiver {
 public:
  KvLMS2xxPacketReceiver(unsigned char receivingAddress, bool allocatePackets,
                         bool useBase0Address);
  KvLMS2xxPacketReceiver(KvDeviceConnection* deviceConnection, unsigned char receivingAddress,
                         bool allocatePackets, bool useBase0Address);
  virtual ~KvLMS2xxPacketReceiver();

  void setDeviceConnection(KvDeviceConnection* deviceConnection) {
    myDeviceConn = deviceConnection;
  }
  KvDeviceConnection* getDeviceConnection() { return myDeviceConn; }
  // The next telegram with a good checksum, or NULL when none began within
  // msWait. With allocating packets the caller deletes it; otherwise it is
  // the receiver's own, valid until the next call.
  KvLMS2xxPacket* receivePacket(unsigned int msWait = 0);
  // ms without a byte after which a begun telegram is dropped.
  void setSilenceTimeout(unsigned int ms) { mySilenceTimeout = ms; }

 protected:
  enum State { START, ADDRESS, LENGTH_LOW, LENGTH_HIGH };

  enum DataResult { DATA_GOOD, DATA_BAD, DATA_STALLED };

  // Reads the data and checksum of a telegram of the given length into
  // myPacket and checks it.
  DataResult receiveData(int length);
  // myPacket ready for reading, or a copy the caller owns.
  KvLMS2xxPacket* takePacket();
  bool acceptsAddress(unsigned char address) const;

  KvDeviceConnection* myDeviceConn;  // not owned
  bool myAllocatePackets;
  KvLMS2xxPacket myPacket;
  unsigned char myReceivingAddress;
  bool myUseBase0Address;
  unsigned int mySilenceTimeout;  // ms
};
