#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeSonarWorld.h"
#include "LocalizationTaskFixtures.h"
#include "SonKesto.h"
#include "TempDir.h"

// Every allocation of the process is counted, so a benchmark can report
// how many one step makes.
namespace {
std::atomic<long> ourAllocations{0};
}  // namespace

// Not inlined: seen inline, malloc and free look to the compiler like a
// mismatch with the standard operators.
[[gnu::noinline]] void* operator new(size_t size) {
  ++ourAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// A robot standing in the test room with a ring of 16 sonars whose ranges
// are ray-cast from its pose, and a localization task that has localized it
// once with the given number of samples.
class Room {
 public:
  explicit Room(int samples) {
    srand48(kvtest::SonarRoom::kSeed);
    world.lines = kvtest::sonarRoomLines();
    world.mounts = kvtest::sonarRing16();
    robot.addRangeDevice(&sonar);
    for (const auto& mount : world.mounts) robot.addSonar(mount.first, mount.second);
    robot.place(kPose);
    const KvTime now;
    for (const auto& range : kvtest::castSonarRanges(world, kPose))
      robot.setSonarReading(range.first, range.second, now, kPose);
    kvtest::setScanAndObjects(&map, {}, world.lines);
    task.reset(new KvSonarLocalizationTask(&robot, &sonar, &map));
    // An empty file still runs the settings' callback, which builds the
    // beam table.
    task->loadParamFile(dir.write("empty.p", "").c_str());
    task->setTriggerDelR(1e12);
    ok = task->localizeRobotInMapInit(kPose, samples, 60, 60, 1, 0.1, false, false);
  }
  ~Room() { task.reset(); }

  const KvPose kPose{-500, 300, 20};
  kvtest::TempDir dir;
  kvtest::FakeSonarWorld world;
  kvtest::LoneRobot robot;
  KvSonarDevice sonar{24, 64, "sonar"};
  KvMapSimple map;
  std::unique_ptr<KvSonarLocalizationTask> task;
  bool ok = false;
};

// One sensor correction: every sample weighed against all 16 readings.
// "ns_per_pair" is the time per sample and reading.
void BM_Correction(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  Room room(samples);
  if (!room.ok) return state.SkipWithError("no localization");
  KvSonarLocalizationTaskInspector open(room.task.get());
  const std::vector<KvLineSegment> closest = room.task->findClosestLines(room.kPose, 2000);
  for (auto _ : state) {
    state.PauseTiming();
    open.samples()->setGaussianSamples(-500, 300, 20, 60, 60, 1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(room.task->correctPoseFromSensor(0, 16, 2000, closest));
  }
  state.counters["ns_per_pair"] = benchmark::Counter(
      static_cast<double>(samples) * 16,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Correction)->Arg(5000)->Arg(2000)->Unit(benchmark::kMillisecond);

// One whole step after motion at the defaults (2000 samples, 16 readings),
// with the allocations it makes.
void BM_MoveStep(benchmark::State& state) {
  Room room(2000);
  if (!room.ok) return state.SkipWithError("no localization");
  long allocations = 0;
  for (auto _ : state) {
    const long before = ourAllocations;
    benchmark::DoNotOptimize(room.task->localizeRobotInMapMoved(2000, 1, 1, 0.1));
    allocations += ourAllocations - before;
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MoveStep)->Unit(benchmark::kMillisecond);

// The step's phases one by one, on the same 2000 samples.
enum Phase { kClosestLines, kPredict, kCorrect, kResample, kPeaks };

void BM_MoveStepPhase(benchmark::State& state) {
  const Phase phase = static_cast<Phase>(state.range(0));
  Room room(2000);
  if (!room.ok) return state.SkipWithError("no localization");
  KvSonarLocalizationTaskInspector open(room.task.get());
  KvRobotPoseSamples* samples = open.samples();
  const std::vector<KvLineSegment> closest = room.task->findClosestLines(room.kPose, 2000);
  room.task->correctPoseFromSensor(0, 16, 2000, closest);
  open.saveSamples(false);
  for (auto _ : state) {
    switch (phase) {
      case kClosestLines:
        benchmark::DoNotOptimize(room.task->findClosestLines(room.kPose, 2000));
        break;
      case kPredict:
        samples->predictPoseFromMove(0, 0, 0, 0.05, 0.05, 0.0025);
        break;
      case kCorrect:
        benchmark::DoNotOptimize(room.task->correctPoseFromSensor(0, 16, 2000, closest));
        break;
      case kResample:
        samples->resampleToUniform();
        break;
      case kPeaks:
        benchmark::DoNotOptimize(room.task->findBestPoses(open.preSamples(), 0.9));
        break;
    }
  }
}
BENCHMARK(BM_MoveStepPhase)
    ->ArgName("phase")
    ->DenseRange(kClosestLines, kPeaks)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
