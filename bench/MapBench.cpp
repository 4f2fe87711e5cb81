#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Lumo/KvLog.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvUtil.h"

namespace {

const int kNumPoints = 1000000;
const int kNumLines = 20000;

// A generated map of a large building (fixed seed), written once to a
// scratch directory that the process removes at its end.
class GeneratedMap {
 public:
  GeneratedMap() {
    KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
    char pattern[] = "/tmp/kvmapbench.XXXXXX";
    myDirectory = mkdtemp(pattern) != nullptr ? pattern : ".";
    myFileName = myDirectory + "/generated.map";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> coordinate(-100000, 100000);
    std::vector<KvPose> points;
    points.reserve(kNumPoints);
    for (int i = 0; i < kNumPoints; ++i)
      points.emplace_back(coordinate(random), coordinate(random));
    std::vector<KvLineSegment> lines;
    lines.reserve(kNumLines);
    for (int i = 0; i < kNumLines; ++i)
      lines.emplace_back(coordinate(random), coordinate(random), coordinate(random),
                         coordinate(random));
    myMap.setPoints(&points, "", false, nullptr);
    myMap.setLines(&lines, "", false, nullptr);
    myMap.setResolution(20, "", nullptr);
    myIsWritten = myMap.writeFile(myFileName.c_str(), false, nullptr, 0, -1);
  }
  ~GeneratedMap() {
    unlink(myFileName.c_str());
    rmdir(myDirectory.c_str());
  }

  KvMapSimple myMap;
  std::string myDirectory;
  std::string myFileName;
  bool myIsWritten = false;
};

GeneratedMap& generated() {
  static GeneratedMap map;
  return map;
}

void reportRates(benchmark::State& state, const std::string& fileName) {
  state.SetBytesProcessed(state.iterations() * KvUtil::getFileSize(fileName));
  state.counters["points"] =
      benchmark::Counter(kNumPoints, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole file: text, checksum, flush, sync and rename.
void BM_MapWrite(benchmark::State& state) {
  GeneratedMap& map = generated();
  const std::string fileName = map.myDirectory + "/written.map";
  for (auto _ : state) {
    if (!map.myMap.writeFile(fileName.c_str(), false, nullptr, 0, -1)) {
      state.SkipWithError("the map could not be written");
      break;
    }
  }
  reportRates(state, fileName);
  unlink(fileName.c_str());
}
BENCHMARK(BM_MapWrite)->Unit(benchmark::kMillisecond);

// The whole file into a fresh map, as the program loads one, checksum included.
void BM_MapRead(benchmark::State& state) {
  GeneratedMap& map = generated();
  for (auto _ : state) {
    KvMapSimple loaded;
    if (!map.myIsWritten || !loaded.readFile(map.myFileName.c_str(), nullptr, 0, nullptr, 0)) {
      state.SkipWithError("the map could not be read");
      break;
    }
  }
  reportRates(state, map.myFileName);
}
BENCHMARK(BM_MapRead)->Unit(benchmark::kMillisecond);

}  // namespace
