/*
 * Sets up and drives one navServer child process per test: the constructor gives the test a
 * library directory holding copies of the source tree's params and example maps. startRobot puts
 * the fake controller on loopback as a simulated robot. start claims a server port and launches
 * the program against that robot and library. NavClient works on top of a NetTestPeer: each call
 * finds a request's command number by its name, sends it, and reads the reply's fields in the
 * order the server writes them.
 */
#include "NavServerRun.h"

#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "NetTestPeer.h"
#include "SimulatedRobot.h"
#include "WaitUntil.h"

namespace kvtest {

namespace {

void copyFile(const std::string& from, const TempDir& to, const std::string& name) {
  to.write(name, readFile(from));
}

}  // namespace

NavServerRun::NavServerRun() {
  // The copies keep their relative names, so the params and examples directories are made before
  // any file is written into them.
  const std::string source = KV_SOURCE_DIR;
  ::mkdir(library.file("params").c_str(), 0755);
  ::mkdir(library.file("examples").c_str(), 0755);
  for (const char* name :
       {"params/kesto.p", "params/default-kesto.p", "examples/office.map", "examples/lab.map"})
    copyFile(source + "/" + name, library, name);
}

bool NavServerRun::startRobot() {
  // A mapName set by the test wins, so a map the test wrote into examples/ is the one simulated.
  const std::string map = library.file("examples/" + (mapName.empty() ? "office.map" : mapName));
  return simulateRobotInMap(&robot, map, simulation) && robot.startTcp();
}

bool NavServerRun::start(const std::vector<std::string>& extra) {
  // The port is claimed before the robot port or arguments are worked out; 0 means no port could
  // be claimed, and nothing is launched.
  serverPort = myServerPort.claim();
  if (serverPort == 0) return false;
  // Without a started robot, a port where nothing listens.
  const int robotPort = robot.port() != 0 ? robot.port() : freeLoopbackPort();
  std::vector<std::string> arguments = {"-rh",
                                        "127.0.0.1",
                                        "-rrtp",
                                        std::to_string(robotPort),
                                        "-ris",
                                        "-sp",
                                        std::to_string(serverPort)};
  if (!mapName.empty()) arguments.insert(arguments.end(), {"-map", mapName});
  // Extra options come last, after the fixed robot, server and map options.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  // KESTO points the program at the test's library, the two argument variables are set empty, and
  // the working directory is the library too.
  return program.start(NAVSERVER_PROGRAM, arguments,
                       {"KESTO=" + library.path(), "KESTOARGS=", "LUMOARGS="}, library.path());
}

bool NavServerRun::waitUntilServing(std::chrono::milliseconds timeout) {
  return program.waitForOutput("Server running. To exit, press escape.", timeout);
}

bool NavServerRun::startServing() {
  // The robot must listen before the program starts; without it the program exits with code 3.
  return startRobot() && start() && waitUntilServing();
}

ChildResult NavServerRun::stopWith(int signal, std::chrono::milliseconds timeout) {
  program.sendSignal(signal);
  return program.wait(timeout);
}

bool NavClient::connect(int serverPort) {
  // Command 5: the client wants its data over TCP only.
  return myPeer->connect(serverPort) && myPeer->login() && myPeer->send(5);
}

bool NavClient::request(const std::string& name, const std::vector<unsigned char>& data) {
  const uint16_t command = myPeer->commandOf(name);
  // commandOf gives 0 for a name the server did not list, and then nothing is sent.
  return command != 0 && myPeer->send(command, data);
}

bool NavClient::ask(const std::string& name, NetFrame* reply) {
  return request(name) && myPeer->receiveCommand(myPeer->commandOf(name), reply);
}

bool NavClient::pose(KvPose* pose) {
  NetFrame reply;
  if (!ask("update", &reply)) return false;
  // The reads only move past fields the pose does not need. Each u4 is taken as signed, so
  // 0xFFFFFF9C gives x = -100 mm.
  reply.str();  // status
  reply.str();  // mode
  reply.u2();   // battery
  const double x = static_cast<int32_t>(reply.u4());
  const double y = static_cast<int32_t>(reply.u4());
  const double th = static_cast<int16_t>(reply.u2());
  *pose = KvPose(x, y, th);
  return true;
}

std::string NavClient::status() {
  NetFrame reply;
  return ask("updateStrings", &reply) ? reply.str() : "";
}

// Asked at most every 50 ms: each ask takes the robot's lock in the program.
bool NavClient::waitForStatus(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return status() == text;
      },
      timeout);
}

int NavClient::localizationState(double* score) {
  NetFrame reply;
  if (!ask("getLocState", &reply)) return -1;
  const int code = reply.u1();
  // A sent 875 gives a score of 0.875.
  if (score != nullptr) *score = reply.u2() / 1000.0;  // sent in thousandths
  return code;
}

bool NavClient::gotoGoal(const std::string& goal) {
  std::vector<unsigned char> data(goal.begin(), goal.end());
  // The goal name goes out NUL-terminated.
  data.push_back('\0');
  return request("gotoGoal", data);
}

bool NavClient::path(std::vector<KvPose>* points) {
  NetFrame reply;
  if (!ask("getPath", &reply)) return false;
  points->clear();
  const int count = static_cast<int16_t>(reply.u2());
  // A reply shorter than its count ends the loop early, leaving fewer points.
  for (int i = 0; i < count && !reply.atEnd(); ++i) {
    const double x = static_cast<int32_t>(reply.u4());
    const double y = static_cast<int32_t>(reply.u4());
    points->push_back(KvPose(x, y, 0));
  }
  return true;
}

bool NavClient::localizeToPose(const KvPose& pose) {
  std::vector<unsigned char> data;
  for (double value : {pose.getX(), pose.getY(), pose.getTh()})
    putU4(&data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(value))));
  return request("localizeToPose", data);
}

}  // namespace kvtest
