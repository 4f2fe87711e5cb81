#include <benchmark/benchmark.h>

#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotModels.h"
#include "Lumo/KvRobotPacket.h"

namespace {

const int kSonarCount = 32;

// A status packet as the controller sends it, read position at the payload:
// the robot at x (mm), every sonar reporting, every optional group present.
void buildStatusPacket(KvRobotPacket* packet, int x) {
  packet->empty();
  packet->setID(0x32);
  packet->uByte2ToBuf(static_cast<uint16_t>(x));
  packet->uByte2ToBuf(0);   // y
  packet->byte2ToBuf(100);  // heading counts
  packet->byte2ToBuf(200);  // left wheel, mm/s
  packet->byte2ToBuf(220);  // right wheel, mm/s
  packet->uByteToBuf(125);  // battery, tenths of a volt
  packet->byte2ToBuf(0);    // stall
  packet->byte2ToBuf(100);  // heading set point
  packet->uByte2ToBuf(0);   // flags
  packet->uByteToBuf(0);    // compass
  packet->byteToBuf(kSonarCount);
  for (int i = 0; i < kSonarCount; ++i) {
    packet->byteToBuf(static_cast<int8_t>(i));
    packet->uByte2ToBuf(static_cast<uint16_t>(500 + 37 * i));
  }
  packet->uByte2ToBuf(0);    // analog port
  packet->uByteToBuf(0);     // analog
  packet->uByteToBuf(0);     // digital in
  packet->uByteToBuf(0);     // digital out
  packet->uByte2ToBuf(250);  // second battery
  packet->uByteToBuf(0);     // charge state
  packet->byte2ToBuf(15);    // rotational velocity, tenths of a degree/s
  packet->uByte2ToBuf(0);    // fault flags
  packet->byte2ToBuf(0);     // lateral velocity
  packet->byteToBuf(30);     // temperature
  packet->finalizePacket();
  packet->resetRead();
  packet->setTimeReceived(KvTime());
}

// The whole of one status packet's handling: the handler walk under the
// robot's lock, decoding, the pose update and 32 sonar readings placed.
void BM_HandleStatusPacketWith32Sonar(benchmark::State& state) {
  KvRobot robot("bench", true, false, true, false);
  robot.setRobotParams(new KvRobotBruxo);  // 32 sonar
  KvRobotPacket forward;
  KvRobotPacket back;
  buildStatusPacket(&forward, 1010);
  buildStatusPacket(&back, 1000);
  bool ahead = false;
  for (auto _ : state) {
    KvRobotPacket* packet = ahead ? &back : &forward;
    ahead = !ahead;
    packet->resetRead();
    benchmark::DoNotOptimize(robot.handlePacket(packet));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleStatusPacketWith32Sonar);

}  // namespace
