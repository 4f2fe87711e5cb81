// The LMS2xx telegram receiver and the scan placement behind it, fed
// whatever a scanner might send.
#include <cstddef>
#include <cstdint>

#include "Lumo/KvLMS2xx.h"
#include "Lumo/KvLMS2xxPacketReceiver.h"
#include "Lumo/KvLog.h"
#include "MemoryConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One laser is made and checked once per process, with the log already off, and keeps its state
  // across inputs; each input gets a fresh connection and receiver.
  static KvLMS2xx* laser = [] {
    KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
    KvLMS2xx* made = new KvLMS2xx(1);
    made->laserCheckParams();
    return made;
  }();
  MemoryConnection conn(data, size);
  KvLMS2xxPacketReceiver receiver(&conn, 0, true, false);
  receiver.setSilenceTimeout(0);
  // A null packet only means the receiver needs more bytes, so reading goes on until the memory
  // connection has handed out all of them.
  while (!conn.exhausted()) {
    KvLMS2xxPacket* packet = receiver.receivePacket(0);
    if (packet == nullptr) continue;
    laser->lockDevice();
    // The parity of the packet's length picks 0 or 1 for this argument, so the input reaches both
    // settings.
    laser->processPacket(packet, KvPose(0, 0, 0), KvPose(0, 0, 0), 0, packet->getLength() % 2,
                         KvPose(5, 5, 1));
    laser->unlockDevice();
    delete packet;
  }
  return 0;
}
