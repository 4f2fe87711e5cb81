// One cycle of the local planning that the plan-and-move action runs every
// robot cycle (100 ms): reset the sensed cells, take in the range readings,
// gather the local obstacles, plan the local path and choose velocities.
// Target: well under 10 ms on a busy scene.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "KvPathPlan.h"
#include "KvPathPlanParams.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvRangeDevice.h"

namespace {

// A 30 x 20 m hall with walls; the robot at (5000, 10000) going to
// (25000, 10000). Readings: 600 points (fixed seed) scattered within 5 m of
// the robot, some of them across the path, so the local window spans about
// 10 m and the local search works around them.
struct Scene {
  KvMapSimple map;
  KvPathPlanParams params;
  KvRangeDevice device{1000, 1000, "readings", 10000, -1, -1, 0, false};
  KvPathPlan* plan = nullptr;
  KvPose robot{5000, 10000, 0};
  KvPose goal{25000, 10000, 0};

  Scene() {
    KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
    std::vector<KvLineSegment> lines = {
        KvLineSegment(0, 0, 30000, 0), KvLineSegment(30000, 0, 30000, 20000),
        KvLineSegment(30000, 20000, 0, 20000), KvLineSegment(0, 20000, 0, 0)};
    map.setLines(&lines, "", false, nullptr);
    // The task's settings: 106.25 mm cells, 637.5 mm free space, 5 m range
    // that the local planning uses.
    params.setParams(425, 500, 100, 100, 0.2, 500, 100, 500, 100, 750, 100, 0.8, 0.1, 0.1, 0,
                     106.25, 1, 8, 2, 5000, 200, 637.5, 30, 10, 3, 5, 1000, 1.0, true, 1, 1000, 2,
                     0.75, 2, true);
    plan = new KvPathPlan(nullptr, &params, &map);
    plan->initializeGridsAndVI(false, true, 2);
    plan->planGlobalPath(robot, goal, true);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::uniform_real_distribution<double> range(600, 5000);
    for (int i = 0; i < 600; i++) {
      double a = angle(random), r = range(random);
      device.addReading(robot.getX() + r * std::cos(a), robot.getY() + r * std::sin(a));
    }
  }
  ~Scene() { delete plan; }
};

void BM_LocalPlanningCycle(benchmark::State& state) {
  static Scene scene;
  KvPathPlan* plan = scene.plan;
  int result = 0;
  for (auto _ : state) {
    plan->resetSensedCells(5000, scene.robot);
    plan->incorporateRangeDevice(&scene.device, 5000, scene.robot, true, true);
    plan->updateLocalObstacles(300, 0, scene.robot, 5000);
    KvPose heading = scene.goal, lookAhead = scene.goal;
    double curvature = 0, clearance = 0;
    result = plan->searchForLocalGoal(scene.robot, scene.goal, &heading, &lookAhead, &curvature,
                                      &clearance, 300, 0, 2.0, 200, 0.4, true);
    double vel = 300, rotVel = 0, th = 0;
    benchmark::DoNotOptimize(plan->searchForVelocities(heading, lookAhead, curvature, clearance,
                                                       scene.robot, scene.goal, &vel, &rotVel, &th,
                                                       200, 0.4, 1000));
    // Keep the followed path as planned, so every cycle does the same work.
    state.PauseTiming();
    plan->planGlobalPath(scene.robot, scene.goal, true);
    state.ResumeTiming();
  }
  KvPose center, size;
  plan->getSearchArea(&center, &size);
  state.counters["local_result"] = result;
  state.counters["window_x_mm"] = size.getX();
  state.counters["window_y_mm"] = size.getY();
  state.counters["readings"] = 600;
}
BENCHMARK(BM_LocalPlanningCycle)->Unit(benchmark::kMillisecond);

}  // namespace
