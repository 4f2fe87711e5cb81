// Checks arbitrary datagrams as the UDP receiver does, reading any frame it
// accepts as a handler would.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KvNetworking/KvNetPacketReceiverUdp.h"
#include "Lumo/KvLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  (void)quiet;
  if (size > KvNetPacketReceiverUdp::RECEIVE_BUFFER) return 0;
  static char buffer[KvNetPacketReceiverUdp::RECEIVE_BUFFER];
  std::memset(buffer, 0, sizeof buffer);
  if (size > 0) std::memcpy(buffer, data, size);
  KvNetPacket packet;
  packet.setBuf(buffer, sizeof buffer);
  if (KvNetPacketReceiverUdp::checkDatagram(&packet, static_cast<int>(size))) {
    char text[64];
    packet.bufToStr(text, sizeof text);
    packet.bufToDouble();
  }
  return 0;
}
