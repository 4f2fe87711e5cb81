// simRobot: the fake robot controller as a program, for running navServer by
// hand. It listens on 127.0.0.1 (port 8101, where navServer looks for a
// simulator, unless -port says otherwise), reports itself a simulator, and
// stands at the map's home (or at -pose x y th, mm and degrees) while the
// odometry it reports starts at 0 0 0; it moves as it is commanded and its
// sonar sees the map's lines, with -noise mm of Gaussian range noise drawn
// from -seed. With -fast it turns at up to 200 deg/s, accelerating at
// 300 deg/s^2 (navServer turns it that fast with -MaxRotSpeed 200
// -HeadingRotSpeed 200 -HeadingRotAccel 300 -HeadingRotDecel 300). It ends
// on Ctrl-C or SIGTERM.

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeRobotController.h"
#include "SimulatedRobot.h"

namespace {

const int kSimulatorPort = 8101;

bool parseNumber(const char* text, double* value) {
  char* end = NULL;
  *value = strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

bool parseWhole(const char* text, long low, long high, long* value) {
  char* end = NULL;
  *value = strtol(text, &end, 10);
  return end != text && *end == '\0' && *value >= low && *value <= high;
}

struct Options {
  long port = kSimulatorPort;
  std::string mapFile;
  kvtest::SimulatedRobotOptions robot;
};

// Each option with its values; false on anything unknown or malformed.
bool parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const int values = name == "-pose" ? 3 : name == "-fast" ? 0 : 1;
    if (i + values >= argc) return false;
    char** value = argv + i + 1;
    i += values;
    double number[3];
    long whole = 0;
    if (name == "-port") {
      if (!parseWhole(value[0], 0, 65535, &options->port)) return false;
    } else if (name == "-map") {
      options->mapFile = value[0];
    } else if (name == "-pose") {
      for (int n = 0; n < 3; ++n)
        if (!parseNumber(value[n], &number[n])) return false;
      options->robot.placed = true;
      options->robot.truePose = KvPose(number[0], number[1], number[2]);
    } else if (name == "-noise") {
      if (!parseNumber(value[0], &number[0]) || number[0] < 0) return false;
      options->robot.sonarNoise = number[0];
    } else if (name == "-fast") {
      options->robot.fastTurning = true;
    } else if (name == "-seed") {
      if (!parseWhole(value[0], 0, 4294967295L, &whole)) return false;
      options->robot.seed = static_cast<unsigned>(whole);
    } else {
      return false;
    }
  }
  return !options->mapFile.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    fprintf(stderr,
            "Usage: %s -map <map file> [-port <port>] [-pose <x> <y> <th>] [-noise <mm>] "
            "[-seed <n>] [-fast]\n",
            argv[0]);
    return 1;
  }
  // Blocked before the fake's thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, NULL);

  kvtest::FakeRobotController robot;
  if (!kvtest::simulateRobotInMap(&robot, options.mapFile, options.robot)) return 1;
  if (!robot.startTcp(static_cast<int>(options.port))) {
    fprintf(stderr, "simRobot: cannot listen on 127.0.0.1:%ld\n", options.port);
    return 1;
  }
  const KvPose stands = robot.truePose();
  printf("simRobot: the robot stands at %.0f %.0f %.1f, its odometry at 0 0 0.0\n", stands.getX(),
         stands.getY(), stands.getTh());
  printf("simRobot: simulated robot listening on 127.0.0.1:%d\n", robot.port());
  fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  robot.stop();
  return 0;
}
