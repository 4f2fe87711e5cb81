#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "KvPathPlan.h"
#include "KvPlanningGrid.h"
#include "KvValueIteration.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapSimple.h"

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

}  // namespace
