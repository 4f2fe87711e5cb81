#pragma once

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "LambdaFunctor.h"
#include "NetTestPeer.h"
#include "WaitUntil.h"

namespace kvtest {

// Tests that use it link KvNetTestPeer (openOnFreePort).
//
// A robot connected to the fake controller and a server open on a loopback
// port, for the server modes and the services that read the robot. Server
// modes live as long as the process, so a test program makes one of these
// once (processWide) and keeps it until exit, when the robot cycle and the
// server thread are stopped and joined before the rest goes. Users: "operator"
// may do everything, "driver" only what the driving groups allow, "viewer"
// only read the robot's information.
class RobotServer {
 public:
  // The one instance of this process, made and connected on first use
  // (the robot cycle not yet running: add modes and services, then run()).
  static RobotServer* processWide(const FakeRobotConfig& config = FakeRobotConfig()) {
    static RobotServer* world = nullptr;
    if (world == nullptr) {
      world = new RobotServer;
      if (!world->open(config)) return nullptr;
      std::atexit([] { delete world; });
    }
    return world;
  }

  // Stops the robot cycle and the server thread first; the robot's
  // destructor then joins its cycle thread. The modes and services that
  // point at the robot and the server are never used again.
  ~RobotServer() { stop(); }

  // Starts the robot cycle and the server thread.
  void run() {
    if (!connected.robot.isRunning()) connected.robot.runAsync(true);
    if (!server.getRunningWithLock()) server.runAsync();
  }

  // A client logged in as user (password "pw"), its thread running.
  bool connectClient(KvClientBase* client, const char* user = "operator") {
    client->setConnectTimeoutTime(3);
    if (!client->blockingConnect("127.0.0.1", port, false, user, "pw")) return false;
    client->runAsync();
    return true;
  }

  KvRobot* robot() { return &connected.robot; }
  FakeRobotController* fake() { return &connected.fake; }

  ConnectedRobot connected;
  KvServerBase server{false, "Test", false, "", "", false, false, false, true, true};
  int port = 0;

 private:
  bool open(const FakeRobotConfig& config) {
    if (!connected.connect(config, FakeRobotStatus(), "", false)) return false;
    std::ofstream(connected.dir.file("users"))
        << "UserInfoVersion1\nuser operator pw all\n"
        << "user driver pw RobotInfo Movement Stop Navigation NavigationInfo CustomCommands\n"
        << "user viewer pw RobotInfo\n";
    if (!server.loadUserInfo(connected.dir.file("users").c_str())) return false;
    port = openOnFreePort([&](int tryPort) { return server.open(tryPort, "127.0.0.1"); });
    return port != 0;
  }

  void stop() {
    connected.robot.stopRunning(false);
    connected.robot.waitForRunExit(2000);
    server.close();
  }
};

// Collects the replies to one request name in a client. It takes its
// handler off the client when it goes, so it must go before the client.
class ReplyLog {
 public:
  ReplyLog() : myHandler([this](KvNetPacket* packet) { take(packet); }) {}
  ~ReplyLog() {
    if (myClient != nullptr) myClient->remHandler(myName.c_str(), &myHandler);
  }
  ReplyLog(const ReplyLog&) = delete;
  ReplyLog& operator=(const ReplyLog&) = delete;
  bool listenTo(KvClientBase* client, const char* name) {
    if (!client->addHandler(name, &myHandler)) return false;
    myClient = client;
    myName = name;
    return true;
  }
  int count() {
    std::lock_guard<std::mutex> lock(myMutex);
    return static_cast<int>(myPackets.size());
  }
  // The packets so far, read from the start.
  std::vector<KvNetPacket> packets() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myPackets;
  }
  bool waitForCount(int n, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    return waitUntil([&] { return count() >= n; }, timeout);
  }

 private:
  void take(KvNetPacket* packet) {
    std::lock_guard<std::mutex> lock(myMutex);
    myPackets.push_back(*packet);
    myPackets.back().resetRead();
  }

  std::mutex myMutex;
  std::vector<KvNetPacket> myPackets;
  LambdaFunctor1<KvNetPacket*> myHandler;
  KvClientBase* myClient = nullptr;
  std::string myName;
};

}  // namespace kvtest
