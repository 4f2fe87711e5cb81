#pragma once

#include <map>
#include <string>

#include "Lumo/KvTime.h"

class KvBasePacket;

// The byte stream to a device: the robot's controller, a laser, a camera or
// the tracking server. Failures come back as -1, false or an open error code
// (its text from getOpenMessage) and are logged at Terse; no connection
// retries by itself. Users test getStatus() == OPEN before reading or writing.
//
// No lock: each connection has one owner at a time (the robot under its
// lock, a laser's thread, a tracking client).
class KvDeviceConnection {
 public:
  enum Status { NEVER_OPENED = 1, OPEN = 2, OPEN_FAILED = 3, CLOSED = 4, CLOSED_ON_ERROR = 5 };

  KvDeviceConnection();
  virtual ~KvDeviceConnection() = default;
  KvDeviceConnection(const KvDeviceConnection&) = delete;
  KvDeviceConnection& operator=(const KvDeviceConnection&) = delete;

  // Bytes read into data (at most size), 0 when nothing came within msWait
  // ms, -1 when the connection cannot be used.
  virtual int read(char* data, unsigned int size, unsigned int msWait) = 0;
  // 0 for no packet or an empty one; otherwise write of its whole buffer.
  virtual int writePacket(KvBasePacket* packet);
  // Bytes written (possibly fewer than size), or -1.
  virtual int write(const char* data, unsigned int size) = 0;
  virtual int getStatus() const = 0;
  // Opens with the settings already made.
  virtual bool openSimple() = 0;
  virtual bool close() { return false; }
  // The text of a code returned by the class's open; "" for other codes.
  virtual const char* getOpenMessage(int messageNumber) const = 0;
  // When the data of a read arrived; callers pass index 0.
  virtual KvTime getTimeRead(int index) const = 0;
  // Whether getTimeRead comes from the device driver rather than the clock.
  virtual bool isTimeStamping() const = 0;

  // The text of a Status value; NULL for any other number.
  static const char* getStatusText(int status);

 protected:
  // Written once, by the first caller; read-only afterwards.
  static std::map<int, std::string> ourStrMap;
  static bool ourStrMapInited;

  // texts[code], or "" when the code has no text.
  static const char* findText(const std::map<int, std::string>& texts, int code);

 private:
  static void buildStrMap();
};
