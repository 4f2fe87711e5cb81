#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvClientData.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerUserInfo.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "NetTestPeer.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::NetFrame;
using kvtest::NetTestPeer;

// A running server with an echo and a tick request, and a client for it.
class ClientAndServer : public ::testing::Test {
 protected:
  ClientAndServer()
      : myEcho([](KvServerClient* client, KvNetPacket* packet) {
          KvNetPacket reply;
          reply.uByte4ToBuf(packet->bufToUByte4() + 1);
          client->sendPacketUdp(&reply);
        }),
        myTick([](KvServerClient* client, KvNetPacket*) {
          KvNetPacket reply;
          client->sendPacketTcp(&reply);
        }),
        myReplies([this](KvNetPacket* packet) { myLastReply = packet->bufToUByte4(); }),
        myTicks([this](KvNetPacket*) { ++myTickCount; }) {}

  void start(const std::string& users = "") {
    myServer.reset(new KvServerBase(false, "Test", false, "", "", false, false, false, true, true));
    myServer->addData("echo", "adds one", &myEcho, "uByte4", "uByte4", "", "RETURN_SINGLE");
    myServer->addData("tick", "counts", &myTick, "none", "none", "", "RETURN_NONE|SLOW_PACKET");
    if (!users.empty()) {
      std::ofstream(myDir.path() + "/users") << users;
      ASSERT_TRUE(myServer->loadUserInfo((myDir.path() + "/users").c_str()));
      myServer->setServerKey("sharedKey");
    }
    myPort =
        kvtest::openOnFreePort([&](int port) { return myServer->open(port, "127.0.0.1", false); });
    ASSERT_NE(myPort, 0);
    myServer->runAsync();
    myClient.setConnectTimeoutTime(3);
  }

  void TearDown() override {
    myClient.stopRunning();
    myServer.reset();
  }

  kvtest::TempDir myDir;
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> myEcho;
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> myTick;
  kvtest::LambdaFunctor1<KvNetPacket*> myReplies;
  kvtest::LambdaFunctor1<KvNetPacket*> myTicks;
  std::atomic<uint32_t> myLastReply{0};
  std::atomic<int> myTickCount{0};
  std::unique_ptr<KvServerBase> myServer;
  KvClientBase myClient;
  int myPort = 0;
};

TEST_F(ClientAndServer, ConnectsTiesUdpAndDispatchesReplies) {
  start();
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "any", "thing"));
  EXPECT_TRUE(myClient.isConnected());
  EXPECT_FALSE(myClient.isTcpOnlyFromServer()) << "the server's UDP introduction arrived";
  EXPECT_FALSE(myClient.isTcpOnlyToServer()) << "the server confirmed ours";
  EXPECT_TRUE(myClient.dataExists("echo"));
  EXPECT_EQ(myClient.findCommandFromName("echo"), myServer->findCommandFromName("echo"));
  ASSERT_TRUE(myClient.addHandler("echo", &myReplies));
  myClient.runAsync();
  KvNetPacket packet;
  packet.uByte4ToBuf(41);
  ASSERT_TRUE(myClient.requestOnceUdp("echo", &packet));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myLastReply == 42; })) << "a UDP request, a UDP reply";
  KvNetPacket again;
  again.uByte4ToBuf(99);
  ASSERT_TRUE(myClient.requestOnce("echo", &again));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myLastReply == 100; }));
}

TEST_F(ClientAndServer, StandingRequestsRunUntilStopped) {
  start();
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "", ""));
  ASSERT_TRUE(myClient.addHandler("tick", &myTicks));
  EXPECT_TRUE(myClient.getName(myClient.findCommandFromName("tick")) != nullptr);
  myClient.runAsync();
  ASSERT_TRUE(myClient.request("tick", 10));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myTickCount >= 5; }));
  ASSERT_TRUE(myClient.requestStop("tick"));
  const unsigned int tick = myServer->findCommandFromName("tick");
  EXPECT_TRUE(kvtest::waitUntil([&] { return myServer->getFrequency(tick) == -2; }));
}

TEST_F(ClientAndServer, WrongPasswordIsRefusedAndGoodOneLogsIn) {
  start("UserInfoVersion1\nuser alice pw1\n");
  kvtest::LogCapture log;
  myClient.setServerKey("sharedKey", false);
  EXPECT_FALSE(myClient.blockingConnect("127.0.0.1", myPort, false, "alice", "wrong"));
  EXPECT_EQ(myClient.getRejected(), 1);
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "alice", "pw1"));
  EXPECT_TRUE(myClient.isConnected());
  EXPECT_FALSE(log.contains("pw1"));
  EXPECT_FALSE(log.contains("sharedKey"));
}

TEST_F(ClientAndServer, ServerShutdownEndsTheClientThreadAndRunsItsCallbacks) {
  start();
  std::atomic<int> shutdowns{0};
  kvtest::LambdaFunctor onShutdown([&] { ++shutdowns; });
  myClient.addServerShutdownCB(&onShutdown);
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "", ""));
  myClient.runAsync();
  myServer->close();
  EXPECT_TRUE(kvtest::waitUntil([&] { return shutdowns == 1; }));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myClient.isStopped(); }));
  EXPECT_EQ(myClient.getState(), KvClientBase::STATE_LOST_CONNECTION);
  EXPECT_FALSE(myClient.requestOnce("echo")) << "nothing is sent once the connection is lost";
}

TEST(ClientAgainstScriptedServer, LogsInLearnsListsAndDispatches) {
  NetTestPeer server;
  const int port = kvtest::openOnFreePort([&](int tryPort) { return server.listenOn(tryPort); });
  ASSERT_NE(port, 0);
  KvClientBase client;
  client.setConnectTimeoutTime(3);
  client.setServerKey("k", false);
  std::atomic<uint32_t> got{0};
  kvtest::LambdaFunctor1<KvNetPacket*> handler(
      [&](KvNetPacket* packet) { got = packet->bufToUByte4(); });
  bool digestMatched = false;
  std::thread script([&] {
    ASSERT_TRUE(server.acceptOne());
    std::vector<unsigned char> intro;
    kvtest::putStr(&intro, "alpha");
    kvtest::putU2(&intro, 0);  // no UDP: the connection is TCP only
    kvtest::putU4(&intro, 11);
    kvtest::putU4(&intro, 22);
    kvtest::putStr(&intro, "seed");
    server.send(2, intro);
    NetFrame login;
    ASSERT_TRUE(server.receive(&login));
    EXPECT_EQ(login.command, 2);
    login.u2();
    EXPECT_EQ(login.str(), "bob");
    unsigned char expected[16];
    KvServerUserInfo::loginDigest("k", "seed", "pw", expected);
    digestMatched = std::equal(expected, expected + 16, login.data.begin() + login.pos);
    server.send(5);
    std::vector<unsigned char> names;
    kvtest::putU2(&names, 2);
    kvtest::putU2(&names, 300);
    kvtest::putStr(&names, "first");
    kvtest::putStr(&names, "the first");
    kvtest::putU2(&names, 301);
    kvtest::putStr(&names, "second");
    kvtest::putStr(&names, "");
    server.send(129, names);
    std::vector<unsigned char> flags;
    kvtest::putU2(&flags, 2);
    kvtest::putU2(&flags, 300);
    kvtest::putStr(&flags, "Tools");
    kvtest::putStr(&flags, "RETURN_SINGLE|SLOW_PACKET");
    kvtest::putU2(&flags, 999);  // unknown: the rest of the list is skipped
    kvtest::putStr(&flags, "x");
    kvtest::putStr(&flags, "y");
    server.send(133, flags);
  });
  const bool connected = client.blockingConnect("127.0.0.1", port, false, "bob", "pw");
  script.join();
  ASSERT_TRUE(connected);
  EXPECT_TRUE(digestMatched);
  EXPECT_TRUE(client.isTcpOnlyFromServer());
  EXPECT_TRUE(client.dataExists("first"));
  EXPECT_TRUE(client.dataExists("second"));
  ASSERT_TRUE(client.addHandler("first", &handler));
  std::vector<unsigned char> data;
  kvtest::putU4(&data, 7);
  server.send(300, data);
  EXPECT_TRUE(kvtest::waitUntil([&] {
    client.loopOnce();
    return got == 7;
  }));
  {
    kvtest::LogCapture listing;
    client.logDataList();
    EXPECT_TRUE(listing.hasLine("\tCommandGroup: Tools"));
    EXPECT_TRUE(listing.hasLine("\tDataFlags: RETURN_SINGLE|SLOW_PACKET"));
  }

  // A later 129 that gives number 300 another name replaces the entry; both names map to it.
  std::vector<unsigned char> renamed;
  kvtest::putU2(&renamed, 1);
  kvtest::putU2(&renamed, 300);
  kvtest::putStr(&renamed, "renamed");
  kvtest::putStr(&renamed, "");
  kvtest::LogCapture log;
  server.send(129, renamed);
  EXPECT_TRUE(kvtest::waitUntil([&] {
    client.loopOnce();
    return client.dataExists("renamed");
  }));
  EXPECT_EQ(client.findCommandFromName("first"), 300u);
  EXPECT_STREQ(client.getName(300), "renamed");
  EXPECT_TRUE(log.contains("overwriting it"));

  NetFrame frame;
  ASSERT_TRUE(client.request("second", 500));
  client.loopOnce();
  ASSERT_TRUE(server.receiveCommand(129, &frame));
  EXPECT_EQ(frame.u2(), 301);
  EXPECT_EQ(static_cast<int32_t>(frame.u4()), 500);
  EXPECT_EQ(frame.pos, frame.data.size()) << "nothing else";
}

}  // namespace
