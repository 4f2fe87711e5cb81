#pragma once

#include <cstdint>

#include "Lumo/KvBasePacket.h"
#include "Lumo/KvTime.h"

// One frame of the robot's serial protocol, in both directions:
//   sync1 sync2 count id payload... checksum(high, low)
// The count covers the id, the payload and the checksum (payload + 3), so a
// frame holds at most 252 payload bytes. Payload values are little-endian;
// readers start after the id (offset 4) and stop before the checksum.
// No lock: a packet belongs to one thread at a time.
class KvRobotPacket : public KvBasePacket {
 public:
  // The robot protocol always uses the sync bytes 0xFA, 0xFB.
  explicit KvRobotPacket(uint8_t sync1 = 0xFA, uint8_t sync2 = 0xFB);

  // Writes sync bytes and count in front of the id and payload already in
  // place, then appends the checksum.
  void finalizePacket() override;
  // Byte dump at Terse with the frame's fields labelled.
  void log() override;

  // 0 while the packet holds fewer than 4 bytes.
  uint8_t getID() const;
  void setID(uint8_t id);
  // 16-bit sum of the id and payload taken as big-endian pairs; an odd last
  // byte is XORed into the low byte.
  uint16_t computeChecksum() const;
  // Whether the last two bytes (high first) are the checksum; false for a
  // frame shorter than 6 bytes.
  bool verifyChecksum() const;

  KvTime getTimeReceived() const { return myTimeReceived; }
  void setTimeReceived(KvTime timeReceived) { myTimeReceived = timeReceived; }

 protected:
  uint8_t mySync1;
  uint8_t mySync2;
  KvTime myTimeReceived;
};
