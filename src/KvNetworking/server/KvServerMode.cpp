/*
 * Tracks the last activity time of a named server mode under a mutex. A static atomic pointer
 * holds the active mode so callers can ask how long that mode has been idle.
 */
#include "KvNetworking/KvServerMode.h"

#include <mutex>

std::atomic<KvServerMode*> KvServerMode::ourActiveMode(nullptr);

KvServerMode::KvServerMode(const char* name) : myName(name != nullptr ? name : "") {
  myActivityTimeMutex.setLogName(("KvServerMode::" + myName + "::myActivityTimeMutex").c_str());
}

KvServerMode::~KvServerMode() {
  KvServerMode* self = this;
  // The active pointer is cleared only while it still points at this object, so destroying an
  // inactive mode leaves another mode's registration in place.
  ourActiveMode.compare_exchange_strong(self, nullptr);
}

KvTime KvServerMode::getActivityTime() {
  std::lock_guard<KvMutex> lock(myActivityTimeMutex);
  return myActivityTime;
}

void KvServerMode::setActivityTimeToNow() {
  std::lock_guard<KvMutex> lock(myActivityTimeMutex);
  myActivityTime.setToNow();
}

int KvServerMode::getActiveModeActivityTimeSecSince() {
  KvServerMode* active = ourActiveMode.load();
  // -1 marks that no mode is active.
  if (active == nullptr) return -1;
  return static_cast<int>(active->getActivityTime().secSince());
}
