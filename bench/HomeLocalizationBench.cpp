// navServer started against the simulated robot in examples/lab.map, with
// sonar noise, 20 times with seeds 1 to 20: how far the start-up
// localization at home puts the robot from where it truly stands, and how
// far from the goal it truly stops when it reports "Arrived at" (the runs
// take the goals "Door" and "Desk" in turn). Errors in mm and degrees,
// median and worst; each run is a navServer process of its own. The
// argument is the planner's "GoalDistanceTol" (mm; the program's default is
// 200): the robot reports arrival once it believes itself that near.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Lumo/KvMath.h"
#include "NavServerRun.h"
#include "NetTestPeer.h"

namespace {

const int kRuns = 20;
const double kSonarNoiseMm = 30;
const std::chrono::seconds kDriveTimeout(60);

struct Goal {
  const char* name;
  KvPose pose;
} const kGoals[] = {{"Door", KvPose(3000, 5000, 90)}, {"Desk", KvPose(7500, 4500, 0)}};

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double>& values) {
  return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

bool drive(kvtest::NavClient* client, const std::string& goal) {
  return client->gotoGoal(goal) && client->waitForStatus("Arrived at " + goal, kDriveTimeout);
}

void BM_StartUpsWithSonarNoise(benchmark::State& state) {
  std::vector<double> homeMm, homeDeg, arrivalMm[2];
  int failed = 0;
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      kvtest::NavServerRun server;
      server.mapName = "lab.map";
      server.simulation.sonarNoise = kSonarNoiseMm;
      server.simulation.seed = static_cast<unsigned>(run + 1);
      kvtest::NetTestPeer peer;
      kvtest::NavClient client(&peer);
      KvPose reported;
      if (!server.startRobot() ||
          !server.start({"-GoalDistanceTol", std::to_string(state.range(0))}) ||
          !server.waitUntilServing() || !client.connect(server.serverPort) ||
          !client.pose(&reported)) {
        ++failed;
        continue;
      }
      const KvPose truth = server.robot.truePose();
      homeMm.push_back(reported.findDistanceTo(truth));
      homeDeg.push_back(std::fabs(KvMath::subAngle(reported.getTh(), truth.getTh())));
      const Goal& goal = kGoals[run % 2];
      if (drive(&client, goal.name))
        arrivalMm[run % 2].push_back(server.robot.truePose().findDistanceTo(goal.pose));
      else
        ++failed;
      server.stopWith(SIGTERM);
    }
  }
  state.counters["home_median_mm"] = median(homeMm);
  state.counters["home_worst_mm"] = worst(homeMm);
  state.counters["home_median_deg"] = median(homeDeg);
  state.counters["home_worst_deg"] = worst(homeDeg);
  for (int g = 0; g < 2; ++g) {
    const std::string name = kGoals[g].name;
    state.counters[name + "_median_mm"] = median(arrivalMm[g]);
    state.counters[name + "_worst_mm"] = worst(arrivalMm[g]);
  }
  state.counters["failed"] = failed;
}
BENCHMARK(BM_StartUpsWithSonarNoise)->Arg(200)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
