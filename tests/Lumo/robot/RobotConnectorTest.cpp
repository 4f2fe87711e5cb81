/*
 * Tests the robot connector's option parsing, its registration with the library's static parse and
 * usage callbacks, and the order in which it chooses a connection: a named remote host over TCP,
 * otherwise a local simulator over TCP, otherwise a serial port. CommandLine builds an argv that
 * the parser consumes in place, and ProbeConnector exposes the connector's protected option
 * fields. LoopbackPort holds a local port that is either listening or only bound, so a TCP connect
 * either succeeds or is refused without any real peer. The fixture clears the callback tables
 * before and after each test, because constructing a connector registers it there. Two tests run
 * in a child process so that environment changes and the program's exit stay contained.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "ChildProcess.h"
#include "FakeRobotController.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "PseudoTerminal.h"

namespace {

const int kSimulatorPort = 8101;

// The program's words behind its name, parsed in place as main's are.
class CommandLine {
 public:
  // myWords starts with the program name, so the parser sees argv[0] as main would. The argv
  // pointers point into the strings' own buffers, so myWords must not change after this loop or
  // they dangle. argv ends with nullptr as main's does. The parser gets the addresses of myArgc
  // and the array rather than copies, so the words it consumes show up in remaining().
  explicit CommandLine(const std::vector<std::string>& words) : myWords{"navServer"} {
    myWords.insert(myWords.end(), words.begin(), words.end());
    for (std::string& word : myWords) myArgv.push_back(&word[0]);
    myArgv.push_back(nullptr);
    myArgc = static_cast<int>(myWords.size());
    myParser.reset(new KvArgumentParser(&myArgc, myArgv.data()));
  }

  KvArgumentParser* parser() { return myParser.get(); }
  // What the parser has not taken, after the program's name.
  std::vector<std::string> remaining() const {
    std::vector<std::string> words;
    // Starts at 1 to skip the program name: after {"-rh", "x", "-other"} is parsed, this returns
    // {"-other"}.
    for (size_t i = 1; i < myParser->getArgc(); ++i) words.push_back(myParser->getArg(i));
    return words;
  }

 private:
  std::vector<std::string> myWords;
  // Points into myWords. myParser is declared after it, so the parser is destroyed first, while
  // these pointers are still valid.
  std::vector<char*> myArgv;
  int myArgc;
  std::unique_ptr<KvArgumentParser> myParser;
};

// Shows what the options set.
class ProbeConnector : public KvRobotConnector {
 public:
  using KvRobotConnector::KvRobotConnector;
  bool usingSim() const { return myUsingSim; }
  const std::string& robotPort() const { return myRobotPort; }
  int robotBaud() const { return myRobotBaud; }
  int tcpPort() const { return myRemoteRobotTcpPort; }
  // The order fixes the indexes used by EachFlagSetsItsOwnSwitch: 0 is packets received and 5 is
  // actions.
  std::vector<bool> logFlags() const {
    return {myRobotLogPacketsReceived, myRobotLogPacketsSent,        myRobotLogMovementReceived,
            myRobotLogMovementSent,    myRobotLogVelocitiesReceived, myRobotLogActions};
  }
  // Addresses of the connector's own functor members, which LumoCallbacks compares by pointer with
  // the library's entries.
  const KvFunctor* parseArgsCB() const { return &myParseArgsCB; }
  const KvFunctor* logOptionsCB() const { return &myLogOptionsCB; }
};

// Reaches the library's callback tables, so that no connector of one test
// stays registered after it is gone.
class LumoCallbacks : public Lumo {
 public:
  // Both tables are static, so an entry left behind by a destroyed connector would point at freed
  // memory in a later test.
  static void clear() {
    ourParseArgCBs().clear();
    ourLogOptionsCBs().clear();
  }
  static bool hasParseArgs(int position, const KvFunctor* functor) {
    return has(ourParseArgCBs(), position, functor);
  }
  static bool hasLogOptions(int position, const KvFunctor* functor) {
    return has(ourLogOptionsCBs(), position, functor);
  }

 private:
  // Uses equal_range because several functors can share one position; a match is by pointer
  // identity, not by the functor's name.
  template <class Map>
  static bool has(const Map& map, int position, const KvFunctor* functor) {
    auto range = map.equal_range(position);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == functor) return true;
    return false;
  }
};

// A TCP port on 127.0.0.1 held by this test: listening (connections are
// accepted by the kernel) or only bound (connections are refused).
class LoopbackPort {
 public:
  // port 0 takes a free one.
  LoopbackPort(int port, bool listening) : myFd(socket(AF_INET, SOCK_STREAM, 0)) {
    // With port 0 the kernel picks a free port, and getsockname reads back the one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof(address);
    // The && chain stops at the first failing call and leaves myBound false. listen with backlog 4
    // lets the kernel complete connections that nobody accepts. Without listen, a connect to this
    // bound port is refused.
    myBound = myFd >= 0 && bind(myFd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              (!listening || listen(myFd, 4) == 0) &&
              getsockname(myFd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    myPort = ntohs(address.sin_port);
  }
  ~LoopbackPort() {
    if (myFd >= 0) close(myFd);
  }
  // Copying is deleted so that exactly one object closes the descriptor.
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  bool isBound() const { return myBound; }
  int port() const { return myPort; }
  std::string text() const { return std::to_string(myPort); }

 private:
  int myFd;
  bool myBound;
  int myPort;
};

class RobotConnectorTest : public ::testing::Test {
 protected:
  // Clearing on both sides also protects against connectors that other tests in the same binary
  // registered.
  void SetUp() override { LumoCallbacks::clear(); }
  void TearDown() override { LumoCallbacks::clear(); }

  // Not in the library's list and without exit callback: the test owns it.
  KvRobot myRobot{"connectorTest", true, false, true, false};
};

TEST_F(RobotConnectorTest, ParsesOptionsInShortAndLongForm) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* host;
    std::string port;
    int baud;
    int tcpPort;
  };
  // Each row gives the words and the expected host, serial port, baud and TCP port. The last row
  // gives both forms with different values: the long form's value (38400, not 57600) is kept, and
  // the short words are still consumed.
  const Case cases[] = {
      {"defaults", {}, nullptr, "", 9600, 8101},
      {"short forms",
       {"-rh", "robothost", "-rp", "/dev/ttyUSB0", "-rb", "115200", "-rrtp", "9000"},
       "robothost",
       "/dev/ttyUSB0",
       115200,
       9000},
      {"long forms, other case and two dashes",
       {"-REMOTEHOST", "h2", "--robotPort", "COM1", "-robotBaud", "19200", "-remoteRobotTcpPort",
        "9001"},
       "h2",
       "COM1",
       19200,
       9001},
      {"long form wins over short",
       {"-remoteHost", "long", "-rh", "short", "-robotBaud", "38400", "-rb", "57600"},
       "long",
       "",
       38400,
       8101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine line(c.words);
    // Passing true as the last argument is what WithoutOptionsOrSimulatorTheSerialDefaultsAreUsed
    // shows to be auto-parsing; parseArgs is still called explicitly here.
    ProbeConnector connector(line.parser(), &myRobot, true);
    EXPECT_TRUE(connector.parseArgs());
    if (c.host == nullptr)
      EXPECT_EQ(connector.getRemoteHost(), nullptr);
    else
      EXPECT_STREQ(connector.getRemoteHost(), c.host);
    EXPECT_EQ(connector.robotPort(), c.port);
    EXPECT_EQ(connector.robotBaud(), c.baud);
    EXPECT_EQ(connector.tcpPort(), c.tcpPort);
    // Every word was consumed, including short forms whose values were overridden by a long form.
    EXPECT_TRUE(line.remaining().empty());
  }
}

TEST_F(RobotConnectorTest, EachFlagSetsItsOwnSwitch) {
  struct Case {
    const char* shortName;
    const char* longName;
    int logFlag;  // index in logFlags, -1 for the simulator flag
  };
  const Case cases[] = {
      {"-ris", "-remoteIsSim", -1},          {"-rlpr", "-robotLogPacketsReceived", 0},
      {"-rlps", "-robotLogPacketsSent", 1},  {"-rlmr", "-robotLogMovementReceived", 2},
      {"-rlms", "-robotLogMovementSent", 3}, {"-rlvr", "-robotLogVelocitiesReceived", 4},
      {"-rla", "-robotLogActions", 5}};
  for (const Case& c : cases) {
    for (const char* word : {c.shortName, c.longName}) {
      SCOPED_TRACE(word);
      CommandLine line({word});
      // No robot is needed just to parse.
      ProbeConnector connector(line.parser(), nullptr, true);
      EXPECT_TRUE(connector.parseArgs());
      // Six switches off, then the one this flag sets turned on; for -ris only getRemoteIsSim
      // changes.
      std::vector<bool> expected(6, false);
      if (c.logFlag >= 0) expected[c.logFlag] = true;
      EXPECT_EQ(connector.logFlags(), expected);
      EXPECT_EQ(connector.getRemoteIsSim(), c.logFlag < 0);
      EXPECT_TRUE(line.remaining().empty());
    }
  }
}

TEST_F(RobotConnectorTest, BadValueEndsTheParseBeforeLaterOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> left;
  };
  // left is what the parser did not consume. The bad option and its value are consumed, but later
  // words are not. In the third case the "-rb 19200" before the bare -rh is also left and its baud
  // unused, so the failure at -rh ends the parse before the baud option is read, whatever the word
  // order.
  const Case cases[] = {
      {"baud not an integer", {"-rb", "fast", "-robotBaud", "19200"}, {"-robotBaud", "19200"}},
      {"port not an integer", {"-rrtp", "x", "-rb", "19200"}, {"-rb", "19200"}},
      {"host without a value", {"-rb", "19200", "-rh"}, {"-rb", "19200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log;
    CommandLine line(c.words);
    ProbeConnector connector(line.parser(), nullptr, true);
    EXPECT_FALSE(connector.parseArgs());
    // Nothing is stored when parsing fails: baud and TCP port keep their defaults of 9600 and
    // 8101.
    EXPECT_EQ(connector.robotBaud(), 9600);
    EXPECT_EQ(connector.tcpPort(), 8101);
    EXPECT_EQ(line.remaining(), c.left);
    EXPECT_FALSE(log.lines().empty()) << "the parser gives the reason";
  }
}

TEST_F(RobotConnectorTest, RegistersWithTheLibrarysParseAndUsageCallbacks) {
  CommandLine line({"-rh", "somewhere", "-other"});
  ProbeConnector connector(line.parser(), nullptr, true);
  // The connector registers at position 75 for parsing and 90 for usage, each entry being its own
  // functor member.
  EXPECT_TRUE(LumoCallbacks::hasParseArgs(75, connector.parseArgsCB()));
  EXPECT_TRUE(LumoCallbacks::hasLogOptions(90, connector.logOptionsCB()));
  EXPECT_STREQ(connector.parseArgsCB()->getName(), "KvRobotConnector");
  EXPECT_STREQ(connector.logOptionsCB()->getName(), "KvRobotConnector");
  // The usage text from logOptions at Terse level, one string per log line, with each option's
  // long form before its short form.
  const std::vector<std::string> usage = {
      "Options for KvRobotConnector (see docs for more details):",
      "",
      "Robot options:",
      "-remoteHost <remoteHostNameOrIP>",
      "-rh <remoteHostNameOrIP>",
      "-robotPort <robotSerialPort>",
      "-rp <robotSerialPort>",
      "-robotBaud <baud>",
      "-rb <baud>",
      "-remoteRobotTcpPort <remoteRobotTcpPort>",
      "-rrtp <remoteRobotTcpPort>",
      "-remoteIsSim",
      "-ris",
      "-robotLogPacketsReceived",
      "-rlpr",
      "-robotLogPacketsSent",
      "-rlps",
      "-robotLogMovementReceived",
      "-rlmr",
      "-robotLogMovementSent",
      "-rlms",
      "-robotLogVelocitiesReceived",
      "-rlvr",
      "-robotLogActions",
      "-rla",
  };
  {
    kvtest::LogCapture log(KvLog::Terse);
    connector.logOptions();
    EXPECT_EQ(log.lines(), usage);
  }

  kvtest::LogCapture log(KvLog::Terse);
  // Runs every registered parse callback, which here is only the connector's. It takes its two
  // words and leaves -other for someone else.
  EXPECT_TRUE(Lumo::parseArgs());
  EXPECT_STREQ(connector.getRemoteHost(), "somewhere");
  EXPECT_EQ(line.remaining(), std::vector<std::string>{"-other"});
  log.clear();
  Lumo::logOptions();
  std::vector<std::string> lines = log.lines();
  // The library's output may contain blank lines beyond the connector's, so blank lines are
  // dropped from it. The expected text's single blank line (index 1) is dropped too before the
  // comparison.
  lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
  std::vector<std::string> nonEmptyUsage = usage;
  nonEmptyUsage.erase(nonEmptyUsage.begin() + 1);
  EXPECT_EQ(lines, nonEmptyUsage) << "the library's usage text is the connector's";
}

TEST_F(RobotConnectorTest, SetupWithoutAnyRobotFails) {
  CommandLine line({});
  // A robot is given neither here nor to setupRobot, so both setup and connect fail.
  KvRobotConnector connector(line.parser(), nullptr, true);
  kvtest::LogCapture log;
  EXPECT_FALSE(connector.setupRobot());
  EXPECT_TRUE(log.hasLine("KvRobotConnector::setupRobot: NULL robot, cannot setup robot"));
  EXPECT_FALSE(connector.connectRobot());
}

TEST_F(RobotConnectorTest, NamedRemoteHostIsUsedOverTcp) {
  LoopbackPort listener(0, true);
  ASSERT_TRUE(listener.isBound());
  // -ris changes only what the connector reports; both runs connect over TCP to the listener.
  for (bool remoteIsSim : {false, true}) {
    SCOPED_TRACE(remoteIsSim ? "-ris" : "no -ris");
    std::vector<std::string> words = {"-rh", "127.0.0.1", "-rrtp", listener.text()};
    if (remoteIsSim) words.push_back("-ris");
    CommandLine line(words);
    ProbeConnector connector(line.parser(), &myRobot, true);
    kvtest::LogCapture log;
    ASSERT_TRUE(connector.setupRobot());
    EXPECT_TRUE(log.hasLine("Connected to remote host 127.0.0.1 through tcp.\n"));
    EXPECT_EQ(connector.usingSim(), remoteIsSim);
    EXPECT_EQ(connector.getRemoteIsSim(), remoteIsSim);
    // setupRobot gave myRobot a TCP connection and, since the kernel accepts on a listening port,
    // opened it.
    auto* tcp = dynamic_cast<KvTcpConnection*>(myRobot.getDeviceConnection());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->getStatus(), KvDeviceConnection::OPEN);
    EXPECT_EQ(tcp->getPort(), listener.port());
    // The connector is destroyed at the end of each iteration while myRobot lives on, so the robot
    // is detached from its connection first.
    myRobot.setDeviceConnection(nullptr);
  }
}

TEST_F(RobotConnectorTest, RefusingRemoteHostFailsWithoutSerialFallback) {
  LoopbackPort refusing(0, false);
  ASSERT_TRUE(refusing.isBound());
  // -rp is also given to show that a failed remote host does not fall back to the serial port.
  CommandLine line({"-rh", "127.0.0.1", "-rrtp", refusing.text(), "-rp", "/dev/never"});
  ProbeConnector connector(line.parser(), &myRobot, true);
  kvtest::LogCapture log;
  EXPECT_FALSE(connector.connectRobot());
  EXPECT_TRUE(log.hasLine("Could not connect robot to remote host 127.0.0.1, port " +
                          refusing.text() + ".\n"));
  EXPECT_FALSE(log.contains("serial port"));
  EXPECT_EQ(myRobot.getDeviceConnection(), nullptr);
  EXPECT_FALSE(myRobot.isConnected());
}

TEST_F(RobotConnectorTest, LocalSimulatorIsTriedBeforeTheSerialPort) {
  LoopbackPort simulator(0, true);
  ASSERT_TRUE(simulator.isBound());
  CommandLine line({"-rrtp", simulator.text()});
  ProbeConnector connector(line.parser(), &myRobot, true);
  kvtest::LogCapture log;
  ASSERT_TRUE(connector.setupRobot());
  EXPECT_TRUE(log.hasLine("Connecting to simulator through tcp.\n"));
  EXPECT_TRUE(connector.usingSim());
  EXPECT_EQ(connector.getRemoteHost(), nullptr);
  auto* tcp = dynamic_cast<KvTcpConnection*>(myRobot.getDeviceConnection());
  ASSERT_NE(tcp, nullptr);
  EXPECT_STREQ(tcp->getHost(), "127.0.0.1");
  EXPECT_EQ(tcp->getPort(), simulator.port());
  EXPECT_EQ(tcp->getStatus(), KvDeviceConnection::OPEN);
  myRobot.setDeviceConnection(nullptr);
}

TEST_F(RobotConnectorTest, SerialPortIsChosenWhenNoSimulatorAnswers) {
  // Bound but not listening, so the simulator attempt is refused and the serial port is chosen.
  LoopbackPort refusing(0, false);
  ASSERT_TRUE(refusing.isBound());
  CommandLine line({"-rrtp", refusing.text(), "-rp", "COM1", "-rb", "19200"});
  ProbeConnector connector(line.parser(), &myRobot, true);
  kvtest::LogCapture log;
  ASSERT_TRUE(connector.setupRobot());
  EXPECT_TRUE(
      log.hasLine("Could not connect to simulator, connecting to robot through serial port COM1."));
  EXPECT_FALSE(connector.usingSim());
  auto* serial = dynamic_cast<KvSerialConnection*>(myRobot.getDeviceConnection());
  ASSERT_NE(serial, nullptr);
  EXPECT_STREQ(serial->getPort(), "COM1") << "used unchanged";
  EXPECT_EQ(serial->getBaud(), 19200);
  // setupRobot only creates the serial connection; it is not opened here.
  EXPECT_EQ(serial->getStatus(), KvDeviceConnection::NEVER_OPENED) << "the handshake opens it";
  myRobot.setDeviceConnection(nullptr);
}

TEST_F(RobotConnectorTest, WithoutOptionsTheSimulatorPortIs8101) {
  // Listening on 8101 stands in for a simulator; when the port is taken the
  // outcome would depend on whoever holds it.
  LoopbackPort simulator(kSimulatorPort, true);
  // When another process holds 8101, its behaviour would decide the result, so the test is
  // skipped.
  if (!simulator.isBound()) GTEST_SKIP() << "port 8101 is in use on this machine";
  CommandLine line({});
  ProbeConnector connector(line.parser(), &myRobot, true);
  ASSERT_TRUE(connector.setupRobot());
  EXPECT_TRUE(connector.usingSim());
  auto* tcp = dynamic_cast<KvTcpConnection*>(myRobot.getDeviceConnection());
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->getPort(), kSimulatorPort);
  myRobot.setDeviceConnection(nullptr);
}

TEST_F(RobotConnectorTest, WithoutOptionsOrSimulatorTheSerialDefaultsAreUsed) {
  // Bound without listening: connections to 8101 are refused while we hold it.
  LoopbackPort refusing(kSimulatorPort, false);
  if (!refusing.isBound()) GTEST_SKIP() << "port 8101 is in use on this machine";
  // When not auto-parsed and never parsed explicitly, the connector logs a warning and uses its
  // defaults: baud stays 9600, and both words are left unconsumed.
  for (bool autoParse : {true, false}) {
    SCOPED_TRACE(autoParse ? "auto-parsed" : "not parsed");
    CommandLine line({"-rb", "19200"});
    ProbeConnector connector(line.parser(), &myRobot, autoParse);
    kvtest::LogCapture log;
    ASSERT_TRUE(connector.setupRobot());
    EXPECT_TRUE(log.hasLine(
        "Could not connect to simulator, connecting to robot through serial port /dev/ttyS0."));
    EXPECT_EQ(log.hasLine("KvRobotConnector: Args not parsed and are not autoparsed, so "
                          "connection may fail and command line arguments won't be used"),
              !autoParse);
    auto* serial = dynamic_cast<KvSerialConnection*>(myRobot.getDeviceConnection());
    ASSERT_NE(serial, nullptr);
    EXPECT_STREQ(serial->getPort(), "/dev/ttyS0");
    EXPECT_EQ(serial->getBaud(), autoParse ? 19200 : 9600);
    EXPECT_EQ(line.remaining().size(), autoParse ? 0u : 2u);
    myRobot.setDeviceConnection(nullptr);
  }
}

TEST_F(RobotConnectorTest, ParsedOptionsAreUsedWithoutAutoParse) {
  LoopbackPort refusing(0, false);
  ASSERT_TRUE(refusing.isBound());
  CommandLine line({"-rrtp", refusing.text(), "-rp", "/dev/robot"});
  ProbeConnector connector(line.parser(), &myRobot, false);
  // An explicit parse counts as parsed, so setupRobot gives no warning and uses /dev/robot even
  // without auto-parse.
  ASSERT_TRUE(connector.parseArgs());
  kvtest::LogCapture log;
  ASSERT_TRUE(connector.setupRobot());
  EXPECT_FALSE(log.contains("Args not parsed"));
  auto* serial = dynamic_cast<KvSerialConnection*>(myRobot.getDeviceConnection());
  ASSERT_NE(serial, nullptr);
  EXPECT_STREQ(serial->getPort(), "/dev/robot");
  myRobot.setDeviceConnection(nullptr);
}

TEST_F(RobotConnectorTest, FirstRobotGivenIsKept) {
  LoopbackPort listener(0, true);
  ASSERT_TRUE(listener.isBound());
  CommandLine line({"-rh", "127.0.0.1", "-rrtp", listener.text()});
  // Built without a robot. The robot passed to the first setupRobot is kept, and a later call
  // without an argument uses it again.
  KvRobotConnector connector(line.parser(), nullptr, true);
  ASSERT_TRUE(connector.setupRobot(&myRobot));
  ASSERT_NE(myRobot.getDeviceConnection(), nullptr);
  myRobot.setDeviceConnection(nullptr);
  ASSERT_TRUE(connector.setupRobot());
  EXPECT_NE(myRobot.getDeviceConnection(), nullptr) << "set up again without naming it";
  myRobot.setDeviceConnection(nullptr);
}

TEST_F(RobotConnectorTest, PacketsSentLoggingIsSwitchedOnWhenAsked) {
  LoopbackPort listener(0, true);
  ASSERT_TRUE(listener.isBound());
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "-rlps" : "no option");
    std::vector<std::string> words = {"-rh", "127.0.0.1", "-rrtp", listener.text()};
    if (asked) words.push_back("-rlps");
    CommandLine line(words);
    // The connector is declared before the robot, so the robot, which uses the connector's
    // connection, is destroyed first.
    KvRobotConnector connector(line.parser(), nullptr, true);
    KvRobot robot("logging", true, false, true, false);
    ASSERT_TRUE(connector.setupRobot(&robot));
    kvtest::LogCapture log;
    // The listener never reads, but the kernel buffers the frame, so the send succeeds. The
    // "Sent:" line appears only when -rlps was given.
    EXPECT_TRUE(robot.comInt(4, 1));
    EXPECT_EQ(log.hasLine("Sent: comInt(4, 1)"), asked);
    robot.setDeviceConnection(nullptr);
  }
}

TEST_F(RobotConnectorTest, ConnectsToControllerOverTcp) {
  kvtest::FakeRobotController fake;
  // The fake's configured name is what makes getRemoteIsSim true here, without -ris.
  kvtest::FakeRobotConfig config = fake.getConfig();
  config.name = "QUORVEL";
  fake.setConfig(config);
  ASSERT_TRUE(fake.startTcp());
  CommandLine line(
      {"-remoteHost", "127.0.0.1", "-remoteRobotTcpPort", std::to_string(fake.port())});
  // Declared first: the robot uses the connector's connection to the end.
  KvRobotConnector connector(line.parser(), nullptr, true);
  KvRobot robot("tcp", true, false, true, false);
  ASSERT_TRUE(connector.connectRobot(&robot));
  EXPECT_TRUE(robot.isConnected());
  EXPECT_TRUE(fake.isOpen());
  EXPECT_TRUE(connector.getRemoteIsSim()) << "the simulator's name, case ignored";
  // Disconnects before the connector, declared earlier, is destroyed with the connection.
  robot.disconnect();
}

TEST_F(RobotConnectorTest, ConnectsToControllerOverTheSerialPort) {
  kvtest::FakeRobotController fake;
  ASSERT_TRUE(fake.startPseudoTerminal());
  // A refused port for -rrtp makes the simulator attempt fail fast, so the pseudo terminal given
  // by -rp is used.
  LoopbackPort refusing(0, false);
  ASSERT_TRUE(refusing.isBound());
  CommandLine line({"-rrtp", refusing.text(), "-rp", fake.terminalPath()});
  KvRobotConnector connector(line.parser(), nullptr, true);
  KvRobot robot("serial", true, false, true, false);
  ASSERT_TRUE(connector.connectRobot(&robot));
  EXPECT_TRUE(robot.isConnected());
  auto* serial = dynamic_cast<KvSerialConnection*>(robot.getDeviceConnection());
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->getPort(), fake.terminalPath());
  EXPECT_FALSE(connector.getRemoteIsSim());
  robot.disconnect();
}

// The connection is made before main loads the default argument sources;
// robot options found there are taken later and change nothing.
TEST(RobotConnectorSourcesTest, DefaultArgumentsDoNotChangeTheConnection) {
  LoopbackPort listener(0, true);
  LoopbackPort refusing(0, false);
  ASSERT_TRUE(listener.isBound());
  ASSERT_TRUE(refusing.isBound());
  // Runs in a child process because setenv and registerArgumentEnvVar change process-wide state
  // that later tests would see.
  kvtest::expectInChild([&] {
    const std::string defaults = "-rh 127.0.0.1 -rrtp " + listener.text();
    setenv("KVTEST_ROBOT_ARGS", defaults.c_str(), 1);
    KvArgumentParser::registerArgumentEnvVar("KVTEST_ROBOT_ARGS");
    CommandLine line({"-rrtp", refusing.text(), "-rp", "/dev/robot"});
    KvRobotConnector connector(line.parser(), nullptr, true);
    KvRobot robot("sources", true, false, true, false);
    ASSERT_TRUE(connector.setupRobot(&robot));
    // Loads the environment variable's words only after the connection is chosen. The following
    // parse then takes -rh from them, but the robot keeps the serial connection chosen from the
    // command line.
    line.parser()->loadArgumentSources(1);
    EXPECT_TRUE(Lumo::parseArgs());
    EXPECT_STREQ(connector.getRemoteHost(), "127.0.0.1") << "taken from the defaults";
    auto* serial = dynamic_cast<KvSerialConnection*>(robot.getDeviceConnection());
    ASSERT_NE(serial, nullptr) << "still the connection chosen from the command line";
    EXPECT_STREQ(serial->getPort(), "/dev/robot");
    robot.setDeviceConnection(nullptr);
  });
}

// What navServer's main does when the robot cannot be reached.
TEST(RobotConnectorExitTest, FailedConnectionEndsTheProgramWithCode3) {
  LoopbackPort refusing(0, false);
  ASSERT_TRUE(refusing.isBound());
  const std::string port = refusing.text();
  // A child process, because Lumo::exit ends the process that calls it.
  kvtest::ChildResult result = kvtest::runInChild([&] {
    CommandLine line({"-rh", "127.0.0.1", "-rrtp", port});
    KvRobot robot;
    KvRobotConnector connector(line.parser(), &robot, true);
    if (!connector.connectRobot()) {
      KvLog::log(KvLog::Normal, "Error: Could not connect to robot... exiting");
      Lumo::exit(3);
    }
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 3) << result.output;
  // The connector's refusal line is followed by a blank line and then main's error line, in that
  // order.
  const std::string refused = "Could not connect robot to remote host 127.0.0.1, port " + port +
                              ".\n\nError: Could not connect to robot... exiting\n";
  EXPECT_NE(result.output.find(refused), std::string::npos) << result.output;
}

}  // namespace
