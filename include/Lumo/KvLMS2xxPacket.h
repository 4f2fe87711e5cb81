#pragma once

#include "Lumo/KvBasePacket.h"
#include "Lumo/KvTime.h"

// One telegram of the LMS2xx serial protocol: start byte 0x02, address,
// 16-bit length (command byte plus payload), command byte, payload, and the
// LMS telegram checksum of everything before it, all little-endian. At most
// 2048 bytes. A request is built with empty, the command byte, the payload
// and finalizePacket, which writes the header and appends the checksum.
//
// No lock: a packet belongs to one thread at a time.
class KvLMS2xxPacket : public KvBasePacket {
 public:
  explicit KvLMS2xxPacket(unsigned char sendingAddress = 0);
  ~KvLMS2xxPacket() override;

  void finalizePacket() override;
  // Reads start at the payload, behind the command byte.
  void resetRead() override;
  using KvBasePacket::duplicatePacket;
  // Also the time received and the sending address.
  virtual void duplicatePacket(KvLMS2xxPacket* other);

  // The command byte, or 0 for a packet of 4 bytes or fewer.
  unsigned char getID() const;
  unsigned char getSendingAddress() const { return mySendingAddress; }
  void setSendingAddress(unsigned char address) { mySendingAddress = address; }
  // The address byte of a received telegram.
  unsigned char getReceivedAddress() const;
  // The checksum of the bytes written so far.
  unsigned short calcCRC() const;
  // Whether the last two bytes are the checksum of the ones before them.
  bool verifyCRC() const;
  KvTime getTimeReceived() const { return myTimeReceived; }
  void setTimeReceived(KvTime timeReceived) { myTimeReceived = timeReceived; }

  // The LMS telegram checksum of size bytes.
  static unsigned short crcOf(const unsigned char* data, int size);

  static const unsigned char START_BYTE = 0x02;
  static const int MAX_LENGTH = 2048;
  static const int HEADER_LENGTH = 4;

 protected:
  KvTime myTimeReceived;  // when its start byte was read
  unsigned char mySendingAddress;
};
