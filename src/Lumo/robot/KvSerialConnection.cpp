/*
 * Drives a serial port through POSIX termios calls. open puts the port into raw, non-blocking mode
 * and then applies the stored baud rate and hardware flow control. setBaud and setHardwareControl
 * always store their value but touch the device only while the status is OPEN, so they may be
 * called before open. read waits with poll until a deadline, and write retries once when the port
 * is busy. Any failure after the descriptor exists goes through failOpen, which closes the port
 * and marks the status OPEN_FAILED.
 */
#include "Lumo/KvSerialConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {

// Device requests of serial drivers that time-stamp received data.
const unsigned long kStartTimeStamping = 0x5481;  // argument: int* holding the rate
const unsigned long kGetReadTime = 0x5480;        // argument: timeval*, tv_sec = read index

// Pairs a numeric rate with its termios speed constant; kRates is searched in both directions, and
// rates outside it are rejected.
struct RateAndBaud {
  int rate;
  speed_t baud;
};

const RateAndBaud kRates[] = {{300, B300},     {1200, B1200},    {1800, B1800},   {2400, B2400},
                              {4800, B4800},   {9600, B9600},    {19200, B19200}, {38400, B38400},
                              {57600, B57600}, {115200, B115200}};

// Turns off echo, line editing, signal keys, input translation and output processing, and sets 8
// data bits, no parity and one stop bit. With VMIN and VTIME at 0 a read returns at once with
// whatever is available, so read does its waiting through poll.
void makeRaw(termios* tio) {
  tio->c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
  tio->c_iflag &= ~(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  tio->c_cflag &= ~(CSIZE | PARENB | CSTOPB);
  tio->c_cflag |= CS8;
  tio->c_oflag &= ~OPOST;
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
}

// Whether fd became readable within ms.
bool waitReadable(int fd, long ms) {
  pollfd p = {fd, POLLIN, 0};
  // poll takes an int, so longer waits are clamped.
  const int timeout = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  // A timeout and a poll error both give false.
  return ::poll(&p, 1, timeout) > 0;
}

}  // namespace

// The port starts closed with descriptor -1 at 9600 baud; myStrMap supplies the texts for
// getOpenMessage.
KvSerialConnection::KvSerialConnection()
    : myTakingTimeStamps(false),
      myStrMap{{OPEN_COULD_NOT_OPEN_PORT, "Could not open serial port."},
               {OPEN_COULD_NOT_SET_UP_PORT, "Could not set up serial port."},
               {OPEN_INVALID_BAUD_RATE, "Baud rate invalid, could not set baud on serial port."},
               {OPEN_COULD_NOT_SET_BAUD, "Could not set baud rate on serial port."},
               {OPEN_ALREADY_OPEN, "Serial port already open."}},
      myPortName("none"),
      myBaudRate(9600),
      myStatus(NEVER_OPENED),
      myHardwareControl(false),
      myFD(-1) {}

KvSerialConnection::~KvSerialConnection() {
  // With no descriptor open this only sets the status to CLOSED.
  KvSerialConnection::close();
}

void KvSerialConnection::setPort(const char* port) {
  // A null port selects /dev/ttyS0.
  myPortName = port != nullptr ? port : "/dev/ttyS0";
}

int KvSerialConnection::open(const char* port) {
  setPort(port);
  return open();
}

bool KvSerialConnection::openSimple() {
  return open() == 0;
}

int KvSerialConnection::open() {
  if (myStatus == OPEN) {
    KvLog::log(KvLog::Terse, "KvSerialConnection::open: Serial port already open");
    return OPEN_ALREADY_OPEN;
  }
  // The escaped copy is only for the log; the unescaped name is what gets opened.
  const std::string port = KvLogText::escape(myPortName.c_str());
  KvLog::log(KvLog::Verbose, "KvSerialConnection::open: Connecting to serial port '%s'",
             port.c_str());
  // O_NOCTTY: the robot's port must never become our controlling terminal.
  myFD = KvUtil::open(myPortName.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (myFD < 0) {
    KvLog::log(KvLog::Terse, "KvSerialConnection::open: Could not open serial port '%s'",
               port.c_str());
    return OPEN_COULD_NOT_OPEN_PORT;
  }
  termios tio;
  // From here on, failures close the descriptor through failOpen.
  if (tcgetattr(myFD, &tio) != 0)
    return failOpen("Could not get port data to set up port", OPEN_COULD_NOT_SET_UP_PORT);
  makeRaw(&tio);
  if (tcsetattr(myFD, TCSAFLUSH, &tio) != 0)
    return failOpen("Could not set up port", OPEN_COULD_NOT_SET_UP_PORT);
  // The status must be OPEN before the next calls; otherwise setBaud and setHardwareControl would
  // only store their values and leave the device untouched.
  myStatus = OPEN;
  // Checked first so an unknown rate gets its own code instead of the generic baud failure.
  if (rateToBaud(myBaudRate) == -1) return failOpen("Invalid baud rate.", OPEN_INVALID_BAUD_RATE);
  if (!setBaud(myBaudRate)) return failOpen("Could not set baud rate.", OPEN_COULD_NOT_SET_BAUD);
  if (!setHardwareControl(myHardwareControl))
    return failOpen("Could not set hardware control.", OPEN_COULD_NOT_SET_UP_PORT);
  KvLog::log(KvLog::Verbose,
             "KvSerialConnection::open: Successfully opened and configured serial port '%s'.",
             port.c_str());
  return 0;
}

// close sets the status to CLOSED, so OPEN_FAILED has to be assigned after it.
int KvSerialConnection::failOpen(const char* reason, int code) {
  KvLog::log(KvLog::Terse, "KvSerialConnection::open: %s", reason);
  close();
  myStatus = OPEN_FAILED;
  return code;
}

// The descriptor is set to -1 even when ::close fails, so the close is never retried.
bool KvSerialConnection::close() {
  myStatus = CLOSED;
  if (myFD < 0) return true;
  const bool closed = ::close(myFD) == 0;
  KvLog::log(KvLog::Verbose, closed
                                 ? "KvSerialConnection::close: Successfully closed serial port."
                                 : "KvSerialConnection::close: Unsuccessfully closed serial port.");
  myFD = -1;
  return closed;
}

const char* KvSerialConnection::getOpenMessage(int messageNumber) const {
  return findText(myStrMap, messageNumber);
}

// Returns the termios constant as an int, e.g. 9600 gives B9600, or -1 for a rate not in kRates.
int KvSerialConnection::rateToBaud(int rate) {
  for (const RateAndBaud& entry : kRates)
    if (entry.rate == rate) return static_cast<int>(entry.baud);
  KvLog::log(KvLog::Terse, "KvSerialConnection::rateToBaud: Did not know baud for rate %d.", rate);
  return -1;
}

int KvSerialConnection::baudToRate(int baud) {
  for (const RateAndBaud& entry : kRates)
    if (static_cast<int>(entry.baud) == baud) return entry.rate;
  KvLog::log(KvLog::Terse, "KvSerialConnection:baudToRate: Did not know rate for baud.");
  return -1;
}

// The rate is stored even if applying it fails, and a closed port returns true without checking
// the rate; open validates it later.
bool KvSerialConnection::setBaud(int rate) {
  myBaudRate = rate;
  if (myStatus != OPEN) return true;
  const int baud = rateToBaud(rate);
  if (baud == -1) return false;
  termios tio;
  if (tcgetattr(myFD, &tio) != 0) return failSetBaud("Could not get port data.");
  if (cfsetospeed(&tio, static_cast<speed_t>(baud)) != 0)
    return failSetBaud("Could not set output baud rate on termios struct.");
  if (cfsetispeed(&tio, static_cast<speed_t>(baud)) != 0)
    return failSetBaud("Could not set input baud rate on termios struct.");
  if (tcsetattr(myFD, TCSAFLUSH, &tio) != 0) return failSetBaud("Could not set baud rate.");
  // Time stamping is restarted with each new rate.
  startTimeStamping();
  return true;
}

bool KvSerialConnection::failSetBaud(const char* reason) {
  KvLog::log(KvLog::Terse, "KvSerialConnection::setBaud: %s", reason);
  return false;
}

void KvSerialConnection::startTimeStamping() {
  int rate = myBaudRate;
  // getTimeRead queries the driver only when this request succeeded.
  myTakingTimeStamps = ::ioctl(myFD, kStartTimeStamping, &rate) == 0;
}

bool KvSerialConnection::setHardwareControl(bool hardwareControl) {
  myHardwareControl = hardwareControl;
  if (myStatus != OPEN) return true;
  termios tio;
  // applied covers both the get and the set, so either failure produces one log line.
  bool applied = tcgetattr(myFD, &tio) == 0;
  if (applied) {
    if (hardwareControl)
      tio.c_cflag |= CRTSCTS;
    else
      tio.c_cflag &= ~CRTSCTS;
    applied = tcsetattr(myFD, TCSAFLUSH, &tio) == 0;
  }
  if (!applied)
    KvLog::log(KvLog::Terse,
               "KvSerialConnection::setHardwareControl: Could not set hardware control.");
  return applied;
}

// Returns the bytes gathered, possibly fewer than size and 0 on timeout; -1 only when no
// descriptor is open. A failed read still returns what came before it.
int KvSerialConnection::read(char* data, unsigned int size, unsigned int msWait) {
  if (myFD < 0) {
    KvLog::log(KvLog::Terse, "KvSerialConnection::read:  Connection invalid.");
    return -1;
  }
  KvTime deadline;
  deadline.addMSec(msWait);
  unsigned int got = 0;
  // The remaining time is recomputed on each pass, e.g. with msWait 50 a read of 3 of 10 bytes
  // after 20 ms polls again for about 30 ms.
  for (long left = deadline.mSecTo(); left >= 0; left = deadline.mSecTo()) {
    if (!waitReadable(myFD, left)) break;
    const ssize_t n = ::read(myFD, data + got, size - got);
    if (n < 0) {
      KvLog::log(KvLog::Terse, "KvSerialConnection::read:  Blocking read failed.");
      break;
    }
    got += static_cast<unsigned int>(n);
    if (got >= size) break;
  }
  return static_cast<int>(got);
}

// The result can be fewer than size bytes; only one retry is made, 10 microseconds after EAGAIN.
int KvSerialConnection::write(const char* data, unsigned int size) {
  if (myFD < 0) {
    KvLog::log(KvLog::Terse, "KvSerialConnection::write: Connection invalid.");
    return -1;
  }
  ssize_t n = ::write(myFD, data, size);
  if (n < 0 && errno == EAGAIN) {
    usleep(10);
    n = ::write(myFD, data, size);
  }
  if (n >= 0) return static_cast<int>(n);
  // errno is saved before logging so the message reports the write's error.
  const int err = errno;
  KvLog::log(KvLog::Terse, "KvSerialConnection::write: Error on writing.");
  fprintf(stderr, "KvSerialConnection::write: %s\n", strerror(err));
  return -1;
}

// Returns the current time when there is no descriptor, stamping is off or the request fails. The
// index goes in tv_sec, the driver replaces the struct with the stamp, and microseconds are cut to
// milliseconds.
KvTime KvSerialConnection::getTimeRead(int index) const {
  KvTime now;
  if (myFD < 0 || !myTakingTimeStamps) return now;
  timeval readTime = {index, 0};
  if (::ioctl(myFD, kGetReadTime, &readTime) != 0) return now;
  KvTime stamp;
  stamp.setSec(readTime.tv_sec);
  stamp.setMSec(readTime.tv_usec / 1000);
  return stamp;
}

// Reads the modem status bits and tests the given mask; an ioctl failure is printed and reported
// as false.
bool KvSerialConnection::getModemLine(int line) const {
  int lines = 0;
  if (::ioctl(myFD, TIOCMGET, &lines) < 0) {
    perror("ioctl: TIOCMGET");
    return false;
  }
  return (lines & line) != 0;
}

bool KvSerialConnection::getCTS() const {
  return getModemLine(TIOCM_CTS);
}
bool KvSerialConnection::getDSR() const {
  return getModemLine(TIOCM_DSR);
}
bool KvSerialConnection::getDCD() const {
  return getModemLine(TIOCM_CD);
}
bool KvSerialConnection::getRI() const {
  return getModemLine(TIOCM_RI);
}
