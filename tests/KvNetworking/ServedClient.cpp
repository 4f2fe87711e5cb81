/*
 * Gives tests a KvServerBase on a loopback port and a KvClientBase connected to it, whose replies
 * are recorded in per-name lists of frames. listen adds a recording handler for each name. Each
 * arriving packet is copied into a NetFrame under the mutex, and waiters on the condition variable
 * are woken. ask, waitFor, take and takeWhenQuiet hand a name's frames to the test thread and
 * leave that list empty. connect must run before any ask, and the destructor stops and disconnects
 * the client before destroying the server.
 */
#include "ServedClient.h"

#include <chrono>

#include "KvNetworking/KvNetPacket.h"

namespace kvtest {

ServedClient::ServedClient()
    : myServer(new KvServerBase(false, "Test", false, "", "", false, false, false, true, true)) {
  myClient.setConnectTimeoutTime(3);
}

ServedClient::~ServedClient() {
  myClient.stopRunning();
  myClient.disconnect();
  myServer.reset();
}

// Opens the server on the first free port, passing tcpOnly on, and runs it on its own thread
// before the client connects and starts its own thread.
bool ServedClient::connect(bool tcpOnly) {
  const int port = openOnFreePort(
      [&](int candidate) { return myServer->open(candidate, "127.0.0.1", tcpOnly); });
  if (port == 0) return false;
  myServer->runAsync();
  if (!myClient.blockingConnect("127.0.0.1", port, false, "any", "thing")) return false;
  myClient.runAsync();
  return true;
}

void ServedClient::listen(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // myRecorders owns the handlers, so their addresses stay valid while the client holds them.
    // Each one carries its name, which ask checks.
    myRecorders.emplace_back(new LambdaFunctor1<KvNetPacket*>(
        [this, name](KvNetPacket* packet) { record(name, packet); }));
    myRecorders.back()->setName(name.c_str());
    myClient.addHandler(name.c_str(), myRecorders.back().get());
  }
}

void ServedClient::record(const std::string& name, KvNetPacket* packet) {
  NetFrame frame;
  frame.command = packet->getCommand();
  // Only the data after the header is copied, so a frame holds exactly the data the handler was
  // given.
  const unsigned char* data =
      reinterpret_cast<const unsigned char*>(packet->getBuf()) + packet->getHeaderLength();
  frame.data.assign(data, data + packet->getDataLength());
  std::lock_guard<std::mutex> lock(myMutex);
  myFrames[name].push_back(frame);
  myArrived.notify_all();
}

std::vector<NetFrame> ServedClient::ask(const std::string& name, KvNetPacket* request, size_t count,
                                        int ms) {
  bool listening = false;
  // Adds a handler only the first time a name is asked for; later asks reuse it.
  for (const auto& recorder : myRecorders) listening = listening || recorder->getName() == name;
  if (!listening) listen({name});
  myClient.requestOnce(name.c_str(), request);
  return waitFor(name, count, ms);
}

// Waits up to ms for count frames, then returns whatever has arrived, which is fewer on timeout,
// and leaves the name's list empty.
std::vector<NetFrame> ServedClient::waitFor(const std::string& name, size_t count, int ms) {
  std::unique_lock<std::mutex> lock(myMutex);
  myArrived.wait_for(lock, std::chrono::milliseconds(ms),
                     [&] { return myFrames[name].size() >= count; });
  std::vector<NetFrame> frames;
  frames.swap(myFrames[name]);
  return frames;
}

std::vector<NetFrame> ServedClient::take(const std::string& name) {
  std::lock_guard<std::mutex> lock(myMutex);
  std::vector<NetFrame> frames;
  frames.swap(myFrames[name]);
  return frames;
}

// Keeps waiting as long as each quietMs period brings new frames, and returns once a whole period
// passes without any. Frames that keep arriving more often than quietMs keep it waiting.
std::vector<NetFrame> ServedClient::takeWhenQuiet(const std::string& name, int quietMs) {
  std::unique_lock<std::mutex> lock(myMutex);
  size_t seen = myFrames[name].size();
  while (myArrived.wait_for(lock, std::chrono::milliseconds(quietMs),
                            [&] { return myFrames[name].size() != seen; }))
    seen = myFrames[name].size();
  std::vector<NetFrame> frames;
  frames.swap(myFrames[name]);
  return frames;
}

}  // namespace kvtest
