/*
 * Drains the UDP socket on each call. Every datagram is read into the fixed buffer and checked by
 * checkDatagram for length and checksum. A good one is handed with its sender address to the
 * callback, marked as UDP. The loop ends when recvFrom returns 0 or less; would-block counts as
 * success.
 */
#include "KvNetworking/KvNetPacketReceiverUdp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/KvSocket.h"

KvNetPacketReceiverUdp::KvNetPacketReceiverUdp()
    : myProcessPacketCB(nullptr), mySocket(nullptr), myPacket(KvNetPacket::DEFAULT_BUFFER) {
  std::memset(myBuff, 0, sizeof myBuff);
  // The packet works on myBuff itself, so each datagram read there is already the packet's
  // content.
  myPacket.setBuf(myBuff, sizeof myBuff);
}

KvNetPacketReceiverUdp::~KvNetPacketReceiverUdp() = default;

bool KvNetPacketReceiverUdp::checkDatagram(KvNetPacket* packet, int size) {
  if (size < 4) {
    KvLog::log(KvLog::Normal, "KvNetPacketReceiverUdp::receivePacket: bad packet, %d bytes", size);
    return false;
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet->getBuf());
  // The low byte comes first, as the header writes it: bytes 12 and 0 give 12.
  const int length = bytes[2] | (bytes[3] << 8);
  if (length != size)
    std::fprintf(stderr, "packet length %d not equal to udp packet length %d", length, size);
  // A length beyond what arrived would make the checksum read stale bytes.
  if (length > size || length < KvNetPacket::MIN_LENGTH) {
    KvLog::log(KvLog::Normal,
               "KvNetPacketReceiverUdp::receivePacket: bad packet, length %d for a datagram of %d",
               length, size);
    return false;
  }
  // The checksum is then looked for at the end the header states; any extra datagram bytes are
  // ignored.
  packet->setLength(static_cast<uint16_t>(length));
  const bool good = packet->verifyCheckSum();
  packet->resetRead();
  if (!good)
    KvLog::log(KvLog::Normal,
               "KvNetPacketReceiverUdp::receivePacket: bad packet, bad checksum on packet %d",
               packet->getCommand());
  return good;
}

bool KvNetPacketReceiverUdp::receivePacket() {
  if (mySocket == nullptr) {
    KvLog::log(KvLog::Verbose, "NULL Udp Socket");
    return false;
  }
  sockaddr_in sin;
  int ret;
  while ((ret = mySocket->recvFrom(myBuff, sizeof myBuff, &sin)) > 0) {
    myPacket.setBuf(myBuff, sizeof myBuff);
    if (checkDatagram(&myPacket, ret) && myProcessPacketCB != nullptr) {
      myPacket.setReceivedUdp(1);
      myProcessPacketCB->invoke(&myPacket, &sin);
    }
  }
  if (ret == 0) {
    std::printf("Read 0 byte UDP packet\n");
    return true;
  }
  // A negative return whose errno says would-block just means the socket is empty.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
  KvLog::log(KvLog::Terse, "Failed on read UDP, error %d", errno);
  KvLog::log(KvLog::Terse, "Failed on the udp read");
  return false;
}
