#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

namespace kvtest {

// The master side of a pseudo-terminal, standing in for a serial device: the
// code under test opens slaveName() as its port; the test writes what the
// device sends and reads what it was sent. Reads and writes on the master
// wait at most the time given.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // False when no pseudo-terminal could be had; a test must fail then.
  bool isOpen() const { return myMaster >= 0; }
  const std::string& slaveName() const { return mySlaveName; }
  int masterFd() const { return myMaster; }

  // Sends bytes to the slave; false unless all of them went within timeoutMs.
  bool write(const std::string& bytes, int timeoutMs = 1000);
  // What the slave wrote: gathers until maxBytes came or timeoutMs passed.
  std::string read(size_t maxBytes, int timeoutMs = 1000);
  // The slave's terminal settings, read through a short-lived descriptor.
  bool slaveAttributes(termios* attributes) const;
  // Whether every descriptor of the slave is closed (hang-up on the master)
  // within timeoutMs.
  bool waitForSlaveClosed(int timeoutMs = 1000);

 private:
  // Whether the master is ready for events within the time left to deadlineMs.
  bool waitFor(short events, long long deadlineMs);

  int myMaster;
  std::string mySlaveName;
};

}  // namespace kvtest
