#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PseudoTerminal.h"

namespace kvtest {

// A scripted laser on the master side of a pseudo-terminal: the driver
// under test opens path() as its serial port; the test waits for the exact
// bytes the driver must send (expect) and answers byte-exact (send). Helpers
// build LMS2xx telegrams and URG text replies.
//
// Used by one test thread; the driver runs in its own.
class FakeLaser {
 public:
  FakeLaser() = default;
  FakeLaser(const FakeLaser&) = delete;
  FakeLaser& operator=(const FakeLaser&) = delete;

  // False when no pseudo-terminal could be had; a test must fail then.
  bool isOpen() const { return myTerminal.isOpen(); }
  const std::string& path() const { return myTerminal.slaveName(); }

  // Whether bytes arrive (after what earlier expects took) within timeoutMs;
  // what came before them is skipped, they are taken.
  bool expect(const std::string& bytes, int timeoutMs = 3000);
  // Whether nothing at all arrives within timeoutMs.
  bool expectSilence(int timeoutMs);
  bool send(const std::string& bytes) { return myTerminal.write(bytes); }
  // Everything received and not yet taken.
  std::string pending();

  // ---- LMS2xx ----
  // A whole telegram around data (command byte and payload).
  static std::string telegram(const std::vector<uint8_t>& data, uint8_t address = 0x80);
  // A scan telegram 0xB0: the count word (unit bits 01 is mm), the values,
  // a status byte.
  static std::string scanTelegram(const std::vector<uint16_t>& values, int unitBits = 1);
  bool expectTelegram(const std::vector<uint8_t>& data, int timeoutMs = 3000) {
    return expect(telegram(data, 0x00), timeoutMs);
  }
  // Answers the connection steps of a scanner that is not power
  // controlled, with the defaults (180 degrees, one degree, 1mm, 1ref).
  bool answerLMS2xxConnection();

  // ---- URG ----
  // The two characters of a range.
  static std::string urgValue(int value);
  // The reply to a scan request: echo, status, data lines of at most 64
  // characters, blank line.
  static std::string urgScanReply(const std::string& request, const std::vector<int>& values);
  // The reply to "V" with the given information lines.
  static std::string urgVersionReply(const std::vector<std::string>& information);

 private:
  PseudoTerminal myTerminal;
  std::string myReceived;
};

}  // namespace kvtest
