/*
 * Test helpers for loopback server tests. CollectingClient wraps a KvClientBase whose handlers
 * copy each arriving packet into a per-name queue under a mutex and wake waiters; next() pops the
 * oldest packet, waiting up to a deadline. ServerAndClients owns a server opened on a free
 * loopback port and run on its own thread, plus a deque of owned clients, the first connected by
 * start().
 */
#include "ServerAndClients.h"

#include <chrono>

#include "NetTestPeer.h"

namespace kvtest {

CollectingClient::CollectingClient() {
  myClient.setConnectTimeoutTime(3);
}

CollectingClient::~CollectingClient() {
  myClient.stopRunning();
  myClient.disconnect();
}

bool CollectingClient::connect(int port) {
  if (!myClient.blockingConnect("127.0.0.1", port, false, "", "")) return false;
  myClient.runAsync();
  return true;
}

bool CollectingClient::collect(const std::string& name) {
  std::unique_ptr<LambdaFunctor1<KvNetPacket*>> handler(
      new LambdaFunctor1<KvNetPacket*>([this, name](KvNetPacket* packet) {
        std::lock_guard<std::mutex> lock(myMutex);
        myPackets[name].push_back(*packet);
        myArrived.notify_all();
      }));
  // The handler is stored only once the client accepts it; otherwise the unique_ptr frees it here.
  if (!myClient.addHandler(name.c_str(), handler.get())) return false;
  myHandlers[name] = std::move(handler);
  return true;
}

bool CollectingClient::next(const std::string& name, KvNetPacket* packet, int ms) {
  std::unique_lock<std::mutex> lock(myMutex);
  std::deque<KvNetPacket>& queue = myPackets[name];
  // The predicate is checked under the lock, so a packet pushed just before the wait still counts;
  // on timeout the queue is untouched.
  if (!myArrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !queue.empty(); }))
    return false;
  *packet = queue.front();
  queue.pop_front();
  return true;
}

bool CollectingClient::nothingFor(const std::string& name, int ms) {
  KvNetPacket packet;
  // A packet that does arrive within ms is popped and dropped.
  return !next(name, &packet, ms);
}

ServerAndClients::ServerAndClients()
    : myServer(new KvServerBase(false, "Test", false, "", "", false, false, false, true, true)),
      myPort(0) {}

ServerAndClients::~ServerAndClients() {
  // Clients are destroyed first, so each disconnects while the server object still exists.
  myClients.clear();
  myServer.reset();
}

bool ServerAndClients::start() {
  myPort = openOnFreePort([&](int port) { return myServer->open(port, "127.0.0.1", false); });
  // Zero means no port opened; the server is then neither run nor given a client.
  if (myPort == 0) return false;
  myServer->runAsync();
  return addClient() != nullptr;
}

CollectingClient* ServerAndClients::addClient() {
  myClients.emplace_back(new CollectingClient);
  if (myClients.back()->connect(myPort)) return myClients.back().get();
  // A client that failed to connect is destroyed at once and never handed out.
  myClients.pop_back();
  return nullptr;
}

void ServerAndClients::removeClient(CollectingClient* client) {
  for (auto it = myClients.begin(); it != myClients.end(); ++it)
    if (it->get() == client) {
      myClients.erase(it);
      return;
    }
}

}  // namespace kvtest
