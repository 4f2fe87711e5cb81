#include <benchmark/benchmark.h>

#include "Lumo/KvMath.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvRangeBuffer.h"

namespace {

// A full buffer of 1,000 readings around the robot, as a laser's cumulative
// buffer holds them.
void fillAround(KvRangeBuffer* buffer, const KvPose& robot) {
  for (int i = 0; i < 1000; ++i) {
    const double dist = 300 + (i * 37) % 4000;
    const double th = i * 0.36;
    buffer->addReading(robot.getX() + dist * KvMath::cos(th),
                       robot.getY() + dist * KvMath::sin(th));
  }
}

// The obstacle check of an action: the closest reading in the sector ahead.
void BM_ClosestPolar(benchmark::State& state) {
  const KvPose robot(2500, -1200, 35);
  KvRangeBuffer buffer(1000);
  fillAround(&buffer, robot);
  double angle = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(buffer.getClosestPolar(-60, 60, robot, 5000, &angle));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ClosestPolar);

// The same readings against a box ahead of the robot.
void BM_ClosestBox(benchmark::State& state) {
  const KvPose robot(2500, -1200, 35);
  KvRangeBuffer buffer(1000);
  fillAround(&buffer, robot);
  KvPose readingPos;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        buffer.getClosestBox(0, -400, 3000, 400, robot, 5000, &readingPos, KvPose()));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ClosestBox);

}  // namespace
