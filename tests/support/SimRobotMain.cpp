// simRobot: the fake robot controller as a program, for running navServer by
// hand. It listens on 127.0.0.1 (port 8101, where navServer looks for a
// simulator, unless -port says otherwise), moves as it is commanded and
// reports itself as a simulator. It ends on Ctrl-C or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FakeRobotController.h"

namespace {

const int kSimulatorPort = 8101;

bool parsePort(int argc, char** argv, int* port) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-port") != 0 || i + 1 >= argc) return false;
    char* end = NULL;
    const long value = strtol(argv[++i], &end, 10);
    if (*end != '\0' || value < 0 || value > 65535) return false;
    *port = static_cast<int>(value);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = kSimulatorPort;
  if (!parsePort(argc, argv, &port)) {
    fprintf(stderr, "Usage: %s [-port <port>]\n", argv[0]);
    return 1;
  }
  // Blocked before the fake's thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  kvtest::FakeRobotController robot;
  kvtest::FakeRobotConfig config;
  config.serialNumber = "SIM";
  robot.setConfig(config);
  robot.setSimulation(true);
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
