#include <benchmark/benchmark.h>

#include "KvSonarModel.h"

namespace {

// Building the beam table: args are the maximum range and the range
// resolution (mm), then the angle resolution (degrees); the incidence limit is
// the default 15 degrees. "bytes" is what the table holds once built.
void BM_MakeProbabilityTable(benchmark::State& state) {
  const double maxRange = static_cast<double>(state.range(0));
  const double rangeRes = static_cast<double>(state.range(1));
  const double angleRes = static_cast<double>(state.range(2));
  size_t bytes = 0;
  for (auto _ : state) {
    KvSonarModel model(2e-05, 5e-05, 30, maxRange, 0.8, 0.6);
    if (!model.makeProbabilityTable(rangeRes, angleRes, 15)) {
      state.SkipWithError("table refused");
      return;
    }
    bytes = model.getTableBytes();
    benchmark::DoNotOptimize(model.getTable());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MakeProbabilityTable)
    ->Args({2000, 100, 1})
    ->Args({5000, 10, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
