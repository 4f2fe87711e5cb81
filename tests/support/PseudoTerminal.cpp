/*
 * Opens a pseudo-terminal master in non-blocking mode and bounds each read and write by a deadline
 * on the steady clock, polling before each transfer. The slave side is opened only briefly to read
 * its settings, and a hang-up on the master tells that the slave is closed.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kvtest {

namespace {

// Steady time, so deadlines do not shift when the wall clock is changed.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PseudoTerminal::PseudoTerminal() : myMaster(posix_openpt(O_RDWR | O_NOCTTY)) {
  if (myMaster < 0) return;
  const char* name = nullptr;
  // The slave can only be opened after grantpt and unlockpt; any failure leaves myMaster at -1, so
  // isOpen is false.
  if (grantpt(myMaster) != 0 || unlockpt(myMaster) != 0 || (name = ptsname(myMaster)) == nullptr ||
      fcntl(myMaster, F_SETFL, O_NONBLOCK) != 0 || fcntl(myMaster, F_SETFD, FD_CLOEXEC) != 0) {
    ::close(myMaster);
    myMaster = -1;
    return;
  }
  mySlaveName = name;
}

PseudoTerminal::~PseudoTerminal() {
  if (myMaster >= 0) ::close(myMaster);
}

bool PseudoTerminal::waitFor(short events, long long deadlineMs) {
  for (;;) {
    pollfd p = {myMaster, events, 0};
    // The time left is clamped at zero, so a passed deadline polls once without blocking.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max(0LL, deadlineMs - nowMs())));
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (zero ready) or revents without the asked event, such as a bare hang-up, gives
    // false.
    return ready > 0 && (p.revents & events) != 0;
  }
}

bool PseudoTerminal::write(const std::string& bytes, int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Loops over partial writes; EAGAIN and EINTR fall through to poll again.
    if (!waitFor(POLLOUT, deadline)) return false;
    const ssize_t n = ::write(myMaster, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  return true;
}

std::string PseudoTerminal::read(size_t maxBytes, int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  std::string got;
  char buffer[4096];
  while (got.size() < maxBytes && waitFor(POLLIN, deadline)) {
    // Never asks for more than is still missing up to maxBytes.
    const ssize_t n = ::read(myMaster, buffer, std::min(sizeof buffer, maxBytes - got.size()));
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool PseudoTerminal::slaveAttributes(termios* attributes) const {
  // O_NOCTTY keeps the slave from becoming the test's controlling terminal.
  const int slave = ::open(mySlaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return false;
  const bool got = tcgetattr(slave, attributes) == 0;
  ::close(slave);
  return got;
}

bool PseudoTerminal::waitForSlaveClosed(int timeoutMs) {
  const long long deadline = nowMs() + timeoutMs;
  for (;;) {
    // No events asked: poll reports POLLHUP regardless, so only a hang-up or the deadline ends it.
    pollfd p = {myMaster, 0, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max(0LL, deadline - nowMs())));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (p.revents & POLLHUP) != 0;
  }
}

}  // namespace kvtest
