/*
 * Serves a fuzz input as a device's incoming bytes. Each read copies the next unread bytes, up to
 * the requested size, and exhausted tells the caller when none are left. Writes report full
 * success and drop their bytes.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Lumo/KvDeviceConnection.h"

// A device connection that reads a fuzz input and swallows what is written;
// reads never wait.
class MemoryConnection : public KvDeviceConnection {
 public:
  MemoryConnection(const uint8_t* data, size_t size) : myData(data), mySize(size) {}

  int read(char* data, unsigned int size, unsigned int /*msWait*/) override {
    // myRead never passes mySize, so the subtraction cannot wrap; once the input is spent, count
    // is 0 and read returns 0.
    const size_t count = size < mySize - myRead ? size : mySize - myRead;
    if (count > 0) memcpy(data, myData + myRead, count);
    myRead += count;
    return static_cast<int>(count);
  }
  int write(const char* /*data*/, unsigned int size) override { return static_cast<int>(size); }
  int getStatus() const override { return OPEN; }
  bool openSimple() override { return true; }
  const char* getOpenMessage(int /*messageNumber*/) const override { return ""; }
  KvTime getTimeRead(int /*index*/) const override { return KvTime(); }
  bool isTimeStamping() const override { return false; }

  bool exhausted() const { return myRead >= mySize; }

 private:
  const uint8_t* myData;
  size_t mySize;
  size_t myRead = 0;
};
