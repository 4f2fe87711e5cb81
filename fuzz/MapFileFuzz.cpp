// Map files as users and clients hand them over: any bytes, read with
// KvMapSimple::readFile (header keywords, data blocks, checksum), then
// written back as text and checksummed as the map holds them.

#include <cstddef>
#include <cstdint>

#include "FuzzScratchFile.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMapSimple.h"

namespace {

// Takes the written lines and drops them.
class DiscardLines : public KvFunctor1<const char*> {
 public:
  void invoke() override {}
  void invoke(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratchFile file("input.map");
  if (!file.write(data, size)) return 0;
  KvMapSimple map;
  char error[512];
  unsigned char digest[16];
  map.readFile(file.path(), error, sizeof(error), digest, sizeof(digest));
  DiscardLines lines;
  map.writeToFunctor(&lines, "\n");
  map.calculateChecksum(digest, sizeof(digest));
  return 0;
}
