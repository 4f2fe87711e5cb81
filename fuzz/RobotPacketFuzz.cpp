// Bytes from a robot's controller: framed by KvRobotPacketReceiver (sync
// bytes, count, checksum) and every packet decoded as a status packet by
// KvRobotStatusDecoder, as the robot decodes its status packets.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvRobotPacketReceiver.h"
#include "Lumo/KvRobotStatusDecoder.h"

namespace {

// A stream that holds the input and fails once it is spent, so the receiver
// never waits for more.
class InputConnection : public KvDeviceConnection {
 public:
  InputConnection(const uint8_t* data, size_t size) : myData(data), mySize(size) {}

  int read(char* data, unsigned int size, unsigned int) override {
    if (myPosition >= mySize) return -1;
    const size_t count = std::min<size_t>(size, mySize - myPosition);
    memcpy(data, myData + myPosition, count);
    myPosition += count;
    return static_cast<int>(count);
  }
  int write(const char*, unsigned int size) override { return static_cast<int>(size); }
  int getStatus() const override { return OPEN; }
  bool openSimple() override { return true; }
  const char* getOpenMessage(int) const override { return ""; }
  KvTime getTimeRead(int) const override { return KvTime(); }
  bool isTimeStamping() const override { return false; }

 private:
  const uint8_t* myData;
  size_t mySize;
  size_t myPosition = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No log: it would only slow the fuzzer down.
  static const bool isLogOff = KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
  (void)isLogOff;
  InputConnection connection(data, size);
  KvRobotPacketReceiver receiver(&connection, false);
  const KvRobotConversionFactors factors;
  // The wait only bounds the search: the spent input ends it at once.
  while (KvRobotPacket* packet = receiver.receivePacket(1000)) {
    KvRobotStatusFields fields;
    KvRobotStatusDecoder::decode(packet, factors, &fields);
  }
  return 0;
}
