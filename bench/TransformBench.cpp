#include <benchmark/benchmark.h>

#include <vector>

#include "Lumo/KvPose.h"
#include "Lumo/KvTransform.h"

namespace {

// A scan's worth of readings carried from the robot's frame into the map's.
void BM_DoTransform(benchmark::State& state) {
  std::vector<KvPose> poses;
  poses.reserve(10000);
  for (int i = 0; i < 10000; ++i) poses.emplace_back(i * 0.7 - 3500, i * 0.3 - 1500, i % 360);
  const KvTransform transform(KvPose(1234, -567, 33));

  for (auto _ : state) {
    for (const KvPose& pose : poses) benchmark::DoNotOptimize(transform.doTransform(pose));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(poses.size()));
}
BENCHMARK(BM_DoTransform);

}  // namespace
