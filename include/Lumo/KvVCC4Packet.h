#pragma once

#include <cstdint>

#include "Lumo/KvBasePacket.h"

// A command packet of the VC-C4 camera: header bytes, command byte, ASCII
// parameters and the footer byte 0xEF that finalizePacket appends.
class KvVCC4Packet : public KvBasePacket {
 public:
  explicit KvVCC4Packet(uint16_t bufferSize = 30);

  void finalizePacket() override;
  // Appends the value's upper-case hexadecimal digits without leading
  // zeros; nothing (and a log line) when fewer than 4 bytes are free.
  void uByte2ToBuf(uint16_t value) override;
};
