#pragma once

#include <cstdint>
#include <string>

#include "TempDir.h"

namespace kvtest {

// A joystick device of the Linux event interface, as a FIFO named "js0" in a
// directory of its own: the test writes 8-byte events, the handler under
// test reads them through the pattern devicePattern() gives.
class FakeJoystick {
 public:
  FakeJoystick();
  ~FakeJoystick();
  FakeJoystick(const FakeJoystick&) = delete;
  FakeJoystick& operator=(const FakeJoystick&) = delete;

  // False when the FIFO could not be made; a test must fail then.
  bool isOpen() const { return myWriter >= 0; }
  // For KvJoyHandler::setEventDevicePattern.
  std::string devicePattern() const { return myDir.path() + "/js%d"; }

  bool button(int number, bool pressed);
  // value -32767..32767 as the driver reports it.
  bool axis(int number, int16_t value);
  // Any bytes, for short and garbled records.
  bool writeRaw(const std::string& bytes);
  // Unplugs the device: the FIFO goes and its writer closes.
  void unplug();

 private:
  bool event(unsigned char type, int number, int16_t value);

  TempDir myDir;
  int myWriter;
};

}  // namespace kvtest
