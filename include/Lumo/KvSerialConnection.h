#pragma once

#include <map>
#include <string>

#include "Lumo/KvDeviceConnection.h"

// A serial port through the terminal interface: raw 8N1, non-blocking with
// VMIN and VTIME 0, so a read never blocks beyond its wait. Baud rate and
// hardware flow control may be set before open (open applies them) or on an
// open port (they apply at once). Drivers that time-stamp received data are
// asked to; on any other driver the read time is the clock's.
//
// No lock: one owner at a time (see KvDeviceConnection).
class KvSerialConnection : public KvDeviceConnection {
 public:
  // Codes returned by open.
  enum Open {
    OPEN_COULD_NOT_OPEN_PORT = 1,
    OPEN_COULD_NOT_SET_UP_PORT = 2,
    OPEN_INVALID_BAUD_RATE = 3,
    OPEN_COULD_NOT_SET_BAUD = 4,
    OPEN_ALREADY_OPEN = 5
  };

  KvSerialConnection();
  ~KvSerialConnection() override;

  // Waits in poll until size bytes came or msWait ms passed; a wait of 0
  // takes what is there. A failed read returns the bytes it had.
  int read(char* data, unsigned int size, unsigned int msWait) override;
  // One write (retried once after 10 us when the port would block); a
  // partial write returns the smaller count.
  int write(const char* data, unsigned int size) override;
  int getStatus() const override { return myStatus; }
  bool openSimple() override;
  bool close() override;
  const char* getOpenMessage(int messageNumber) const override;
  KvTime getTimeRead(int index) const override;
  bool isTimeStamping() const override { return myTakingTimeStamps; }

  // The device path, used unchanged; NULL gives "/dev/ttyS0".
  void setPort(const char* port = nullptr);
  const char* getPort() const { return myPortName.c_str(); }
  // setPort(port), then open().
  int open(const char* port);
  // Opens the port set before: 0 or an Open code.
  int open();

  bool setBaud(int rate);
  int getBaud() const { return myBaudRate; }
  // RTS/CTS flow control.
  bool setHardwareControl(bool hardwareControl);
  bool getHardwareControl() const { return myHardwareControl; }

  // The terminal speed constant of a rate in bits per second, or -1.
  static int rateToBaud(int rate);
  // The rate of a terminal speed constant, or -1.
  static int baudToRate(int baud);

  // Modem lines; false (with the system's error on standard error) when
  // the driver cannot report them.
  bool getCTS() const;
  bool getDSR() const;
  bool getDCD() const;
  bool getRI() const;

 private:
  int failOpen(const char* reason, int code);
  bool failSetBaud(const char* reason);
  bool getModemLine(int line) const;
  void startTimeStamping();

  bool myTakingTimeStamps;
  std::map<int, std::string> myStrMap;
  std::string myPortName;
  int myBaudRate;
  int myStatus;
  bool myHardwareControl;
  int myFD;  // -1 while closed
};
