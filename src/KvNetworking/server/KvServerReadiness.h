#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

// Which of a server's sockets have something to read, found with one poll
// per cycle: reading every connection every cycle instead costs a failed
// read per idle connection, 100,000 a second for 100 clients at the
// server's thousand cycles a second.
//
// Sockets are added in a fixed order; their positions in it ask for the
// answers. Used by one thread at a time.
class KvServerReadiness {
 public:
  // Forgets the sockets of the last check.
  void clear() { mySockets.clear(); }
  // fd -1 is a socket that is never ready.
  void add(int fd);
  // Polls the added sockets without waiting. When poll itself fails every
  // socket counts as ready, so nothing waiting is missed.
  void check();
  // Whether the socket at this position has data, a connection waiting, an
  // end or an error to read; positions past the added sockets (added to the
  // server after the check) count as ready.
  bool isReady(size_t position) const;

 private:
  std::vector<pollfd> mySockets;
  bool myIsPollFailed = false;
};
