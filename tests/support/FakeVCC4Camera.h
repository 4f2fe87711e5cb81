#pragma once

#include <mutex>
#include <string>

namespace kvtest {

// The replies of a VC-C4 camera, for the fake controller's auxiliary port or
// a pseudo-terminal: every command is answered with the code set last, the
// position requests (0x63, 0xB4) with the position set last. Any thread may
// call any method.
class FakeVCC4Camera {
 public:
  // '0' done, '1' busy, '5' or '9' errors; '\0' answers nothing.
  void setCode(char code) {
    std::lock_guard<std::mutex> lock(myMutex);
    myCode = code;
  }
  void setPosition(const std::string& panTiltDigits, const std::string& zoomDigits) {
    std::lock_guard<std::mutex> lock(myMutex);
    myPanTilt = panTiltDigits;
    myZoom = zoomDigits;
  }

  // The whole reply to one command packet.
  std::string answer(const std::string& command) {
    std::lock_guard<std::mutex> lock(myMutex);
    if (myCode == '\0' || command.size() < 5) return std::string();
    std::string reply = std::string("\xFE\x30\x30", 3) + myCode + command[4];
    if (myCode == '0' && command[4] == '\x63') reply += myPanTilt;
    if (myCode == '0' && command[4] == '\xB4') reply += myZoom;
    return reply + '\xEF';
  }

 private:
  std::mutex myMutex;
  char myCode = '0';
  std::string myPanTilt = "80008000";
  std::string myZoom = "0000";
};

}  // namespace kvtest
