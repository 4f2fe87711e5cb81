/*
 * Builds a small world for binding scripts: a rectangular room map written to a file and loaded
 * back, a four-sonar robot driven by a fake controller, and optionally a loopback server answering
 * one "drawing" request. The constructor attaches the sonar, connect() starts the robot, and
 * drive() and getCycleCount() reach the robot under its lock. serveDrawing() routes the request
 * through handleDrawing() to the script's drawing, and requestDrawing() asks for it as a client
 * and checks the reply. The destructor undoes all of it in reverse.
 */
#include "KvBindingTestWorld.h"

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count, from its allocator interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "KvNetworking/KvNetPacket.h"

namespace {

// A room of 6 m by 4 m with the robot's home in it.
const char* const roomMap =
    "2D-Map\n"
    "Cairn: RobotHome 0 0 0 \"\" ICON \"home\"\n"
    "LINES\n"
    "-1000 -2000 5000 -2000\n"
    "5000 -2000 5000 2000\n"
    "5000 2000 -1000 2000\n"
    "-1000 2000 -1000 -2000\n"
    "DATA\n";

// Four sonars facing ahead, left, behind and right.
const char* const sonarParams =
    "Section Sonar parameters\n"
    "SonarNum 4\n"
    "SonarUnit 0 100 0 0\n"
    "SonarUnit 1 0 100 90\n"
    "SonarUnit 2 -100 0 180\n"
    "SonarUnit 3 0 -100 -90\n";

}  // namespace

KvBindingTestWorld::KvBindingTestWorld() {
  // The file and the map object come from the same text, so a script gets the same room either
  // way.
  myMapFile = myConnected.dir.write("room.map", roomMap);
  myMap.readFile(myMapFile.c_str(), nullptr, 0, nullptr, 0);
  myConnected.robot.addRangeDevice(&mySonar);
}

// The cycle stops while the sonar and the map it reaches still exist; the
// sonar then leaves the robot under the robot's lock, as every thread but the
// cycle changes the robot.
KvBindingTestWorld::~KvBindingTestWorld() {
  // The server is stopped first, so its thread can no longer call a script's drawing while the
  // rest is taken apart.
  myServer.reset();
  myConnected.robot.stopRunning(false);
  myConnected.robot.waitForRunExit(2000);
  myConnected.locked([&] {
    mySonar.setRobot(nullptr);
    myConnected.robot.remRangeDevice(&mySonar);
  });
}

bool KvBindingTestWorld::connect() {
  myConnected.fake.setSimulation(true);
  // The fake wall at x 5000 mm is the room's far wall, seen only by sonar 0, whose offset of 100
  // mm matches SonarUnit 0.
  kvtest::FakeWall wall;
  wall.x = 5000;
  wall.sonar = {0};
  wall.sonarX = 100;
  myConnected.fake.setWall(wall);
  return myConnected.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(), sonarParams);
}

std::string KvBindingTestWorld::getFileName(const char* name) const {
  return myConnected.dir.file(name);
}

void KvBindingTestWorld::drive(double vel, double rotVel) {
  myConnected.locked([&] {
    myConnected.robot.setVel(vel);
    myConnected.robot.setRotVel(rotVel);
  });
}

long long KvBindingTestWorld::getNativeHeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

int KvBindingTestWorld::getCycleCount() {
  return static_cast<int>(myConnected.locked([&] { return myConnected.robot.getCounter(); }));
}

bool KvBindingTestWorld::serveDrawing(KvScriptDrawing* drawing) {
  // Only one server per world; a second call changes nothing.
  if (myServer != nullptr) return false;
  myDrawing = drawing;
  myServer.reset(
      new KvServerBase(false, "BindingTest", false, "", "", false, false, false, true, true));
  myServer->addData("drawing", "drawing", &myDrawingCB, "none", "points", "", "RETURN_SINGLE");
  const int port =
      kvtest::openOnFreePort([&](int p) { return myServer->open(p, "127.0.0.1", true); });
  if (port == 0) return false;
  myServer->runAsync();
  return myPeer.connect(port) && myPeer.login();
}

void KvBindingTestWorld::handleDrawing(KvServerClient* client, KvNetPacket* packet) {
  if (myDrawing != nullptr) myDrawing->draw(client, packet);
}

int KvBindingTestWorld::requestDrawing() {
  const uint16_t command = myPeer.commandOf("drawing");
  kvtest::NetFrame frame;
  // A command number of 0 means the name is unknown; a send failure or no reply also yields -1.
  if (command == 0 || !myPeer.send(command) || !myPeer.receiveCommand(command, &frame, 2000))
    return -1;
  const int32_t count = static_cast<int32_t>(frame.u4());
  // The reply is a 4-byte count followed by 8 bytes per point and nothing after, so a count of 3
  // needs exactly 24 more bytes; counts past 2^31 read as negative and are refused.
  if (count < 0 || frame.data.size() != frame.pos + 8 * static_cast<size_t>(count)) return -1;
  return count;
}
