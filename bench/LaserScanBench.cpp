#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Lumo/KvInterpolation.h"
#include "Lumo/KvLMS2xx.h"
#include "Lumo/KvLMS2xxPacket.h"
#include "Lumo/KvLog.h"

namespace {

// A 361-value scan telegram (180 degrees at half a degree, mm) as the
// scanner sends it, ranges between 1 and 5 m.
void buildScan(KvLMS2xxPacket* packet) {
  packet->empty();
  packet->uByteToBuf(0xB0);
  packet->uByte2ToBuf(361 | (1 << 14));
  for (int i = 0; i < 361; ++i) packet->uByte2ToBuf(static_cast<uint16_t>(1000 + (i * 53) % 4000));
  packet->uByteToBuf(0x10);
  packet->finalizePacket();
  packet->setTimeReceived(KvTime());
}

// One scan placed by the pose history (the robot driving on, 10 mm and 0.5
// degrees between scans; recording the history is timed too) and filed into the current and
// cumulative buffers; the argument is the cleaning interval in ms (0: every scan cleans).
void BM_FileScan(benchmark::State& state) {
  KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  KvLMS2xx laser(1);
  laser.chooseIncrement("half");
  laser.laserCheckParams();
  laser.setCumulativeCleanInterval(static_cast<int>(state.range(0)));
  KvLMS2xxPacket packet;
  buildScan(&packet);
  KvInterpolation history(100);
  KvInterpolation encoderHistory(100);
  KvTime start;
  int step = 0;
  for (auto _ : state) {
    KvTime now = start;
    now.addMSec(step * 100);
    const KvPose driven(step * 10.0, 0, step * 0.5);
    history.addReading(now, driven);
    encoderHistory.addReading(now, driven);
    now.addMSec(-13);
    packet.setTimeReceived(now);
    ++step;
    KvPose pose;
    KvPose encoderPose;
    history.getPose(now, &pose);
    encoderHistory.getPose(now, &encoderPose);
    laser.lockDevice();
    laser.processPacket(&packet, pose, encoderPose, static_cast<unsigned int>(step), false,
                        KvPose());
    laser.unlockDevice();
  }
  state.SetItemsProcessed(state.iterations() * 361);
}
BENCHMARK(BM_FileScan)->Arg(1000)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
