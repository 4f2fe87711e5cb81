#pragma once

namespace kvtest {

// A loopback server port that no other test takes: one of a range that no
// other test opens (below the ports the others probe for and below the
// system's ephemeral ones), claimed through a lock file that the system
// releases when the holder ends, however it ends. The port stays this
// object's until it goes, also while nothing listens on it.
class ReservedPort {
 public:
  ReservedPort() = default;
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  // Claims a free port (the one held before is given back); 0 when none was.
  int claim();

 private:
  void release();

  int myLockFd = -1;
};

}  // namespace kvtest
