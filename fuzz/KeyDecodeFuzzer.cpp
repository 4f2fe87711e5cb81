// Terminal input of the key handler: characters and escape sequences.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Lumo/KvKeyHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (stream == nullptr) return 0;
  {
    KvKeyHandler handler(false, false, stream, false);
    // Every key takes at least one character, so the input runs out.
    for (size_t i = 0; i <= size; i++) {
      const int key = handler.getKey();
      if (key < -1 || key > KvKeyHandler::DEL) abort();
    }
  }
  fclose(stream);
  return 0;
}
