// navServer started against the simulated robot in examples/lab.map, with
// sonar noise, 20 times with seeds 1 to 20: how far the start-up
// localization at home puts the robot from where it truly stands, and how
// far from the goal it truly stops when it reports "Arrived at" (the runs
// take the goals "Door" and "Desk" in turn). Errors in mm and degrees; each
// run is a navServer process of its own, at most four at once. The argument
// is the robot: 0 the program's defaults (turns at 50 deg/s), 1 a robot that
// turns at up to 200 deg/s with navServer set to turn it that fast. A row per
// run goes to standard output.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/KvMath.h"
#include "NavServerRun.h"
#include "NetTestPeer.h"

namespace {

const int kRuns = 20;
const int kAtOnce = 4;
// Start-ups side by side may pick the same free port: a run that did not
// start is tried again.
const int kStartAttempts = 3;
const double kSonarNoiseMm = 30;
const std::chrono::seconds kDriveTimeout(60);

struct Goal {
  const char* name;
  KvPose pose;
} const kGoals[] = {{"Door", KvPose(3000, 5000, 90)}, {"Desk", KvPose(7500, 4500, 0)}};

// What one start-up and drive gave; errors are -1 where it did not get that
// far.
struct Run {
  unsigned seed = 0;
  int goal = 0;
  double homeMm = -1, homeDeg = -1, arrivalMm = -1;
  bool started = false, arrived = false;
};

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double>& values) {
  return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

Run startAndDrive(unsigned seed, bool fastTurning) {
  Run run;
  run.seed = seed;
  run.goal = static_cast<int>((seed - 1) % 2);
  kvtest::NavServerRun server;
  server.mapName = "lab.map";
  server.simulation.sonarNoise = kSonarNoiseMm;
  server.simulation.seed = seed;
  server.simulation.fastTurning = fastTurning;
  kvtest::NetTestPeer peer;
  kvtest::NavClient client(&peer);
  KvPose reported;
  const std::vector<std::string> options =
      fastTurning ? kvtest::fastTurningNavServerOptions() : std::vector<std::string>();
  if (!server.startRobot() || !server.start(options) || !server.waitUntilServing() ||
      !client.connect(server.serverPort) || !client.pose(&reported))
    return run;
  run.started = true;
  const KvPose truth = server.robot.truePose();
  run.homeMm = reported.findDistanceTo(truth);
  run.homeDeg = std::fabs(KvMath::subAngle(reported.getTh(), truth.getTh()));
  const Goal& goal = kGoals[run.goal];
  run.arrived = client.gotoGoal(goal.name) &&
                client.waitForStatus(std::string("Arrived at ") + goal.name, kDriveTimeout);
  if (run.arrived) run.arrivalMm = server.robot.truePose().findDistanceTo(goal.pose);
  server.stopWith(SIGTERM);
  return run;
}

// Seeds 1 to kRuns, kAtOnce start-ups at a time.
std::vector<Run> runAll(bool fastTurning) {
  std::vector<Run> runs(kRuns);
  std::vector<std::thread> workers;
  for (int w = 0; w < kAtOnce; ++w)
    workers.emplace_back([&runs, w, fastTurning] {
      for (int i = w; i < kRuns; i += kAtOnce)
        for (int attempt = 0; attempt < kStartAttempts && !runs[i].started; ++attempt)
          runs[i] = startAndDrive(static_cast<unsigned>(i + 1), fastTurning);
    });
  for (std::thread& worker : workers) worker.join();
  return runs;
}

void BM_StartUpsWithSonarNoise(benchmark::State& state) {
  const bool fastTurning = state.range(0) != 0;
  std::vector<Run> runs;
  for (auto _ : state) runs = runAll(fastTurning);
  std::vector<double> homeMm, homeDeg, arrivalMm[2];
  int notArrived[2] = {0, 0};
  for (const Run& run : runs) {
    printf("%s seed %2u goal %s home %5.0f mm %4.1f deg arrival %5.0f mm %s\n",
           fastTurning ? "fast" : "defaults", run.seed, kGoals[run.goal].name, run.homeMm,
           run.homeDeg, run.arrivalMm, run.arrived ? "arrived" : "DID NOT ARRIVE");
    if (run.homeMm >= 0) {
      homeMm.push_back(run.homeMm);
      homeDeg.push_back(run.homeDeg);
    }
    if (run.arrived)
      arrivalMm[run.goal].push_back(run.arrivalMm);
    else
      ++notArrived[run.goal];
  }
  state.counters["home_median_mm"] = median(homeMm);
  state.counters["home_worst_mm"] = worst(homeMm);
  state.counters["home_median_deg"] = median(homeDeg);
  state.counters["home_worst_deg"] = worst(homeDeg);
  for (int g = 0; g < 2; ++g) {
    const std::string name = kGoals[g].name;
    state.counters[name + "_median_mm"] = median(arrivalMm[g]);
    state.counters[name + "_worst_mm"] = worst(arrivalMm[g]);
    state.counters[name + "_not_arrived"] = notArrived[g];
  }
}
BENCHMARK(BM_StartUpsWithSonarNoise)
    ->ArgName("fast")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
