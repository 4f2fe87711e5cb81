#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <random>
#include <thread>
#include <vector>

#include "KvActionPlanAndMoveToGoal.h"
#include "KvPathPlan.h"
#include "KvPathPlanningTask.h"
#include "KvPlanningGrid.h"
#include "KvValueIteration.h"
#include "Lumo/KvActionDesired.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvRobot.h"

namespace {

const int kNumLines = 20000;

// A 100 x 100 m building of 20,000 short wall segments (fixed seed).
KvMapSimple* buildingMap() {
  static KvMapSimple* map = [] {
    KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
    auto* m = new KvMapSimple;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(0, 100000);
    std::uniform_int_distribution<int> length(-3000, 3000);
    std::vector<KvLineSegment> lines;
    lines.reserve(kNumLines);
    for (int i = 0; i < kNumLines; ++i) {
      int x = coordinate(random), y = coordinate(random);
      bool horizontal = i % 2 == 0;
      int d = length(random);
      lines.emplace_back(x, y, horizontal ? x + d : x, horizontal ? y : y + d);
    }
    m->setLines(&lines, "", false, nullptr);
    return m;
  }();
  return map;
}

// Occupancy grid of n x n cells: rooms of 50 cells with a door in each wall.
std::vector<double> rooms(int n, std::vector<double*>* rows) {
  std::vector<double> cells(static_cast<size_t>(n) * n, 0.0);
  for (int x = 0; x < n; x++)
    for (int y = 0; y < n; y++) {
      bool wall = (x % 50 == 0 && y % 50 > 8) || (y % 50 == 0 && x % 50 > 8);
      if (wall) cells[static_cast<size_t>(x) * n + y] = 1.0;
    }
  rows->resize(n);
  for (int x = 0; x < n; x++) (*rows)[x] = &cells[static_cast<size_t>(x) * n];
  return cells;
}

void BM_GridBuildFrom20000Lines(benchmark::State& state) {
  KvMapSimple* map = buildingMap();
  for (auto _ : state) {
    KvPlanningGrid grid;
    benchmark::DoNotOptimize(grid.setUpGrid(100, map, false, 1));
    benchmark::DoNotOptimize(grid.getGrid());
  }
  KvPlanningGrid grid;
  grid.setUpGrid(100, map, false, 1);
  state.counters["cells"] = static_cast<double>(grid.getLengthX()) * grid.getLengthY();
}
BENCHMARK(BM_GridBuildFrom20000Lines)->Unit(benchmark::kMillisecond);

// Costs from the occupancy (the distance transform), done once per plan.
void BM_InitializeCosts(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<double*> rows;
  std::vector<double> cells = rooms(n, &rows);
  KvValueIteration vi(n, n);
  for (auto _ : state)
    benchmark::DoNotOptimize(vi.initializeCosts(rows.data(), 0.2, 200, 100, 1000));
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_InitializeCosts)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The wavefront from one corner to the opposite one and the path climbed
// back: what a global plan does after the costs.
void BM_ValueIterationAndPathExtraction(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<double*> rows;
  std::vector<double> cells = rooms(n, &rows);
  KvValueIteration vi(n, n);
  vi.initializeCosts(rows.data(), 0.2, 200, 100, 1000);
  int pathNodes = 0;
  for (auto _ : state) {
    vi.iterateValues(n - 5, n - 5, 1, 5, 5);
    std::vector<KvVINode*> nodes;
    pathNodes = vi.extractPath(5, 5, n - 5, n - 5, &nodes);
    vi.deleteNodes(nodes);
  }
  if (vi.getState() != KvValueIteration::PATH_FOUND) state.SkipWithError("no path");
  state.counters["path_nodes"] = pathNodes;
  state.counters["expanded"] = vi.getExpandCount();
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(n) * n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ValueIterationAndPathExtraction)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// A 100 x 100 m square of rooms 5 m wide with a door in each wall: a grid
// of 1001 x 1001 cells at 100 mm; with far set, also a forbidden area and a
// forbidden line 1e18 mm away.
void setRoomsMap(KvMapSimple* map, bool far) {
  std::vector<KvLineSegment> lines;
  for (int k = 0; k <= 20; k++) {
    double at = k * 5000.0;
    for (int r = 0; r < 20; r++) {
      double from = r * 5000.0 + (k % 20 == 0 ? 0 : 1000);
      lines.emplace_back(at, from, at, (r + 1) * 5000.0);
      lines.emplace_back(from, at, (r + 1) * 5000.0, at);
    }
  }
  std::vector<KvPose> points;
  map->setPoints(&points, "", false, nullptr);
  map->setLines(&lines, "", false, nullptr);
  std::vector<KvMapObject> objects;
  if (far) {
    objects.emplace_back("ForbiddenArea", KvPose(0, 0, 0), "", "ICON", "", true, KvPose(1e18, 1e18),
                         KvPose(1e18 + 1000, 1e18 + 1000));
    objects.emplace_back("ForbiddenLine", KvPose(0, 0, 0), "", "ICON", "", true, KvPose(1e18, 0),
                         KvPose(2e18, 0));
  }
  std::list<KvMapObject*> pointers;
  for (KvMapObject& object : objects) pointers.push_back(&object);
  map->setMapObjects(&pointers, false, nullptr);
}

// Grid set-up of the 1001 x 1001 rooms, without (0) and with (1) objects
// 1e18 mm away: they cost no more than the grid.
void BM_GridSetUpWithFarObject(benchmark::State& state) {
  KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
  KvMapSimple map;
  setRoomsMap(&map, state.range(0) != 0);
  int cells = 0;
  for (auto _ : state) {
    KvPlanningGrid grid;
    benchmark::DoNotOptimize(grid.setUpGrid(100, &map, true, 2));
    cells = grid.getLengthX() * grid.getLengthY();
  }
  state.counters["cells"] = cells;
}
BENCHMARK(BM_GridSetUpWithFarObject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t k = static_cast<size_t>(fraction * (values.size() - 1));
  return values[k];
}

// The plan-and-move action's fire, once a millisecond as a robot cycle
// would (under the robot's lock), while the planning thread plans across
// the 1001 x 1001 rooms: whenever a plan ends, the next goal is given. The
// action follows a path (its group active, the path-follow flag set) so
// that a fire during a plan meets the planning lock held. Times of the
// fires made while the planning thread held that lock, in microseconds.
void BM_PlanAndMoveFireWhilePlanning(benchmark::State& state) {
  KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
  KvMapSimple map;
  setRoomsMap(&map, false);
  KvRobot robot("bench", true, false, true, false);
  robot.lock();
  robot.moveTo(KvPose(2500, 2500, 0), true);
  robot.unlock();
  KvPathPlanningTask task(&robot, nullptr, &map);
  KvActionPlanAndMoveToGoal* action = task.getPathPlanAction();
  const KvPose goals[2] = {KvPose(97500, 97500), KvPose(2500, 97500)};
  int next = 0, plans = 0;
  std::vector<double> during;
  for (auto _ : state) {
    robot.lock();
    task.robotCallBack();
    robot.unlock();
    if (task.getState() != KvPathPlanningTask::PLANNING_PATH) {
      task.pathPlanToPose(goals[next], false, false);
      next = 1 - next;
      plans++;
    }
    // As when a replan starts while the robot follows its path.
    action->activate();
    task.setPathFollowFlag(true);
    // The planning thread holds the planning lock while it plans.
    bool planning = task.tryLock() != 0;
    if (!planning) task.unlock();
    robot.lock();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(action->fire(KvActionDesired()));
    double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    robot.unlock();
    if (planning) during.push_back(us);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["plans"] = plans;
  state.counters["fires_in_plan"] = static_cast<double>(during.size());
  state.counters["p50_us"] = percentile(during, 0.5);
  state.counters["p99_us"] = percentile(during, 0.99);
  state.counters["max_us"] = percentile(during, 1.0);
}
BENCHMARK(BM_PlanAndMoveFireWhilePlanning)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
