// The robot's cycle while the robot information service answers 100 loopback
// clients that each ask "updateNumbers" every 100 ms: the cycle's period
// (p50, p99, max; nominal 100 ms, chained to the controller's status
// packets) and the CPU the server side takes.
//
// The fake controller and the clients run in a child process, forked before
// any thread starts and free to run on any core, so the CPU time of this
// process is the robot's and the server's alone. Run it on one core:
// taskset -c 0 build-bench/bench/NavCycleBench
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeRobotController.h"
#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerInfoRobot.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvTcpConnection.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kClients = 100;
const int kPollMs = 100;
const int kMeasureMs = 10000;
// The child ends by itself after this, should the benchmark never stop it.
const int kChildLifeSeconds = 300;

double seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

bool readInt(int fd, int* value) {
  return read(fd, value, sizeof(*value)) == static_cast<ssize_t>(sizeof(*value));
}

bool writeInt(int fd, int value) {
  return write(fd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

// The child: the fake controller, whose port goes up one pipe, then the
// clients, once the server's port comes down the other. Polls until killed,
// until the parent is gone, or at the latest after kChildLifeSeconds.
[[noreturn]] void runControllerAndClients(int toParent, int fromParent) {
  cpu_set_t everyCore;
  CPU_ZERO(&everyCore);
  for (int core = 0; core < CPU_SETSIZE; ++core) CPU_SET(core, &everyCore);
  sched_setaffinity(0, sizeof(everyCore), &everyCore);
  KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  const pid_t parent = getppid();
  kvtest::FakeRobotController fake;
  int port = 0;
  if (!fake.startTcp() || !writeInt(toParent, fake.port()) || !readInt(fromParent, &port)) _exit(1);
  std::vector<std::unique_ptr<KvClientBase>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(new KvClientBase);
    clients.back()->setConnectTimeoutTime(5);
    if (!clients.back()->blockingConnect("127.0.0.1", port, false, "", "")) _exit(2);
    clients.back()->request("updateNumbers", kPollMs);
  }
  const Clock::time_point end = Clock::now() + std::chrono::seconds(kChildLifeSeconds);
  while (Clock::now() < end && getppid() == parent) {
    for (auto& client : clients) client->loopOnce();
    KvUtil::sleep(1);
  }
  _exit(0);
}

// Notes when each robot cycle runs its user tasks, and the robot thread's
// CPU clock.
class CycleClock : public KvFunctor {
 public:
  void invoke() override {
    std::lock_guard<std::mutex> lock(myMutex);
    if (myTimes.empty() && !myHasThreadClock)
      myHasThreadClock = pthread_getcpuclockid(pthread_self(), &myThreadClock) == 0;
    myTimes.push_back(Clock::now());
  }
  // Periods in ms between the cycles noted since the last call.
  std::vector<double> takePeriods() {
    std::lock_guard<std::mutex> lock(myMutex);
    std::vector<double> periods;
    for (size_t i = 1; i < myTimes.size(); ++i)
      periods.push_back(
          std::chrono::duration<double, std::milli>(myTimes[i] - myTimes[i - 1]).count());
    myTimes.clear();
    return periods;
  }
  // CPU seconds of the robot's thread so far; 0 before its first cycle.
  double robotCpuSeconds() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myHasThreadClock ? seconds(myThreadClock) : 0;
  }

 private:
  std::mutex myMutex;
  std::vector<Clock::time_point> myTimes;
  bool myHasThreadClock = false;
  clockid_t myThreadClock;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Ends the child and waits for it, however the benchmark leaves.
class Child {
 public:
  explicit Child(pid_t pid) : myPid(pid) {}
  ~Child() {
    if (myPid <= 0) return;
    kill(myPid, SIGKILL);
    waitpid(myPid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t myPid;
};

void BM_RobotCycleWithPollingClients(benchmark::State& state) {
  int toParent[2];
  int fromParent[2];
  if (pipe(toParent) != 0 || pipe(fromParent) != 0) return state.SkipWithError("no pipes");
  const pid_t pid = fork();
  if (pid == 0) runControllerAndClients(toParent[1], fromParent[0]);
  Child child(pid);
  int fakePort = 0;
  if (pid < 0 || !readInt(toParent[0], &fakePort)) return state.SkipWithError("no controller");

  KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  kvtest::TempDir dir;
  if (mkdir(dir.file("params").c_str(), 0755) != 0) return state.SkipWithError("no directory");
  dir.write("params/" + kvtest::FakeRobotConfig().name + ".p", "");
  Lumo::setDirectory(dir.path().c_str());
  CycleClock cycleClock;
  KvTcpConnection connection;
  KvRobot robot("bench robot", true, false, true, false);
  if (connection.open("127.0.0.1", fakePort) != 0) return state.SkipWithError("no connection");
  robot.setDeviceConnection(&connection);
  if (!robot.blockingConnect()) return state.SkipWithError("the robot did not connect");
  robot.addUserTask("bench cycle clock", 10, &cycleClock, nullptr);
  KvServerBase server(false, "", false, "", "", false, false, false, true, true);
  KvServerInfoRobot robotInfo(&server, &robot);
  robot.runAsync(true);
  // Stops the cycle before the service and the server it calls go.
  kvtest::CycleStopper stopper(&robot);
  int port = 28000;
  while (!server.open(static_cast<unsigned int>(port), "127.0.0.1", false))
    if ((port += 2) >= 28400) return state.SkipWithError("no free port");
  server.runAsync();
  if (!writeInt(fromParent[1], port)) return state.SkipWithError("no clients");
  KvUtil::sleep(3000);  // every client connected and polling

  std::vector<double> periods;
  double serverCpu = 0;
  double robotCpu = 0;
  double wall = 0;
  for (auto _ : state) {
    cycleClock.takePeriods();
    const double processStart = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double robotStart = cycleClock.robotCpuSeconds();
    const double mainStart = seconds(CLOCK_THREAD_CPUTIME_ID);
    const double wallStart = seconds(CLOCK_MONOTONIC);
    KvUtil::sleep(kMeasureMs);
    const double robotSpent = cycleClock.robotCpuSeconds() - robotStart;
    robotCpu += robotSpent;
    serverCpu += seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - robotSpent -
                 (seconds(CLOCK_THREAD_CPUTIME_ID) - mainStart);
    wall += seconds(CLOCK_MONOTONIC) - wallStart;
    const std::vector<double> more = cycleClock.takePeriods();
    periods.insert(periods.end(), more.begin(), more.end());
  }

  state.counters["cycles"] = static_cast<double>(periods.size());
  state.counters["p50_ms"] = percentile(periods, 0.5);
  state.counters["p99_ms"] = percentile(periods, 0.99);
  state.counters["max_ms"] = percentile(periods, 1.0);
  state.counters["server_cores"] = wall > 0 ? serverCpu / wall : 0;
  state.counters["robot_cores"] = wall > 0 ? robotCpu / wall : 0;
}
BENCHMARK(BM_RobotCycleWithPollingClients)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
