// The URG scan reply reader and value decoder, fed whatever a sensor might
// send; without a robot each complete scan is decoded and filed at once. An
// input that begins with 'V' is first read as the information lines of a
// version reply.
#include <cstddef>
#include <cstdint>

#include "Lumo/KvLog.h"
#include "Lumo/KvUrg.h"
#include "MemoryConnection.h"

namespace {

class FuzzUrg : public KvUrg {
 public:
  FuzzUrg() : KvUrg(1) {
    Timing timing;
    timing.lineWait = 1;
    setTiming(timing);
  }
  using KvUrg::readInformation;
  using KvUrg::readScan;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzUrg* urg = [] {
    KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
    return new FuzzUrg();
  }();
  MemoryConnection conn(data, size);
  urg->setDeviceConnection(&conn);
  if (size > 0 && data[0] == 'V') urg->readInformation();
  while (!conn.exhausted()) urg->readScan();
  urg->setDeviceConnection(nullptr);
  return 0;
}
