/*
 * Pulls one telegram at a time from a device connection. receivePacket reads single bytes through
 * a state machine that hunts for the start byte, an accepted address and a two-byte length.
 * receiveData then reads the body and checksum in one run and verifies them. Every telegram is
 * built in the one member packet myPacket, so when packets are not allocated, the pointer
 * takePacket returns is overwritten by the next receivePacket call.
 */
#include "Lumo/KvLMS2xxPacketReceiver.h"

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLog.h"

KvLMS2xxPacketReceiver::KvLMS2xxPacketReceiver(unsigned char receivingAddress, bool allocatePackets,
                                               bool useBase0Address)
    : KvLMS2xxPacketReceiver(nullptr, receivingAddress, allocatePackets, useBase0Address) {}

// receivePacket returns nullptr while no connection is held. mySilenceTimeout is the milliseconds
// of silence allowed between bytes once a telegram has begun.
KvLMS2xxPacketReceiver::KvLMS2xxPacketReceiver(KvDeviceConnection* deviceConnection,
                                               unsigned char receivingAddress, bool allocatePackets,
                                               bool useBase0Address)
    : myDeviceConn(deviceConnection),
      myAllocatePackets(allocatePackets),
      myReceivingAddress(receivingAddress),
      myUseBase0Address(useBase0Address),
      mySilenceTimeout(100) {}

KvLMS2xxPacketReceiver::~KvLMS2xxPacketReceiver() = default;

bool KvLMS2xxPacketReceiver::acceptsAddress(unsigned char address) const {
  // Accepts five consecutive addresses from the base, e.g. 0x80 through 0x84 by default.
  const unsigned char base = myUseBase0Address ? 0 : 0x80;
  return address >= base && address <= base + 4;
}

KvLMS2xxPacket* KvLMS2xxPacketReceiver::receivePacket(unsigned int msWait) {
  if (myDeviceConn == nullptr || myDeviceConn->getStatus() != KvDeviceConnection::OPEN)
    return nullptr;
  KvTime deadline;
  deadline.addMSec(msWait);
  State state = START;
  int length = 0;
  for (;;) {
    // Inside a telegram the wait is the silence bound, not the deadline: a
    // begun telegram is finished or dropped, never spun on.
    const long left = deadline.mSecTo();
    const unsigned int wait =
        state == START ? static_cast<unsigned int>(left > 0 ? left : 0) : mySilenceTimeout;
    char byte = 0;
    // A read that times out or fails ends the call with nullptr, even mid-telegram.
    if (myDeviceConn->read(&byte, 1, wait) <= 0) return nullptr;
    const unsigned char b = static_cast<unsigned char>(byte);
    switch (state) {
      case START:
        if (b == KvLMS2xxPacket::START_BYTE) {
          // Clearing and rewinding the member packet drops any earlier telegram before the start
          // byte becomes its first byte.
          myPacket.empty();
          myPacket.setLength(0);
          myPacket.uByteToBuf(b);
          myPacket.setTimeReceived(myDeviceConn->getTimeRead(0));
          state = ADDRESS;
        }
        break;
      case ADDRESS:
        if (acceptsAddress(b)) {
          myPacket.uByteToBuf(b);
          state = LENGTH_LOW;
        } else {
          KvLog::log(KvLog::Terse,
                     "KvLMS2xxPacketReceiver::receivePacket: wrong address (0x%x instead of 0x%x)",
                     b, 0x80 + myReceivingAddress);
          // The rejected address byte is not itself retried as a start byte.
          state = START;
        }
        break;
      case LENGTH_LOW:
        myPacket.uByteToBuf(b);
        length = b;
        state = LENGTH_HIGH;
        break;
      case LENGTH_HIGH: {
        myPacket.uByteToBuf(b);
        // The length arrives low byte first: 0x16 then 0x03 give 0x0316, i.e. 790 data bytes.
        length |= b << 8;
        // Returning to START first means a too-long length or a bad checksum just resumes the hunt
        // for the next start byte within the same call.
        state = START;
        if (length > KvLMS2xxPacket::MAX_LENGTH - KvLMS2xxPacket::HEADER_LENGTH) {
          KvLog::log(KvLog::Normal,
                     "KvLMS2xxPacketReceiver::receivePacket: packet too long, it is %d long while "
                     "the maximum is %d.",
                     length, KvLMS2xxPacket::MAX_LENGTH);
          break;
        }
        const DataResult result = receiveData(length);
        if (result == DATA_STALLED) return nullptr;
        if (result == DATA_GOOD) return takePacket();
        break;
      }
    }
    // The deadline is checked only between telegrams, so a telegram begun near it may still
    // complete.
    if (state == START && deadline.mSecTo() < 0) return nullptr;
  }
}

KvLMS2xxPacketReceiver::DataResult KvLMS2xxPacketReceiver::receiveData(int length) {
  unsigned char data[KvLMS2xxPacket::MAX_LENGTH];
  // The two extra bytes are the checksum that verifyCRC reads from the packet's end.
  const int wanted = length + 2;
  int got = 0;
  KvTime lastByte;
  while (got < wanted) {
    // Each read waits at most 1 ms, so the silence test runs again after every empty read.
    const int n = myDeviceConn->read(reinterpret_cast<char*>(data) + got,
                                     static_cast<unsigned int>(wanted - got), 1);
    if (n > 0) {
      got += n;
      lastByte.setToNow();
    } else if (lastByte.mSecSince() > static_cast<long>(mySilenceTimeout)) {
      return DATA_STALLED;
    }
  }
  // A declared length that passed the length test may still not fit behind
  // the header: nothing is appended and the checksum test refuses it.
  myPacket.dataToBuf(data, wanted);
  if (!myPacket.verifyCRC()) {
    KvLog::log(KvLog::Normal, "KvLMS2xxPacketReceiver::receivePacket: bad packet, bad checksum");
    return DATA_BAD;
  }
  return DATA_GOOD;
}

KvLMS2xxPacket* KvLMS2xxPacketReceiver::takePacket() {
  myPacket.resetRead();
  // Without allocation the caller gets myPacket itself. Otherwise it gets a heap copy it must
  // delete, whose sending address 0 is replaced by the copied one.
  if (!myAllocatePackets) return &myPacket;
  KvLMS2xxPacket* copy = new KvLMS2xxPacket(0);
  copy->duplicatePacket(&myPacket);
  return copy;
}
