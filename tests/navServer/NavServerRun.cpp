#include "NavServerRun.h"

#include <sys/stat.h>

#include "NetTestPeer.h"
#include "SimulatedRobot.h"

namespace kvtest {

namespace {

void copyFile(const std::string& from, const TempDir& to, const std::string& name) {
  to.write(name, readFile(from));
}

}  // namespace

int freeLoopbackPort() {
  NetTestPeer probe;
  const int port = openOnFreePort([&](int tryPort) { return probe.listenOn(tryPort); });
  probe.close();
  return port;
}

NavServerRun::NavServerRun() {
  const std::string source = KV_SOURCE_DIR;
  ::mkdir(library.file("params").c_str(), 0755);
  ::mkdir(library.file("examples").c_str(), 0755);
  for (const char* name : {"params/kesto.p", "params/default-kesto.p", "examples/office.map"})
    copyFile(source + "/" + name, library, name);
}

bool NavServerRun::startRobot() {
  return simulateRobotInMap(&robot, library.file("examples/office.map")) && robot.startTcp();
}

bool NavServerRun::start(const std::vector<std::string>& extra) {
  serverPort = freeLoopbackPort();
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
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return program.start(NAVSERVER_PROGRAM, arguments,
                       {"KESTO=" + library.path(), "KESTOARGS=", "LUMOARGS="}, library.path());
}

bool NavServerRun::waitUntilServing(std::chrono::milliseconds timeout) {
  return program.waitForOutput("Server running. To exit, press escape.", timeout);
}

bool NavServerRun::startServing() {
  return startRobot() && start() && waitUntilServing();
}

ChildResult NavServerRun::stopWith(int signal, std::chrono::milliseconds timeout) {
  program.sendSignal(signal);
  return program.wait(timeout);
}

}  // namespace kvtest
