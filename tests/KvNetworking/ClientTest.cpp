/*
 * Exercises KvClientBase against a real KvServerBase on a loopback port and against a scripted
 * NetTestPeer. The ClientAndServer fixture registers an echo request that answers by UDP with its
 * number plus one, and a tick request that answers by TCP with an empty packet. Its tests connect
 * a client, log in, dispatch replies to handlers, keep standing requests and watch the server shut
 * down. The scripted test sends hand-built handshake and list frames, so that what the client
 * parses and sends back can be checked byte by byte. The ClientLists tests feed list packets
 * straight into processPacket to check how claimed counts and replaced entries are bounded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // The functors are members built here, so they exist before start and the tests pass their
  // addresses to addData and addHandler. The client-side ones write to atomics because, once
  // runAsync is called, they run on the client's thread while the test thread polls the values.
  ClientAndServer()
      : myEcho([](KvServerClient* client, KvNetPacket* packet) {
          KvNetPacket reply;
          // Reads the request's four-byte number and answers with one more, so a request of 41
          // comes back as 42.
          reply.uByte4ToBuf(packet->bufToUByte4() + 1);
          client->sendPacketUdp(&reply);
        }),
        myTick([](KvServerClient* client, KvNetPacket*) {
          KvNetPacket reply;
          // An empty reply sent by TCP; the client's handler only counts how many arrive.
          client->sendPacketTcp(&reply);
        }),
        myReplies([this](KvNetPacket* packet) { myLastReply = packet->bufToUByte4(); }),
        myTicks([this](KvNetPacket*) { ++myTickCount; }) {}

  // When users is given, it is written to a file in the temporary directory, loaded as the
  // server's user info and paired with a server key, so logins must then match. With an empty
  // string any name and password are accepted, as the tests that connect with arbitrary
  // credentials show.
  void start(const std::string& users = "") {
    myServer.reset(new KvServerBase(false, "Test", false, "", "", false, false, false, true, true));
    myServer->addData("echo", "adds one", &myEcho, "uByte4", "uByte4", "", "RETURN_SINGLE");
    myServer->addData("tick", "counts", &myTick, "none", "none", "", "RETURN_NONE|SLOW_PACKET");
    if (!users.empty()) {
      // The temporary stream is flushed and closed at the end of this statement, before
      // loadUserInfo reads the file.
      std::ofstream(myDir.path() + "/users") << users;
      ASSERT_TRUE(myServer->loadUserInfo((myDir.path() + "/users").c_str()));
      // A client must set the same key before it connects, as
      // WrongPasswordIsRefusedAndGoodOneLogsIn does.
      myServer->setServerKey("sharedKey");
    }
    // openOnFreePort keeps trying ports until open succeeds; a result of 0 means none could be
    // opened, and the assertion then fails the setup.
    myPort =
        kvtest::openOnFreePort([&](int port) { return myServer->open(port, "127.0.0.1", false); });
    ASSERT_NE(myPort, 0);
    myServer->runAsync();
    // Bounds how long a blockingConnect that gets no answer can hold up a test.
    myClient.setConnectTimeoutTime(3);
  }

  // TearDown runs before any member is destroyed, so the functors and handlers that the client and
  // server still point to stay alive while both stop. The client is stopped before the server is
  // destroyed.
  void TearDown() override {
    myClient.stopRunning();
    myServer.reset();
  }

  kvtest::TempDir myDir;
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> myEcho;
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> myTick;
  kvtest::LambdaFunctor1<KvNetPacket*> myReplies;
  kvtest::LambdaFunctor1<KvNetPacket*> myTicks;
  // Written on the client's thread and read by waitUntil on the test thread.
  std::atomic<uint32_t> myLastReply{0};
  std::atomic<int> myTickCount{0};
  // Held by pointer so that start creates the server and TearDown destroys it at a chosen moment.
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
  // The client learns command numbers from the server's list, so the two sides must agree on
  // echo's number.
  EXPECT_EQ(myClient.findCommandFromName("echo"), myServer->findCommandFromName("echo"));
  // The handler is added before runAsync, so the first reply already has somewhere to go.
  ASSERT_TRUE(myClient.addHandler("echo", &myReplies));
  myClient.runAsync();
  KvNetPacket packet;
  packet.uByte4ToBuf(41);
  ASSERT_TRUE(myClient.requestOnceUdp("echo", &packet));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myLastReply == 42; })) << "a UDP request, a UDP reply";
  KvNetPacket again;
  again.uByte4ToBuf(99);
  // The plain requestOnce reaches the same echo, and its reply of 100 is seen by the same handler.
  ASSERT_TRUE(myClient.requestOnce("echo", &again));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myLastReply == 100; }));
}

TEST_F(ClientAndServer, StandingRequestsRunUntilStopped) {
  start();
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "", ""));
  ASSERT_TRUE(myClient.addHandler("tick", &myTicks));
  EXPECT_TRUE(myClient.getName(myClient.findCommandFromName("tick")) != nullptr);
  myClient.runAsync();
  // Makes a standing request for tick with an interval of 10. Counting five ticks shows the server
  // repeats it without further requests.
  ASSERT_TRUE(myClient.request("tick", 10));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myTickCount >= 5; }));
  ASSERT_TRUE(myClient.requestStop("tick"));
  const unsigned int tick = myServer->findCommandFromName("tick");
  // The stop is confirmed on the server side through its recorded frequency for tick, not through
  // the tick count.
  EXPECT_TRUE(kvtest::waitUntil([&] { return myServer->getFrequency(tick) == -2; }));
}

TEST_F(ClientAndServer, WrongPasswordIsRefusedAndGoodOneLogsIn) {
  start("UserInfoVersion1\nuser alice pw1\n");
  kvtest::LogCapture log;
  // The key matches the one start gave the server.
  myClient.setServerKey("sharedKey", false);
  EXPECT_FALSE(myClient.blockingConnect("127.0.0.1", myPort, false, "alice", "wrong"));
  // The refused attempt leaves the client with a rejection value of 1.
  EXPECT_EQ(myClient.getRejected(), 1);
  // The same client object can connect again after a refused attempt.
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "alice", "pw1"));
  EXPECT_TRUE(myClient.isConnected());
  // The capture covers both attempts, so neither the password nor the shared key may appear in any
  // logged line.
  EXPECT_FALSE(log.contains("pw1"));
  EXPECT_FALSE(log.contains("sharedKey"));
}

TEST_F(ClientAndServer, ServerShutdownEndsTheClientThreadAndRunsItsCallbacks) {
  start();
  std::atomic<int> shutdowns{0};
  kvtest::LambdaFunctor onShutdown([&] { ++shutdowns; });
  // The callback is registered before connecting and must run exactly once when the server goes
  // away.
  myClient.addServerShutdownCB(&onShutdown);
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "", ""));
  myClient.runAsync();
  // Closing the server drops the connection. The client's thread then runs the shutdown callback,
  // stops itself and records the lost connection.
  myServer->close();
  EXPECT_TRUE(kvtest::waitUntil([&] { return shutdowns == 1; }));
  EXPECT_TRUE(kvtest::waitUntil([&] { return myClient.isStopped(); }));
  EXPECT_EQ(myClient.getState(), KvClientBase::STATE_LOST_CONNECTION);
  EXPECT_FALSE(myClient.requestOnce("echo")) << "nothing is sent once the connection is lost";
}

// The peer plays the server's side of the handshake on a second thread while blockingConnect waits
// on the test thread. The frames it sends and checks therefore pin down the client's wire format.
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
    // A failed assertion here only returns from the thread's lambda; the test then fails through
    // the checks after join.
    ASSERT_TRUE(server.acceptOne());
    std::vector<unsigned char> intro;
    kvtest::putStr(&intro, "alpha");
    kvtest::putU2(&intro, 0);  // no UDP: the connection is TCP only
    kvtest::putU4(&intro, 11);
    kvtest::putU4(&intro, 22);
    // The seed goes into loginDigest below, so the client must echo it back through the digest and
    // never as plain text.
    kvtest::putStr(&intro, "seed");
    // The introduction is sent as command 2, and the client's login answer is expected under the
    // same command.
    server.send(2, intro);
    NetFrame login;
    ASSERT_TRUE(server.receive(&login));
    EXPECT_EQ(login.command, 2);
    // Skips the two-byte field that comes before the user name.
    login.u2();
    EXPECT_EQ(login.str(), "bob");
    unsigned char expected[16];
    // The client must send a 16-byte digest made from the server key, the seed and the password,
    // never the password itself.
    KvServerUserInfo::loginDigest("k", "seed", "pw", expected);
    // Compares the 16 bytes that follow the name in the login frame.
    digestMatched = std::equal(expected, expected + 16, login.data.begin() + login.pos);
    server.send(5);
    // The name list holds a count, then for each entry its number and two strings. Here there are
    // two entries, the second with an empty second string.
    std::vector<unsigned char> names;
    kvtest::putU2(&names, 2);
    kvtest::putU2(&names, 300);
    kvtest::putStr(&names, "first");
    kvtest::putStr(&names, "the first");
    kvtest::putU2(&names, 301);
    kvtest::putStr(&names, "second");
    kvtest::putStr(&names, "");
    server.send(129, names);
    // The flags list gives entry 300 a command group and data flags, which logDataList prints
    // below.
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
  // blockingConnect runs on this thread while the script answers. The script is joined before
  // anything is checked, so its assertions have finished and digestMatched has been written.
  const bool connected = client.blockingConnect("127.0.0.1", port, false, "bob", "pw");
  script.join();
  ASSERT_TRUE(connected);
  EXPECT_TRUE(digestMatched);
  // The introduction offered no UDP port, so the client treats everything from the server as TCP
  // only.
  EXPECT_TRUE(client.isTcpOnlyFromServer());
  EXPECT_TRUE(client.dataExists("first"));
  EXPECT_TRUE(client.dataExists("second"));
  ASSERT_TRUE(client.addHandler("first", &handler));
  std::vector<unsigned char> data;
  kvtest::putU4(&data, 7);
  // Without runAsync, the loopOnce call inside the wait reads this frame on the test thread and
  // passes it to the handler added for first.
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
  // The capture starts before the send, so the overwrite message is caught.
  kvtest::LogCapture log;
  server.send(129, renamed);
  EXPECT_TRUE(kvtest::waitUntil([&] {
    client.loopOnce();
    return client.dataExists("renamed");
  }));
  // The old name still leads to number 300, while getName gives the new one.
  EXPECT_EQ(client.findCommandFromName("first"), 300u);
  EXPECT_STREQ(client.getName(300), "renamed");
  EXPECT_TRUE(log.contains("overwriting it"));

  NetFrame frame;
  // The standing request is only queued here; loopOnce then sends it from this thread.
  ASSERT_TRUE(client.request("second", 500));
  client.loopOnce();
  // The client sends the request as command 129 with the entry's number and a four-byte interval,
  // and the frame must end there.
  ASSERT_TRUE(server.receiveCommand(129, &frame));
  EXPECT_EQ(frame.u2(), 301);
  // The interval is read unsigned, so it is cast back to the signed value the client was given.
  EXPECT_EQ(static_cast<int32_t>(frame.u4()), 500);
  EXPECT_EQ(frame.pos, frame.data.size()) << "nothing else";
}

TEST_F(ClientAndServer, ARequestWhoseFrameWouldPassTheLimitOrThatRefusedAWriteIsNeverSent) {
  start();
  std::mutex mutex;           // guards received
  std::vector<int> received;  // data bytes each call of the handler was given
  // Runs on the server's thread and records how many data bytes were still unread. For a standing
  // request the server has already read the command and interval, so both senders record the
  // packet's own data length.
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> sink(
      [&](KvServerClient*, KvNetPacket* packet) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(packet->getDataLength() - packet->getDataReadLength());
      });
  ASSERT_TRUE(myServer->addData("sink", "", &sink, "bytes", "none", "", "RETURN_NONE"));
  ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "", ""));
  myClient.runAsync();
  // 31992 data bytes make the largest frame, 32000 bytes with header and
  // checksum; a standing request puts the command and interval (6 bytes)
  // before the packet's data. The packet's buffer takes 31999 bytes of data:
  // 20 more after 31984 are refused, leaving a packet short enough but
  // without the bytes it was given.
  const struct {
    const char* how;
    // 31992 for requestOnce. For request it is 31986, because the 6 extra bytes share the same
    // frame: 31986 + 6 = 31992.
    int largest;  // data bytes of the largest packet sent
    std::function<bool(KvNetPacket*)> send;
  } senders[] = {{"requestOnce", 31992,
                  [&](KvNetPacket* packet) { return myClient.requestOnce("sink", packet); }},
                 {"request", 31986,
                  [&](KvNetPacket* packet) { return myClient.request("sink", -1, packet); }}};
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender.how);
    const struct {
      int dataBytes;
      int moreBytes;
      bool sent;
    } cases[] = {{sender.largest + 1, 0, false},
                 {sender.largest + 2, 0, false},
                 {31984, 20, false},
                 {sender.largest, 0, true}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.dataBytes);
      kvtest::LogCapture log;
      const std::vector<char> data(static_cast<size_t>(c.dataBytes + c.moreBytes), 'd');
      KvNetPacket packet;
      packet.dataToBuf(data.data(), c.dataBytes);
      // The second write of 20 bytes would pass the buffer's 31999 bytes of data, so it is refused
      // and the packet keeps only its first 31984.
      if (c.moreBytes > 0) packet.dataToBuf(data.data(), c.moreBytes);
      EXPECT_EQ(sender.send(&packet), c.sent);
      EXPECT_EQ(log.count("packet is bad at"), c.sent ? 0 : 1) << "one line for each refusal";
      if (c.moreBytes > 0) {
        // The logged position is the data length plus 8: 31984 + 8 = 31992.
        EXPECT_TRUE(log.contains("setupPacket packet for command sink packet is bad at " +
                                 std::to_string(c.dataBytes + 8)));
      }
    }
    // Refused packets are never sent, so the first arrival can only be the largest packet.
    EXPECT_TRUE(kvtest::waitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !received.empty();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, std::vector<int>{sender.largest}) << "only the one that fits arrived";
    // Cleared so that the second sender starts with an empty record.
    received.clear();
  }
}

// A list packet of the given command: a count, then the entries' bytes.
KvNetPacket listPacket(uint16_t command, int count, const std::vector<unsigned char>& entries) {
  // Builds a finished packet and resets its read position, as a received packet would be, so
  // processPacket reads from just after the header. A negative count leaves the count field out.
  KvNetPacket packet;
  packet.setCommand(command);
  if (count >= 0) packet.uByte2ToBuf(static_cast<uint16_t>(count));
  packet.dataToBuf(entries.data(), static_cast<int>(entries.size()));
  packet.finalizePacket();
  packet.resetRead();
  return packet;
}

// One list entry: a two-byte number and two strings, in the order the list parsers read them.
std::vector<unsigned char> entry(uint16_t number, const std::string& first,
                                 const std::string& second) {
  std::vector<unsigned char> bytes;
  kvtest::putU2(&bytes, number);
  kvtest::putStr(&bytes, first);
  kvtest::putStr(&bytes, second);
  return bytes;
}

// Each case claims more entries than its bytes hold. The client must parse what is there, log one
// line giving the claim and the real count, and make no entry from missing bytes.
TEST(ClientLists, ACountIsBoundedByTheBytesPresent) {
  KvClientBase client;
  const struct {
    uint16_t command;
    int count;  // -1: a single-entry list without a count
    std::vector<unsigned char> entries;
    const char* logged;
  } cases[] = {
      {129, 65535, entry(300, "first", "one"), "list 129 claims 65535 entries but holds 1"},
      {129, 65535, {}, "list 129 claims 65535 entries but holds 0"},
      {130, -1, {}, "list 130 claims 1 entries but holds 0"},
      {131, 65535, entry(300, "args", "returns"), "list 131 claims 65535 entries but holds 1"},
      {133, 3, entry(300, "Tools", "SLOW_PACKET"), "list 133 claims 3 entries but holds 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    kvtest::LogCapture log;
    KvNetPacket packet = listPacket(c.command, c.count, c.entries);
    client.processPacket(&packet, true);
    EXPECT_EQ(log.count("claims"), 1);
    EXPECT_TRUE(log.contains(c.logged));
  }
  // The single entry in the first case is still kept, even though its count was wrong.
  EXPECT_TRUE(client.dataExists("first"));
  EXPECT_FALSE(client.dataExists("")) << "no entry made of missing bytes";
  EXPECT_EQ(client.getName(0u), nullptr);
  kvtest::LogCapture listing;
  client.logDataList();
  // The 131 entry's first string is listed as the argument, and the 133 entry's second string as
  // its flags.
  EXPECT_TRUE(listing.hasLine("\tArgument: args"));
  EXPECT_TRUE(listing.hasLine("\tDataFlags: SLOW_PACKET"));
}

TEST(ClientLists, ReplacedEntriesKeptAreBounded) {
  KvClientBase client;
  kvtest::LogCapture log(KvLog::Normal);
  // The first list makes the entry; each later one replaces it, 1024 at most.
  for (int i = 0; i <= 1026; ++i) {
    KvNetPacket packet = listPacket(129, 1, entry(300, "name" + std::to_string(i), ""));
    client.processPacket(&packet, true);
  }
  EXPECT_EQ(log.count("entry number 300 not replaced"), 2);
  EXPECT_STREQ(client.getName(300), "name1024");
}

}  // namespace
