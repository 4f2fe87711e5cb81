#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "NavServerRun.h"
#include "NetTestPeer.h"

namespace {

using kvtest::ChildResult;
using kvtest::NavServerRun;

const std::chrono::seconds kEndTimeout(20);

void expectExit(const ChildResult& result, int code, const std::string& line) {
  EXPECT_TRUE(result.exited) << "signal " << result.signal << " timed out " << result.timedOut
                             << "\n"
                             << result.output;
  EXPECT_EQ(code, result.exitCode) << result.output;
  EXPECT_NE(std::string::npos, result.output.find(line)) << result.output;
}

TEST(NavServerProgram, UnreachableRobotEndsWithCodeThree) {
  NavServerRun run;
  ASSERT_TRUE(run.start());
  expectExit(run.program.wait(kEndTimeout), 3, "Error: Could not connect to robot... exiting");
}

TEST(NavServerProgram, HelpPrintsUsageAfterConnectingAndEndsWithCodeOne) {
  NavServerRun run;
  ASSERT_TRUE(run.startRobot());
  ASSERT_TRUE(run.start({"-help"}));
  const ChildResult result = run.program.wait(kEndTimeout);
  expectExit(result, 1,
             "[options] are any program options listed below, or any KESTO configuration");
  EXPECT_NE(std::string::npos, result.output.find("-serverPort <serverPortNumber>"))
      << "the components' options follow";
  EXPECT_GT(run.robot.countCommand(1, 1), 0) << "the robot was connected first";
}

TEST(NavServerProgram, GarbageConfigurationFileEndsWithCodeFive) {
  NavServerRun run;
  run.library.write("params/kesto.p",
                    "Section Files\nMap office.map\n\x01\x02garbage !!\n"
                    "Section Connection timeouts\nRobotToClientTimeoutInMins soon\n");
  ASSERT_TRUE(run.startRobot());
  ASSERT_TRUE(run.start());
  expectExit(run.program.wait(kEndTimeout), 5, "Trouble loading configuration file, exiting");
}

TEST(NavServerProgram, LostRobotConnectionEndsWithCodeNine) {
  NavServerRun run;
  ASSERT_TRUE(run.startServing()) << run.program.output();
  run.robot.stop();
  expectExit(run.program.wait(kEndTimeout), 9, "");
}

// The exit that a controller reset starts stops the server thread; while a
// client keeps that thread asking for the robot's lock, the lock must not be
// held through the exit (it was: the program hung there).
TEST(NavServerProgram, RobotResetEndsWithCodeNineWhileAClientIsServed) {
  NavServerRun run;
  ASSERT_TRUE(run.startServing()) << run.program.output();
  kvtest::NetTestPeer client;
  ASSERT_TRUE(client.connect(run.serverPort));
  ASSERT_TRUE(client.login());
  // "updateStrings" takes the robot's lock; asked for at every server cycle.
  const uint16_t update = client.commandOf("updateStrings");
  std::vector<unsigned char> everyCycle;
  kvtest::putU2(&everyCycle, update);
  kvtest::putU4(&everyCycle, 0);
  ASSERT_TRUE(client.send(129, everyCycle));
  kvtest::NetFrame reply;
  ASSERT_TRUE(client.receiveCommand(update, &reply));
  ASSERT_TRUE(run.robot.sendFrame(0xFF));
  expectExit(run.program.wait(kEndTimeout), 9, "Losing connection because robot was reset.");
}

TEST(NavServerProgram, TerminateAndInterruptEndItCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    NavServerRun run;
    ASSERT_TRUE(run.startServing()) << run.program.output();
    expectExit(run.stopWith(signal), 0, "Exiting.");
  }
}

TEST(NavServerProgram, StartsWithoutAMapAndSaysHowToMakeOne) {
  NavServerRun run;
  run.library.write("params/kesto.p", "Section Files\nMap\n");
  ASSERT_TRUE(run.startServing()) << run.program.output();
  const ChildResult result = run.stopWith(SIGTERM);
  expectExit(result, 0, "### No map file is set up");
  EXPECT_NE(std::string::npos, result.output.find("Directory for maps and file serving: " +
                                                  run.library.file("examples")))
      << result.output;
}

TEST(NavServerProgram, MissingMapFileIsReportedAndEndsWithCodeFive) {
  NavServerRun run;
  ASSERT_TRUE(run.startRobot());
  ASSERT_TRUE(run.start({"-map", "nowhere.map"}));
  expectExit(run.program.wait(kEndTimeout), 5, "nowhere.map");
}

TEST(NavServerProgram, WaitsForABusyServerPort) {
  NavServerRun run;
  ASSERT_TRUE(run.startRobot());
  // The run picks its server port at start: it is held from then on.
  auto holder = std::make_unique<kvtest::NetTestPeer>();
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(holder->listenOn(run.serverPort)) << "port taken by the program already";
  ASSERT_TRUE(run.program.waitForOutput("Can't open server on port", std::chrono::seconds(20)))
      << run.program.output();
  holder.reset();
  EXPECT_TRUE(run.waitUntilServing()) << run.program.output();
  run.stopWith(SIGTERM);
}

// Tests run many at once: the program's port is one that no other test
// takes while the program starts (it once found its port taken by another
// test's probe and waited until the test's time limit ended it). Other
// tests probe from 20000 on; outgoing connections take the system's
// ephemeral ports.
TEST(NavServerProgram, RunsOnAPortNoOtherTestTakes) {
  int ephemeralLow = 0;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  ASSERT_TRUE(range >> ephemeralLow);
  NavServerRun first;
  NavServerRun second;
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start());
  EXPECT_NE(first.serverPort, second.serverPort);
  for (int port : {first.serverPort, second.serverPort}) {
    SCOPED_TRACE(port);
    EXPECT_LT(port, 20000);
    EXPECT_LT(port, ephemeralLow);
  }
}

TEST(NavServerProgram, KeepsServingAfterAClientLeavesMidRequest) {
  NavServerRun run;
  ASSERT_TRUE(run.startServing()) << run.program.output();
  {
    kvtest::NetTestPeer leaving;
    ASSERT_TRUE(leaving.connect(run.serverPort));
    ASSERT_TRUE(leaving.login());
    // Half of a frame, then gone.
    std::vector<unsigned char> frame = kvtest::NetTestPeer::frame(1000, {1, 2, 3, 4, 5, 6});
    frame.resize(frame.size() / 2);
    ASSERT_TRUE(leaving.sendRaw(frame));
  }
  kvtest::NetTestPeer next;
  ASSERT_TRUE(next.connect(run.serverPort));
  EXPECT_TRUE(next.login());
  expectExit(run.stopWith(SIGTERM), 0, "Exiting.");
}

TEST(NavServerProgram, RestoresThePoseItSavedAtExit) {
  NavServerRun run;
  run.library.write("robotPose", "1500 2500 90\n");
  ASSERT_TRUE(run.startServing()) << run.program.output();
  EXPECT_NE(std::string::npos, run.program.output().find("Restoring pose to 1500 2500 90"))
      << run.program.output();
  EXPECT_GT(run.robot.countCommand(224), 0) << "the simulator is put where the robot was";
  ASSERT_EQ(0, ::remove(run.library.file("robotPose").c_str()));
  expectExit(run.stopWith(SIGTERM), 0, "Exiting.");

  std::ifstream saved(run.library.file("robotPose"));
  double x = 0, y = 0, th = 0;
  EXPECT_TRUE(saved >> x >> y >> th) << "the exit saves the pose again";
}

// The operator's round trip: a goal by name, the robot driving there in the
// simulated office, the arrival seen in the status text.
TEST(NavServerProgram, DrivesToAGoalByName) {
  NavServerRun run;
  ASSERT_TRUE(run.startServing()) << run.program.output();
  kvtest::NetTestPeer client;
  ASSERT_TRUE(client.connect(run.serverPort));
  ASSERT_TRUE(client.login());
  EXPECT_GT(run.robot.countCommand(225), 0) << "without a saved pose the simulator starts over";
  std::vector<unsigned char> goal = {'H', 'a', 'l', 'l', '\0'};
  ASSERT_TRUE(client.send(client.commandOf("gotoGoal"), goal));

  // Asked a few times a second, as a client's status bar would.
  const uint16_t updateStrings = client.commandOf("updateStrings");
  std::string status;
  bool arrived = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!arrived && std::chrono::steady_clock::now() < deadline) {
    kvtest::NetFrame reply;
    ASSERT_TRUE(client.send(updateStrings) && client.receiveCommand(updateStrings, &reply));
    status = reply.str();
    arrived = status == "Arrived at Hall";
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(arrived) << "last status: " << status << "\n" << run.program.output();

  // Started without a saved pose, so only the exit writes one.
  expectExit(run.stopWith(SIGTERM), 0, "Exiting.");
  std::ifstream saved(run.library.file("robotPose"));
  double x = 0, y = 0, th = 0;
  ASSERT_TRUE(saved >> x >> y >> th);
  EXPECT_NEAR(3000, x, 300) << "the saved pose is where the robot arrived";
  EXPECT_NEAR(0, y, 300);
}

// Request numbers are handed out as the services register, so clients that
// cache them rely on the start-up order staying as it is.
TEST(NavServerProgram, RequestsAreNumberedInStartUpOrder) {
  NavServerRun run;
  ASSERT_TRUE(run.startServing()) << run.program.output();
  kvtest::NetTestPeer client;
  ASSERT_TRUE(client.connect(run.serverPort));
  ASSERT_TRUE(client.login());
  const char* const inStartUpOrder[] = {"listDrawings",   "Local Plan Area",     "listCommands",
                                        "update",         "getSensorList",       "getPath",
                                        "getLocPoints",   "resetToHome",         "getMapId",
                                        "heartbeatTcp",   "getConfigBySections", "gotoGoal",
                                        "stop",           "ratioDrive",          "wander",
                                        "getStringsInfo", "getDirListing",       "getFile",
                                        "putFile",        "deleteFile"};
  uint16_t previous = 0;
  for (const char* name : inStartUpOrder) {
    const uint16_t command = client.commandOf(name);
    EXPECT_GT(command, previous) << name;
    if (command != 0) previous = command;
  }
  expectExit(run.stopWith(SIGTERM), 0, "Exiting.");
}

}  // namespace
