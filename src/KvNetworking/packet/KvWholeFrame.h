#pragma once

#include "KvNetworking/KvNetPacket.h"

// Whether a packet may go out as it stands. Every reader refuses a frame
// past the limit, and a packet that refused a write lacks bytes its reader
// expects: neither is ever sent, nor reported sent.
inline bool isWholeFrame(const KvNetPacket& packet) {
  return packet.isValid() && packet.getFinishedLength() <= KvNetPacket::MAX_LENGTH;
}
