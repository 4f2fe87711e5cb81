// Reading and writing a large map as users have it: points unsorted, as a
// mapping tool writes them, and set side by side with what the system's own
// tools take for the same file (md5sum plus wc -l to read, cp to write). Run
// on one core: taskset -c 0 build-bench/bench/MapBench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Lumo/KvLog.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvUtil.h"

extern char** environ;

namespace {

const int kNumPoints = 1000000;
const int kNumLines = 20000;

// What the header says about the number of points.
enum class PointCount { CORRECT, MISSING, TOO_SMALL };
const PointCount kPointCounts[] = {PointCount::CORRECT, PointCount::MISSING, PointCount::TOO_SMALL};

struct Extents {
  int minX = INT_MAX;
  int minY = INT_MAX;
  int maxX = INT_MIN;
  int maxY = INT_MIN;
  void widen(int x, int y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
};

void appendFormatted(std::string* text, const char* format, int a, int b, int c = 0, int d = 0) {
  char line[128];
  snprintf(line, sizeof(line), format, a, b, c, d);
  *text += line;
}

// A large building's map text (fixed seed) in the writer's layout.
std::string generateMapText(PointCount pointCount) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coordinate(-100000, 100000);
  std::vector<int> lines(4 * kNumLines);
  Extents lineExtents;
  for (int i = 0; i < kNumLines; ++i) {
    for (int j = 0; j < 4; ++j) lines[4 * i + j] = coordinate(random);
    lineExtents.widen(lines[4 * i], lines[4 * i + 1]);
    lineExtents.widen(lines[4 * i + 2], lines[4 * i + 3]);
  }
  std::vector<int> points(2 * kNumPoints);
  Extents pointExtents;
  for (int i = 0; i < kNumPoints; ++i) {
    points[2 * i] = coordinate(random);
    points[2 * i + 1] = coordinate(random);
    pointExtents.widen(points[2 * i], points[2 * i + 1]);
  }
  std::string text = "2D-Map\n";
  appendFormatted(&text, "MinPos: %d %d\n", pointExtents.minX, pointExtents.minY);
  appendFormatted(&text, "MaxPos: %d %d\n", pointExtents.maxX, pointExtents.maxY);
  if (pointCount != PointCount::MISSING)
    appendFormatted(&text, "NumPoints: %d\n",
                    pointCount == PointCount::CORRECT ? kNumPoints : kNumPoints / 1000, 0);
  text += "PointsAreSorted: false\nResolution: 20\n";
  appendFormatted(&text, "LineMinPos: %d %d\n", lineExtents.minX, lineExtents.minY);
  appendFormatted(&text, "LineMaxPos: %d %d\n", lineExtents.maxX, lineExtents.maxY);
  appendFormatted(&text, "NumLines: %d\n", kNumLines, 0);
  text += "LinesAreSorted: false\nLINES\n";
  for (int i = 0; i < kNumLines; ++i)
    appendFormatted(&text, "%d %d %d %d\n", lines[4 * i], lines[4 * i + 1], lines[4 * i + 2],
                    lines[4 * i + 3]);
  text += "DATA\n";
  for (int i = 0; i < kNumPoints; ++i)
    appendFormatted(&text, "%d %d\n", points[2 * i], points[2 * i + 1]);
  return text;
}

// The generated maps, written once to a scratch directory that the process
// removes at its end.
class GeneratedMaps {
 public:
  GeneratedMaps() {
    KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
    char pattern[] = "/tmp/kvmapbench.XXXXXX";
    myDirectory = mkdtemp(pattern) != nullptr ? pattern : ".";
    for (PointCount count : kPointCounts) {
      const std::string text = generateMapText(count);
      FILE* file = fopen(fileName(count).c_str(), "wb");
      const bool isWritten = file != nullptr &&
                             fwrite(text.data(), 1, text.size(), file) == text.size() &&
                             fclose(file) == 0;
      myIsWritten = myIsWritten && isWritten;
    }
  }
  ~GeneratedMaps() {
    for (PointCount count : kPointCounts) unlink(fileName(count).c_str());
    rmdir(myDirectory.c_str());
  }

  std::string fileName(PointCount count) const {
    static const char* const kNames[] = {"counted.map", "uncounted.map", "miscounted.map"};
    return myDirectory + "/" + kNames[static_cast<int>(count)];
  }
  // The counted map, read once for the write benchmark.
  KvMapSimple* loaded() {
    if (!myIsLoaded)
      myIsLoaded = myIsWritten &&
                   myLoaded.readFile(fileName(PointCount::CORRECT).c_str(), nullptr, 0, nullptr, 0);
    return myIsLoaded ? &myLoaded : nullptr;
  }

  std::string myDirectory;
  bool myIsWritten = true;

 private:
  KvMapSimple myLoaded;
  bool myIsLoaded = false;
};

GeneratedMaps& generated() {
  static GeneratedMaps maps;
  return maps;
}

PointCount pointCountOf(const benchmark::State& state) {
  return static_cast<PointCount>(state.range(0));
}

void reportRates(benchmark::State& state, const std::string& fileName) {
  state.SetBytesProcessed(state.iterations() * KvUtil::getFileSize(fileName));
  state.counters["points"] =
      benchmark::Counter(kNumPoints, benchmark::Counter::kIsIterationInvariantRate);
}

double secondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// User and system seconds of this process and its waited-for children: on a
// busy machine what a run costs, where the wall time also holds the waits.
double cpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage;
    if (getrusage(who, &usage) != 0) continue;
    for (const timeval& time : {usage.ru_utime, usage.ru_stime})
      total += static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec);
  }
  return total;
}

// Runs a program to its end, its output discarded; whether it exited with 0.
bool runProgram(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool isStarted = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return isStarted && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Reads the map with its checksum in a new process, as a program starts up
// or a client tool loads a map: its memory is fresh, nothing is warm.
bool readInNewProcess(const std::string& fileName) {
  const pid_t pid = fork();
  if (pid == 0) {
    KvMapSimple map;
    unsigned char digest[16];
    _exit(map.readFile(fileName.c_str(), nullptr, 0, digest, sizeof(digest)) ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Runs the map's operation and the system's tools on the same file in each
// iteration. The time is the map's; "<tools>_ms" is what the tools took,
// "ratio" the map's time over theirs, "cpu_ratio" the same for the CPU time.
void timeAgainstTools(benchmark::State& state, const char* toolsCounter,
                      const std::function<bool()>& tools, const std::function<bool()>& map) {
  double seconds[2] = {0, 0};  // tools, map
  double cpu[2] = {0, 0};
  for (auto _ : state) {
    bool ok = true;
    double iterationSeconds[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const auto started = std::chrono::steady_clock::now();
      const double cpuStarted = cpuSeconds();
      ok = (side == 0 ? tools() : map()) && ok;
      cpu[side] += cpuSeconds() - cpuStarted;
      iterationSeconds[side] = secondsSince(started);
      seconds[side] += iterationSeconds[side];
    }
    if (!ok) {
      state.SkipWithError("the map or the tools failed");
      break;
    }
    state.SetIterationTime(iterationSeconds[1]);
  }
  state.counters[toolsCounter] = 1000 * seconds[0] / std::max<int64_t>(1, state.iterations());
  state.counters["ratio"] = seconds[1] / std::max(seconds[0], 1e-9);
  state.counters["cpu_ratio"] = cpu[1] / std::max(cpu[0], 1e-9);
}

// Reading with the checksum in a new process against md5sum plus wc -l.
void BM_MapReadAgainstTools(benchmark::State& state) {
  const std::string fileName = generated().fileName(pointCountOf(state));
  timeAgainstTools(
      state, "tools_ms",
      [&]() {
        return generated().myIsWritten && runProgram({"md5sum", fileName}) &&
               runProgram({"wc", "-l", fileName});
      },
      [&]() { return readInNewProcess(fileName); });
  reportRates(state, fileName);
}
BENCHMARK(BM_MapReadAgainstTools)
    ->ArgName("count")
    ->DenseRange(0, 2)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reads in this process, again and again: the allocator's memory is warm.
void BM_MapRead(benchmark::State& state) {
  const std::string fileName = generated().fileName(pointCountOf(state));
  for (auto _ : state) {
    KvMapSimple loaded;
    if (!generated().myIsWritten || !loaded.readFile(fileName.c_str(), nullptr, 0, nullptr, 0)) {
      state.SkipWithError("the map could not be read");
      break;
    }
  }
  reportRates(state, fileName);
}
BENCHMARK(BM_MapRead)->ArgName("count")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Writing the read map (text, checksum, flush, sync and rename) against cp of
// the same file.
void BM_MapWriteAgainstCopy(benchmark::State& state) {
  KvMapSimple* map = generated().loaded();
  const std::string source = generated().fileName(PointCount::CORRECT);
  const std::string written = generated().myDirectory + "/written.map";
  const std::string copied = generated().myDirectory + "/copied.map";
  timeAgainstTools(
      state, "cp_ms",
      [&]() {
        return runProgram({"cp", source, copied});
      },
      [&]() { return map != nullptr && map->writeFile(written.c_str(), false, nullptr, 0, -1); });
  reportRates(state, written);
  unlink(written.c_str());
  unlink(copied.c_str());
}
BENCHMARK(BM_MapWriteAgainstCopy)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
