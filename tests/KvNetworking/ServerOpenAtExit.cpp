// A server still open with a client when its storage ends: one of static
// storage duration when main returns ("static"), or a thread's own when
// that thread ends ("thread"). The thread caught a callback's exception
// before, and the server's client-removed callback throws in the close of
// its destruction. ServerCloseTest runs it and expects a clean end, with the
// failure told by the callback's name.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "KvNetworking/KvServerBase.h"
#include "LambdaFunctor.h"
#include "NetTestPeer.h"

namespace {

// Declared before the servers, which use them until they go.
kvtest::LambdaFunctor1<KvServerClient*> removal([](KvServerClient*) {
  throw std::runtime_error("removal failed");
});
kvtest::NetTestPeer peer;

// Opens server with peer as its client; first a cycle callback's exception
// reaches this thread, which catches it.
bool leaveOpenWithAClient(KvServerBase* server) {
  removal.setName("atExit");
  server->addClientRemovedCallback(&removal);
  kvtest::LambdaFunctor failing([] { throw std::runtime_error("cycle failed"); });
  server->addCycleCallback(&failing);
  const int port = kvtest::openOnFreePort([&](int p) { return server->open(p, "127.0.0.1"); });
  if (port == 0 || !peer.connect(port)) return false;
  bool caught = false;
  try {
    server->runOnce();
  } catch (const std::runtime_error&) {
    caught = true;
  }
  server->remCycleCallback(&failing);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (server->getNumClients() != 1 && std::chrono::steady_clock::now() < deadline)
    server->runOnce();
  return caught && server->getNumClients() == 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool ready = false;
  if (argc > 1 && std::strcmp(argv[1], "thread") == 0) {
    std::thread([&] {
      thread_local KvServerBase server(false, "AtThreadExit", false);
      ready = leaveOpenWithAClient(&server);
    }).join();
  } else {
    static KvServerBase server(false, "AtExit", false);
    ready = leaveOpenWithAClient(&server);
  }
  std::printf("%s\n", ready ? "left open with a client" : "set-up failed");
  return 0;
}
