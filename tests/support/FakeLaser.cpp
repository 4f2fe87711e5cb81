/*
 * Scripts the laser's side of a serial link over a pseudo-terminal. expect gathers what the driver
 * sent into myReceived and takes everything up to and including each match. send writes answers
 * straight to the terminal. Static helpers build LMS2xx telegrams through KvLMS2xxPacket and URG
 * replies as text lines, and answerLMS2xxConnection chains expects and sends in the order a
 * connecting driver must follow.
 */
#include "FakeLaser.h"

#include <chrono>

#include "Lumo/KvLMS2xxPacket.h"

namespace kvtest {

// The buffer is searched before the deadline is checked, so bytes already received still match
// with a timeout of 0. Later reads wait at most 20 ms each, which keeps the overshoot past the
// deadline small.
bool FakeLaser::expect(const std::string& bytes, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t at = myReceived.find(bytes);
    if (at != std::string::npos) {
      // Bytes before the match are dropped along with it, so a later expect can never match them.
      myReceived.erase(0, at + bytes.size());
      return true;
    }
    if (Clock::now() >= deadline) return false;
    myReceived += myTerminal.read(4096, 20);
  }
}

// Leftovers from earlier expects also count as noise, since the whole buffer must be empty.
bool FakeLaser::expectSilence(int timeoutMs) {
  myReceived += myTerminal.read(4096, timeoutMs);
  return myReceived.empty();
}

std::string FakeLaser::pending() {
  // A zero timeout takes only what has already arrived and waits for nothing.
  myReceived += myTerminal.read(4096, 0);
  return myReceived;
}

std::string FakeLaser::telegram(const std::vector<uint8_t>& data, uint8_t address) {
  KvLMS2xxPacket packet(address);
  packet.empty();
  for (uint8_t byte : data) packet.uByteToBuf(byte);
  packet.finalizePacket();
  return std::string(packet.getBuf(), packet.getLength());
}

// The count word goes out low byte first: for 3 values and unitBits 1 it is 3 | 0x4000 = 0x4003,
// sent as 0x03 then 0x40.
std::string FakeLaser::scanTelegram(const std::vector<uint16_t>& values, int unitBits) {
  std::vector<uint8_t> data = {0xB0};
  const unsigned int word = static_cast<unsigned int>(values.size()) | (unitBits << 14);
  data.push_back(static_cast<uint8_t>(word & 0xFF));
  data.push_back(static_cast<uint8_t>(word >> 8));
  for (uint16_t value : values) {
    data.push_back(static_cast<uint8_t>(value & 0xFF));
    data.push_back(static_cast<uint8_t>(value >> 8));
  }
  data.push_back(0x10);  // status
  return telegram(data);
}

bool FakeLaser::answerLMS2xxConnection() {
  // The install-mode request: its command, mode 0 and the fixed password.
  const std::vector<uint8_t> install = {0x20, 0x00, 'P', 'L', 'U', 'M', '_', 'R', 'O', 'X'};
  std::vector<uint8_t> config(33, 0);
  config[0] = 0x77;
  config[3] = 70;
  config[6] = 5;  // one reflector bit
  config[7] = 1;  // mm
  config[10] = 2;
  config[11] = 2;
  // Each step runs only if all earlier ones succeeded, so the first missing telegram or failed
  // send ends the exchange with false.
  return expectTelegram({0x20, 0x40}) && expectTelegram({0x3B, 180, 0, 100, 0}) &&
         send(telegram({0xBB, 0x01})) && expectTelegram(install) && send(telegram({0xA0, 0x00})) &&
         expectTelegram(config) && send(telegram({0xF7, 0x00})) && expectTelegram({0x20, 0x24}) &&
         send(telegram({0xA0, 0x00}));
}

std::string FakeLaser::urgValue(int value) {
  // High six bits, then low six bits, each offset by '0': 1000 = 15*64 + 40 gives '?' then 'X'.
  // Two digits hold 0 to 4095.
  return std::string(1, static_cast<char>('0' + (value >> 6))) +
         static_cast<char>('0' + (value & 0x3F));
}

std::string FakeLaser::urgScanReply(const std::string& request, const std::vector<int>& values) {
  std::string data;
  for (int value : values) data += urgValue(value);
  std::string reply = request + "0\n";
  // Data is cut into 64-character lines: 40 values make 80 characters, sent as lines of 64 and 16.
  for (size_t at = 0; at < data.size(); at += 64) reply += data.substr(at, 64) + "\n";
  return reply + "\n";
}

std::string FakeLaser::urgVersionReply(const std::vector<std::string>& information) {
  std::string reply = "V\n0\n";
  for (const std::string& line : information) reply += line + "\n";
  return reply + "\n";
}

}  // namespace kvtest
