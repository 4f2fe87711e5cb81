// Replies of a VC-C4 camera through the robot's auxiliary port and through a
// device connection: each input is a series of packets, a length byte
// followed by that many bytes.
#include <cstddef>
#include <cstdint>

#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvVCC4.h"
#include "Lumo/KvVCC4Packet.h"

namespace {

void feed(KvVCC4* camera, const uint8_t* data, size_t size, bool robotPackets) {
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++];
    const size_t count = length < size - at ? length : size - at;
    if (robotPackets) {
      KvRobotPacket packet;
      packet.setID(0xB0);
      packet.dataToBuf(data + at, static_cast<int>(count));
      packet.finalizePacket();
      camera->robotPacketHandler(&packet);
    } else {
      KvVCC4Packet packet(64);
      packet.dataToBuf(data + at, static_cast<int>(count));
      camera->packetHandler(&packet);
    }
    camera->camTask();
    at += count;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  (void)quiet;
  // Not connected: the commands the camera sends go nowhere.
  static KvRobot robot("fuzz", true, false, true, false);
  for (bool robotPackets : {true, false}) {
    KvVCC4 camera(robotPackets ? &robot : nullptr, false, 0, true, true, 1);
    camera.init();
    camera.camTask();
    camera.camTask();
    feed(&camera, data, size, robotPackets);
  }
  return 0;
}
