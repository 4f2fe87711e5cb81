// What the simple commands read from outside: a client's raw controller
// command text and the controller's debug packets, of any content, into a
// robot without a connection: nothing may crash, read out of bounds or
// reach the robot unchecked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvNetworking/KvServerSimpleComUC.h"
#include "KvNetworking/KvServerSimpleLogRobotDebugPackets.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotPacket.h"

namespace {

struct World {
  World() {
    KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
    debugPackets.startLogging("/dev/null");
  }
  KvRobot robot{"fuzz robot", true, false, true, false};
  KvServerBase server{false, "Fuzz", false, "", "", false, false, false, true, true};
  KvServerHandlerCommands commands{&server};
  KvServerSimpleComUC uc{&commands, &robot};
  KvServerSimpleLogRobotDebugPackets debugPackets{&commands, &robot, ""};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;
  if (size < 1) return 0;
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  if (data[0] % 3 == 0) {
    KvRobotPacket packet;
    packet.empty();
    packet.setID(0xFC);
    // A packet holds at most 200 bytes of data here.
    const size_t payload = restSize > 200 ? 200 : restSize;
    if (payload > 0) packet.dataToBuf(rest, static_cast<int>(payload));
    packet.finalizePacket();
    packet.resetRead();
    world->debugPackets.packetHandler(&packet);
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(rest), restSize);
  KvArgumentBuilder arg;
  arg.addPlain(text.c_str());
  if (data[0] % 3 == 1)
    world->uc.command(&arg);
  else
    world->uc.motionCommand(&arg);
  return 0;
}
