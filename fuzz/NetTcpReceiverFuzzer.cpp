// Feeds bytes to the TCP frame reader through a local stream socket, in
// chunks whose size the first byte picks, so frames split at every place.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzPacketReader.h"
#include "KvNetworking/KvNetPacketReceiverTcp.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  (void)quiet;
  if (size == 0) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  KvSocket reading;
  reading.copy(fds[0], true);
  reading.setNonBlock();
  FuzzPacketReader reader;
  KvNetPacketReceiverTcp receiver;
  receiver.setSocket(&reading);
  receiver.setProcessPacketCB(&reader);
  const size_t chunk = 1 + data[0] % 64;
  for (size_t pos = 1; pos < size; pos += chunk) {
    const size_t length = pos + chunk <= size ? chunk : size - pos;
    if (write(fds[1], data + pos, length) != static_cast<ssize_t>(length)) break;
    receiver.readData();
  }
  close(fds[1]);
  while (receiver.readData()) {
  }
  return 0;
}
