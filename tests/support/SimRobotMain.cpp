// simRobot: the fake robot controller as a program, for running navServer by
// hand. It listens on 127.0.0.1 (port 8101, where navServer looks for a
// simulator, unless -port says otherwise), reports itself a simulator, moves
// as it is commanded from the map's origin, and its sonar sees the map's
// lines. It ends on Ctrl-C or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeRobotController.h"
#include "SimulatedRobot.h"

namespace {

const int kSimulatorPort = 8101;

bool parsePort(const char* text, int* port) {
  char* end = NULL;
  const long value = strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

bool parseOptions(int argc, char** argv, int* port, std::string* mapFile) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "-port") == 0) {
      if (!parsePort(argv[i + 1], port)) return false;
    } else if (strcmp(argv[i], "-map") == 0) {
      *mapFile = argv[i + 1];
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !mapFile->empty();
}

}  // namespace

int main(int argc, char** argv) {
  int port = kSimulatorPort;
  std::string mapFile;
  if (!parseOptions(argc, argv, &port, &mapFile)) {
    fprintf(stderr, "Usage: %s -map <map file> [-port <port>]\n", argv[0]);
    return 1;
  }
  // Blocked before the fake's thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  kvtest::FakeRobotController robot;
  if (!kvtest::simulateRobotInMap(&robot, mapFile)) return 1;
  if (!robot.startTcp(port)) {
    fprintf(stderr, "simRobot: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  printf("simRobot: simulated robot listening on 127.0.0.1:%d\n", robot.port());
  fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  robot.stop();
  return 0;
}
