#include <gtest/gtest.h>

#include <map>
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
#include "KvNetworking/KvServerSimplePopup.h"
#include "KvNetworking/KvServerSimpleServerCommands.h"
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
    myCommands.reset(new KvServerHandlerCommands(&myNet.server()));
    myPopups.reset(new KvServerHandlerPopup(&myNet.server()));
    myUC.reset(new KvServerSimpleComUC(myCommands.get(), &mySetup.robot));
    myMovement.reset(
        new KvServerSimpleComMovementLogging(myCommands.get(), &mySetup.robot, myPopups.get()));
    myGyro.reset(new KvServerSimpleComGyro(myCommands.get(), &mySetup.robot, nullptr));
    myConfig.reset(
        new KvServerSimpleComLogRobotConfig(myCommands.get(), &mySetup.robot, myPopups.get()));
    myLogActions.reset(new KvServerSimpleComLogActions(myCommands.get(), &mySetup.robot));
    myServerCommands.reset(new KvServerSimpleServerCommands(myCommands.get(), &myNet.server(), true));
    mySimplePopup.reset(new KvServerSimplePopup(myCommands.get(), myPopups.get()));
    ASSERT_TRUE(myNet.start());
    for (const char* name : {"listCommands", "listStringCommands", "popupCreate"})
      ASSERT_TRUE(myNet.client().collect(name));
    ASSERT_TRUE(myNet.client().base().request("popupCreate", -1));
  }

  void TearDown() override {
    mySetup.robot.stopRunning(false);
    mySetup.robot.waitForRunExit(2000);
  }

  // Runs a command and waits until the server has handled it.
  void run(const char* name, const char* argument = nullptr) {
    if (argument != nullptr)
      ASSERT_TRUE(myNet.client().base().requestOnceWithString(name, argument));
    else
      ASSERT_TRUE(myNet.client().base().requestOnce(name));
    listed("listCommands");
  }

  std::map<std::string, std::string> listed(const char* request) {
    std::map<std::string, std::string> result;
    EXPECT_TRUE(myNet.client().base().requestOnce(request));
    KvNetPacket packet;
    if (!myNet.client().next(request, &packet)) return result;
    packet.resetRead();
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
      {"PopupRobotConfigOrig", "Popups up the original config packet the robot sent on connection."},
      {"NetworkTrackingLogVerbose",
       "Logs verbosely (broken up by tcp/udp) the information about client commands sent and "
       "received:"},
      {"NetworkLogConnections", "Logs the connections to the server"}};
  for (const auto& item : expected) {
    SCOPED_TRACE(item.first);
    ASSERT_EQ(plain.count(item.first), 1u);
    EXPECT_EQ(plain.at(item.first), item.second);
  }
  EXPECT_EQ(plain.size(), 31u - 2u - 2u) << "every plain command once; the second LogActions refused";
  const std::map<std::string, std::string> strings = listed("listStringCommands");
  EXPECT_EQ(strings.at("SimplePopup"), "\"<title>\" \"<message>\" \"<button>\" <int:timeout>");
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
  const Case cases[] = {
      {"99", 99, -100000, "uCCommand: com(99)"},
      {"98 -5", 98, -5, "uCCommand: comInt(98, -5)"},
      {"97 65535", 97, -1, "uCCommand: comInt(97, 65535)"},
      {"96 -1 2", 96, (0xFF << 8 | 2) - 65536, "uCCommand: com2Bytes(96, -1, 2)"},
      {"95 255 2", 95, (0xFF << 8 | 2) - 65536, "uCCommand: com2Bytes(95, 255, 2)"},
      {"300", 0, 0, "uCCommand: Invalid command, must be an integer between 0 and 255"},
      {"94 65536", 0, 0, "uCCommand: Invalid integer, must be an integer between -32768 and 65535"},
      {"93 1 300", 0, 0, "uCCommand: Invalid byte2, must be an integer between -128 and 127, or between 0 and 255"},
      {"1 2 3 4", 0, 0, "uCCommand: Syntax error, too many arguments"},
      {"", 0, 0, "uCCommand: Syntax error, no arguments."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    run("MicroControllerCommand", c.argument);
    EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains(c.logged); }));
    if (c.command == 0) continue;
    EXPECT_TRUE(c.intArgument == -100000
                    ? mySetup.fake.waitForCommand(c.command, std::chrono::seconds(2))
                    : mySetup.fake.waitForCommand(c.command, c.intArgument, std::chrono::seconds(2)));
  }
  EXPECT_EQ(mySetup.fake.countCommand(94), 0);
  EXPECT_EQ(mySetup.fake.countCommand(93), 0);
}

TEST_F(SimpleCommands, MotionCommandTakesOverOnlyWhenItsArgumentsAreGood) {
  kvtest::LogCapture log;
  run("MicroControllerMotionCommand", "1 2 300");
  EXPECT_TRUE(log.contains("uCMotionCommand: Invalid byte2"));
  run("MicroControllerMotionCommand", "92 7");
  EXPECT_TRUE(mySetup.fake.waitForCommand(92, 7, std::chrono::seconds(2)));
  run("MicroControllerMotionCommand", "");
  EXPECT_TRUE(log.contains("uCMotionCommand: Reset to normal control."));
}

TEST_F(SimpleCommands, TwoConfigRequestsAskOnceAndLogOnce) {
  kvtest::LogCapture log;
  mySetup.fake.clearFrames();
  run("LogRobotConfig");
  run("LogRobotConfig");
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("-- End Config --"); }));
  EXPECT_EQ(mySetup.fake.countCommand(18), 1);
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
  EXPECT_EQ(texts, (std::vector<std::string>{"Two words", "Two words", "Hello there"}));
  EXPECT_EQ(popup.bufToByte(), 1);
  popup.bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "Okay");
}

TEST_F(SimpleCommands, SwitchesAndLogsReachTheRobotAndServer) {
  kvtest::LogCapture log;
  run("PacketsSentTrackingEnable");
  run("MicroControllerCommand", "91");
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("Sent: com(91)") || log.contains("91"); }));
  run("PacketsSentTrackingDisable");
  run("LogActions");
  EXPECT_FALSE(log.contains("Server simple command logActions")) << "the first LogActions kept its name";
  run("NetworkTrackingLogTerse");
  run("GyroEnable");  // no gyro: nothing happens
  run("PopupMovementParams");
  KvNetPacket popup;
  ASSERT_TRUE(myNet.client().next("popupCreate", &popup));
}

}  // namespace
