/*
 * A fake Linux joystick. It writes 8-byte event records into a FIFO for the handler under test to
 * read, and it can take the FIFO away to simulate unplugging.
 */
#include "FakeJoystick.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kvtest {

// If mkfifo fails, myWriter stays -1, so isOpen reports false and every write fails.
FakeJoystick::FakeJoystick() : myWriter(-1) {
  const std::string path = myDir.file("js0");
  // Read-write, so the FIFO has a writer before the handler opens it.
  if (mkfifo(path.c_str(), 0600) == 0) myWriter = open(path.c_str(), O_RDWR | O_NONBLOCK);
}

FakeJoystick::~FakeJoystick() {
  unplug();
}

bool FakeJoystick::event(unsigned char type, int number, int16_t value) {
  // Record layout: 4 bytes of time, left zero here, then a 16-bit value in host byte order, then
  // the type byte and the number byte.
  unsigned char record[8] = {0};
  memcpy(record + 4, &value, sizeof(value));
  record[6] = type;
  record[7] = static_cast<unsigned char>(number);
  return writeRaw(std::string(reinterpret_cast<char*>(record), sizeof(record)));
}

bool FakeJoystick::button(int number, bool pressed) {
  return event(0x01, number, pressed ? 1 : 0);
}

bool FakeJoystick::axis(int number, int16_t value) {
  return event(0x02, number, value);
}

bool FakeJoystick::writeRaw(const std::string& bytes) {
  // A short write counts as a failure.
  return myWriter >= 0 &&
         write(myWriter, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void FakeJoystick::unplug() {
  // The path goes first; closing the writer then leaves a reader at end of file once it has read
  // what is buffered.
  unlink(myDir.file("js0").c_str());
  if (myWriter >= 0) close(myWriter);
  myWriter = -1;
}

}  // namespace kvtest
