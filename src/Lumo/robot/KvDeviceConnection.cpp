/*
 * Keeps one status-to-text table shared by all connections. It is filled once, on first
 * construction or first lookup. Packets are sent through the connection's own write.
 */
#include "Lumo/KvDeviceConnection.h"

#include <mutex>

#include "Lumo/KvBasePacket.h"

std::map<int, std::string> KvDeviceConnection::ourStrMap;
bool KvDeviceConnection::ourStrMapInited = false;

KvDeviceConnection::KvDeviceConnection() {
  buildStrMap();
}

void KvDeviceConnection::buildStrMap() {
  // Once only, so that connections made in different threads do not race.
  static std::once_flag once;
  std::call_once(once, [] {
    ourStrMap[NEVER_OPENED] = "never opened";
    ourStrMap[OPEN] = "open";
    ourStrMap[OPEN_FAILED] = "open failed";
    ourStrMap[CLOSED] = "closed";
    ourStrMap[CLOSED_ON_ERROR] = "closed on error";
    ourStrMapInited = true;
  });
}

// An unknown status gives null here, whereas findText gives an empty string.
const char* KvDeviceConnection::getStatusText(int status) {
  buildStrMap();
  auto found = ourStrMap.find(status);
  return found != ourStrMap.end() ? found->second.c_str() : nullptr;
}

const char* KvDeviceConnection::findText(const std::map<int, std::string>& texts, int code) {
  auto found = texts.find(code);
  return found != texts.end() ? found->second.c_str() : "";
}

// A null or empty packet sends nothing and returns 0 without calling write.
int KvDeviceConnection::writePacket(KvBasePacket* packet) {
  if (packet == nullptr || packet->getLength() == 0) return 0;
  return write(packet->getBuf(), packet->getLength());
}
