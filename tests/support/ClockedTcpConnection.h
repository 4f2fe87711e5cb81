#pragma once

#include <mutex>

#include "Lumo/KvTcpConnection.h"
#include "Lumo/KvTime.h"

namespace kvtest {

// A TCP connection whose read-time stamps come from a clock of its own, as
// a driver's stamps may: this host's clock (at start), offset from it, or
// stopped at one instant. The robot stamps its packets' readings with them.
// The robot's reader thread reads the stamps while a test sets the clock:
// myMutex guards the settings.
class ClockedTcpConnection : public KvTcpConnection {
 public:
  // Stamps this host's time plus offsetMs (either sign) from now on.
  void setClockOffset(long offsetMs);
  // Stamps every later read with the time of this call (plus the offset).
  void stopClock();
  KvTime getTimeRead(int index) const override;

 private:
  mutable std::mutex myMutex;
  long myOffsetMs = 0;
  bool myStopped = false;
  KvTime myStoppedAt;
};

}  // namespace kvtest
