/*
 * Checks KvTcpConnection against a real loopback peer. LoopbackListener opens a KvSocket on a port
 * the system picks and accepts the queued connection; the fixture's connect() opens conn to it and
 * hands the accepted end to peer, so each test writes on one side and reads on the other with
 * readFrom. The cases cover host text with a port, socket options, reads and their waits, the
 * codes and texts of failed opens, the connect timeout, how write and read failures close the
 * connection, reopening, a socket the connection doesn't own and writePacket.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "DeviceConnectionChecks.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvtest::msSince;

// A host name that cannot resolve and never leaves this machine: a label
// longer than DNS allows fails before any query is sent.
const std::string kUnresolvableHost = std::string(70, 'x') + ".invalid";

// A listening socket on a free loopback port, standing in for the device.
class LoopbackListener {
 public:
  LoopbackListener() {
    // Port 0 lets the system choose a free port; getSockName then fills in the address so inPort()
    // can report it, and both must succeed for isOpen().
    myOpen = mySocket.open(0, KvSocket::TCP, "127.0.0.1") && mySocket.getSockName();
    // inPort() is in network byte order, so it is converted before the tests use it as a number.
    myPort = static_cast<int>(KvSocket::netToHostOrder(mySocket.inPort()));
  }
  bool isOpen() const { return myOpen; }
  int port() const { return myPort; }
  // The connection that came in (it is queued, so this does not wait).
  bool accept(KvSocket* peer) { return mySocket.accept(peer) && peer->getFD() >= 0; }
  void close() { mySocket.close(); }

 private:
  KvSocket mySocket;
  bool myOpen;
  int myPort;
};

// Gathers up to size bytes from sock within timeoutMs.
std::string readFrom(KvSocket& sock, size_t size, int timeoutMs = 1000) {
  std::string got;
  const Clock::time_point start = Clock::now();
  char buffer[256];
  // Each read waits at most 50 ms and asks only for the bytes still missing, so a short or empty
  // result means the time ran out first; for example size 1 with a silent peer returns "" after
  // about timeoutMs.
  while (got.size() < size && msSince(start) < timeoutMs) {
    const int n = sock.read(buffer, std::min(sizeof buffer, size - got.size()), 50);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

class TcpConnectionTest : public testing::Test {
 protected:
  // Every test connects to the listener's port, so none can run without it.
  void SetUp() override { ASSERT_TRUE(listener.isOpen()); }

  void connect() {
    ASSERT_EQ(0, conn.open("127.0.0.1", listener.port()));
    ASSERT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
    // open() already completed the connect, so the accept finds it queued.
    ASSERT_TRUE(listener.accept(&peer));
  }

  LoopbackListener listener;
  KvSocket peer;
  KvTcpConnection conn;
};

TEST_F(TcpConnectionTest, PortInTheHostTextOverridesThePortArgument) {
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  // The argument port 1 is not the listener's; the accept only succeeds because the port after the
  // colon was used.
  ASSERT_EQ(0, conn.open(host.c_str(), 1));
  EXPECT_TRUE(listener.accept(&peer));
}

TEST_F(TcpConnectionTest, OpensToThePeerNonBlockingWithNoDelay) {
  EXPECT_EQ(KvDeviceConnection::NEVER_OPENED, conn.getStatus());
  connect();
  EXPECT_STREQ("127.0.0.1", conn.getHost());
  EXPECT_EQ(listener.port(), conn.getPort());
  EXPECT_STREQ("127.0.0.1", conn.getSocket()->getIPString());
  const int fd = conn.getSocket()->getFD();
  // Both checks read the options straight off the descriptor: O_NONBLOCK in the file flags and
  // TCP_NODELAY at the TCP level.
  EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
  int noDelay = 0;
  socklen_t len = sizeof noDelay;
  ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len));
  EXPECT_NE(0, noDelay);
}

TEST_F(TcpConnectionTest, CarriesBytesBothWays) {
  connect();
  EXPECT_EQ(5, conn.write("hello", 5));
  EXPECT_EQ("hello", readFrom(peer, 5));

  // Two separate writes; read() keeps collecting until all 6 bytes arrive and returns then, well
  // before its 3000 ms wait ends.
  ASSERT_EQ(3, peer.write("abc", 3));
  ASSERT_EQ(3, peer.write("def", 3));
  char data[6] = {};
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(6, conn.read(data, sizeof data, 3000));
  EXPECT_EQ("abcdef", std::string(data, 6));
  EXPECT_LT(msSince(start), 2000);
}

TEST_F(TcpConnectionTest, ReadReturnsWhatCameWhenTheWaitEnds) {
  connect();
  char data[6] = {};
  Clock::time_point start = Clock::now();
  // A wait of 0 returns at once with 0 bytes when nothing has arrived.
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));
  EXPECT_LT(msSince(start), 50);

  ASSERT_EQ(2, peer.write("ab", 2));
  start = Clock::now();
  // Only 2 of the 6 bytes come, so read() waits out the full 150 ms and returns those 2; a short
  // read leaves the connection open.
  ASSERT_EQ(2, conn.read(data, sizeof data, 150));
  EXPECT_GE(msSince(start), 140);
  EXPECT_EQ("ab", std::string(data, 2));
  EXPECT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
}

TEST_F(TcpConnectionTest, FailedOpensReportCodeAndText) {
  // Closing this listener frees a port where nothing listens, so connecting to it is refused.
  LoopbackListener closed;
  ASSERT_TRUE(closed.isOpen());
  closed.close();
  struct Case {
    const char* name;
    std::string host;
    int port;
    int code;
    const char* text;
    const char* logLine;  // NULL: none expected
  } cases[] = {
      {"nobody listening", "127.0.0.1", closed.port(), KvTcpConnection::OPEN_CON_REFUSED,
       "Connection refused.", nullptr},
      {"unknown host", kUnresolvableHost, listener.port(), -1, "",
       "KvTcpConnection::open: No error!\n"},
  };
  // The unknown host yields -1 with an empty text, and open() must log exactly the line given in
  // logLine.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvTcpConnection tcp;
    kvtest::LogCapture log;
    // Each case uses its own connection, so the failed status of one cannot affect the next.
    EXPECT_EQ(c.code, tcp.open(c.host.c_str(), c.port));
    EXPECT_STREQ(c.text, tcp.getOpenMessage(c.code));
    EXPECT_EQ(KvDeviceConnection::OPEN_FAILED, tcp.getStatus());
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.hasLine(c.logLine));
    }
    // openSimple() retries with the stored host and port, so it fails the same way.
    EXPECT_FALSE(tcp.openSimple());
  }
}

TEST_F(TcpConnectionTest, OpenMessagesAreTheSocketErrors) {
  // Codes 1 to 4 have texts; 0 and 5 give an empty string.
  const char* const texts[] = {
      "", "Network failed.", "Could not find host.", "No route to host.", "Connection refused.",
      ""};
  for (int code = 0; code <= 5; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(texts[code], conn.getOpenMessage(code));
  }
  // The OPEN_ codes open() returns have the same values as KvSocket's errors.
  EXPECT_EQ(static_cast<int>(KvSocket::NetFail), KvTcpConnection::OPEN_NET_FAIL);
  EXPECT_EQ(static_cast<int>(KvSocket::ConBadHost), KvTcpConnection::OPEN_BAD_HOST);
  EXPECT_EQ(static_cast<int>(KvSocket::ConNoRoute), KvTcpConnection::OPEN_NO_ROUTE);
  EXPECT_EQ(static_cast<int>(KvSocket::ConRefused), KvTcpConnection::OPEN_CON_REFUSED);
}

TEST_F(TcpConnectionTest, ConnectGivesUpWhenThePeerNeverAnswers) {
  // A listener with a backlog of 0 and one queued connection drops every
  // further handshake, as an unreachable host would.
  const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(busy, 0);
  // The address is zeroed and no port is set, so bind picks one and getsockname reads it back.
  sockaddr_in address = sockaddr_in();
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  ASSERT_EQ(0, ::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(busy, 0));
  ASSERT_EQ(0, ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &len));
  const int port = ntohs(address.sin_port);
  KvTcpConnection queued;
  // This connection fills the backlog of 0, so the next handshake gets no answer.
  ASSERT_EQ(0, queued.open("127.0.0.1", port));

  conn.setConnectTimeout(200);
  EXPECT_EQ(200, conn.getConnectTimeout());
  kvtest::LogCapture log;
  const Clock::time_point start = Clock::now();
  // The 200 ms connect timeout expires: open() returns OPEN_NET_FAIL after roughly 190 to 1500 ms,
  // logs the host, port and timeout, and closes the socket, so its descriptor is -1.
  EXPECT_EQ(KvTcpConnection::OPEN_NET_FAIL, conn.open("127.0.0.1", port));
  const long took = msSince(start);
  EXPECT_GE(took, 190);
  EXPECT_LT(took, 1500);
  EXPECT_EQ(KvDeviceConnection::OPEN_FAILED, conn.getStatus());
  EXPECT_TRUE(log.hasLine("KvTcpConnection::open: No answer from '127.0.0.1' port " +
                          std::to_string(port) + " within 200 ms."));
  EXPECT_EQ(-1, conn.getSocket()->getFD());
  ::close(busy);
}

TEST_F(TcpConnectionTest, WriteAfterThePeerVanishedClosesTheConnection) {
  connect();
  peer.close();
  kvtest::LogCapture log;
  // The first writes may still be taken before the peer's reset arrives.
  ASSERT_TRUE(kvtest::waitUntil([this] { return conn.write("x", 1) == -1; }));
  EXPECT_EQ(KvDeviceConnection::CLOSED, conn.getStatus());
  std::vector<std::string> lines = log.lines();
  // The wait stops at the first write that returns -1, and that write closes the connection and
  // logs the failure exactly once.
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                          "KvTcpConnection::write: Write failed, closing connection."));

  char data[4];
  // Once closed, read and write both return -1 and each logs its not-open line.
  EXPECT_EQ(-1, conn.read(data, sizeof data, 0));
  EXPECT_TRUE(log.hasLine("KvTcpConnection::read: Attempt to use port that is not open."));
  EXPECT_EQ(-1, conn.write("x", 1));
  EXPECT_TRUE(log.hasLine("KvTcpConnection::write: Attempt to use port that is not open."));
}

TEST_F(TcpConnectionTest, ReadThatFindsThePeerClosedFailsAtOnce) {
  struct Case {
    const char* name;
    std::string lastWords;  // sent by the peer before it closes
    int result;
  } cases[] = {{"with bytes pending", "abc", 3}, {"without bytes", "", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvTcpConnection tcp;
    KvSocket device;
    ASSERT_EQ(0, tcp.open("127.0.0.1", listener.port()));
    ASSERT_TRUE(listener.accept(&device));
    if (!c.lastWords.empty()) {
      ASSERT_EQ(static_cast<int>(c.lastWords.size()),
                device.write(c.lastWords.data(), c.lastWords.size()));
    }
    device.close();

    kvtest::LogCapture log;
    char data[10] = {};
    const Clock::time_point start = Clock::now();
    // The peer closed, so read() returns at once instead of waiting 3000 ms: pending bytes come
    // back as their count, and with none it returns -1.
    EXPECT_EQ(c.result, tcp.read(data, sizeof data, 3000));
    EXPECT_LT(msSince(start), 1500);
    // data was zero-filled, so the string stops after the bytes read; the empty case gives "".
    EXPECT_EQ(c.lastWords, std::string(data));
    // Either way the connection is marked closed on error and its socket closed, so a further read
    // fails with -1.
    EXPECT_EQ(KvDeviceConnection::CLOSED_ON_ERROR, tcp.getStatus());
    EXPECT_TRUE(log.hasLine("KvTcpConnection::read: The other end closed the connection."));
    EXPECT_EQ(-1, tcp.getSocket()->getFD());
    EXPECT_EQ(-1, tcp.read(data, sizeof data, 0));
  }
}

TEST_F(TcpConnectionTest, ClosedConnectionOpensAgainWithItsSettings) {
  connect();
  // close() shuts the socket, so the peer's read sees the end of the stream and readFrom returns
  // "".
  EXPECT_TRUE(conn.close());
  EXPECT_EQ(KvDeviceConnection::CLOSED, conn.getStatus());
  EXPECT_EQ(-1, conn.getSocket()->getFD());
  EXPECT_EQ("", readFrom(peer, 1, 200));

  // openSimple() reuses the host and port from the last open(), reaching the same listener.
  ASSERT_TRUE(conn.openSimple());
  KvSocket again;
  ASSERT_TRUE(listener.accept(&again));
  EXPECT_EQ(2, conn.write("ok", 2));
  EXPECT_EQ("ok", readFrom(again, 2));
}

TEST_F(TcpConnectionTest, UsesAGivenSocketWithoutOwningIt) {
  KvSocket given;
  {
    KvTcpConnection tcp;
    // The connection uses this socket without owning it: its destruction at the end of the block
    // leaves the socket connected.
    tcp.setSocket(&given);
    EXPECT_EQ(&given, tcp.getSocket());
    ASSERT_EQ(0, tcp.open("127.0.0.1", listener.port()));
    ASSERT_TRUE(listener.accept(&peer));
    // setStatus only records the status; the given socket is still connected afterwards.
    tcp.setStatus(KvDeviceConnection::CLOSED_ON_ERROR);
    EXPECT_EQ(KvDeviceConnection::CLOSED_ON_ERROR, tcp.getStatus());
  }
  // The connection is gone; the socket it used is still connected.
  ASSERT_GE(given.getFD(), 0);
  ASSERT_EQ(2, given.write("hi", 2));
  EXPECT_EQ("hi", readFrom(peer, 2));
}

TEST_F(TcpConnectionTest, ReadTimeIsNow) {
  kvtest::expectReadTimeIsNow(conn, 0);
}

TEST_F(TcpConnectionTest, WritePacketSendsTheWholeBufferOfANonEmptyPacket) {
  connect();
  // A null packet and a packet with nothing in it both send nothing and return 0.
  EXPECT_EQ(0, conn.writePacket(nullptr));
  KvBasePacket nothing(16);
  EXPECT_EQ(0, conn.writePacket(&nothing));

  KvRobotPacket emptied;
  // empty() leaves a 4-byte packet, and any non-empty packet is sent as its whole buffer.
  emptied.empty();
  ASSERT_EQ(4, emptied.getLength());
  EXPECT_EQ(4, conn.writePacket(&emptied));
  EXPECT_EQ(std::string(emptied.getBuf(), 4), readFrom(peer, 4));

  KvRobotPacket command;
  command.setID(11);
  command.byte2ToBuf(300);
  // After finalizePacket() the packet's getLength() bytes are sent and must arrive unchanged.
  command.finalizePacket();
  const int length = command.getLength();
  EXPECT_EQ(length, conn.writePacket(&command));
  EXPECT_EQ(std::string(command.getBuf(), length), readFrom(peer, length));
  // Nothing came from the empty packets.
  EXPECT_EQ("", readFrom(peer, 1, 100));
}

}  // namespace
