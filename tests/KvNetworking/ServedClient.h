#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "LambdaFunctor.h"
#include "NetTestPeer.h"

namespace kvtest {

// A server open on loopback and a KvClientBase logged in to it that records
// every packet it gets, by request name. Services register their requests on
// server() before connect(), so that the client learns their names.
class ServedClient {
 public:
  ServedClient();
  ~ServedClient();
  ServedClient(const ServedClient&) = delete;
  ServedClient& operator=(const ServedClient&) = delete;

  KvServerBase& server() { return *myServer; }
  KvClientBase& client() { return myClient; }
  // Opens the server, runs its thread and connects the client; false on failure.
  bool connect(bool tcpOnly = false);
  // Records the packets of these names from now on.
  void listen(const std::vector<std::string>& names);
  // Sends the request once (recording its replies) and waits for count packets.
  std::vector<NetFrame> ask(const std::string& name, KvNetPacket* request = nullptr,
                            size_t count = 1, int ms = 3000);
  // Waits until count packets of that name arrived; returns those so far.
  std::vector<NetFrame> waitFor(const std::string& name, size_t count, int ms = 3000);
  // Takes what has arrived for the name so far.
  std::vector<NetFrame> take(const std::string& name);
  // Waits until packets of the name stop coming for quietMs, then takes them.
  std::vector<NetFrame> takeWhenQuiet(const std::string& name, int quietMs = 150);

 private:
  void record(const std::string& name, KvNetPacket* packet);

  std::mutex myMutex;
  std::condition_variable myArrived;
  std::map<std::string, std::vector<NetFrame>> myFrames;
  std::vector<std::unique_ptr<LambdaFunctor1<KvNetPacket*>>> myRecorders;
  std::unique_ptr<KvServerBase> myServer;
  KvClientBase myClient;
};

}  // namespace kvtest
