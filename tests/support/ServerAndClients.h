#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "LambdaFunctor.h"
#include "NetTestPeer.h"

namespace kvtest {

// A KvClientBase that keeps, per request name, the packets that arrive, so a
// test reads replies in order with a deadline: one at a time as packets
// (next) or all so far as frames of raw bytes (waitFor, take).
class CollectingClient {
 public:
  CollectingClient();
  ~CollectingClient();
  CollectingClient(const CollectingClient&) = delete;
  CollectingClient& operator=(const CollectingClient&) = delete;

  // Connects to the loopback port and starts the client's thread.
  bool connect(int port);
  // From now on every packet under name is kept; true when already kept.
  bool collect(const std::string& name);
  // Takes the oldest kept packet of name, waiting up to ms for one.
  bool next(const std::string& name, KvNetPacket* packet, int ms = 3000);
  // Whether no packet of name arrives within ms.
  bool nothingFor(const std::string& name, int ms);
  // Sends the request once (keeping its replies) and waits for count of them.
  std::vector<NetFrame> ask(const std::string& name, KvNetPacket* request = nullptr,
                            size_t count = 1, int ms = 3000);
  // Waits until count packets of name are kept; takes those so far.
  std::vector<NetFrame> waitFor(const std::string& name, size_t count, int ms = 3000);
  // Takes what is kept for name so far.
  std::vector<NetFrame> take(const std::string& name);
  // Waits until packets of name stop coming for quietMs, then takes them.
  std::vector<NetFrame> takeWhenQuiet(const std::string& name, int quietMs = 150);
  KvClientBase& base() { return myClient; }

 private:
  // Under myMutex.
  std::vector<NetFrame> takeLocked(const std::string& name);

  std::mutex myMutex;  // guards myPackets
  std::condition_variable myArrived;
  std::map<std::string, std::deque<KvNetPacket>> myPackets;
  std::map<std::string, std::unique_ptr<LambdaFunctor1<KvNetPacket*>>> myHandlers;
  KvClientBase myClient;
};

// A server on a free loopback port, run in its own thread, and a first
// client logged in to it. Services are added to server() before start(), so
// that the clients learn their request names. Without its slow/idle thread
// the server runs every request in its own thread. A test that drives the
// server's cycle itself opens it (open) and connects its clients while
// driving (addDrivenClient).
class ServerAndClients {
 public:
  // backupTimeoutName: when given, the server adds its backup timeout of
  // that name to the global configuration, as the program's does.
  explicit ServerAndClients(bool slowIdleThread = true, const char* backupTimeoutName = nullptr);
  ~ServerAndClients();
  ServerAndClients(const ServerAndClients&) = delete;
  ServerAndClients& operator=(const ServerAndClients&) = delete;

  KvServerBase& server() { return *myServer; }
  // Destroys the server now, in the calling thread, as its owner does at
  // the end; server() is not called afterwards.
  void destroyServer();
  // Opens and runs the server, then connects the first client.
  bool start(bool tcpOnly = false);
  // Opens the server without running it.
  bool open(bool tcpOnly = false);
  // Calls the server's runOnce until done holds or timeout passes; done's
  // last value.
  bool driveUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // addClient for a server no thread runs: drives it while connecting.
  CollectingClient* addDrivenClient();
  CollectingClient& client() { return *myClients.front(); }
  // Another client, connected; owned by this object.
  CollectingClient* addClient();
  // Disconnects and deletes a client made by addClient.
  void removeClient(CollectingClient* client);
  int port() const { return myPort; }

 private:
  std::unique_ptr<KvServerBase> myServer;
  std::deque<std::unique_ptr<CollectingClient>> myClients;
  int myPort;
};

}  // namespace kvtest
