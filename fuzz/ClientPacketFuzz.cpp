// What a server, or a peer that lies, sends a connected client: packets of
// any command, the name lists among them with counts that need not match
// their bytes, over the TCP and the UDP path. The input is a run of records:
// two bytes that pick the command and the path, a little-endian length of
// two bytes, then that many bytes of data. Frames are built whole, so their
// checksums hold; the framing has a target of its own (NetTcpReceiverFuzzer).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzPacketReader.h"
#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"

namespace {

class Ignore : public KvFunctor2<KvServerClient*, KvNetPacket*> {
 public:
  void invoke() override {}
  void invoke(KvServerClient*) override {}
  void invoke(KvServerClient*, KvNetPacket*) override {}
};

// A server on a loopback port and a client logged in to it; a packet that
// ends the connection (a shutdown, say) is followed by a new login.
struct World {
  World() {
    KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
    server.addData("data", "", &ignore, "", "", "", "RETURN_SINGLE");
    port = 20000 + static_cast<int>(getpid() % 30000);
    for (int tries = 0; !server.open(port, "127.0.0.1", false); ++tries, ++port)
      if (tries == 100) abort();
    server.runAsync();
    client.setConnectTimeoutTime(5);
  }

  bool connect() {
    if (client.isConnected()) return true;
    // A shutdown has closed the sockets already.
    if (client.getState() != KvClientBase::STATE_LOST_CONNECTION) client.disconnect();
    for (int tries = 0; tries < 3; ++tries) {
      if (client.blockingConnect("127.0.0.1", port, false, nullptr, nullptr)) {
        client.addHandler("data", &reader);
        return true;
      }
      fprintf(stderr, "ClientPacketFuzz: login %d failed in state %d\n", tries, client.getState());
    }
    return false;
  }

  Ignore ignore;
  FuzzPacketReader reader;
  KvServerBase server{false, "Fuzz", false, "", "", false, false, false, false, false};
  KvClientBase client;
  int port = 0;
};

// Built-in commands, the lists, the registered request and unknown ones.
// A shutdown (1) costs a new login, so it comes less often than the others.
uint16_t pickCommand(uint8_t kind, uint8_t value) {
  switch (kind % 4) {
    case 0:
      return static_cast<uint16_t>(129 + value % 6);
    case 1:
      return static_cast<uint16_t>(value == 1 ? 1 : value == 0 ? 0 : 2 + value % 6);
    case 2:
      return 256;  // "data", the server's first registered request
    default:
      return static_cast<uint16_t>(256 + value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  if (!world->connect()) abort();
  sockaddr_in fromServer{};
  fromServer.sin_family = AF_INET;
  fromServer.sin_port = htons(static_cast<uint16_t>(world->server.getUdpPort()));
  fromServer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  size_t at = 0;
  while (at + 4 <= size) {
    const uint8_t kind = data[at];
    const uint16_t command = pickCommand(kind, data[at + 1]);
    size_t length = data[at + 2] | (data[at + 3] << 8);
    at += 4;
    if (length > size - at) length = size - at;
    length = std::min<size_t>(length, KvNetPacket::MAX_DATA_LENGTH);
    KvNetPacket packet;
    packet.setCommand(command);
    packet.dataToBuf(reinterpret_cast<const char*>(data + at), static_cast<int>(length));
    at += length;
    packet.finalizePacket();
    packet.resetRead();
    if (kind & 0x80)
      world->client.processPacketUdp(&packet, &fromServer);
    else
      world->client.processPacket(&packet, true);
    if (!world->connect()) abort();
  }
  world->client.loopOnce();
  return 0;
}
