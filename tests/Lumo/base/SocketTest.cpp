/*
 * Exercises KvSocket over loopback: TCP connect, accept, read and write with their counters, line
 * reading and writing, UDP datagrams, socket options, close-on-exec, descriptor ownership across
 * close, transfer and copy, and the static name and byte-order helpers. The SocketTest fixture
 * holds a listener, a client and the server side that accept fills in. connectPair wires them
 * together and must run inside ASSERT_NO_FATAL_FAILURE, because its assertions only leave the
 * helper. Errors are read through getError and getErrorStr, and log output through
 * kvtest::LogCapture. Ports are mostly requested as 0 and read back with boundPort, and readBytes,
 * waitReadable and waitUntil bound every wait so that a failure cannot hang the run.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The port a socket is bound to, in host order.
int boundPort(KvSocket& sock) {
  EXPECT_TRUE(sock.getSockName());
  return static_cast<int>(KvSocket::netToHostOrder(sock.inPort()));
}

// F_GETFD returns -1 for a descriptor that is not open, so a closed fd counts as lacking the flag
// instead of being read as flag bits.
bool hasCloseOnExec(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

bool isOpenDescriptor(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

// poll returns 1 only when the descriptor has input, 0 on timeout and -1 on error, so both
// failures give false.
bool waitReadable(int fd, int ms = 2000) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Reads until n bytes have come or 2 s have passed.
std::string readBytes(KvSocket& sock, size_t n) {
  std::string got;
  const auto start = Clock::now();
  char buf[4096];
  while (got.size() < n && msSince(start) < 2000) {
    const int ret = sock.read(buf, std::min(n - got.size(), sizeof buf), 100);
    if (ret > 0) got.append(buf, static_cast<size_t>(ret));
  }
  return got;
}

int getIntOption(int fd, int level, int name) {
  // Starts at -1 so that a failed getsockopt cannot pass as a real 0.
  int value = -1;
  socklen_t len = sizeof value;
  EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
  return value;
}

class CountingFunctor : public KvFunctor {
 public:
  void invoke() override { ++myCalls; }
  int myCalls = 0;
};

// A loopback listener, a client connected to it and the server's side.
class SocketTest : public ::testing::Test {
 protected:
  void connectPair() {
    ASSERT_TRUE(listener.open(0, KvSocket::TCP, "127.0.0.1")) << listener.getErrorStr();
    port = boundPort(listener);
    ASSERT_TRUE(client.connect("127.0.0.1", port, KvSocket::TCP)) << client.getErrorStr();
    ASSERT_TRUE(listener.accept(&server)) << listener.getErrorStr();
    ASSERT_GE(server.getFD(), 0);
  }

  void send(const std::string& text) {
    // An ASSERT here only leaves send, so callers go on after a short write with the failure
    // already recorded.
    ASSERT_EQ(client.write(text.data(), text.size()), static_cast<int>(text.size()));
  }

  KvSocket listener;
  KvSocket client;
  KvSocket server;
  int port = 0;
};

TEST_F(SocketTest, ConnectedPeersExchangeBytesAndCountThem) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  EXPECT_EQ(server.getType(), KvSocket::TCP);
  EXPECT_STREQ(server.getRawIPString(), "127.0.0.1");
  EXPECT_STREQ(server.getIPString(), "127.0.0.1");
  EXPECT_STREQ(client.getRawIPString(), "127.0.0.1");
  EXPECT_EQ(KvSocket::netToHostOrder(client.inPort()), static_cast<unsigned int>(port));
  EXPECT_EQ(client.getError(), KvSocket::NoErr);

  send("ping");
  EXPECT_EQ(readBytes(server, 4), "ping");
  ASSERT_EQ(server.write("pong!", 5), 5);
  EXPECT_EQ(readBytes(client, 5), "pong!");

  // The client did one write of 4 bytes and, because readBytes got "pong!" in a single call, one
  // read of 5. resetTracking then zeroes all four counters at once.
  EXPECT_EQ(client.getSends(), 1);
  EXPECT_EQ(client.getBytesSent(), 4);
  EXPECT_EQ(client.getRecvs(), 1);
  EXPECT_EQ(client.getBytesRecvd(), 5);
  EXPECT_EQ(server.getBytesRecvd(), 4);
  client.resetTracking();
  EXPECT_EQ(client.getSends() + client.getBytesSent() + client.getRecvs() + client.getBytesRecvd(),
            0);
}

TEST_F(SocketTest, ConnectTakesHostsByNameAddressAndHostColonPort) {
  ASSERT_TRUE(listener.open(0, KvSocket::TCP)) << listener.getErrorStr();
  port = boundPort(listener);
  const std::string portText = std::to_string(port);
  struct Case {
    const char* name;
    std::string host;
    bool nullHost;
    int portArgument;
    bool connects;
    const char* logged;
  };
  // A null host reaches this machine, but an empty string fails with a log line. A ":port" suffix
  // overrides the port argument, so port 1 in that case is never used. Host parse failures only
  // log: getError stays NoErr, as the check in the loop expects for every case.
  const Case cases[] = {
      {"address", "127.0.0.1", false, port, true, nullptr},
      {"name", "localhost", false, port, true, nullptr},
      {"port in host wins", "127.0.0.1:" + portText, false, 1, true, nullptr},
      {"this machine", "", true, port, true, nullptr},
      {"port not a number", "127.0.0.1:http", false, port, false,
       "KvSocket: port given in hostname was not an integer it was http"},
      {"too many words", "127.0.0.1:1:2", false, port, false,
       "KvSocket: too many arguments in hostname 127.0.0.1:1:2"},
      {"empty", "", false, port, false, "KvSocket: rawHost was NULL or empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log;
    KvSocket sock;
    const bool connected =
        sock.connect(c.nullHost ? nullptr : c.host.c_str(), c.portArgument, KvSocket::TCP);
    EXPECT_EQ(connected, c.connects) << sock.getErrorStr();
    EXPECT_EQ(sock.getError(), KvSocket::NoErr);
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(c.logged));
    }
    if (connected) {
      KvSocket accepted;
      EXPECT_TRUE(listener.accept(&accepted));
      EXPECT_GE(accepted.getFD(), 0);
    } else {
      // A failed connect leaves no descriptor behind.
      EXPECT_EQ(sock.getFD(), -1);
    }
  }
}

TEST_F(SocketTest, ConnectToAClosedPortIsRefused) {
  ASSERT_TRUE(listener.open(0, KvSocket::TCP, "127.0.0.1"));
  port = boundPort(listener);
  listener.close();
  EXPECT_FALSE(client.connect("127.0.0.1", port, KvSocket::TCP));
  EXPECT_EQ(client.getError(), KvSocket::ConRefused);
  // The connect path appends the system's error text after "; ", whereas connectTo below gives
  // only the bare message.
  EXPECT_EQ(client.getErrorStr(), "Failure to connect socket; Connection refused");
  EXPECT_EQ(client.getFD(), -1);
}

TEST_F(SocketTest, ConnectFromAnAddressAndFailedLookUps) {
  ASSERT_TRUE(listener.open(0, KvSocket::TCP, "127.0.0.1"));
  port = boundPort(listener);
  ASSERT_TRUE(client.connect("127.0.0.1", port, KvSocket::TCP, "127.0.0.1"))
      << client.getErrorStr();

  kvtest::LogCapture log;
  KvSocket badLocal;
  // An empty local address cannot be looked up. The log line has two spaces because the empty name
  // is put between them.
  EXPECT_FALSE(badLocal.connect("127.0.0.1", port, KvSocket::TCP, ""));
  EXPECT_EQ(badLocal.getError(), KvSocket::NameLookup);
  EXPECT_EQ(badLocal.getErrorStr(), "Name lookup failed");
  EXPECT_EQ(badLocal.getFD(), -1);
  EXPECT_TRUE(log.contains("Couldn't find ip of  to open on"));

  KvSocket badOpen;
  EXPECT_FALSE(badOpen.open(0, KvSocket::TCP, ""));
  EXPECT_EQ(badOpen.getError(), KvSocket::NameLookup);
}

TEST_F(SocketTest, ConstructorsConnectAndOpen) {
  // The arguments are port, whether close() closes the descriptor, and type. Port 0 again takes
  // any free port.
  KvSocket opened(0, true, KvSocket::TCP);
  ASSERT_GE(opened.getFD(), 0) << opened.getErrorStr();
  EXPECT_EQ(opened.getType(), KvSocket::TCP);
  KvSocket connected("localhost", boundPort(opened), KvSocket::TCP);
  EXPECT_GE(connected.getFD(), 0) << connected.getErrorStr();
  EXPECT_EQ(connected.getType(), KvSocket::TCP);
}

TEST_F(SocketTest, ConnectToUsesAnExistingDescriptor) {
  ASSERT_TRUE(listener.open(0, KvSocket::TCP, "127.0.0.1"));
  port = boundPort(listener);
  // connectTo needs a descriptor from create first, so on a fresh socket it fails.
  EXPECT_FALSE(client.connectTo("127.0.0.1", port));

  ASSERT_TRUE(client.create(KvSocket::TCP));
  EXPECT_EQ(client.getType(), KvSocket::TCP);
  ASSERT_TRUE(client.connectTo("127.0.0.1", port)) << client.getErrorStr();
  EXPECT_TRUE(listener.accept(&server));
  EXPECT_GE(server.getFD(), 0);

  listener.close();
  KvSocket refused;
  ASSERT_TRUE(refused.create(KvSocket::TCP));
  EXPECT_FALSE(refused.connectTo("127.0.0.1", port));
  EXPECT_EQ(refused.getError(), KvSocket::ConRefused);
  EXPECT_EQ(refused.getErrorStr(), "Failure to connect socket");
}

TEST_F(SocketTest, OpenOfABoundPortFails) {
  ASSERT_TRUE(listener.open(0, KvSocket::TCP));
  port = boundPort(listener);
  KvSocket second;
  // The port is still bound by listener, so bind fails and the message carries the port number.
  EXPECT_FALSE(second.open(port, KvSocket::TCP));
  EXPECT_EQ(second.getError(), KvSocket::NetFail);
  EXPECT_EQ(second.getErrorStr(), "Failure to bind socket to port " + std::to_string(port));
}

TEST_F(SocketTest, FindValidPortBindsTheFirstFreePort) {
  KvSocket taken;
  ASSERT_TRUE(taken.open(0, KvSocket::UDP));
  const int takenPort = boundPort(taken);

  KvSocket probe;
  ASSERT_TRUE(probe.create(KvSocket::UDP));
  ASSERT_TRUE(probe.findValidPort(takenPort));
  const int found = static_cast<int>(KvSocket::netToHostOrder(probe.inPort()));
  EXPECT_GT(found, takenPort);
  EXPECT_EQ(boundPort(probe), found);
  EXPECT_STREQ(probe.getRawIPString(), "0.0.0.0");

  // 64999 is the last port tried: taken by us, or by someone else already.
  KvSocket last;
  // The result is ignored: the port may already be held elsewhere, and either way it is taken when
  // the probe starts from it.
  last.open(64999, KvSocket::UDP);
  KvSocket lastProbe;
  ASSERT_TRUE(lastProbe.create(KvSocket::UDP));
  EXPECT_FALSE(lastProbe.findValidPort(64999));
}

TEST_F(SocketTest, AcceptWithNobodyWaitingOnANonBlockingListener) {
  ASSERT_TRUE(listener.open(0, KvSocket::TCP, "127.0.0.1"));
  ASSERT_TRUE(listener.setNonBlock());
  // On a non-blocking listener, nobody waiting is not an error: accept returns true and leaves
  // server without a descriptor.
  EXPECT_TRUE(listener.accept(&server));
  EXPECT_EQ(server.getFD(), -1);

  KvSocket blocking;
  // accept on a socket that was never opened fails and reports ConRefused.
  EXPECT_FALSE(blocking.accept(&server));
  EXPECT_EQ(blocking.getError(), KvSocket::ConRefused);
  EXPECT_EQ(blocking.getErrorStr(), "Failed to accept on socket");
}

TEST_F(SocketTest, ReadWaitsOnlyAsLongAsAsked) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  char buf[8];
  auto start = Clock::now();
  EXPECT_EQ(server.read(buf, sizeof buf, 50), 0);
  // 45 rather than 50 leaves room for timer granularity. The upper bound shows that the wait
  // really ended.
  EXPECT_GE(msSince(start), 45);
  EXPECT_LT(msSince(start), 2000);

  ASSERT_TRUE(server.setNonBlock());
  server.setErrorTracking(true);
  errno = 0;
  EXPECT_EQ(server.read(buf, sizeof buf, 0), -1);
  EXPECT_EQ(errno, EAGAIN);
  // With error tracking on, EAGAIN from a non-blocking read is still not counted as a bad read.
  EXPECT_FALSE(server.getBadRead());
}

TEST_F(SocketTest, BlockingReadWithoutWaitTakesDataWhenItComes) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  int got = 0;
  char buf[8] = {};
  // A wait of 0 on a blocking socket blocks until data comes, so the read runs in a thread, and
  // send supplies the bytes after it has started.
  std::thread reader([&] { got = server.read(buf, sizeof buf, 0); });
  send("late");
  reader.join();
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(buf, 4), "late");
}

TEST_F(SocketTest, WriteToAFullSendBufferReturnsZeroAtOnce) {
  struct Case {
    const char* name;
    bool nonBlocking;
  };
  for (const Case& c : {Case{"blocking", false}, Case{"non-blocking", true}}) {
    SCOPED_TRACE(c.name);
    KvSocket listen, writer, reader;
    ASSERT_TRUE(listen.open(0, KvSocket::TCP, "127.0.0.1"));
    ASSERT_TRUE(writer.connect("127.0.0.1", boundPort(listen), KvSocket::TCP));
    ASSERT_TRUE(listen.accept(&reader));
    if (c.nonBlocking) {
      ASSERT_TRUE(writer.setNonBlock());
    }

    const std::string chunk(65536, 'x');
    int ret = 1;
    // 64 KiB chunks are written until write returns 0, that is, until the send buffer is full. The
    // 100000 limit stops the loop if it never fills. The next write must also return 0 within 100
    // ms, in the blocking case too.
    for (int i = 0; i < 100000 && ret > 0; ++i) ret = writer.write(chunk.data(), chunk.size());
    EXPECT_EQ(ret, 0);
    const auto start = Clock::now();
    EXPECT_EQ(writer.write(chunk.data(), chunk.size()), 0);
    EXPECT_LT(msSince(start), 100);
  }
}

// Runs in a child process so that a SIGPIPE would show as its death.
TEST_F(SocketTest, WriteToAPeerThatHasGoneFailsWithoutEndingTheProcess) {
  // The child returns early if setup fails. Its output then has no "ret=" and the assertion below
  // fails.
  const kvtest::ChildResult result = kvtest::runInChild([] {
    KvSocket listen, writer, gone;
    if (!listen.open(0, KvSocket::TCP, "127.0.0.1")) return;
    listen.getSockName();
    if (!writer.connect("127.0.0.1", static_cast<int>(KvSocket::netToHostOrder(listen.inPort())),
                        KvSocket::TCP))
      return;
    listen.accept(&gone);
    gone.close();
    writer.setErrorTracking(true);
    int ret = 0;
    int err = 0;
    // The first one-byte writes may still succeed until the peer's close reaches the writer, so
    // writing repeats until one fails. errno is saved right after each write, before anything else
    // can change it.
    kvtest::waitUntil([&] {
      ret = writer.write("x", 1);
      err = errno;
      return ret < 0;
    });
    const int lineRet = writer.writeString("bye");
    // The leading newline keeps the result on its own line after any log output, so sscanf can
    // parse it from "ret=".
    std::printf("\nret=%d errno=%d badWrite=%d lineRet=%d\n", ret, err,
                writer.getBadWrite() ? 1 : 0, lineRet);
  });
  ASSERT_FALSE(result.signaled) << "signal " << result.signal << "\n" << result.output;
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  const size_t at = result.output.find("ret=");
  ASSERT_NE(at, std::string::npos) << result.output;
  int ret = 0, err = 0, badWrite = 0, lineRet = 0;
  ASSERT_EQ(std::sscanf(result.output.c_str() + at, "ret=%d errno=%d badWrite=%d lineRet=%d", &ret,
                        &err, &badWrite, &lineRet),
            4);
  EXPECT_EQ(ret, -1);
  // Which of the two errors appears depends on when the peer's close is seen.
  EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << "errno " << err;
  EXPECT_EQ(badWrite, 1);
  EXPECT_EQ(lineRet, -1);
  EXPECT_NE(result.output.find("Problem sending (ret -1 errno "), std::string::npos)
      << result.output;
}

TEST_F(SocketTest, ReadsAndWritesOnAClosedSocketLogAndReturnZero) {
  kvtest::LogCapture log;
  char buf[4];
  EXPECT_EQ(client.write("x", 1), 0);
  EXPECT_EQ(client.read(buf, sizeof buf, 10), 0);
  EXPECT_TRUE(log.contains("KvSocket::write: called after socket closed"));
  EXPECT_TRUE(log.contains("KvSocket::read: called after socket closed"));
}

TEST_F(SocketTest, ReadStringSplitsLinesAtEitherEndCharacter) {
  struct Case {
    const char* name;
    bool ignoreReturn;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"default", false, {"hello", ""}},
      {"ignoring returns", true, {"hello"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvSocket listen, peer, sock;
    ASSERT_TRUE(listen.open(0, KvSocket::TCP, "127.0.0.1"));
    ASSERT_TRUE(peer.connect("127.0.0.1", boundPort(listen), KvSocket::TCP));
    ASSERT_TRUE(listen.accept(&sock));
    sock.setReadStringIgnoreReturn(c.ignoreReturn);
    ASSERT_EQ(peer.write("hello\r\n", 7), 7);
    for (const std::string& expected : c.lines) {
      const char* line = sock.readString(1000);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(sock.readString(50), nullptr);
  }
}

TEST_F(SocketTest, ReadStringKeepsAPartialLineAcrossCalls) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  send("par");
  // waitReadable makes sure "par" has arrived, so the nullptr really means an unfinished line,
  // which is kept as the partial string. comparePartialReadString returns 0 on a match.
  ASSERT_TRUE(waitReadable(server.getFD()));
  EXPECT_EQ(server.readString(50), nullptr);
  EXPECT_EQ(server.comparePartialReadString("par"), 0);
  send("tial\n");
  const char* line = server.readString(1000);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "partial");

  send("old");
  ASSERT_TRUE(waitReadable(server.getFD()));
  EXPECT_EQ(server.readString(50), nullptr);
  // Clearing drops "old", so the next line is just "new".
  server.clearPartialReadString();
  EXPECT_NE(server.comparePartialReadString("old"), 0);
  send("new\n");
  line = server.readString(1000);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "new");
}

TEST_F(SocketTest, NonBlockingReadStringGivesEmptyTextAndEchoesWhatWaits) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  ASSERT_TRUE(server.setNonBlock());
  send("he");
  ASSERT_TRUE(waitReadable(server.getFD()));
  // In non-blocking mode an unfinished line gives "" rather than nullptr, and the received
  // characters are echoed back to the peer, as readBytes on the client shows.
  const char* line = server.readString(0);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(server.comparePartialReadString("he"), 0);
  EXPECT_EQ(readBytes(client, 2), "he");

  send("llo\n");
  ASSERT_TRUE(waitReadable(server.getFD()));
  line = server.readString(0);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "hello");
  // After echoed characters a completed line is followed by "\n\r".
  EXPECT_EQ(readBytes(client, 2), "\n\r");
}

TEST_F(SocketTest, ReadStringSkipsTerminalNegotiationAtTheStartOfALine) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  // Each line is complete, so one connection serves all cases. In the second case the single byte
  // after the run is dropped even though it is plain text, so "xy" gives "y". The third case shows
  // that a line holding only a run gives an empty string.
  const Case cases[] = {
      {"run and its plain byte", "\xff\xfb\x01hi\n", "hi"},
      {"plain byte after a run is skipped", "\xff\xfbxy\n", "y"},
      {"nothing after the run", "\xff\xfd\x03\n", ""},
  };
  ASSERT_NO_FATAL_FAILURE(connectPair());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.bytes);
    const char* line = server.readString(1000);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, c.expected);
  }
}

TEST_F(SocketTest, TooLongLineIsRefusedAndThePeerTold) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  kvtest::LogCapture log;
  // 1100 bytes with no line end overflow the 1000 limit. readString returns nullptr, logs, and
  // sends the peer the 17-byte "String too long\r\n".
  send(std::string(1100, 'a'));
  EXPECT_EQ(server.readString(1000), nullptr);
  EXPECT_TRUE(log.contains(
      "Some trouble in KvSocket::readString to 127.0.0.1 (cannot fit string into buffer?)"));
  EXPECT_EQ(readBytes(client, 17), "String too long\r\n");
}

TEST_F(SocketTest, WriteStringEndsLinesAndLogsWhenAsked) {
  struct Case {
    const char* name;
    bool wrongEndChars;
    const char* sent;
    const char* logged;
  };
  // The log shows the two end characters escaped. The switch only swaps their order.
  const Case cases[] = {
      {"return then line feed", false, "x=5\r\n", "Sent to 127.0.0.1: x=5\\r\\n"},
      {"line feed then return", true, "x=5\n\r", "Sent to 127.0.0.1: x=5\\n\\r"},
  };
  ASSERT_NO_FATAL_FAILURE(connectPair());
  client.setLogWriteStrings(true);
  EXPECT_TRUE(client.getLogWriteStrings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log;
    client.setStringUseWrongEndChars(c.wrongEndChars);
    EXPECT_EQ(client.getStringUseWrongEndChars(), c.wrongEndChars);
    // "x=5" is 3 characters plus 2 line-end characters, so writeString returns the 5 bytes
    // actually sent.
    EXPECT_EQ(client.writeString("x=%d", 5), 5);
    EXPECT_EQ(readBytes(server, 5), c.sent);
    EXPECT_TRUE(log.contains(c.logged));
  }
}

TEST_F(SocketTest, WriteStringCutsTheTextTo1199Characters) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  const std::string text(1500, 'b');
  // 1500 characters are cut to 1199, and the 2 line-end characters make 1201 bytes.
  EXPECT_EQ(client.writeString("%s", text.c_str()), 1201);
  EXPECT_EQ(readBytes(server, 1201), std::string(1199, 'b') + "\r\n");
}

TEST_F(SocketTest, WriteStringPlainSendsTheTextAsItIs) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  EXPECT_EQ(client.writeStringPlain("raw"), 3);
  // A null text sends nothing and returns 0, so the server then receives only "raw".
  EXPECT_EQ(client.writeStringPlain(nullptr), 0);
  EXPECT_EQ(readBytes(server, 3), "raw");
}

TEST_F(SocketTest, UdpDatagramsToAddressesAndToTheConnectedPeer) {
  KvSocket receiver;
  ASSERT_TRUE(receiver.open(0, KvSocket::UDP, "127.0.0.1"));
  const int receiverPort = boundPort(receiver);
  // boundPort ran getSockName, so sockAddrIn now holds the receiver's address, and it is copied as
  // the destination.
  sockaddr_in to = *receiver.sockAddrIn();

  KvSocket sender;
  ASSERT_TRUE(sender.create(KvSocket::UDP));
  EXPECT_EQ(sender.getType(), KvSocket::UDP);
  EXPECT_EQ(sender.sendTo("ping", 4, &to), 4);
  // The sender was never bound; the port is read after sendTo, which gave it one, and
  // from.sin_port must match it.
  const int senderPort = boundPort(sender);

  char buf[16];
  sockaddr_in from = sockaddr_in();
  ASSERT_TRUE(waitReadable(receiver.getFD()));
  EXPECT_EQ(receiver.recvFrom(buf, sizeof buf, &from), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(ntohs(from.sin_port), senderPort);
  EXPECT_EQ(sender.getSends(), 1);
  EXPECT_EQ(receiver.getBytesRecvd(), 4);

  KvSocket connected;
  ASSERT_TRUE(connected.connect("127.0.0.1", receiverPort, KvSocket::UDP));
  EXPECT_EQ(connected.getType(), KvSocket::UDP);
  // On a connected UDP socket, sendTo without an address and write both go to the peer. The
  // receiver sees two separate datagrams, 2 bytes then 1.
  EXPECT_EQ(connected.sendTo("to", 2), 2);
  EXPECT_EQ(connected.write("w", 1), 1);
  ASSERT_TRUE(waitReadable(receiver.getFD()));
  EXPECT_EQ(receiver.recvFrom(buf, sizeof buf, &from), 2);
  ASSERT_TRUE(waitReadable(receiver.getFD()));
  EXPECT_EQ(receiver.recvFrom(buf, sizeof buf, &from), 1);
}

TEST_F(SocketTest, EveryDescriptorIsCloseOnExec) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  KvSocket udpOpened, udpCreated, udpConnected;
  ASSERT_TRUE(udpOpened.open(0, KvSocket::UDP));
  ASSERT_TRUE(udpCreated.create(KvSocket::UDP));
  // UDP connect needs no listener, so the TCP listener's port number serves as any destination.
  ASSERT_TRUE(udpConnected.connect("127.0.0.1", port, KvSocket::UDP));
  KvSocket nonBlocking;
  ASSERT_TRUE(listener.setNonBlock());
  // The temporary's connection stays queued at the listener. Since the listener is non-blocking,
  // accept can succeed with no descriptor, so it is retried until one arrives.
  ASSERT_TRUE(KvSocket().connect("127.0.0.1", port, KvSocket::TCP));
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return listener.accept(&nonBlocking) && nonBlocking.getFD() >= 0; }));

  const struct {
    const char* name;
    KvSocket* sock;
  } cases[] = {
      {"TCP listener", &listener},
      {"TCP connected", &client},
      {"TCP accepted", &server},
      {"UDP opened", &udpOpened},
      {"UDP created", &udpCreated},
      {"UDP connected", &udpConnected},
      {"accepted without blocking", &nonBlocking},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(hasCloseOnExec(c.sock->getFD()));
  }
}

TEST_F(SocketTest, OptionsReachTheDescriptor) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  // setLinger(5) turns lingering on with a 5-second timeout, as the getsockopt check shows.
  ASSERT_TRUE(client.setLinger(5));
  linger value = {};
  socklen_t len = sizeof value;
  ASSERT_EQ(getsockopt(client.getFD(), SOL_SOCKET, SO_LINGER, &value, &len), 0);
  EXPECT_EQ(value.l_onoff, 1);
  EXPECT_EQ(value.l_linger, 5);

  EXPECT_TRUE(client.setReuseAddress());
  EXPECT_EQ(getIntOption(client.getFD(), SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_TRUE(client.setNoDelay(true));
  EXPECT_EQ(getIntOption(client.getFD(), IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_TRUE(client.setNoDelay(false));
  EXPECT_EQ(getIntOption(client.getFD(), IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_TRUE(client.setNonBlock());
  EXPECT_NE(fcntl(client.getFD(), F_GETFL) & O_NONBLOCK, 0);

  KvSocket udp;
  ASSERT_TRUE(udp.create(KvSocket::UDP));
  EXPECT_TRUE(udp.setBroadcast());
  EXPECT_EQ(getIntOption(udp.getFD(), SOL_SOCKET, SO_BROADCAST), 1);
  // TCP_NODELAY does not apply to a UDP socket, so setting it fails.
  EXPECT_FALSE(udp.setNoDelay(true));
}

TEST_F(SocketTest, OptionsOnAClosedSocketFail) {
  struct Case {
    const char* name;
    std::function<bool(KvSocket&)> set;
    const char* text;
  };
  const Case cases[] = {
      {"linger", [](KvSocket& s) { return s.setLinger(0); }, "Failure to setsockopt LINGER"},
      {"broadcast", [](KvSocket& s) { return s.setBroadcast(); },
       "Failure to setsockopt BROADCAST"},
      {"reuse", [](KvSocket& s) { return s.setReuseAddress(); }, "Failure to setsockopt REUSEADDR"},
      {"non-blocking", [](KvSocket& s) { return s.setNonBlock(); }, "Failure to fcntl O_NONBLOCK"},
      {"name", [](KvSocket& s) { return s.getSockName(); },
       "Trying to get socket name on an unopened socket"},
  };
  // Every setter fails on a socket that was never opened, sets NetFail and leaves its own text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvSocket closed;
    EXPECT_FALSE(c.set(closed));
    EXPECT_EQ(closed.getError(), KvSocket::NetFail);
    EXPECT_EQ(closed.getErrorStr(), c.text);
  }
}

TEST_F(SocketTest, CloseRunsTheCallbackAndClosesOnlyAnOwnedDescriptor) {
  struct Case {
    const char* name;
    bool doClose;
  };
  for (const Case& c : {Case{"owned", true}, Case{"not owned", false}}) {
    SCOPED_TRACE(c.name);
    CountingFunctor callback;
    // The second argument decides whether close() closes the descriptor.
    KvSocket sock(0, c.doClose, KvSocket::UDP);
    const int fd = sock.getFD();
    ASSERT_GE(fd, 0);
    sock.setCloseCallback(&callback);
    EXPECT_EQ(sock.getCloseCallback(), &callback);
    EXPECT_TRUE(sock.close());
    EXPECT_EQ(callback.myCalls, 1);
    EXPECT_EQ(sock.getFD(), -1);
    EXPECT_EQ(isOpenDescriptor(fd), !c.doClose);
    // A second close returns true without calling the callback again.
    EXPECT_TRUE(sock.close());
    EXPECT_EQ(callback.myCalls, 1);
    // When the socket did not own the descriptor, the test closes it itself.
    if (!c.doClose) ::close(fd);
  }
}

TEST_F(SocketTest, TransferHandsOverTheDescriptorAndItsClosing) {
  ASSERT_TRUE(listener.open(0, KvSocket::TCP, "127.0.0.1"));
  ASSERT_TRUE(listener.setNonBlock());
  const int fd = listener.getFD();

  KvSocket taker;
  // transfer moves the descriptor, its addresses and the duty to close it, so closing listener
  // afterwards leaves the fd open and only taker.close ends it.
  taker.transfer(&listener);
  EXPECT_EQ(taker.getFD(), fd);
  EXPECT_EQ(taker.getType(), KvSocket::TCP);
  EXPECT_STREQ(taker.getRawIPString(), "127.0.0.1");
  EXPECT_STREQ(taker.getIPString(), "127.0.0.1");
  // The non-blocking flag came along: nobody waiting is not an error.
  EXPECT_TRUE(taker.accept(&server));
  EXPECT_EQ(server.getFD(), -1);

  listener.close();
  EXPECT_TRUE(isOpenDescriptor(fd));
  taker.close();
  EXPECT_FALSE(isOpenDescriptor(fd));
}

TEST_F(SocketTest, CopySharesADescriptorItDoesNotOwn) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  KvSocket sharer;
  // copy shares the descriptor without owning it: closing sharer leaves it open, and only
  // client.close closes it.
  sharer.copy(&client);
  EXPECT_EQ(sharer.getFD(), client.getFD());
  EXPECT_STREQ(sharer.getRawIPString(), "127.0.0.1");
  const int fd = client.getFD();
  sharer.close();
  EXPECT_TRUE(isOpenDescriptor(fd));
  client.close();
  EXPECT_FALSE(isOpenDescriptor(fd));
}

TEST_F(SocketTest, CopyAdoptsAnOpenSocketDescriptor) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  KvSocket adopted;
  // Passing true hands ownership over, so adopted.close closes fd. The type stays Unknown.
  EXPECT_TRUE(adopted.copy(fd, true));
  EXPECT_EQ(adopted.getFD(), fd);
  EXPECT_EQ(adopted.getType(), KvSocket::Unknown);
  adopted.close();
  EXPECT_FALSE(isOpenDescriptor(fd));

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  KvSocket notASocket;
  // A pipe end is not a socket, so getsockname fails and copy refuses it with NetFail.
  EXPECT_FALSE(notASocket.copy(pipeFds[0], true));
  EXPECT_EQ(notASocket.getError(), KvSocket::NetFail);
  EXPECT_EQ(notASocket.getErrorStr(), "Failed to getsockname on fd ");
  notASocket.close();
  ::close(pipeFds[1]);
}

TEST_F(SocketTest, IPStringCanBeReplacedByADescription) {
  ASSERT_NO_FATAL_FAILURE(connectPair());
  // setIPString changes only the display string: the raw address is kept, nullptr gives "", and a
  // socket never connected reports "none".
  server.setIPString("127.0.0.1 operator");
  EXPECT_STREQ(server.getIPString(), "127.0.0.1 operator");
  EXPECT_STREQ(server.getRawIPString(), "127.0.0.1");
  server.setIPString(nullptr);
  EXPECT_STREQ(server.getIPString(), "");
  EXPECT_STREQ(KvSocket().getRawIPString(), "none");
}

TEST(SocketNames, HostLookUpByNameAndAddress) {
  in_addr addr;
  ASSERT_TRUE(KvSocket::hostAddr("127.0.0.1", addr));
  EXPECT_EQ(ntohl(addr.s_addr), 0x7f000001u);
  ASSERT_TRUE(KvSocket::hostAddr("localhost", addr));
  EXPECT_EQ(ntohl(addr.s_addr), 0x7f000001u);
  EXPECT_FALSE(KvSocket::hostAddr("", addr));
  EXPECT_EQ(addr.s_addr, 0u);

  char host[64];
  addr.s_addr = htonl(0x7f000001);
  EXPECT_TRUE(KvSocket::addrHost(addr, host));
  EXPECT_STREQ(host, "localhost");

  char dotted[INET_ADDRSTRLEN];
  KvSocket::inToA(&addr, dotted);
  EXPECT_STREQ(dotted, "127.0.0.1");

  char name[64] = "";
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_EQ(KvSocket::getHostName(), name);
  // maxHostNameLen reports 64, the size also used for the gethostname buffer above.
  EXPECT_EQ(KvSocket::maxHostNameLen(), 64u);
}

TEST(SocketNames, PortByteOrderConversions) {
  EXPECT_EQ(KvSocket::hostToNetOrder(0x1234), static_cast<unsigned int>(htons(0x1234)));
  EXPECT_EQ(KvSocket::netToHostOrder(htons(7272)), 7272u);
  // Converting 65535 to network order and back yields 65535 again, so the round trip loses nothing
  // at the top of the port range.
  EXPECT_EQ(KvSocket::netToHostOrder(static_cast<int>(KvSocket::hostToNetOrder(65535))), 65535u);
  EXPECT_EQ(KvSocket().sockAddrLen(), sizeof(sockaddr_in));
}

}  // namespace
