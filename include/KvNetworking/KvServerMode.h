#pragma once

#include <atomic>
#include <string>

#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

// The exclusive robot behaviours that clients select. For now this holds
// what the server's idle test reads: which mode is active and when it last
// did something.
class KvServerMode {
 public:
  explicit KvServerMode(const char* name);
  virtual ~KvServerMode();
  KvServerMode(const KvServerMode&) = delete;
  KvServerMode& operator=(const KvServerMode&) = delete;

  const char* getName() const { return myName.c_str(); }
  KvTime getActivityTime();
  void setActivityTimeToNow();

  // -1 when no mode is active, else whole seconds since the active mode's
  // last activity.
  static int getActiveModeActivityTimeSecSince();

 protected:
  static std::atomic<KvServerMode*> ourActiveMode;

 private:
  std::string myName;
  KvMutex myActivityTimeMutex;
  KvTime myActivityTime;
};
