#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "LambdaFunctor.h"

namespace kvtest {

// A KvClientBase that keeps, per request name, the packets that arrive, so a
// test reads replies in order with a deadline.
class CollectingClient {
 public:
  CollectingClient();
  ~CollectingClient();
  CollectingClient(const CollectingClient&) = delete;
  CollectingClient& operator=(const CollectingClient&) = delete;

  // Connects to the loopback port and starts the client's thread.
  bool connect(int port);
  // From now on every packet under name is kept.
  bool collect(const std::string& name);
  // Takes the oldest kept packet of name, waiting up to ms for one.
  bool next(const std::string& name, KvNetPacket* packet, int ms = 3000);
  // Whether no packet of name arrives within ms.
  bool nothingFor(const std::string& name, int ms);
  KvClientBase& base() { return myClient; }

 private:
  std::mutex myMutex;  // guards myPackets
  std::condition_variable myArrived;
  std::map<std::string, std::deque<KvNetPacket>> myPackets;
  std::map<std::string, std::unique_ptr<LambdaFunctor1<KvNetPacket*>>> myHandlers;
  KvClientBase myClient;
};

// A server on a free loopback port, run in its own thread, and a first
// client logged in to it. Services are added to server() before start().
class ServerAndClients {
 public:
  ServerAndClients();
  ~ServerAndClients();
  ServerAndClients(const ServerAndClients&) = delete;
  ServerAndClients& operator=(const ServerAndClients&) = delete;

  KvServerBase& server() { return *myServer; }
  // Opens and runs the server, then connects the first client.
  bool start();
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
