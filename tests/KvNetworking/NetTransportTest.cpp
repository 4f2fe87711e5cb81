/*
 * Tests the TCP and UDP transport classes over real loopback sockets. KvNetPacketReceiverTcp must
 * cut frames out of a byte stream and resynchronise after garbage. KvNetPacketSenderTcp must queue
 * frames and write them out in order across partial writes. KvNetPacketReceiverUdp must take
 * single datagrams. The TcpPair fixture connects a non-blocking socket under test to a plain peer;
 * each readData call hands complete frames to a CommandCollector, which keeps their commands in
 * arrival order. The sender tests drive sendData on the side under test, then either read from the
 * peer with a second receiver or leave the peer unread so the socket fills.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvNetPacketReceiverTcp.h"
#include "KvNetworking/KvNetPacketReceiverUdp.h"
#include "KvNetworking/KvNetPacketSenderTcp.h"
#include "LogCapture.h"
#include "Lumo/KvSocket.h"
#include "NetTestPeer.h"
#include "WaitUntil.h"

namespace {

using kvtest::NetTestPeer;

// Collects the command of every frame handed on.
class CommandCollector : public KvFunctor1<KvNetPacket*> {
 public:
  void invoke(KvNetPacket* packet) override { commands.push_back(packet->getCommand()); }
  void invoke() override {}
  std::vector<uint16_t> commands;
};

// A connected pair of loopback TCP sockets: the side under test (non-blocking)
// and a plain peer.
class TcpPair : public ::testing::Test {
 protected:
  // Opens a listener on a free loopback port and connects the peer. accept is polled because the
  // connection may not be ready to accept on the first try.
  void SetUp() override {
    const int port = kvtest::openOnFreePort(
        [&](int tryPort) { return myListener.open(tryPort, KvSocket::TCP, "127.0.0.1"); });
    ASSERT_NE(port, 0);
    ASSERT_TRUE(myPeer.connect("127.0.0.1", port, KvSocket::TCP));
    ASSERT_TRUE(
        kvtest::waitUntil([&] { return myListener.accept(&mySide) && mySide.getFD() >= 0; }));
    // Non-blocking, so readData returns when no bytes are waiting instead of stalling the test.
    mySide.setNonBlock();
    myReceiver.setSocket(&mySide);
    myReceiver.setProcessPacketCB(&myCollector);
  }

  void peerWrites(const std::vector<unsigned char>& bytes) {
    // The whole buffer must go out in one write; a short write fails the test.
    ASSERT_EQ(myPeer.write(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
  }

  // Reads until count frames arrived or the wait passed.
  void readFrames(size_t count, int ms = 1000) {
    kvtest::waitUntil(
        [&] {
          // readData stays true while the connection is open, even when no complete frame has
          // arrived yet.
          EXPECT_TRUE(myReceiver.readData());
          return myCollector.commands.size() >= count;
        },
        std::chrono::milliseconds(ms));
  }

  KvSocket myListener;
  KvSocket myPeer;
  KvSocket mySide;
  KvNetPacketReceiverTcp myReceiver;
  CommandCollector myCollector;
};

TEST_F(TcpPair, CutsTwoFramesFromOneStream) {
  // Two complete frames arrive in one write. The receiver must end the first at its length field
  // and begin the second right after it.
  peerWrites({0x0F, 0x0C, 0x08, 0x00, 0x01, 0x00, 0x00, 0x01, 0x0F, 0x0C, 0x0A, 0x00, 0x02, 0x00,
              0x41, 0x42, 0x00, 0x01});
  readFrames(2);
  EXPECT_EQ(myCollector.commands, (std::vector<uint16_t>{1, 2}));
}

TEST_F(TcpPair, JoinsABodySplitAcrossSegments) {
  // The frame arrives in three writes, cut first inside the header and then inside the body. The
  // 50 ms waits show that nothing is handed on early.
  const std::vector<unsigned char> frame = NetTestPeer::frame(300, {1, 2, 3, 4, 5, 6});
  peerWrites(std::vector<unsigned char>(frame.begin(), frame.begin() + 3));
  readFrames(1, 50);
  EXPECT_TRUE(myCollector.commands.empty());
  peerWrites(std::vector<unsigned char>(frame.begin() + 3, frame.begin() + 9));
  readFrames(1, 50);
  EXPECT_TRUE(myCollector.commands.empty());
  peerWrites(std::vector<unsigned char>(frame.begin() + 9, frame.end()));
  readFrames(1);
  EXPECT_EQ(myCollector.commands, (std::vector<uint16_t>{300}));
}

TEST_F(TcpPair, SkipsGarbageBadLengthsAndBadChecksums) {
  kvtest::LogCapture log;
  // The first three bytes break the sync once at each of its two bytes; the log shows their values
  // as 85 and 153.
  std::vector<unsigned char> stream = {0x55, 0x0F, 0x99};
  // A length of 7 is below the 8-byte minimum and 32001 is above the 32000-byte maximum, so each
  // header is dropped after its length bytes, which are written low byte first.
  for (uint16_t badLength : {7, 32001}) {
    stream.insert(stream.end(), {0x0F, 0x0C, static_cast<unsigned char>(badLength & 0xFF),
                                 static_cast<unsigned char>(badLength >> 8)});
  }
  std::vector<unsigned char> corrupt = NetTestPeer::frame(400, {9, 9});
  // Inverts the last checksum byte so that this frame fails its checksum.
  corrupt.back() ^= 0xFF;
  stream.insert(stream.end(), corrupt.begin(), corrupt.end());
  const std::vector<unsigned char> good = NetTestPeer::frame(401, {1});
  stream.insert(stream.end(), good.begin(), good.end());
  peerWrites(stream);
  readFrames(1);
  // Only the good frame at the end is handed on, which shows the receiver resynchronised after
  // each fault.
  EXPECT_EQ(myCollector.commands, (std::vector<uint16_t>{401}));
  EXPECT_TRUE(log.contains("Bad char in sync1 85"));
  EXPECT_TRUE(log.contains("Bad char in sync2 153, returning to sync1"));
  EXPECT_TRUE(log.contains("bad packet length, it is 7"));
  EXPECT_TRUE(log.contains("bad packet length, it is 32001"));
  EXPECT_TRUE(log.contains("bad checksum on packet 400"));
}

TEST_F(TcpPair, ReportsAClosedPeer) {
  myPeer.close();
  // Once the peer has closed, readData soon returns false.
  EXPECT_TRUE(kvtest::waitUntil([&] { return !myReceiver.readData(); }));
}

TEST(TcpReceiver, WithoutASocketReportsAClosedConnection) {
  KvNetPacketReceiverTcp receiver;
  kvtest::LogCapture log;
  EXPECT_FALSE(receiver.readData());
  EXPECT_TRUE(log.contains("Connection to (no socket) closed"));
}

// A packet of 20000 bytes of data, command 500.
void fillPacket(KvNetPacket* packet) {
  packet->setCommand(500);
  const std::vector<unsigned char> filler(20000, 0xAB);
  packet->dataToBuf(filler.data(), static_cast<int>(filler.size()));
  packet->finalizePacket();
}

TEST_F(TcpPair, SenderWritesQueuedFramesWholeAndInOrder) {
  KvNetPacketSenderTcp sender;
  sender.setSocket(&mySide);
  KvNetPacket packet;
  fillPacket(&packet);
  // More than the socket takes at once, so writes are partial and resume.
  for (int i = 0; i < 100; ++i) sender.sendPacket(&packet);
  KvNetPacket last;
  last.setCommand(501);
  last.finalizePacket();
  sender.sendPacket(&last);
  // The peer's receiver must not block between sender calls, since both run on this thread.
  myPeer.setNonBlock();
  KvNetPacketReceiverTcp peerReceiver;
  CommandCollector peerCollector;
  peerReceiver.setSocket(&myPeer);
  peerReceiver.setProcessPacketCB(&peerCollector);
  EXPECT_TRUE(kvtest::waitUntil([&] {
    EXPECT_TRUE(sender.sendData());
    peerReceiver.readData();
    return peerCollector.commands.size() == 101;
  }));
  // All 101 frames arrived, with the last one queued arriving last, so partial writes neither lost
  // nor reordered frames.
  EXPECT_EQ(peerCollector.commands.back(), 501);
}

TEST_F(TcpPair, SenderGivesUpWhenTooMuchWaits) {
  kvtest::LogCapture log;
  KvNetPacketSenderTcp sender;
  sender.setSocket(&mySide);
  // Each frame carries 40 characters plus header and checksum, so three queued frames pass 100
  // bytes and sendData gives up.
  sender.setMaxQueuedBytes(100);
  KvNetPacket packet;
  packet.setCommand(500);
  packet.strToBuf("0123456789012345678901234567890123456789");
  packet.finalizePacket();
  sender.sendPacket(&packet);
  sender.sendPacket(&packet);
  sender.sendPacket(&packet);
  EXPECT_FALSE(sender.sendData());
  EXPECT_TRUE(log.contains("more than 100 bytes waiting to be sent"));
}

// The server hands a parse's backup timeout to its clients from the parsing
// thread while the server thread sends to them: a peer that reads nothing
// keeps the sender checking the timeout on every call.
TEST_F(TcpPair, SenderTakesABackupTimeoutFromAnotherThreadWhileItSends) {
  // Small buffers, so that the socket soon takes nothing more.
  const int small = 4096;
  // Small send and receive buffers make the socket refuse more bytes soon. The queue then stays
  // non-empty, and every sendData call goes through its timeout check.
  ASSERT_EQ(setsockopt(mySide.getFD(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
  ASSERT_EQ(setsockopt(myPeer.getFD(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  KvNetPacketSenderTcp sender;
  sender.setSocket(&mySide);
  KvNetPacket packet;
  fillPacket(&packet);
  for (int i = 0; i < 100; ++i) sender.sendPacket(&packet);
  // Relaxed, so that nothing but the sender's own lock orders the two threads.
  std::atomic<bool> sending{true};
  std::atomic<int> sets{0};
  // Sets the timeout alternately to 1 and 2 until told to stop, or until a million sets have been
  // made.
  std::thread setter([&] {
    while (sending.load(std::memory_order_relaxed) &&
           sets.load(std::memory_order_relaxed) < 1000000)
      sender.setBackupTimeout(1 + sets.fetch_add(1, std::memory_order_relaxed) % 2);
  });
  // Sends while the other thread sets the timeout many times.
  EXPECT_TRUE(kvtest::waitUntil([&] {
    EXPECT_TRUE(sender.sendData()) << "backed up only after 5 s";
    // Waiting for more than 20000 sets ensures that many of them overlap sendData calls.
    return sets.load(std::memory_order_relaxed) > 20000;
  }));
  sending = false;
  setter.join();
  EXPECT_GT(sender.getQueuedBytes(), 0u) << "the peer read nothing, so data still waits";
}

// Destroying the sender with two queued frames logs them. Each frame has no data and is 8 bytes
// long: 2 × 8 = 16.
TEST_F(TcpPair, SenderFreesWhatItStillHolds) {
  kvtest::LogCapture log;
  {
    KvNetPacketSenderTcp sender;
    sender.setSocket(&mySide);
    KvNetPacket packet;
    packet.setCommand(500);
    packet.finalizePacket();
    sender.sendPacket(&packet);
    sender.sendPacket(&packet);
  }
  EXPECT_TRUE(log.contains("Deleted 2 packets of 16 bytes"));
}

// A UDP socket under test and a plain peer that sends it raw datagrams.
class UdpReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mySocket.create(KvSocket::UDP));
    // The starting port depends on the process id, so separate test processes on one machine tend
    // to start from different ports.
    ASSERT_TRUE(mySocket.findValidPort(20000 + getpid() % 20000, "127.0.0.1"));
    mySocket.setNonBlock();
    myReceiver.setSocket(&mySocket);
    myReceiver.setProcessPacketCB(&myCollector);
    // A plain socket, so the datagrams go out exactly as built, with no framing added.
    myPeerFd = ::socket(AF_INET, SOCK_DGRAM, 0);
  }
  void TearDown() override { ::close(myPeerFd); }

  void send(const std::vector<unsigned char>& bytes) {
    ::sendto(myPeerFd, bytes.data(), bytes.size(), 0,
             reinterpret_cast<sockaddr*>(mySocket.sockAddrIn()), sizeof(sockaddr_in));
  }

  // Two-argument collector for datagrams.
  class Collector : public KvFunctor2<KvNetPacket*, sockaddr_in*> {
   public:
    void invoke(KvNetPacket* packet, sockaddr_in*) override {
      commands.push_back(packet->getCommand());
      // Records whether each packet was marked as having come by UDP.
      udp.push_back(packet->getReceivedUdp());
    }
    void invoke(KvNetPacket*) override {}
    void invoke() override {}
    std::vector<uint16_t> commands;
    std::vector<int> udp;
  };

  KvSocket mySocket;
  KvNetPacketReceiverUdp myReceiver;
  Collector myCollector;
  int myPeerFd;
};

TEST_F(UdpReceiver, TakesGoodDatagramsAndDropsOnesThatDoNotFit) {
  kvtest::LogCapture log;
  std::vector<unsigned char> longer = NetTestPeer::frame(601, {1, 2});
  longer.insert(longer.end(), {7, 7, 7});  // extra bytes past the length field are ignored
  std::vector<unsigned char> overstated = NetTestPeer::frame(602, {1, 2});
  // The length field says 200 for a 10-byte datagram, so the receiver drops it and logs both
  // numbers.
  overstated[2] = 200;
  send(NetTestPeer::frame(600, {}));
  send(longer);
  send(overstated);
  // Neither of these short datagrams is handed on. The second claims a length of 4 in 5 bytes, and
  // its log line is the one the wait below ends on.
  send({0x0F, 0x0C, 0x05});
  send({0x0F, 0x0C, 0x04, 0x00, 0x01});
  kvtest::waitUntil([&] {
    EXPECT_TRUE(myReceiver.receivePacket());
    return log.contains("length 4 for a datagram of 5");
  });
  EXPECT_EQ(myCollector.commands, (std::vector<uint16_t>{600, 601}));
  EXPECT_EQ(myCollector.udp, (std::vector<int>{1, 1}));
  EXPECT_TRUE(log.contains("length 200 for a datagram of 10"));
}

}  // namespace
