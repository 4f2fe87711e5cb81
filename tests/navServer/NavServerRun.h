#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeRobotController.h"
#include "Lumo/KvPose.h"
#include "ProgramProcess.h"
#include "ReservedPort.h"
#include "SimulatedRobot.h"
#include "TempDir.h"

namespace kvtest {

// navServer run as a child process against a fake robot controller on
// loopback, with a library directory of its own: a copy of the repository's
// params/ and examples/, which a test may change before the start. The
// program's working directory is that library directory, so files it writes
// there go with the test.
class NavServerRun {
 public:
  NavServerRun();
  NavServerRun(const NavServerRun&) = delete;
  NavServerRun& operator=(const NavServerRun&) = delete;

  // The fake starts as a simulated robot (with simulation's options) in the
  // map: mapName, or the configured office.map when empty.
  bool startRobot();
  // The robot and server options (and "-map mapName" when set), then extra;
  // false when it did not start. Without startRobot the robot option names a
  // port where nothing listens.
  bool start(const std::vector<std::string>& extra = {});
  // Whether the program got to serving clients (its last start-up line);
  // the start-up localization at home takes a while in sanitizer builds on
  // a busy machine (a few seconds alone, ten times that at most). The
  // tests' waits add up to less than their time limits, so a start-up that
  // does not serve fails with the program's output.
  bool waitUntilServing(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The simulated robot, the program, and the wait until it serves.
  bool startServing();
  ChildResult stopWith(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  TempDir library;
  std::string mapName;  // a file of examples/ in the library
  SimulatedRobotOptions simulation;
  FakeRobotController robot;
  ProgramProcess program;
  // Claimed at start: no other test takes it while the program starts up.
  int serverPort = 0;

 private:
  ReservedPort myServerPort;
};

class NetTestPeer;
struct NetFrame;

// What a client of the running program sees. Each call sends one request and
// reads its reply over TCP.
class NavClient {
 public:
  explicit NavClient(NetTestPeer* peer) : myPeer(peer) {}
  // Connects, logs in and asks for every reply over TCP.
  bool connect(int serverPort);
  bool request(const std::string& name, const std::vector<unsigned char>& data = {});
  // The robot's pose from "update"; false without a reply.
  bool pose(KvPose* pose);
  // The status text from "updateStrings"; empty without a reply.
  std::string status();
  // Whether the status text becomes text within the timeout.
  bool waitForStatus(const std::string& text, std::chrono::milliseconds timeout);
  // The "getLocState" code (0 good, 1 idle, 2 lost, 3 initializing), and
  // the localization score when score is given; -1 without a reply.
  int localizationState(double* score = nullptr);
  bool gotoGoal(const std::string& goal);
  // "localizeToPose" with x, y and th (mm, mm, degrees), no spreads.
  bool localizeToPose(const KvPose& pose);
  // The points of the path being followed from "getPath" (its first two
  // left out, as the server sends it); false without a reply.
  bool path(std::vector<KvPose>* points);

 private:
  // Sends the request and reads its reply.
  bool ask(const std::string& name, NetFrame* reply);

  NetTestPeer* myPeer;
};

}  // namespace kvtest
