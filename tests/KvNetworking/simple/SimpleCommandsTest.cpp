/*
 * Tests the simple server commands against a robot connected to a fake controller. Each command
 * class registers named commands and descriptions with KvServerHandlerCommands, and a client runs
 * them by name, optionally with one string argument. Checks compare command numbers and arguments
 * reaching the fake, the captured log, popups sent through KvServerHandlerPopup, and files written
 * under the setup's directory. SetUp connects the robot, then registers every class before the
 * server starts and keeps a standing popupCreate request.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvNetworking/KvServerHandlerPopup.h"
#include "KvNetworking/KvServerSimpleComGyro.h"
#include "KvNetworking/KvServerSimpleComLogActions.h"
#include "KvNetworking/KvServerSimpleComLogRobotConfig.h"
#include "KvNetworking/KvServerSimpleComMovementLogging.h"
#include "KvNetworking/KvServerSimpleComUC.h"
#include "KvNetworking/KvServerSimpleConnectionTester.h"
#include "KvNetworking/KvServerSimpleLogRobotDebugPackets.h"
#include "KvNetworking/KvServerSimplePopup.h"
#include "KvNetworking/KvServerSimpleServerCommands.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "ServerAndClients.h"
#include "WaitUntil.h"

namespace {

// A robot on the fake controller, a server with the command handler, the
// popup service and every simple command class, and a client.
class SimpleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mySetup.connect());
    // The handler and popup service come first because every command class below takes one or both
    // of them.
    myCommands.reset(new KvServerHandlerCommands(&myNet.server()));
    myPopups.reset(new KvServerHandlerPopup(&myNet.server()));
    myUC.reset(new KvServerSimpleComUC(myCommands.get(), &mySetup.robot));
    myMovement.reset(
        new KvServerSimpleComMovementLogging(myCommands.get(), &mySetup.robot, myPopups.get()));
    // No gyro object is given, so the gyro commands have nothing to act on.
    myGyro.reset(new KvServerSimpleComGyro(myCommands.get(), &mySetup.robot, nullptr));
    myConfig.reset(
        new KvServerSimpleComLogRobotConfig(myCommands.get(), &mySetup.robot, myPopups.get()));
    myLogActions.reset(new KvServerSimpleComLogActions(myCommands.get(), &mySetup.robot));
    myServerCommands.reset(
        new KvServerSimpleServerCommands(myCommands.get(), &myNet.server(), true));
    mySimplePopup.reset(new KvServerSimplePopup(myCommands.get(), myPopups.get()));
    myDebugPackets.reset(new KvServerSimpleLogRobotDebugPackets(
        myCommands.get(), &mySetup.robot, (mySetup.dir.path() + "/").c_str()));
    myTester.reset(new KvServerSimpleConnectionTester(myCommands.get(), &mySetup.robot));
    ASSERT_TRUE(myNet.start());
    for (const char* name : {"listCommands", "listStringCommands", "popupCreate"})
      ASSERT_TRUE(myNet.client().collect(name));
    ASSERT_TRUE(myNet.client().base().request("popupCreate", -1));
  }

  // The server thread and the robot cycle stop before the commands go.
  void TearDown() override {
    myNet.server().close();
    mySetup.robot.stopRunning(false);
    mySetup.robot.waitForRunExit(2000);
  }

  // Runs a command and waits until the server has handled it.
  void run(const char* name, const char* argument = nullptr) {
    if (argument != nullptr)
      ASSERT_TRUE(myNet.client().base().requestOnceWithString(name, argument));
    else
      ASSERT_TRUE(myNet.client().base().requestOnce(name));
    // The list request is answered after the command ahead of it on the same connection, so its
    // reply marks the command as handled; the list itself is discarded.
    listed("listCommands");
  }

  std::map<std::string, std::string> listed(const char* request) {
    std::map<std::string, std::string> result;
    EXPECT_TRUE(myNet.client().base().requestOnce(request));
    KvNetPacket packet;
    // Returns an empty map if no reply arrives.
    if (!myNet.client().next(request, &packet)) return result;
    packet.resetRead();
    // Reply layout: a 2-byte count, then a name string and a description string per command; a
    // repeated name would keep its last description.
    const int count = packet.bufToByte2();
    char name[256];
    char description[1024];
    for (int i = 0; i < count; ++i) {
      packet.bufToStr(name, sizeof(name));
      packet.bufToStr(description, sizeof(description));
      result[name] = description;
    }
    return result;
  }

  int sent(int command, int argument) { return mySetup.fake.countCommand(command, argument); }

  kvtest::ConnectedRobot mySetup;
  kvtest::ServerAndClients myNet;
  std::unique_ptr<KvServerHandlerCommands> myCommands;
  std::unique_ptr<KvServerHandlerPopup> myPopups;
  std::unique_ptr<KvServerSimpleComUC> myUC;
  std::unique_ptr<KvServerSimpleComMovementLogging> myMovement;
  std::unique_ptr<KvServerSimpleComGyro> myGyro;
  std::unique_ptr<KvServerSimpleComLogRobotConfig> myConfig;
  std::unique_ptr<KvServerSimpleComLogActions> myLogActions;
  std::unique_ptr<KvServerSimpleServerCommands> myServerCommands;
  std::unique_ptr<KvServerSimplePopup> mySimplePopup;
  std::unique_ptr<KvServerSimpleLogRobotDebugPackets> myDebugPackets;
  std::unique_ptr<KvServerSimpleConnectionTester> myTester;
};

TEST_F(SimpleCommands, TablesListEveryCommandWithItsDescription) {
  const std::map<std::string, std::string> plain = listed("listCommands");
  const std::map<std::string, std::string> expected = {
      {"LogMovementSentEnable", "Enables logging of the movement commands sent to the robot"},
      {"PacketsSentTrackingDisable", "Disables tracking of packets sent to the robot"},
      {"LogActions", "Logs the state of the actions on the robot once"},
      {"PopupMovementParams", "Creates a popup with the movement parameters for this robot"},
      {"ResetOdometer", "Resets the robot odometer"},
      {"GyroEnable", "Enables the gyro"},
      {"LogRobotConfig", "Get current robot configuration and write it to the server log."},
      {"PopupRobotConfigOrig",
       "Popups up the original config packet the robot sent on connection."},
      {"NetworkTrackingLogVerbose",
       "Logs verbosely (broken up by tcp/udp) the information about client commands sent and "
       "received:"},
      {"NetworkLogConnections", "Logs the connections to the server"}};
  for (const auto& item : expected) {
    SCOPED_TRACE(item.first);
    // ASSERT stops the loop on a missing name, so at() below is never called for one.
    ASSERT_EQ(plain.count(item.first), 1u);
    EXPECT_EQ(plain.at(item.first), item.second);
  }
  // 15 movement and logging switches, 2 gyro, 6 configuration, 4 network
  // tracking, 2 debug packets, 2 connection tester; the second "LogActions"
  // is refused.
  EXPECT_EQ(plain.size(), 15u + 2u + 6u + 4u + 2u + 2u);
  const std::map<std::string, std::string> strings = listed("listStringCommands");
  EXPECT_EQ(strings.at("SimplePopup"), "\"<title>\" \"<message>\" \"<button>\" <int:timeout>");
  // Only a fixed 45-character prefix of the longer description is compared.
  EXPECT_EQ(strings.at("MicroControllerCommand").substr(0, 45),
            "MicroController (uC) command mode has three w");
  EXPECT_EQ(strings.count("MicroControllerMotionCommand"), 1u);
}

TEST_F(SimpleCommands, MicroControllerCommandsAreCheckedThenSent) {
  kvtest::LogCapture log;
  struct Case {
    const char* argument;
    int command;      // 0: nothing is sent
    int intArgument;  // -100000: no argument
    const char* logged;
  };
  // 65535 is expected back as -1, the same 16 bits read as signed. Two bytes combine high then
  // low: "96 -1 2" gives 0xFF02 = 65282, minus 65536 = -254. "95 255 2" gives the same, since -1
  // and 255 are the same byte.
  const Case cases[] = {
      {"99", 99, -100000, "uCCommand: com(99)"},
      {"98 -5", 98, -5, "uCCommand: comInt(98, -5)"},
      {"97 65535", 97, -1, "uCCommand: comInt(97, 65535)"},
      {"96 -1 2", 96, (0xFF << 8 | 2) - 65536, "uCCommand: com2Bytes(96, -1, 2)"},
      {"95 255 2", 95, (0xFF << 8 | 2) - 65536, "uCCommand: com2Bytes(95, 255, 2)"},
      {"300", 0, 0, "uCCommand: Invalid command, must be an integer between 0 and 255"},
      {"94 65536", 0, 0, "uCCommand: Invalid integer, must be an integer between -32768 and 65535"},
      {"93 1 300", 0, 0,
       "uCCommand: Invalid byte2, must be an integer between -128 and 127, or between 0 and 255"},
      {"1 2 3 4", 0, 0, "uCCommand: Syntax error, too many arguments"},
      {"", 0, 0, "uCCommand: Syntax error, no arguments."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    run("MicroControllerCommand", c.argument);
    EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains(c.logged); }));
    // Refused commands send nothing, so there is nothing to wait for.
    if (c.command == 0) continue;
    EXPECT_TRUE(
        c.intArgument == -100000
            ? mySetup.fake.waitForCommand(c.command, std::chrono::seconds(2))
            : mySetup.fake.waitForCommand(c.command, c.intArgument, std::chrono::seconds(2)));
  }
  // 94 and 93 belong to refused cases, so they never reach the controller.
  EXPECT_EQ(mySetup.fake.countCommand(94), 0);
  EXPECT_EQ(mySetup.fake.countCommand(93), 0);
}

TEST_F(SimpleCommands, MotionCommandTakesOverOnlyWhenItsArgumentsAreGood) {
  kvtest::LogCapture log;
  auto direct = [&] { return mySetup.locked([&] { return mySetup.robot.isDirectMotion(); }); };
  // 300 is outside both allowed byte ranges, so the command is refused before anything is sent.
  run("MicroControllerMotionCommand", "1 2 300");
  EXPECT_TRUE(log.contains("uCMotionCommand: Invalid byte2"));
  EXPECT_FALSE(direct()) << "a refused command leaves the actions in charge";
  run("MicroControllerMotionCommand", "92 7");
  EXPECT_TRUE(mySetup.fake.waitForCommand(92, 7, std::chrono::seconds(2)));
  EXPECT_TRUE(direct());
  // An empty argument hands motion back to the actions.
  run("MicroControllerMotionCommand", "");
  EXPECT_TRUE(log.contains("uCMotionCommand: Reset to normal control."));
  EXPECT_FALSE(direct());
}

TEST_F(SimpleCommands, TwoConfigRequestsAskOnceAndLogOnce) {
  kvtest::LogCapture log;
  // With config answers off, the first request stays pending, so the second must not send command
  // 18 again.
  mySetup.fake.setAnswerConfig(false);
  mySetup.fake.clearFrames();
  run("LogRobotConfig");
  run("LogRobotConfig");
  ASSERT_TRUE(mySetup.fake.waitForCommand(18, std::chrono::seconds(2)));
  EXPECT_EQ(mySetup.fake.countCommand(18), 1);
  // The single answer then serves both requests with one logged block, counted by its header line
  // below.
  ASSERT_TRUE(mySetup.fake.sendConfigPacket());
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("-- End Config --"); }));
  // Restores answering for the later config commands.
  mySetup.fake.setAnswerConfig(true);
  int headers = 0;
  for (const std::string& line : log.lines())
    headers += line.find("-- Robot Config Movement Packet Returned: --") != std::string::npos;
  EXPECT_EQ(headers, 1);
  run("LogRobotConfigOrig");
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("-- End Orig Config --"); }));
  run("PopupRobotConfig");
  KvNetPacket popup;
  ASSERT_TRUE(myNet.client().next("popupCreate", &popup));
  popup.resetRead();
  popup.bufToByte4();
  char text[64];
  // The first string read is the ident; the second, the title, overwrites it in text.
  popup.bufToStr(text, sizeof(text));
  popup.bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "Robot config");
}

TEST_F(SimpleCommands, SimplePopupNeedsFourWords) {
  kvtest::LogCapture log;
  run("SimplePopup", "\"a\" \"b\" \"c\"");
  EXPECT_TRUE(log.contains("simplePopup: Syntax error, not enough arguments."));
  run("SimplePopup", "\"Two words\" \"Hello there\" \"Okay\" 10");
  KvNetPacket popup;
  ASSERT_TRUE(myNet.client().next("popupCreate", &popup));
  popup.resetRead();
  popup.bufToByte4();
  std::vector<std::string> texts;
  char text[128];
  for (int i = 0; i < 3; ++i) {
    popup.bufToStr(text, sizeof(text));
    texts.push_back(text);
  }
  // The title is sent both as ident and as title, and the byte after the message is 1 here.
  EXPECT_EQ(texts, (std::vector<std::string>{"Two words", "Two words", "Hello there"}));
  EXPECT_EQ(popup.bufToByte(), 1);
  popup.bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "Okay");
}

TEST_F(SimpleCommands, SwitchesAndLogsReachTheRobotAndServer) {
  kvtest::LogCapture log;
  run("PacketsSentTrackingEnable");
  // With tracking on, each packet sent to the robot is logged as "Sent: ...".
  run("MicroControllerCommand", "91");
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("Sent: com(91)"); }));
  run("PacketsSentTrackingDisable");
  run("MicroControllerCommand", "90");
  // Waiting until 90 was really sent means the missing log line shows tracking was off, not that
  // logging was slow.
  ASSERT_TRUE(mySetup.fake.waitForCommand(90, std::chrono::seconds(2)));
  EXPECT_FALSE(log.contains("Sent: com(90)"));
  run("LogActions");
  // Only the first registration of LogActions is kept, so this text from the refused one never
  // appears.
  EXPECT_FALSE(log.contains("Server simple command logActions"))
      << "the first LogActions kept its name";
  run("NetworkTrackingLogVerbose");
  EXPECT_TRUE(log.contains("Low Level UDP Received (all conns)"));
  run("GyroEnable");  // no gyro: nothing happens
  run("PopupMovementParams");
  KvNetPacket popup;
  // The movement parameters popup arrives on the standing popupCreate request.
  ASSERT_TRUE(myNet.client().next("popupCreate", &popup));
}

// The payload of a debug packet: counts, then each group's values.
std::vector<unsigned char> debugPayload(int numIntsInGroup, const std::vector<int>& values) {
  // Bytes are the ints per group, then the group count as values.size() / numIntsInGroup (or 0
  // when numIntsInGroup is 0), then each value as two bytes, low then high. For example, six
  // values in groups of 3 give a count of 2, and -20 is written as 0xEC, 0xFF.
  std::vector<unsigned char> payload = {
      static_cast<unsigned char>(numIntsInGroup),
      static_cast<unsigned char>(numIntsInGroup > 0 ? values.size() / numIntsInGroup : 0)};
  for (int value : values) {
    payload.push_back(static_cast<unsigned char>(value & 0xFF));
    payload.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
  }
  return payload;
}

TEST_F(SimpleCommands, DebugPacketsAreLoggedOnlyWhileAFileIsOpen) {
  std::atomic<int> leftOver(0);
  // Counts 0xFC packets that get as far as this handler, added last, and returns false for all of
  // them.
  kvtest::LambdaRetFunctor1<bool, KvRobotPacket*> others([&](KvRobotPacket* packet) {
    if (packet->getID() == 0xFC) ++leftOver;
    return false;
  });
  mySetup.locked([&] { mySetup.robot.addPacketHandler(&others, KvListPos::LAST); });
  // Before logging starts, this debug packet reaches others.
  ASSERT_TRUE(mySetup.fake.sendFrame(0xFC, debugPayload(3, {1, 2, 3})));
  EXPECT_TRUE(kvtest::waitUntil([&] { return leftOver == 1; }));

  run("RobotDebugPacketLoggingEnable");
  // Enabling sends command 251 with 1 to the controller.
  EXPECT_TRUE(mySetup.fake.waitForCommand(251, 1, std::chrono::seconds(2)));
  kvtest::LogCapture log;
  ASSERT_TRUE(mySetup.fake.sendFrame(0xFC, debugPayload(0, {})));
  // An empty packet is logged with its counts but adds no line to the file, which ends up with two
  // lines below.
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("numIntsInGroup 0 numGroups 0"); }));
  ASSERT_TRUE(mySetup.fake.sendFrame(0xFC, debugPayload(3, {10, -20, 30, 40, 50, -60})));
  // getValue holds the last group read (40, 50 and -60); index 3 is past the 3 values and reads 0.
  EXPECT_TRUE(kvtest::waitUntil([&] { return myDebugPackets->getValue(2) == -60; }));
  EXPECT_EQ(myDebugPackets->getValue(0), 40);
  EXPECT_EQ(myDebugPackets->getValue(1), 50);
  EXPECT_EQ(myDebugPackets->getValue(3), 0);
  EXPECT_EQ(myDebugPackets->getNumValues(), 3);
  // While a file is open the debug packets no longer reach others, so the count stays at the 1
  // from before.
  EXPECT_EQ(leftOver, 1) << "a logger with a file takes the debug packets";

  run("RobotDebugPacketLoggingDisable");
  EXPECT_TRUE(mySetup.fake.waitForCommand(251, 0, std::chrono::seconds(2)));
  // Each non-empty group wrote one line; the first 20 characters of each line are skipped, leaving
  // a tab before each value.
  std::istringstream file(kvtest::readFile(mySetup.dir.file("robotDebugPacketsLog.txt")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(20), "\t10\t-20\t30");
  EXPECT_EQ(lines[1].substr(20), "\t40\t50\t-60");
  // Removed before the handler and the leftOver it captures go out of scope.
  mySetup.locked([&] { mySetup.robot.remPacketHandler(&others); });
}

TEST_F(SimpleCommands, DebugPacketLogNamesResolveAgainstTheBaseDirectory) {
  kvtest::LogCapture log;
  EXPECT_FALSE(myDebugPackets->startLogging(""));
  EXPECT_TRUE(log.contains("Empty filename given, cannot log"));
  EXPECT_FALSE(myDebugPackets->startLogging("no/such/folder/log.txt"));
  // Even a failing relative name is joined to the base directory before opening.
  EXPECT_TRUE(log.contains("Could not open file " + mySetup.dir.file("no/such/folder/log.txt")));

  EXPECT_TRUE(myDebugPackets->startLogging("relative.txt"));
  EXPECT_TRUE(log.contains("Logging to file " + mySetup.dir.file("relative.txt")));
  ASSERT_TRUE(mySetup.fake.waitForCommand(251, 1, std::chrono::seconds(2)));
  // The two failed starts sent nothing, so this is the only 251 with 1.
  EXPECT_EQ(mySetup.fake.countCommand(251, 1), 1) << "nothing switched on without a file";
  kvtest::TempDir other;
  const std::string absolute = other.file("absolute.txt");
  // An absolute path is used as given.
  EXPECT_TRUE(myDebugPackets->startLogging(absolute.c_str()));
  EXPECT_TRUE(log.contains("Logging to file " + absolute));
  EXPECT_TRUE(log.contains("KvServerSimpleLogRobotDebugPackets::stopLogging: Stopping"))
      << "a second start stops the first";
  // The second start stopped the first logging, which sends 251 with 0.
  EXPECT_TRUE(mySetup.fake.waitForCommand(251, 0, std::chrono::seconds(2)));
  myDebugPackets->stopLogging();
}

// The counts of the tester's last report.
std::pair<int, int> lastReport(const kvtest::LogCapture& log) {
  // Stays (-1, -1) if no report line was logged.
  std::pair<int, int> counts(-1, -1);
  for (const std::string& line : log.lines()) {
    const size_t at = line.find("ConnectionTester: Received ");
    // Every match overwrites counts, so the last report wins; sscanf starts at the match and skips
    // any prefix before it.
    if (at != std::string::npos)
      sscanf(line.c_str() + at, "ConnectionTester: Received %d packets, missed %d", &counts.first,
             &counts.second);
  }
  return counts;
}

TEST_F(SimpleCommands, ConnectionTesterCountsAnswersAndMisses) {
  kvtest::LogCapture log;
  mySetup.fake.clearFrames();
  run("ConnectionTesterStart");
  // Tester requests are command 19 with 1; with one request per answer, 10 requests leave at least
  // 9 answered.
  EXPECT_TRUE(kvtest::waitUntil([&] { return mySetup.fake.countCommand(19, 1) >= 10; }));
  run("ConnectionTesterStop");
  const std::pair<int, int> answered = lastReport(log);
  EXPECT_GE(answered.first, 9);
  EXPECT_EQ(answered.second, 0);
  // One request per answer; the last one's answer may still be on its way.
  const int requests = mySetup.fake.countCommand(19, 1);
  EXPECT_GE(requests - answered.first, 0);
  EXPECT_LE(requests - answered.first, 1);

  // From here on the fake leaves requests unanswered, so the tester counts misses.
  mySetup.fake.setAnswerEncoderRequests(false);
  log.clear();
  const auto started = std::chrono::steady_clock::now();
  myTester->connectionTestStart();
  EXPECT_TRUE(kvtest::waitUntil([&] { return lastReport(log).second >= 1; }));
  // The first miss is reported no sooner than 200 ms after the start.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_TRUE(kvtest::waitUntil([&] { return lastReport(log).second >= 3; }));
  myTester->connectionTestStop();
  // No request was answered in this run, so the last report counts 0 received.
  EXPECT_EQ(lastReport(log).first, 0);
}

}  // namespace
