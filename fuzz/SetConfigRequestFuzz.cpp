// The body of a "setConfig" request as a client may send it: any bytes, read
// as keyword and value pairs and applied to a configuration of every kind of
// parameter in two sections (through the defaults, which take the same path
// without a client). "Ratio" has a second entry of another type, as when two
// components follow one setting: both always hold the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerHandlerConfig.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvLog.h"

namespace {

// One configuration and handler for the whole run; no log, it would only slow the fuzzer.
struct Setup {
  Setup() {
    KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
    config.addParam(KvConfigArg("Count", &count, "", -100, 100), "Motion");
    config.addParam(KvConfigArg("Ratio", &ratio, "", 0, 1), "Motion");
    config.addParam(KvConfigArg("Ratio", &ratioFollower, "", -1000, 1000), "Motion");
    config.addParam(KvConfigArg(KvConfigArg::SEPARATOR), "Motion");
    config.addParam(KvConfigArg("Flag", &flag), "Safety");
    config.addParam(KvConfigArg("Name", name, "", sizeof(name)), "Safety");
  }
  int count = 0;
  double ratio = 0;
  int ratioFollower = 0;
  bool flag = false;
  char name[32] = "";
  KvConfig config{nullptr, false, false, true, false};
  KvServerBase server{false, "Fuzz", false, "", "", false, false, false, false, false};
  KvServerHandlerConfig handler{&server, &config};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  KvNetPacket packet;
  if (size > KvNetPacket::MAX_LENGTH - 8u) size = KvNetPacket::MAX_LENGTH - 8u;
  packet.dataToBuf(data, static_cast<int>(size));
  packet.finalizePacket();
  packet.resetRead();
  setup.handler.loadDefaultConfigPacket(&packet);
  if (setup.ratioFollower != setup.ratio) std::abort();
  return 0;
}
