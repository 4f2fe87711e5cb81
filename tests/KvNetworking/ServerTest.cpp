#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerMode.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigEntries.h"
#include "Lumo/LumoCore.h"
#include "NetTestPeer.h"
#include "ServerAndClients.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::NetFrame;
using kvtest::NetTestPeer;
using Handler = kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*>;

// A mode without robot or server that the test makes active, to make the
// robot busy or idle. Modes switch under the robot's lock; without a robot,
// this one switches under a lock of its own, as the test and an idle
// callback both switch it (recursive: a switch deactivates the active mode).
class BusyMode : public KvServerMode {
 public:
  BusyMode() : KvServerMode(nullptr, nullptr, "busy") {}
  void activate() override {
    std::lock_guard<std::recursive_mutex> hold(mySwitch);
    baseActivate();
  }
  void deactivate() override {
    std::lock_guard<std::recursive_mutex> hold(mySwitch);
    baseDeactivate();
  }

 private:
  std::recursive_mutex mySwitch;
};

// A running server on a loopback port with a few request types.
class Server : public ::testing::Test {
 protected:
  Server()
      : myEcho([this](KvServerClient* client, KvNetPacket* packet) {
          const uint32_t value = packet->bufToUByte4();
          KvNetPacket reply;  // command 0: goes out as the request's
          reply.uByte4ToBuf(value + 1);
          client->sendPacketTcp(&reply);
        }),
        myTick([this](KvServerClient* client, KvNetPacket*) {
          ++myTicks;
          KvNetPacket reply;
          client->sendPacketTcp(&reply);
        }),
        myFlood([](KvServerClient* client, KvNetPacket*) {
          KvNetPacket reply;
          const std::vector<char> filler(30000, 'x');
          reply.dataToBuf(filler.data(), static_cast<int>(filler.size()));
          client->sendPacketTcp(&reply);
        }),
        mySlow([this](KvServerClient* client, KvNetPacket*) {
          mySlowThread = std::this_thread::get_id();
          KvNetPacket reply;
          reply.uByte4ToBuf(client->getCommand());
          client->sendPacketUdp(&reply);  // from the slow/idle thread this still goes by TCP
        }) {}

  void start(bool tcpOnly = false, const std::string& users = "") {
    myServer.reset(new KvServerBase(false, "Test", false, "", "", false, false, false, true, true));
    myServer->addData("echo", "adds one", &myEcho, "uByte4", "uByte4", "", "RETURN_SINGLE");
    myServer->addData("tick", "counts", &myTick, "none", "none", "Tools", "RETURN_SINGLE");
    myServer->addData("flood", "big replies", &myFlood, "none", "bytes", "", "RETURN_SINGLE");
    myServer->addData("slow", "slow work", &mySlow, "none", "uByte4", "", "SLOW_PACKET");
    myServer->addData("idle", "idle work", &mySlow, "none", "uByte4", "", "IDLE_PACKET");
    if (!users.empty()) {
      std::ofstream(myDir.path() + "/users") << users;
      ASSERT_TRUE(myServer->loadUserInfo("users", (myDir.path() + "/").c_str()));
    }
    myPort = kvtest::openOnFreePort(
        [&](int port) { return myServer->open(port, "127.0.0.1", tcpOnly); });
    ASSERT_NE(myPort, 0);
    myServer->runAsync();
  }

  void TearDown() override { myServer.reset(); }

  std::unique_ptr<NetTestPeer> loggedInPeer() {
    std::unique_ptr<NetTestPeer> peer(new NetTestPeer);
    EXPECT_TRUE(peer->connect(myPort));
    EXPECT_TRUE(peer->login("user", "pw"));
    return peer;
  }

  static std::vector<unsigned char> request(uint16_t command, int32_t interval) {
    std::vector<unsigned char> data;
    kvtest::putU2(&data, command);
    kvtest::putU4(&data, static_cast<uint32_t>(interval));
    return data;
  }

  kvtest::TempDir myDir;
  Handler myEcho;
  Handler myTick;
  Handler myFlood;
  Handler mySlow;
  std::atomic<int> myTicks{0};
  std::thread::id mySlowThread;
  std::unique_ptr<KvServerBase> myServer;
  int myPort = 0;
};

TEST_F(Server, IntroducesItselfAndListsEveryRequestWithoutUserFile) {
  start();
  NetTestPeer peer;
  ASSERT_TRUE(peer.connect(myPort));
  ASSERT_TRUE(peer.login("anyone", "anything"));
  EXPECT_EQ(peer.serverUdpPort, myServer->getUdpPort());
  EXPECT_GE(peer.passwordKey.size(), 32u);
  EXPECT_NE(peer.commandOf("tick"), 0);
  EXPECT_EQ(peer.commandOf("echo"), myServer->findCommandFromName("echo"));
  NetFrame udpIntro;
  ASSERT_TRUE(peer.receiveUdp(&udpIntro));
  EXPECT_EQ(udpIntro.command, 3);
  EXPECT_EQ(udpIntro.u4(), peer.introKey);

  NetTestPeer second;
  ASSERT_TRUE(second.connect(myPort));
  ASSERT_TRUE(second.login());
  EXPECT_NE(second.authKey, peer.authKey);
  EXPECT_NE(second.passwordKey, peer.passwordKey);
}

TEST_F(Server, RefusesWrongPasswordsAndFiltersListsByGroup) {
  start(false, "UserInfoVersion1\nuser alice pw1 Tools\nuser bob pw2\n");
  kvtest::LogCapture log;
  NetTestPeer wrong;
  ASSERT_TRUE(wrong.connect(myPort));
  ASSERT_TRUE(wrong.answerIntroduction("alice", "nope"));
  NetFrame refusal;
  ASSERT_TRUE(wrong.receive(&refusal));
  EXPECT_EQ(refusal.command, 6);
  EXPECT_EQ(refusal.u2(), 1);
  EXPECT_EQ(refusal.str(), "");
  EXPECT_TRUE(wrong.waitClosed());
  EXPECT_FALSE(log.contains("nope"));

  NetTestPeer alice;
  ASSERT_TRUE(alice.connect(myPort));
  ASSERT_TRUE(alice.login("ALICE", "pw1"));
  EXPECT_NE(alice.commandOf("tick"), 0);
  NetTestPeer bob;
  ASSERT_TRUE(bob.connect(myPort));
  ASSERT_TRUE(bob.login("bob", "pw2"));
  EXPECT_EQ(bob.commandOf("tick"), 0) << "bob is not in Tools";
  EXPECT_NE(bob.commandOf("echo"), 0);
}

TEST_F(Server, RefusesEveryoneWhileUsingACentralServer) {
  start();
  myServer->rejectSinceUsingCentralServer("10.1.2.3");
  NetTestPeer peer;
  ASSERT_TRUE(peer.connect(myPort));
  ASSERT_TRUE(peer.answerIntroduction("u", "p"));
  NetFrame refusal;
  ASSERT_TRUE(peer.receive(&refusal));
  EXPECT_EQ(refusal.command, 6);
  EXPECT_EQ(refusal.u2(), 2);
  EXPECT_EQ(refusal.str(), "10.1.2.3");
}

TEST_F(Server, OneShotReplyGoesOutUnderTheRequestsNumber) {
  start();
  auto peer = loggedInPeer();
  std::vector<unsigned char> data;
  kvtest::putU4(&data, 41);
  const uint16_t echo = peer->commandOf("echo");
  ASSERT_TRUE(peer->send(echo, data));
  NetFrame reply;
  ASSERT_TRUE(peer->receiveCommand(echo, &reply));
  EXPECT_EQ(reply.u4(), 42u);
}

TEST_F(Server, StandingRequestsRunWhenDueAndStop) {
  start();
  auto peer = loggedInPeer();
  const uint16_t tick = peer->commandOf("tick");
  ASSERT_TRUE(peer->send(129, request(tick, 0)));
  ASSERT_TRUE(kvtest::waitUntil([&] { return myTicks >= 5; })) << "interval 0 runs every cycle";
  EXPECT_EQ(myServer->getFrequency(tick), 0);
  std::vector<unsigned char> stop;
  kvtest::putU2(&stop, tick);
  ASSERT_TRUE(peer->send(130, stop));
  ASSERT_TRUE(kvtest::waitUntil([&] { return myServer->getFrequency(tick) == -2; }));
  const int stopped = myTicks;
  ASSERT_TRUE(peer->send(129, request(tick, -1)));
  // The request is listed just before its handler runs once.
  ASSERT_TRUE(kvtest::waitUntil(
      [&] { return myServer->getFrequency(tick) == -1 && myTicks == stopped + 1; }));
  KvNetPacket news;
  news.uByte2ToBuf(7);
  EXPECT_TRUE(myServer->broadcastPacketTcp(&news, "tick"));
  NetFrame frame;
  bool gotNews = false;
  while (!gotNews && peer->receiveCommand(tick, &frame)) gotNews = frame.data.size() == 2;
  EXPECT_TRUE(gotNews) << "broadcasts reach a -1 request";
  EXPECT_EQ(myTicks, stopped + 1) << "-1 runs the handler once, when made";
}

TEST_F(Server, BroadcastsSkipTheExcludedAndUnrequesting) {
  start();
  auto first = loggedInPeer();
  auto second = loggedInPeer();
  auto bystander = loggedInPeer();
  const uint16_t echo = first->commandOf("echo");
  std::vector<unsigned char> args;
  kvtest::putU4(&args, 0);
  std::vector<unsigned char> standing = request(echo, -1);
  standing.insert(standing.end(), args.begin(), args.end());
  ASSERT_TRUE(first->send(129, standing));
  ASSERT_TRUE(second->send(129, standing));
  ASSERT_TRUE(kvtest::waitUntil([&] { return myServer->getFrequency(echo) == -1; }));
  NetFrame frame;
  ASSERT_TRUE(first->receiveCommand(echo, &frame));
  ASSERT_TRUE(second->receiveCommand(echo, &frame));

  // Written by the server thread, read here.
  std::atomic<KvServerClient*> excluded{nullptr};
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> findFirst(
      [&](KvServerClient* client, KvNetPacket*) { excluded = client; });
  myServer->addData("whoami", "", &findFirst, "", "");
  EXPECT_FALSE(myServer->broadcastPacketTcp(nullptr, "nobody")) << "unknown name";
  EXPECT_TRUE(myServer->broadcastPacketTcp(nullptr, "whoami")) << "no requester is still true";
  // The list each client got predates whoami: use its number directly.
  ASSERT_TRUE(first->send(static_cast<uint16_t>(myServer->findCommandFromName("whoami"))));
  ASSERT_TRUE(kvtest::waitUntil([&] { return excluded != nullptr; }));

  KvNetPacket news;
  news.uByte4ToBuf(99);
  EXPECT_TRUE(myServer->broadcastPacketTcpWithExclusion(&news, "echo", excluded));
  ASSERT_TRUE(second->receiveCommand(echo, &frame));
  EXPECT_EQ(frame.u4(), 99u);
  EXPECT_FALSE(first->receiveCommand(echo, &frame, 200));
  EXPECT_FALSE(bystander->receiveCommand(echo, &frame, 100));
}

TEST_F(Server, SlowRequestsRunOnTheSlowThreadAndIdleOnesWaitForIdleness) {
  start();
  auto peer = loggedInPeer();
  const uint16_t slow = peer->commandOf("slow");
  ASSERT_TRUE(peer->send(slow));
  NetFrame reply;
  ASSERT_TRUE(peer->receiveCommand(slow, &reply)) << "answered by TCP from the slow thread";
  EXPECT_EQ(reply.u4(), slow);
  EXPECT_NE(mySlowThread, std::thread::id());

  // Modes live as long as the process: the slow/idle thread reads the active one.
  BusyMode* mode = new BusyMode;
  mode->activate();
  const uint16_t pending = peer->commandOf("idleProcessingPending");
  ASSERT_TRUE(peer->send(129, request(pending, -1)));
  ASSERT_TRUE(peer->receiveCommand(pending, &reply));
  const uint16_t idle = peer->commandOf("idle");
  ASSERT_TRUE(peer->send(idle));
  ASSERT_TRUE(peer->receiveCommand(pending, &reply));
  EXPECT_EQ(reply.data, (std::vector<unsigned char>{1}));
  EXPECT_FALSE(peer->receiveCommand(idle, &reply, 300)) << "waits while the mode is busy";
  ASSERT_TRUE(peer->receiveCommand(idle, &reply, 4000)) << "runs once 2 s passed";
  ASSERT_TRUE(peer->receiveCommand(pending, &reply));
  EXPECT_EQ(reply.data, (std::vector<unsigned char>{0}));
}

// The slow/idle thread sleeps while nothing is queued: a callback added then
// still runs, on that thread, and one it adds runs in the same pass.
TEST_F(Server, IdleCallbacksRunOnTheSlowThreadAndMayAddMore) {
  start();
  std::atomic<int> calls{0};
  std::thread::id ranOn;
  kvtest::LambdaFunctor second([&] { ++calls; });
  kvtest::LambdaFunctor first([&] {
    ranOn = std::this_thread::get_id();
    myServer->addIdleSingleShotCallback(&second);
    ++calls;
  });
  ASSERT_TRUE(myServer->addIdleSingleShotCallback(&first));
  ASSERT_TRUE(kvtest::waitUntil([&] { return calls == 2; }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(kvtest::waitUntil([&] { return !myServer->hasIdleCallbacks(); }));
}

// No caller waits on the slow/idle thread for a slow request's exception:
// one line names the request, its packet is freed (LeakSanitizer reports
// it otherwise), the handler's client may no longer ask to run again, and
// the thread serves the next slow request.
TEST_F(Server, ASlowRequestsExceptionIsLoggedAndTheSlowThreadServesOn) {
  kvtest::LogCapture log;
  std::atomic<KvServerClient*> failed{nullptr};
  Handler failing([&](KvServerClient* client, KvNetPacket*) {
    failed = client;
    throw std::runtime_error("slow failed");
  });
  std::atomic<int> laterAsks{-1};  // 1 when runAgainLater took a call outside the handler
  kvtest::LambdaFunctor askLater([&] { laterAsks = failed.load()->runAgainLater() ? 1 : 0; });
  start();
  myServer->addData("failing", "throws", &failing, "none", "none", "", "SLOW_PACKET");
  auto peer = loggedInPeer();
  // No assertion returns early: the server, which calls the handler and
  // writes to the capture, goes first.
  EXPECT_TRUE(peer->send(peer->commandOf("failing")));
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("'failing' threw"); }));
  EXPECT_TRUE(failed != nullptr && myServer->addIdleSingleShotCallback(&askLater));
  EXPECT_TRUE(kvtest::waitUntil([&] { return laterAsks >= 0; }));
  EXPECT_EQ(laterAsks, 0);
  const uint16_t slow = peer->commandOf("slow");
  EXPECT_TRUE(peer->send(slow));
  NetFrame reply;
  EXPECT_TRUE(peer->receiveCommand(slow, &reply)) << "the slow/idle thread went on";
  myServer.reset();
  EXPECT_EQ(log.count("the handler of request 'failing' threw: slow failed; the slow/idle thread "
                      "goes on"),
            1);
}

// An idle callback's exception ends its pass: idle work is then reported
// only while callbacks wait, though no pass runs them for a while (the
// callback makes the robot busy), and one that waits runs once it is idle.
TEST_F(Server, AfterAnIdleCallbackThrowsIdleWorkIsReportedOnlyWhileCallbacksWait) {
  BusyMode* mode = new BusyMode;  // modes live as long as the process
  for (bool oneWaits : {false, true}) {
    SCOPED_TRACE(oneWaits ? "another callback waits" : "none waits");
    kvtest::LogCapture log;
    kvtest::LambdaFunctor failing([&] {
      mode->activate();
      throw std::runtime_error("idle failed");
    });
    failing.setName("failing");
    std::atomic<int> laterCalls{0};
    kvtest::LambdaFunctor later([&] { ++laterCalls; });
    start();
    // Queued while the robot is busy, so that one pass finds them both.
    mode->activate();
    EXPECT_TRUE(myServer->addIdleSingleShotCallback(&failing));
    if (oneWaits) {
      EXPECT_TRUE(myServer->addIdleSingleShotCallback(&later));
    }
    mode->deactivate();
    EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("'failing' threw: idle failed"); }));
    EXPECT_EQ(myServer->idleProcessingPending(), oneWaits);
    EXPECT_EQ(laterCalls, 0) << "ran while the robot was busy";
    mode->deactivate();
    EXPECT_TRUE(kvtest::waitUntil([&] { return laterCalls == (oneWaits ? 1 : 0); }));
    EXPECT_TRUE(kvtest::waitUntil([&] { return !myServer->idleProcessingPending(); }));
    myServer.reset();
  }
}

TEST_F(Server, BadPeersLeaveTheOthersServed) {
  start();
  myServer->setClientSendQueueLimit(64 * 1024);
  auto good = loggedInPeer();
  NetTestPeer silent;
  ASSERT_TRUE(silent.connect(myPort));
  NetTestPeer garbage;
  ASSERT_TRUE(garbage.connect(myPort));
  ASSERT_TRUE(garbage.sendRaw(std::vector<unsigned char>(5000, 0x0F)));
  auto neverReads = loggedInPeer();
  const uint16_t flood = neverReads->commandOf("flood");
  ASSERT_TRUE(neverReads->send(129, request(flood, 0)));
  const uint16_t echo = good->commandOf("echo");
  for (uint32_t i = 0; i < 50; ++i) {
    std::vector<unsigned char> data;
    kvtest::putU4(&data, i);
    ASSERT_TRUE(good->send(echo, data));
    NetFrame reply;
    ASSERT_TRUE(good->receiveCommand(echo, &reply));
    EXPECT_EQ(reply.u4(), i + 1);
  }
  // Not read from, so only the server's limit can end it.
  EXPECT_TRUE(kvtest::waitUntil([&] { return myServer->getNumClients() == 3; }))
      << "dropped once too much waited for it";
  EXPECT_TRUE(neverReads->waitClosed());
}

TEST_F(Server, CloseSendsShutdownToEveryClient) {
  start(true);
  auto peer = loggedInPeer();
  myServer->close();
  NetFrame frame;
  ASSERT_TRUE(peer->receive(&frame));
  EXPECT_EQ(frame.command, 1) << "a server opened TCP only never sends 7";
  EXPECT_TRUE(peer->waitClosed());
  EXPECT_FALSE(myServer->broadcastPacketTcp(nullptr, "echo"));
}

}  // namespace

namespace {

TEST_F(Server, RefusesConnectionsPastItsLimit) {
  start();
  myServer->setMaxClients(1);
  auto first = loggedInPeer();
  NetTestPeer second;
  ASSERT_TRUE(second.connect(myPort));
  EXPECT_TRUE(second.waitClosed()) << "closed at once, without an introduction";
  first->close();
  ASSERT_TRUE(kvtest::waitUntil([&] { return myServer->getNumClients() == 0; }));
  auto third = loggedInPeer();
  EXPECT_NE(third->authKey, 0u);
}

}  // namespace

namespace {

TEST_F(Server, AReplyWhoseFrameWouldPassTheLimitOrThatRefusedAWriteIsNotReportedSent) {
  start();
  std::atomic<int> sent{-1};
  Handler sized([&](KvServerClient* client, KvNetPacket* packet) {
    const std::vector<char> data(packet->bufToUByte2(), 'd');
    const std::vector<char> more(packet->bufToUByte2(), 'm');
    KvNetPacket reply;
    reply.dataToBuf(data.data(), static_cast<int>(data.size()));
    if (!more.empty()) reply.dataToBuf(more.data(), static_cast<int>(more.size()));
    sent = client->sendPacketTcp(&reply) ? 1 : 0;
  });
  ASSERT_TRUE(
      myServer->addData("sized", "", &sized, "uByte2, uByte2", "bytes", "", "RETURN_SINGLE"));
  auto peer = loggedInPeer();
  const uint16_t command = peer->commandOf("sized");
  // 31992 data bytes make the largest frame, 32000 bytes with header and checksum.
  // The packet's buffer takes 31999 bytes of data: 20 more after 31984 are
  // refused, leaving a frame short enough but without the bytes it was given.
  const struct {
    uint16_t dataBytes;
    uint16_t moreBytes;
    bool sent;
  } cases[] = {{31992, 0, true}, {31993, 0, false}, {31994, 0, false}, {31984, 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    kvtest::LogCapture log;
    sent = -1;
    std::vector<unsigned char> data;
    kvtest::putU2(&data, c.dataBytes);
    kvtest::putU2(&data, c.moreBytes);
    ASSERT_TRUE(peer->send(command, data));
    ASSERT_TRUE(kvtest::waitUntil([&] { return sent != -1; }));
    EXPECT_EQ(sent == 1, c.sent);
    EXPECT_EQ(log.contains("packet is bad at " + std::to_string(c.dataBytes + 8)), !c.sent);
    EXPECT_FALSE(log.contains("getLength for command")) << "the sender never drops a frame";
  }
  NetFrame reply;
  ASSERT_TRUE(peer->receiveCommand(command, &reply));
  EXPECT_EQ(reply.data.size(), 31992u);
  EXPECT_FALSE(peer->receiveCommand(command, &reply, 200)) << "the refused ones never went out";
}

TEST_F(Server, AListThatDoesNotFitInOnePacketIsNeverSentCorrupted) {
  start();
  const std::string longText(1000, 'a');
  const struct {
    const char* name;
    bool longDescription;  // in list 129, else in the arguments of list 131
    bool connected;
  } cases[] = {{"arguments", false, true}, {"names", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 40; ++i) {
      const std::string name = std::string(c.name) + std::to_string(i);
      ASSERT_TRUE(myServer->addData(name.c_str(), c.longDescription ? longText.c_str() : "",
                                    &myTick, c.longDescription ? "" : longText.c_str(), "", "",
                                    "RETURN_NONE"));
    }
    kvtest::LogCapture log;
    NetTestPeer peer;
    ASSERT_TRUE(peer.connect(myPort));
    ASSERT_TRUE(peer.answerIntroduction("user", "pw"));
    std::vector<uint16_t> lists;
    NetFrame frame;
    while (peer.receive(&frame, 300)) {
      if (frame.command < 129 || frame.command > 134) continue;
      lists.push_back(frame.command);
      // Whatever goes out holds every entry it counts.
      for (uint16_t count = frame.u2(); count > 0; --count) {
        EXPECT_NE(frame.u2(), 0);
        frame.str();
        frame.str();
      }
      EXPECT_TRUE(frame.atEnd());
    }
    EXPECT_EQ(lists, c.connected ? (std::vector<uint16_t>{129, 133}) : std::vector<uint16_t>{});
    EXPECT_TRUE(log.contains(c.connected ? "list 131 of" : "list 129 of"));
    EXPECT_TRUE(log.contains("does not fit in one packet, not sent"));
    EXPECT_EQ(peer.waitClosed(300), !c.connected);
  }
}

// The self identifier becomes part of the connection's address text, which
// many log lines carry: a peer must not forge lines or send terminal codes.
TEST_F(Server, APeersSelfIdentifierIsEscapedAndCappedInLogLines) {
  start();
  const std::string identifier = "FORGED\nKvServerBase: fake line\x1b[2J" + std::string(5000, 'z');
  std::vector<unsigned char> text;
  kvtest::putStr(&text, identifier);
  kvtest::LogCapture log;
  auto leaving = loggedInPeer();
  auto dropping = loggedInPeer();
  for (NetTestPeer* peer : {leaving.get(), dropping.get()})
    ASSERT_TRUE(peer->send(peer->commandOf("identSetSelfIdentifier"), text));
  ASSERT_TRUE(kvtest::waitUntil([&] { return log.count(" changed to ") == 2; }));
  ASSERT_TRUE(leaving->send(1));  // says goodbye
  dropping->close();              // just goes
  ASSERT_TRUE(kvtest::waitUntil([&] { return myServer->getNumClients() == 0; }));
  ASSERT_TRUE(log.contains("has disconnected")) << "a line that names the first peer";
  ASSERT_TRUE(log.contains("Connection to 127.0.0.1 (selfID FORGED\\nKvServerBase"))
      << "the second peer's lost connection, named escaped";
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find_first_of("\n\x1b"), std::string::npos) << line;
    EXPECT_LT(line.size(), 600u) << line.substr(0, 100);
  }
}

// Parses on another thread set the server's backup timeout while clients
// log in, each handed the server's timeout by the server thread: that never
// reads a value a parse is writing.
TEST(ServerBackupTimeout, ParsesWhileClientsLogInNeverWriteWhatTheServerThreadReads) {
  kvtest::ServerAndClients served(true, "TestBackupTimeoutInMins");
  ASSERT_TRUE(served.start());
  kvtest::TempDir dir;
  const std::string files[] = {
      dir.write("one.p", "Section Connection timeouts\nTestBackupTimeoutInMins 1\n"),
      dir.write("two.p", "Section Connection timeouts\nTestBackupTimeoutInMins 2\n")};
  std::atomic<bool> loggingIn{true};
  std::atomic<int> failedParses{0};
  std::thread parses([&] {
    for (int i = 0; i < 2000 && loggingIn; ++i)
      if (!Lumo::getConfig()->parseFile(files[i % 2].c_str())) ++failedParses;
  });
  for (int i = 0; i < 5; ++i) {
    kvtest::CollectingClient* client = served.addClient();
    EXPECT_NE(client, nullptr);
    if (client == nullptr) break;
    served.removeClient(client);
  }
  loggingIn = false;
  parses.join();
  EXPECT_EQ(failedParses, 0);
}

// Another owner's entry in the global configuration, for the time it lives.
struct OtherOwner {
  OtherOwner() {
    KvConfig* config = Lumo::getConfig();
    const size_t before = entries.sectionSize(config);
    config->addParam(KvConfigArg("OtherValue", &value, "another owner's entry", 0, 100),
                     entries.getSection());
    entries.rememberSince(config, before);
  }
  ~OtherOwner() { entries.removeAll(Lumo::getConfig()); }
  OtherOwner(const OtherOwner&) = delete;
  OtherOwner& operator=(const OtherOwner&) = delete;

  KvConfigEntries entries{"Other owner"};
  double value = 0;
};

// Every parse runs the server's process-file callback, also one of another
// owner's entry: the server takes over only what the parse stored, so the
// value each new client is handed stays the setter's until a parse names it.
TEST(ServerBackupTimeout, ASettersValueStandsUntilAParseNamesTheEntry) {
  kvtest::ServerAndClients served(true, "TestBackupTimeoutInMins");
  KvConfig* config = Lumo::getConfig();
  OtherOwner other;
  kvtest::TempDir dir;
  served.server().setBackupTimeout(0.01);

  EXPECT_TRUE(
      config->parseFile(dir.write("other.p", "Section Other owner\nOtherValue 3\n").c_str()));
  EXPECT_EQ(other.value, 3);
  EXPECT_EQ(served.server().getBackupTimeout(), 0.01) << "a parse that did not name it";

  EXPECT_TRUE(config->parseFile(
      dir.write("named.p", "Section Connection timeouts\nTestBackupTimeoutInMins 2\n").c_str()));
  EXPECT_EQ(served.server().getBackupTimeout(), 2) << "a parse that named it";
}

// A parse that names the entry but whose pass stops before the server's
// process-file callback (an earlier one fails) hands nothing over; a setter
// after it wins, and a later parse that does not name the entry keeps the
// setter's value.
TEST(ServerBackupTimeout, ASetterWinsOverAParseWhosePassStoppedBeforeHandingItOver) {
  kvtest::ServerAndClients served(true, "TestBackupTimeoutInMins");
  KvConfig* config = Lumo::getConfig();
  OtherOwner other;
  kvtest::LambdaRetFunctor<bool> failing([] { return false; });
  config->addProcessFileCB(&failing, 50);  // runs before the server's, at -100
  kvtest::TempDir dir;
  served.server().setBackupTimeout(0.01);

  EXPECT_FALSE(config->parseFile(
      dir.write("named.p", "Section Connection timeouts\nTestBackupTimeoutInMins 2\n").c_str()));
  EXPECT_EQ(served.server().getBackupTimeout(), 0.01) << "the pass stopped before handing it over";
  config->remProcessFileCB(&failing);
  served.server().setBackupTimeout(0.5);
  EXPECT_TRUE(
      config->parseFile(dir.write("other.p", "Section Other owner\nOtherValue 3\n").c_str()));
  EXPECT_EQ(other.value, 3);
  EXPECT_EQ(served.server().getBackupTimeout(), 0.5) << "the later setter's";
}

}  // namespace
