#include "ReservedPort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "NetTestPeer.h"

namespace kvtest {

namespace {

// Even ports, so that the program's UDP port (the first free one from its
// TCP port upward) stays inside the claimed pair.
const int kFirstPort = 12000;
const int kLastPort = 19998;

std::string lockFileOf(int port) {
  return "/tmp/kv-navserver-test-port-" + std::to_string(port) + ".lock";
}

// Whether a listener could take the port now (a program outside the tests
// may hold it).
bool listenable(int port) {
  NetTestPeer probe;
  const bool free = probe.listenOn(port);
  probe.close();
  return free;
}

}  // namespace

ReservedPort::~ReservedPort() {
  release();
}

int ReservedPort::claim() {
  release();
  const int start = kFirstPort + 2 * static_cast<int>(getpid() % ((kLastPort - kFirstPort) / 2));
  for (int step = 0; step <= kLastPort - kFirstPort; step += 2) {
    const int port = kFirstPort + (start - kFirstPort + step) % (kLastPort - kFirstPort + 2);
    const int fd = ::open(lockFileOf(port).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && listenable(port)) {
      myLockFd = fd;
      return port;
    }
    ::close(fd);
  }
  return 0;
}

void ReservedPort::release() {
  if (myLockFd >= 0) ::close(myLockFd);
  myLockFd = -1;
}

}  // namespace kvtest
