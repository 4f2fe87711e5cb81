// navServer against the simulated robot as a new user meets it: the robot
// stands at the map's home while its odometry starts at 0 0 0, its sonar
// echoes across each transducer's cone, and its first status packet comes
// at any phase of the period after the connection.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/KvMath.h"
#include "Lumo/KvTransform.h"
#include "NavServerRun.h"
#include "NetTestPeer.h"
#include "PoseChecks.h"
#include "WaitUntil.h"

namespace {

using kvtest::NavClient;
using kvtest::NavServerRun;
using kvtest::posesClose;

// Fewer samples than the program's defaults keep the start-up localization
// quick in sanitizer builds where the robot sees its walls well.
const char* const kQuickLocalization =
    "Section Sonar Localization settings\nNumSamplesAtInit 3000\n";
// The office's home sees its walls at the edge of the localization's sonar
// range (2 m); there it needs the program's own sample count to stay within
// 10 degrees (with 3000, about one start-up in ten ended 11 or 12 off).
const char* const kProgramsLocalization = "";

const int kGood = 0;
const int kLost = 2;

// Serving, with a client connected.
struct Served {
  explicit Served(const std::string& map, const char* localization = kQuickLocalization) {
    run.mapName = map;
    run.library.write("params/kesto.p",
                      std::string("Section Files\nMap office.map\n") + localization);
  }
  ::testing::AssertionResult start() {
    if (!run.startServing() || !client.connect(run.serverPort))
      return ::testing::AssertionFailure() << run.program.output();
    return ::testing::AssertionSuccess();
  }
  // Whether clients see the localization good; the robot's cycle notes a
  // change of state at its next turn.
  bool localized() {
    return kvtest::waitUntil([&] { return client.localizationState() == kGood; },
                             std::chrono::seconds(1));
  }
  KvPose reportedPose() {
    KvPose pose(1e9, 1e9, 0);
    client.pose(&pose);
    return pose;
  }
  // A client's relocalization, and what the client asks meanwhile: held
  // idle while the simulator follows, then localized.
  ::testing::AssertionResult relocalize(const KvPose& given,
                                        const std::function<bool()>& meanwhile = nullptr) {
    if (!client.localizeToPose(given)) return ::testing::AssertionFailure() << "not asked";
    if (meanwhile && !meanwhile()) return ::testing::AssertionFailure() << "not done meanwhile";
    if (!kvtest::waitUntil([&] { return client.localizationState() != kGood; },
                           std::chrono::seconds(2)))
      return ::testing::AssertionFailure() << "the localization was not held";
    if (!kvtest::waitUntil([&] { return client.localizationState() == kGood; },
                           std::chrono::seconds(10)))
      return ::testing::AssertionFailure() << "not localized\n" << run.program.output();
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult reportsNear(const KvPose& expected, double mm, double degrees) {
    const KvPose reported = reportedPose();
    if (posesClose(reported, expected, mm, degrees)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "reported " << reported.getX() << " " << reported.getY() << " " << reported.getTh()
           << ", expected " << expected.getX() << " " << expected.getY() << " " << expected.getTh()
           << "\n"
           << run.program.output();
  }
  NavServerRun run;
  kvtest::NetTestPeer peer;
  NavClient client{&peer};
};

bool isVelocity(const kvtest::FakeRobotFrame& frame, bool zero) {
  return (frame.command == 11 || frame.command == 32) && frame.hasIntArgument() &&
         (frame.intArgument() == 0) == zero;
}

::testing::AssertionResult saidOnce(const std::string& output, const std::string& line) {
  const size_t first = output.find(line);
  if (first != std::string::npos && output.find(line, first + 1) == std::string::npos)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << line << "\" not said once in\n" << output;
}

// The first frame since the fake's frames were cleared that sets a velocity
// of zero (or not); false when none came within the timeout.
bool waitForVelocity(kvtest::FakeRobotController* robot, bool zero,
                     std::chrono::milliseconds timeout, kvtest::FakeRobotFrame* found) {
  return kvtest::waitUntil(
      [&] {
        for (const kvtest::FakeRobotFrame& frame : robot->frames())
          if (isVelocity(frame, zero)) {
            *found = frame;
            return true;
          }
        return false;
      },
      timeout);
}

TEST(NavServerWithSimRobot, StartUpLocalizesWhereTheRobotStands) {
  struct Case {
    const char* map;
    const char* localization;
    bool placed;
    KvPose truePose;
  } cases[] = {
      // home at the map's origin
      {"office.map", kProgramsLocalization, false, KvPose()},
      // a little off its home at 1500 3000 0
      {"lab.map", kQuickLocalization, true, KvPose(1450, 3080, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    Served served(c.map, c.localization);
    served.run.simulation.placed = c.placed;
    served.run.simulation.truePose = c.truePose;
    ASSERT_TRUE(served.start());
    KvPose reported;
    ASSERT_TRUE(served.client.pose(&reported));
    EXPECT_TRUE(posesClose(reported, served.run.robot.truePose(), 250, 10))
        << served.run.program.output();
    EXPECT_TRUE(served.localized()) << served.run.program.output();
  }
}

// The robot stops within the planner's goal tolerance (200 mm) of where it
// believes the door is, and that belief is as good as the localization's
// accuracy, which start-up checks at 250 mm: the true pose is checked
// against the two together. (A busy machine, as under the sanitizers with
// other tests beside, widens the localization's error most.)
TEST(NavServerWithSimRobot, ReachesAGoalByName) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  ASSERT_TRUE(served.client.gotoGoal("Door"));
  ASSERT_TRUE(served.client.waitForStatus("Arrived at Door", std::chrono::seconds(40)))
      << "last status: " << served.client.status() << "\n"
      << served.run.program.output();
  EXPECT_LE(served.run.robot.truePose().findDistanceTo(KvPose(3000, 5000)), 200 + 250)
      << "believed at " << served.reportedPose().getX() << " " << served.reportedPose().getY()
      << "\n"
      << served.run.program.output();
}

// A cycle is one status packet from the controller and the robot's answer.
TEST(NavServerWithSimRobot, StopWhileDrivingSendsVelocityZeroWithinOneCycle) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  ASSERT_TRUE(served.client.gotoGoal("Desk"));
  kvtest::FakeRobotFrame frame;
  ASSERT_TRUE(waitForVelocity(&served.run.robot, false, std::chrono::seconds(20), &frame))
      << served.run.program.output();
  served.run.robot.clearFrames();
  const int statusBefore = served.run.robot.statusPacketsSent();
  ASSERT_TRUE(served.client.request("stop"));
  ASSERT_TRUE(waitForVelocity(&served.run.robot, true, std::chrono::seconds(2), &frame));
  // At most the status packet that started the cycle, and one that may have
  // gone out while this test read the count.
  EXPECT_LE(served.run.robot.statusPacketsSent() - statusBefore, 2);
}

// A stop holds, whether it comes at once after a goal given at rest or
// just after a second goal given while the robot drives fast to a first:
// the robot comes to rest and stays there, and the status says so.
TEST(NavServerWithSimRobot, AStopGivenBeforeTheRobotDrivesToTheGoalHolds) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  kvtest::FakeRobotController& robot = served.run.robot;
  const auto atRest = [&] {
    const kvtest::FakeRobotStatus status = robot.getStatus();
    return std::fabs(status.leftVel) < 1 && std::fabs(status.rightVel) < 1;
  };
  const auto staysAtRest = [&] {
    kvtest::FakeRobotFrame frame;
    robot.clearFrames();
    return !waitForVelocity(&robot, false, std::chrono::seconds(3), &frame);
  };
  {
    SCOPED_TRACE("at once from rest");
    ASSERT_TRUE(served.client.gotoGoal("Desk"));
    ASSERT_TRUE(served.client.request("stop"));
    EXPECT_TRUE(staysAtRest()) << served.run.program.output();
    EXPECT_TRUE(served.client.waitForStatus("Stopped", std::chrono::seconds(5)));
  }
  {
    SCOPED_TRACE("a second goal while driving fast");
    ASSERT_TRUE(served.client.gotoGoal("Door"));
    ASSERT_TRUE(kvtest::waitUntil([&] { return robot.getStatus().leftVel > 200; },
                                  std::chrono::seconds(20)))
        << served.run.program.output();
    ASSERT_TRUE(served.client.gotoGoal("Desk"));
    ASSERT_TRUE(served.client.request("stop"));
    ASSERT_TRUE(kvtest::waitUntil(atRest, std::chrono::seconds(5))) << served.run.program.output();
    EXPECT_TRUE(staysAtRest()) << served.run.program.output();
    EXPECT_TRUE(served.client.waitForStatus("Stopped", std::chrono::seconds(5)));
  }
}

// A goal the map lacks ends whatever was under way, at rest, driving to a
// goal or on a tour: the robot comes to rest and stays there, and only the
// refusal is reported, never the end of the goal it replaced.
TEST(NavServerWithSimRobot, RefusesAGoalThatDoesNotExist) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  kvtest::FakeRobotController& robot = served.run.robot;
  const struct {
    const char* what;
    std::function<bool()> start;
  } cases[] = {{"from rest", nullptr},
               {"driving to a goal", [&] { return served.client.gotoGoal("Desk"); }},
               {"on a tour", [&] { return served.client.request("tourGoals"); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.start) {
      ASSERT_TRUE(c.start());
      ASSERT_TRUE(kvtest::waitUntil([&] { return robot.getStatus().leftVel > 100; },
                                    std::chrono::seconds(20)))
          << served.run.program.output();
    }
    ASSERT_TRUE(served.client.gotoGoal("Nowhere"));
    EXPECT_TRUE(served.client.waitForStatus("Failed to plan to Nowhere", std::chrono::seconds(5)));
    EXPECT_TRUE(kvtest::waitUntil([&] { return std::fabs(robot.getStatus().leftVel) < 1; }))
        << served.run.program.output();
    robot.clearFrames();
    kvtest::FakeRobotFrame frame;
    EXPECT_FALSE(waitForVelocity(&robot, false, std::chrono::seconds(2), &frame))
        << "the robot was told to move";
    EXPECT_EQ(served.client.status(), "Failed to plan to Nowhere");
  }
}

// The pose clients read, from a relocalization's request on, is the one
// given and then what the localization finds: the simulator's jump to it is
// not counted again. Mid-drive, across the wall from the path driven, the
// goal is planned from the new pose and driven to from there.
TEST(NavServerWithSimRobot, ARelocalizationWhileDrivingMovesThePoseOnceAndTheGoalGoesOn) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  kvtest::FakeRobotController& robot = served.run.robot;
  ASSERT_TRUE(served.client.gotoGoal("Window"));
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return robot.getStatus().leftVel > 200; }, std::chrono::seconds(20)))
      << served.run.program.output();
  const KvPose before = served.reportedPose();
  const KvPose given(4000, 1000, 0);
  ASSERT_TRUE(served.client.localizeToPose(given));
  // Until the request is taken the pose read is the one before; from then
  // on the one given, as far as the robot drives on while it stops.
  bool taken = false;
  const auto watched = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < watched) {
    KvPose reported;
    ASSERT_TRUE(served.client.pose(&reported));
    taken = taken || reported.findDistanceTo(given) < 600;
    ASSERT_LT(reported.findDistanceTo(taken ? given : before), 600)
        << "reported " << reported.getX() << " " << reported.getY() << "\n"
        << served.run.program.output();
  }
  EXPECT_TRUE(taken);
  // The path clients read starts where the robot now stands, and the robot
  // drives on along it.
  std::vector<KvPose> path;
  EXPECT_TRUE(kvtest::waitUntil(
      [&] {
        return served.client.path(&path) && !path.empty() &&
               path.front().findDistanceTo(served.reportedPose()) < 500;
      },
      std::chrono::seconds(10)))
      << served.run.program.output();
  EXPECT_TRUE(!path.empty() && path.back().findDistanceTo(KvPose(8500, 1000)) < 500);
  const KvPose resumedFrom = robot.truePose();
  // It turns onto the path first; a busy machine slows it down.
  EXPECT_TRUE(kvtest::waitUntil([&] { return robot.truePose().findDistanceTo(resumedFrom) > 500; },
                                std::chrono::seconds(30)))
      << served.client.status() << "\n"
      << served.run.program.output();
  EXPECT_EQ(served.client.status(), "Going to Window");
}

// A simulator put where a client relocalizes the robot stands there: the
// pose clients read once the relocalization is done is where it truly
// stands, whatever the jump, from none (the robot's own pose) to a step of
// motion or more, at rest or driving as fast as the planner drives there.
// At rest nothing but the controller's counts is between them.
TEST(NavServerWithSimRobot, ARelocalizationEndsWhereTheSimulatorStands) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  kvtest::FakeRobotController& robot = served.run.robot;
  const struct {
    const char* what;
    KvPose offset;  // from where the robot stands, in its frame
    bool driving;
  } cases[] = {{"where it stands", KvPose(0, 0, 0), false},
               {"5 mm on", KvPose(5, 0, 0), false},
               {"20 mm on", KvPose(20, 0, 0), false},
               {"80 mm on", KvPose(80, 0, 0), false},
               {"2 degrees round", KvPose(0, 0, 2), false},
               {"9 degrees round", KvPose(0, 0, 9), false},
               {"60 mm ahead, driving", KvPose(60, 0, 0), true},
               {"100 mm ahead, driving", KvPose(100, 0, 0), true},
               {"3 degrees round, driving", KvPose(0, 0, 3), true}};
  const KvPose home(1500, 3000, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.driving) {
      // From home, on the stretch where the robot gets up to speed: nearer
      // the wall's end it slows for the turn.
      ASSERT_TRUE(served.relocalize(home));
      ASSERT_TRUE(served.client.gotoGoal("Window"));
      ASSERT_TRUE(kvtest::waitUntil([&] { return robot.getStatus().leftVel > 300; },
                                    std::chrono::seconds(20)))
          << served.run.program.output();
    }
    const KvPose given = KvTransform(served.reportedPose()).doTransform(c.offset);
    if (c.driving) {
      // The simulator jumps at full speed; the pose is compared at rest, where
      // the localization's steps since may have moved it a little.
      ASSERT_TRUE(served.relocalize(given, [&] { return served.client.request("stop"); }));
      ASSERT_TRUE(kvtest::waitUntil([&] { return std::fabs(robot.getStatus().leftVel) < 1; }));
      EXPECT_TRUE(served.reportsNear(robot.truePose(), 30, 1.5));
    } else {
      ASSERT_TRUE(served.relocalize(given));
      EXPECT_TRUE(served.reportsNear(robot.truePose(), 10, 1));
    }
  }
}

// Two relocalizations in quick succession, at rest or while driving,
// whatever the gap between them (the second as the first's hold for the
// simulator ends, or just after), and a third after them: each time the
// localization ends working where the simulator stands, and the robot
// drives when next asked.
TEST(NavServerWithSimRobot, RelocalizationsInQuickSuccessionLeaveTheLocalizationWorking) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  kvtest::FakeRobotController& robot = served.run.robot;
  const auto drives = [&] {
    return kvtest::waitUntil([&] { return robot.getStatus().leftVel > 200; },
                             std::chrono::seconds(20));
  };
  const struct {
    const char* what;
    int gapMs;
    bool driving;
  } cases[] = {{"at once, at rest", 0, false},
               {"as the first's hold ends, at rest", 560, false},
               {"just after, at rest", 640, false},
               {"as the first's hold ends, driving", 600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.driving) {
      ASSERT_TRUE(served.client.gotoGoal("Window"));
      ASSERT_TRUE(drives()) << served.run.program.output();
    }
    const KvPose given = served.reportedPose();
    ASSERT_TRUE(served.client.localizeToPose(given));
    // The user's own timing: the gap is what is tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
    ASSERT_TRUE(served.relocalize(given));
    // Driving, the pose read lags the simulator by up to a packet's motion.
    EXPECT_TRUE(served.reportsNear(robot.truePose(), c.driving ? 100 : 10, c.driving ? 3 : 1));
    if (c.driving) {
      EXPECT_TRUE(drives()) << "the goal goes on\n" << served.run.program.output();
    }
    ASSERT_TRUE(served.client.request("stop"));
    ASSERT_TRUE(kvtest::waitUntil([&] { return std::fabs(robot.getStatus().leftVel) < 1; }));
  }
  ASSERT_TRUE(served.relocalize(served.reportedPose()));
  ASSERT_TRUE(served.client.gotoGoal("Desk"));
  EXPECT_TRUE(drives()) << served.run.program.output();
}

// A loaded simulator reports seldom: the localization's newest readings
// are from before its jump when the relocalization is made. The jump is no
// motion for them either, so the pose stays where the client put it.
TEST(NavServerWithSimRobot, ARelocalizationOnASlowSimulatorStaysWhereItWasPut) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  kvtest::FakeRobotController& robot = served.run.robot;
  const std::chrono::milliseconds slow(800);
  robot.setStatusPeriod(slow);
  const KvPose given(8500, 5000, 90);
  ASSERT_TRUE(served.relocalize(given));
  robot.setStatusPeriod(std::chrono::milliseconds(100));
  ASSERT_TRUE(kvtest::waitUntil([&] { return robot.truePose().findDistanceTo(given) < 1; },
                                std::chrono::seconds(2)));
  EXPECT_TRUE(served.reportsNear(given, 100, 3));
}

// A goal given just after a relocalization, or just before one, waits for
// it rather than fail as "Robot lost", and is reached; here the robot is
// relocalized where it stands, and sent a metre on.
TEST(NavServerWithSimRobot, AGoalAroundARelocalizationIsReached) {
  Served served("lab.map");
  ASSERT_TRUE(served.start());
  const struct {
    const char* what;
    bool goalFirst;
    double dx;
  } cases[] = {{"just after", false, 1000}, {"just before", true, -1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KvPose stands = served.reportedPose();
    std::vector<unsigned char> goal;
    kvtest::putU4(&goal, static_cast<uint32_t>(std::lround(stands.getX() + c.dx)));
    kvtest::putU4(&goal, static_cast<uint32_t>(std::lround(stands.getY())));
    if (c.goalFirst) {
      ASSERT_TRUE(served.client.request("gotoPose", goal));
    }
    ASSERT_TRUE(served.client.localizeToPose(stands));
    if (!c.goalFirst) {
      ASSERT_TRUE(served.client.request("gotoPose", goal));
    }
    EXPECT_TRUE(served.client.waitForStatus("Arrived at point", std::chrono::seconds(30)))
        << "last status: " << served.client.status() << "\n"
        << served.run.program.output();
  }
}

// The controller's first status packet, and with it the first sonar
// readings, may come well after the connection; the localization at home
// waits for them.
TEST(NavServerWithSimRobot, LocalizesWhenTheFirstSonarComesLate) {
  Served served("lab.map");
  ASSERT_TRUE(served.run.startRobot());
  served.run.robot.setFirstStatusDelay(std::chrono::milliseconds(700));
  ASSERT_TRUE(served.run.start() && served.run.waitUntilServing()) << served.run.program.output();
  ASSERT_TRUE(served.client.connect(served.run.serverPort));
  EXPECT_TRUE(posesClose(served.reportedPose(), served.run.robot.truePose(), 250, 10))
      << served.run.program.output();
  EXPECT_TRUE(served.localized());
}

TEST(NavServerWithSimRobot, RobotWithoutSonarLeavesItServingUnlocalized) {
  Served served("lab.map");
  ASSERT_TRUE(served.run.startRobot());
  served.run.robot.setSonarWorld(kvtest::FakeSonarWorld());
  ASSERT_TRUE(served.run.start() && served.run.waitUntilServing()) << served.run.program.output();
  ASSERT_TRUE(served.client.connect(served.run.serverPort));
  EXPECT_TRUE(
      saidOnce(served.run.program.output(), "No sonar readings from the robot after 1000 ms"));
  EXPECT_TRUE(kvtest::waitUntil([&] { return served.client.localizationState() == kLost; },
                                std::chrono::seconds(1)));
  EXPECT_TRUE(posesClose(served.reportedPose(), KvPose(), 1, 0.1)) << "not moved";
  const kvtest::ChildResult result = served.run.stopWith(SIGTERM);
  EXPECT_TRUE(result.exited && result.exitCode == 0) << "it was still running\n" << result.output;
}

// The office map without its home: the simulated robot stands at the map's
// origin, where its odometry starts.
TEST(NavServerWithSimRobot, WithoutAHomeLocalizesAtTheStartPose) {
  Served served("nohome.map", kProgramsLocalization);
  std::string map = kvtest::readFile(served.run.library.file("examples/office.map"));
  const std::string home = "Cairn: RobotHome 0 0 0.000000 \"\" ICON \"Home\"\n";
  ASSERT_NE(std::string::npos, map.find(home));
  map.erase(map.find(home), home.size());
  served.run.library.write("examples/nohome.map", map);
  ASSERT_TRUE(served.start());
  const std::string output = served.run.program.output();
  // The robot's cycle may log its mode between the two lines.
  const std::string line = "No home in the map, localizing at the start pose\n";
  EXPECT_TRUE(saidOnce(output, line));
  EXPECT_LT(output.find("Start localization at 0 0 0.0\n"), output.find(line)) << output;
  EXPECT_TRUE(posesClose(served.reportedPose(), served.run.robot.truePose(), 250, 10)) << output;
  EXPECT_TRUE(served.localized());
}

}  // namespace
