/*
 * Connects clients to a loopback server and keeps, per request name, the packets each client's
 * handler receives, in a deque guarded by a mutex whose condition variable wakes readers. Tests
 * read replies one at a time, after a count, or once they stop arriving. ServerAndClients owns the
 * server and its clients and destroys the clients first; it runs the server in its own thread or
 * lets a test drive runOnce while clients connect.
 */
#include "ServerAndClients.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "WaitUntil.h"

namespace kvtest {

namespace {

// A frame is the command plus getDataLength bytes that follow the header.
NetFrame frameOf(const KvNetPacket& packet) {
  NetFrame frame;
  frame.command = packet.getCommand();
  const unsigned char* data =
      reinterpret_cast<const unsigned char*>(packet.getBuf()) + packet.getHeaderLength();
  frame.data.assign(data, data + packet.getDataLength());
  return frame;
}

}  // namespace

CollectingClient::CollectingClient() {
  myClient.setConnectTimeoutTime(3);
}

// The client's thread reads and may close the sockets: it ends first.
CollectingClient::~CollectingClient() {
  // The client's thread is stopped and joined before the sockets are closed under it.
  myClient.stopRunning();
  myClient.join();
  myClient.disconnect();
}

bool CollectingClient::connect(int port) {
  if (!myClient.blockingConnect("127.0.0.1", port, false, "", "")) return false;
  myClient.runAsync();
  return true;
}

bool CollectingClient::collect(const std::string& name) {
  // A name already collected keeps its one handler rather than getting a second.
  if (myHandlers.count(name) != 0) return true;
  std::unique_ptr<LambdaFunctor1<KvNetPacket*>> handler(
      new LambdaFunctor1<KvNetPacket*>([this, name](KvNetPacket* packet) {
        std::lock_guard<std::mutex> lock(myMutex);
        myPackets[name].push_back(*packet);
        myArrived.notify_all();
      }));
  if (!myClient.addHandler(name.c_str(), handler.get())) return false;
  // Kept only once added, so the handler lives as long as the client; on failure the unique_ptr
  // frees it.
  myHandlers[name] = std::move(handler);
  return true;
}

bool CollectingClient::next(const std::string& name, KvNetPacket* packet, int ms) {
  std::unique_lock<std::mutex> lock(myMutex);
  // operator[] makes an empty queue for a new name; packets of a name never collected never
  // arrive, so the wait runs the full ms.
  std::deque<KvNetPacket>& queue = myPackets[name];
  if (!myArrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !queue.empty(); }))
    return false;
  *packet = queue.front();
  queue.pop_front();
  return true;
}

bool CollectingClient::nothingFor(const std::string& name, int ms) {
  KvNetPacket packet;
  // A packet that does arrive is taken from the queue and dropped.
  return !next(name, &packet, ms);
}

std::vector<NetFrame> CollectingClient::ask(const std::string& name, KvNetPacket* request,
                                            size_t count, int ms) {
  // Collecting before sending means a fast reply is not lost.
  collect(name);
  myClient.requestOnce(name.c_str(), request);
  return waitFor(name, count, ms);
}

std::vector<NetFrame> CollectingClient::waitFor(const std::string& name, size_t count, int ms) {
  std::unique_lock<std::mutex> lock(myMutex);
  // The result of the wait is ignored: fewer than count frames come back when time runs out.
  myArrived.wait_for(lock, std::chrono::milliseconds(ms),
                     [&] { return myPackets[name].size() >= count; });
  return takeLocked(name);
}

std::vector<NetFrame> CollectingClient::take(const std::string& name) {
  std::lock_guard<std::mutex> lock(myMutex);
  return takeLocked(name);
}

std::vector<NetFrame> CollectingClient::takeWhenQuiet(const std::string& name, int quietMs) {
  std::unique_lock<std::mutex> lock(myMutex);
  size_t seen = myPackets[name].size();
  // Each arrival restarts the quiet window: with quietMs 150 and packets at 0 and 100 ms, it
  // returns about 250 ms in.
  while (myArrived.wait_for(lock, std::chrono::milliseconds(quietMs),
                            [&] { return myPackets[name].size() != seen; }))
    seen = myPackets[name].size();
  return takeLocked(name);
}

std::vector<NetFrame> CollectingClient::takeLocked(const std::string& name) {
  std::vector<NetFrame> frames;
  for (const KvNetPacket& packet : myPackets[name]) frames.push_back(frameOf(packet));
  // Taken frames are cleared, so the next call sees only newer packets.
  myPackets[name].clear();
  return frames;
}

// With no backup timeout name, the server gets false and an empty name.
ServerAndClients::ServerAndClients(bool slowIdleThread, const char* backupTimeoutName)
    : myServer(new KvServerBase(false, "Test", backupTimeoutName != nullptr,
                                backupTimeoutName != nullptr ? backupTimeoutName : "", "", false,
                                false, false, slowIdleThread, slowIdleThread)),
      myPort(0) {}

ServerAndClients::~ServerAndClients() {
  // Clients go first, so their threads stop while the server still exists.
  myClients.clear();
  myServer.reset();
}

void ServerAndClients::destroyServer() {
  myServer.reset();
}

bool ServerAndClients::start(bool tcpOnly) {
  if (!open(tcpOnly)) return false;
  myServer->runAsync();
  return addClient() != nullptr;
}

bool ServerAndClients::open(bool tcpOnly) {
  // A port of 0 means no port could be opened.
  myPort = openOnFreePort([&](int port) { return myServer->open(port, "127.0.0.1", tcpOnly); });
  return myPort != 0;
}

bool ServerAndClients::driveUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        // done is checked before and after each runOnce, so the cycle that satisfies it ends the
        // wait at once.
        if (done()) return true;
        myServer->runOnce();
        return done();
      },
      timeout);
}

CollectingClient* ServerAndClients::addDrivenClient() {
  std::unique_ptr<CollectingClient> client(new CollectingClient);
  std::atomic<int> connected{-1};  // -1 while connecting, then 0 or 1
  // connect blocks until the server answers, which only happens while this thread drives runOnce,
  // so it runs in another thread.
  std::thread connecting([&] { connected = client->connect(myPort) ? 1 : 0; });
  // Longer than the client's own connect timeout, so it always decides.
  driveUntil([&] { return connected >= 0; }, std::chrono::seconds(6));
  connecting.join();
  // On failure the unique_ptr destroys the unconnected client.
  if (connected != 1) return nullptr;
  myClients.push_back(std::move(client));
  return myClients.back().get();
}

CollectingClient* ServerAndClients::addClient() {
  myClients.emplace_back(new CollectingClient);
  // On success the client stays owned by myClients; the first one added becomes client().
  if (myClients.back()->connect(myPort)) return myClients.back().get();
  myClients.pop_back();
  return nullptr;
}

void ServerAndClients::removeClient(CollectingClient* client) {
  for (auto it = myClients.begin(); it != myClients.end(); ++it)
    if (it->get() == client) {
      // Erasing destroys the client, whose destructor stops and disconnects it; an unknown pointer
      // changes nothing.
      myClients.erase(it);
      return;
    }
}

}  // namespace kvtest
