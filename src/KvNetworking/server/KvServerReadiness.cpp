#include "KvServerReadiness.h"

void KvServerReadiness::add(int fd) {
  pollfd socket = {};
  socket.fd = fd;
  socket.events = POLLIN;
  mySockets.push_back(socket);
}

void KvServerReadiness::check() {
  myIsPollFailed = poll(mySockets.data(), static_cast<nfds_t>(mySockets.size()), 0) < 0;
}

bool KvServerReadiness::isReady(size_t position) const {
  if (myIsPollFailed || position >= mySockets.size()) return true;
  // Besides data: a peer's end, an error or a closed descriptor, which only
  // a read reports and acts on.
  return (mySockets[position].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}
