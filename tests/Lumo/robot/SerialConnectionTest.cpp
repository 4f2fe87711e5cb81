/*
 * Tests KvSerialConnection against a pseudo-terminal whose slave end stands in for the serial
 * device. The tests check that open leaves the port raw at 8N1 and 9600, that bytes pass
 * unchanged, that the port never becomes the controlling terminal, that baud mapping works, and
 * that settings made before open are applied. They also cover open failures and their messages,
 * read timing, errors on closed and full ports, close and reopen, and the destructor.
 * slaveAttributes reads the slave's termios to see what the connection set. Tests that change
 * process-wide state, or that read error output, run in a child process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DeviceConnectionChecks.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "PseudoTerminal.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using kvtest::msSince;

// The slave as a terminal in cooked mode with every flag that raw mode must
// clear set, so that open has something to undo.
bool makeSlaveCooked(const kvtest::PseudoTerminal& pty) {
  // O_NOCTTY keeps this open from making the slave the test process's controlling terminal.
  const int slave = ::open(pty.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return false;
  termios tio;
  // done records both calls, so a failed read skips the write and the function reports false.
  bool done = tcgetattr(slave, &tio) == 0;
  tio.c_lflag |= ECHO | ICANON | IEXTEN | ISIG;
  tio.c_iflag |= BRKINT | ICRNL | INPCK | ISTRIP | IXON;
  tio.c_oflag |= OPOST | ONLCR;
  tio.c_cflag |= CSTOPB;
  // VMIN and VTIME are made non-zero so the test can see open reset them to 0.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 5;
  done = done && tcsetattr(slave, TCSANOW, &tio) == 0;
  ::close(slave);
  return done;
}

class SerialConnectionTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.isOpen()) << "no pseudo-terminal available"; }

  termios slaveAttributes() {
    // Zero-initialised so a failed read returns known values. EXPECT is used rather than ASSERT
    // because a fatal assertion cannot be used in a function that returns a value.
    termios tio = termios();
    EXPECT_TRUE(pty.slaveAttributes(&tio));
    return tio;
  }

  void openConnection() {
    // open returns 0 on success.
    ASSERT_EQ(0, conn.open(pty.slaveName().c_str()));
    ASSERT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
  }

  kvtest::PseudoTerminal pty;
  KvSerialConnection conn;
};

TEST_F(SerialConnectionTest, OpensThePortRawEightDataBitsNoParityOneStopBit) {
  ASSERT_TRUE(makeSlaveCooked(pty));
  openConnection();
  EXPECT_STREQ(pty.slaveName().c_str(), conn.getPort());

  termios tio = slaveAttributes();
  // Raw mode means no echo, line editing or signal keys, no input translation or parity stripping,
  // no software flow control and no output processing.
  EXPECT_EQ(0u, tio.c_lflag & (ECHO | ICANON | IEXTEN | ISIG));
  EXPECT_EQ(0u, tio.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON));
  EXPECT_EQ(0u, tio.c_oflag & OPOST);
  // Eight data bits, no parity, one stop bit and no hardware flow control.
  EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
  EXPECT_EQ(0u, tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  // VMIN and VTIME of 0 make a read return at once with whatever is there. The reads below rely on
  // this for their own timeouts.
  EXPECT_EQ(0, tio.c_cc[VMIN]);
  EXPECT_EQ(0, tio.c_cc[VTIME]);
  // 9600 is the rate open uses when none was set.
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&tio));
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetispeed(&tio));
}

TEST_F(SerialConnectionTest, PassesEveryByteUnchangedBothWays) {
  ASSERT_TRUE(makeSlaveCooked(pty));
  openConnection();
  // Line ends, interrupt and flow-control characters a cooked terminal would act on.
  const std::string toDevice("a\nb\r\x03\x11\x13\xff", 8);
  // Every byte, including 0xff, reaches the device as it was sent.
  EXPECT_EQ(8, conn.write(toDevice.data(), 8));
  EXPECT_EQ(toDevice, pty.read(8));

  const std::string fromDevice("x\ry\n\x03\x1a\x7f\x80", 8);
  ASSERT_TRUE(pty.write(fromDevice));
  char data[16] = {};
  // A cooked slave would have turned \r into \n and acted on ^C; raw mode returns all 8 bytes as
  // sent.
  ASSERT_EQ(8, conn.read(data, 8, 1000));
  EXPECT_EQ(fromDevice, std::string(data, 8));
}

TEST_F(SerialConnectionTest, PortNeverBecomesTheControllingTerminal) {
  // In a new session without a terminal, opening a terminal without O_NOCTTY
  // makes it the controlling one; the plain open shows the check can fail.
  struct Case {
    const char* name;
    bool throughConnection;
    int expectedExit;  // 0: no controlling terminal, 1: one was acquired
  } cases[] = {{"connection", true, 0}, {"plain open", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::PseudoTerminal session;
    ASSERT_TRUE(session.isOpen());
    kvtest::ChildResult result = kvtest::runInChild([&] {
      // Exit codes 3 and 2 mark setup failures, kept apart from the 0 and 1 the check compares.
      if (setsid() < 0) _exit(3);
      KvSerialConnection port;
      if (c.throughConnection ? port.open(session.slaveName().c_str()) != 0
                              : ::open(session.slaveName().c_str(), O_RDWR) < 0)
        _exit(2);
      // /dev/tty opens only for a process that has a controlling terminal.
      _exit(::open("/dev/tty", O_RDWR) >= 0 ? 1 : 0);
    });
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(c.expectedExit, result.exitCode) << result.output;
  }
}

TEST_F(SerialConnectionTest, SupportedRatesMapToTerminalSpeedsAndApplyAtOnce) {
  const struct {
    int rate;
    speed_t baud;
  } rates[] = {{300, B300},   {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
               {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  openConnection();
  kvtest::LogCapture log;
  // Each rate maps to its terminal speed and back again. setBaud on an open port changes the
  // slave's speed at once, and no rate here logs anything.
  for (const auto& r : rates) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(static_cast<int>(r.baud), KvSerialConnection::rateToBaud(r.rate));
    EXPECT_EQ(r.rate, KvSerialConnection::baudToRate(static_cast<int>(r.baud)));
    ASSERT_TRUE(conn.setBaud(r.rate));
    EXPECT_EQ(r.rate, conn.getBaud());
    termios tio = slaveAttributes();
    EXPECT_EQ(r.baud, cfgetospeed(&tio));
    EXPECT_EQ(r.baud, cfgetispeed(&tio));
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SerialConnectionTest, RefusesUnknownRatesAndKeepsThePortAsItWas) {
  openConnection();
  ASSERT_TRUE(conn.setBaud(19200));
  // Each refused rate logs twice: once from the direct rateToBaud call and once from setBaud,
  // which goes through rateToBaud. The port stays open at 19200.
  for (int rate : {600, 230400, 56800, 0, -9600}) {
    SCOPED_TRACE(rate);
    kvtest::LogCapture log;
    EXPECT_EQ(-1, KvSerialConnection::rateToBaud(rate));
    EXPECT_FALSE(conn.setBaud(rate));
    const std::string refusal =
        "KvSerialConnection::rateToBaud: Did not know baud for rate " + std::to_string(rate) + ".";
    EXPECT_EQ(std::vector<std::string>({refusal, refusal}), log.lines());
    EXPECT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
    termios tio = slaveAttributes();
    EXPECT_EQ(static_cast<speed_t>(B19200), cfgetospeed(&tio));
  }
  kvtest::LogCapture log;
  // The reverse mapping refuses a terminal speed outside the table.
  EXPECT_EQ(-1, KvSerialConnection::baudToRate(static_cast<int>(B600)));
  EXPECT_TRUE(log.hasLine("KvSerialConnection:baudToRate: Did not know rate for baud."));
}

TEST_F(SerialConnectionTest, UnknownRateSetBeforeOpenFailsTheOpen) {
  // Before open, setBaud only stores the rate and accepts it. Checking it is left to open.
  EXPECT_TRUE(conn.setBaud(56800));
  {
    kvtest::LogCapture log;
    EXPECT_EQ(KvSerialConnection::OPEN_INVALID_BAUD_RATE, conn.open(pty.slaveName().c_str()));
    EXPECT_TRUE(log.hasLine("KvSerialConnection::rateToBaud: Did not know baud for rate 56800."));
    EXPECT_TRUE(log.hasLine("KvSerialConnection::open: Invalid baud rate."));
  }
  // Code 3 is OPEN_INVALID_BAUD_RATE, the value open just returned.
  EXPECT_STREQ("Baud rate invalid, could not set baud on serial port.", conn.getOpenMessage(3));
  EXPECT_EQ(KvDeviceConnection::OPEN_FAILED, conn.getStatus());
  // The failed open must not leave the slave held open.
  EXPECT_TRUE(pty.waitForSlaveClosed());

  // A failed port opens again once the rate is good.
  ASSERT_TRUE(conn.setBaud(57600));
  // openSimple reopens the port name kept from the failed attempt.
  EXPECT_TRUE(conn.openSimple());
  termios tio = slaveAttributes();
  EXPECT_EQ(static_cast<speed_t>(B57600), cfgetospeed(&tio));
}

TEST_F(SerialConnectionTest, SettingsMadeBeforeOpenAreAppliedByOpen) {
  EXPECT_TRUE(conn.setBaud(38400));
  // Like the rate, hardware control set before open is stored and then applied by open.
  EXPECT_TRUE(conn.setHardwareControl(true));
  EXPECT_EQ(KvDeviceConnection::NEVER_OPENED, conn.getStatus());
  openConnection();
  termios tio = slaveAttributes();
  EXPECT_EQ(static_cast<speed_t>(B38400), cfgetospeed(&tio));
  EXPECT_NE(0u, tio.c_cflag & CRTSCTS);
  EXPECT_TRUE(conn.getHardwareControl());
}

TEST_F(SerialConnectionTest, HardwareControlOnAnOpenPortAppliesAtOnce) {
  openConnection();
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    // On an open port, each change turns CRTSCTS on or off straight away.
    EXPECT_TRUE(conn.setHardwareControl(flag));
    EXPECT_EQ(flag, conn.getHardwareControl());
    termios tio = slaveAttributes();
    EXPECT_EQ(flag, (tio.c_cflag & CRTSCTS) != 0);
  }
}

TEST_F(SerialConnectionTest, FailedOpensReportCodeTextAndStatus) {
  kvtest::TempDir dir;
  const std::string missing = dir.file("missing");
  const std::string plainFile = dir.write("plain", "not a terminal");
  struct Case {
    const char* name;
    const char* port;  // NULL: no setPort, so the initial "none"
    int code;
    const char* text;
    int status;
    std::string logLine;
  } cases[] = {
      {"initial port", nullptr, 1, "Could not open serial port.", KvDeviceConnection::NEVER_OPENED,
       "KvSerialConnection::open: Could not open serial port 'none'"},
      {"missing device", missing.c_str(), 1, "Could not open serial port.",
       KvDeviceConnection::NEVER_OPENED,
       "KvSerialConnection::open: Could not open serial port '" + missing + "'"},
      {"not a terminal", plainFile.c_str(), 2, "Could not set up serial port.",
       KvDeviceConnection::OPEN_FAILED,
       "KvSerialConnection::open: Could not get port data to set up port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvSerialConnection port;
    kvtest::LogCapture log;
    if (c.port != nullptr) port.setPort(c.port);
    EXPECT_EQ(c.code, port.open());
    EXPECT_STREQ(c.text, port.getOpenMessage(c.code));
    EXPECT_EQ(c.status, port.getStatus());
    EXPECT_TRUE(log.hasLine(c.logLine));
    char data[4];
    // After any failed open, a read returns -1.
    EXPECT_EQ(-1, port.read(data, sizeof data, 0));
  }
}

TEST_F(SerialConnectionTest, OpeningAnOpenPortIsRefusedAndLeavesItOpen) {
  openConnection();
  kvtest::LogCapture log;
  EXPECT_EQ(KvSerialConnection::OPEN_ALREADY_OPEN, conn.open());
  EXPECT_TRUE(log.hasLine("KvSerialConnection::open: Serial port already open"));
  EXPECT_STREQ("Serial port already open.", conn.getOpenMessage(5));
  EXPECT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
  EXPECT_EQ(3, conn.write("abc", 3));
  EXPECT_EQ("abc", pty.read(3));
}

TEST_F(SerialConnectionTest, OpenMessagesAndStatusTexts) {
  const char* const openTexts[] = {"",
                                   "Could not open serial port.",
                                   "Could not set up serial port.",
                                   "Baud rate invalid, could not set baud on serial port.",
                                   "Could not set baud rate on serial port.",
                                   "Serial port already open.",
                                   ""};
  // Codes 0 and 6 map to empty texts, and statuses 0 and 6 map to null.
  for (int code = 0; code <= 6; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(openTexts[code], conn.getOpenMessage(code));
  }
  const char* const statusTexts[] = {nullptr,  "never opened",    "open", "open failed",
                                     "closed", "closed on error", nullptr};
  for (int status = 0; status <= 6; ++status) {
    SCOPED_TRACE(status);
    const char* text = KvDeviceConnection::getStatusText(status);
    if (statusTexts[status] == nullptr)
      EXPECT_EQ(nullptr, text);
    else
      EXPECT_STREQ(statusTexts[status], text);
  }
}

TEST_F(SerialConnectionTest, PortNamesAreUsedAsGivenAndDefaultToTheFirstSerialDevice) {
  EXPECT_STREQ("none", conn.getPort());
  // Called with no argument, setPort picks the first serial device.
  conn.setPort();
  EXPECT_STREQ("/dev/ttyS0", conn.getPort());
  // "COMn" is mapped by the connection creator through KvUtil's table, never
  // by the connection itself.
  const char* const devices[] = {KvUtil::COM1,  KvUtil::COM2,  KvUtil::COM3,  KvUtil::COM4,
                                 KvUtil::COM5,  KvUtil::COM6,  KvUtil::COM7,  KvUtil::COM8,
                                 KvUtil::COM9,  KvUtil::COM10, KvUtil::COM11, KvUtil::COM12,
                                 KvUtil::COM13, KvUtil::COM14, KvUtil::COM15, KvUtil::COM16};
  for (int n = 1; n <= 16; ++n) {
    const std::string name = "COM" + std::to_string(n);
    SCOPED_TRACE(name);
    // COMn maps to /dev/ttyS(n-1); for example, COM1 maps to /dev/ttyS0. setPort, however, keeps
    // the COM name just as given.
    EXPECT_EQ("/dev/ttyS" + std::to_string(n - 1), devices[n - 1]);
    conn.setPort(name.c_str());
    EXPECT_EQ(name, conn.getPort());
  }
}

TEST_F(SerialConnectionTest, ReadWithoutWaitReturnsAtOnce) {
  openConnection();
  char data[8];
  const Clock::time_point start = Clock::now();
  // A wait of 0 returns at once with nothing read; 50 ms leaves room for scheduling.
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));
  EXPECT_LT(msSince(start), 50);

  ASSERT_TRUE(pty.write("xy"));
  ASSERT_EQ(2, conn.read(data, sizeof data, 200));
  EXPECT_EQ("xy", std::string(data, 2));
}

TEST_F(SerialConnectionTest, ReadWaitsUntilAllBytesCame) {
  openConnection();
  std::thread device([this] {
    EXPECT_TRUE(pty.write("abc"));
    EXPECT_TRUE(pty.write("def"));
  });
  char data[6] = {};
  const Clock::time_point start = Clock::now();
  // The read keeps collecting across the two writes until all 6 bytes have arrived, well before
  // its 3000 ms limit.
  const int got = conn.read(data, sizeof data, 3000);
  device.join();
  ASSERT_EQ(6, got);
  EXPECT_EQ("abcdef", std::string(data, 6));
  EXPECT_LT(msSince(start), 2000);
}

TEST_F(SerialConnectionTest, ReadReturnsWhatCameWhenTheWaitEnds) {
  openConnection();
  ASSERT_TRUE(pty.write("ab"));
  char data[6] = {};
  const Clock::time_point start = Clock::now();
  // Only 2 of the 6 bytes arrive, so the read waits out the whole 150 ms and returns 2. The check
  // against 140 ms allows for clock slack.
  ASSERT_EQ(2, conn.read(data, sizeof data, 150));
  EXPECT_GE(msSince(start), 140);
  EXPECT_EQ("ab", std::string(data, 2));
}

TEST_F(SerialConnectionTest, ReadAndWriteOnAClosedPortFail) {
  kvtest::LogCapture log;
  char data[4] = {};
  EXPECT_EQ(-1, conn.read(data, sizeof data, 0));
  EXPECT_EQ(-1, conn.write("x", 1));
  openConnection();
  ASSERT_TRUE(conn.close());
  EXPECT_EQ(-1, conn.read(data, sizeof data, 0));
  EXPECT_EQ(-1, conn.write("x", 1));
  const std::string readLine = "KvSerialConnection::read:  Connection invalid.";
  const std::string writeLine = "KvSerialConnection::write: Connection invalid.";
  std::vector<std::string> lines = log.lines();
  // One line each for the never-opened port and one each after close.
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), readLine));
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), writeLine));
}

TEST_F(SerialConnectionTest, WriteToAFullPortIsPartialThenFails) {
  openConnection();
  // 1 MiB is more than the pty can hold unread, so the first write takes only part of it.
  const std::string chunk(1 << 20, 'z');
  const int first = conn.write(chunk.data(), static_cast<unsigned int>(chunk.size()));
  EXPECT_GT(first, 0);
  EXPECT_LT(first, static_cast<int>(chunk.size()));

  // Nobody reads the device, so the port fills up for good.
  kvtest::LogCapture log;
  int result = 0;
  // Stops at the first negative result, giving up after 1000 tries.
  for (int attempt = 0; attempt < 1000 && result >= 0; ++attempt)
    result = conn.write(chunk.data(), 4096);
  EXPECT_EQ(-1, result);
  EXPECT_TRUE(log.hasLine("KvSerialConnection::write: Error on writing."));
  // A write error is reported but does not close the connection.
  EXPECT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
}

TEST_F(SerialConnectionTest, CloseReleasesThePortAndAReopenKeepsTheSettings) {
  KvSerialConnection neverOpened;
  // Closing a connection that was never opened succeeds and sets its status to CLOSED.
  EXPECT_TRUE(neverOpened.close());
  EXPECT_EQ(KvDeviceConnection::CLOSED, neverOpened.getStatus());

  ASSERT_TRUE(conn.setBaud(115200));
  openConnection();
  {
    kvtest::LogCapture log;
    EXPECT_TRUE(conn.close());
    EXPECT_TRUE(log.hasLine("KvSerialConnection::close: Successfully closed serial port."));
  }
  EXPECT_EQ(KvDeviceConnection::CLOSED, conn.getStatus());
  EXPECT_TRUE(pty.waitForSlaveClosed());

  // Reopening keeps the port name and the 115200 rate set before the first open.
  ASSERT_TRUE(conn.openSimple());
  EXPECT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
  termios tio = slaveAttributes();
  EXPECT_EQ(static_cast<speed_t>(B115200), cfgetospeed(&tio));
}

TEST_F(SerialConnectionTest, DestructorClosesThePort) {
  {
    KvSerialConnection port;
    ASSERT_EQ(0, port.open(pty.slaveName().c_str()));
  }
  // Destroying an open connection releases the slave.
  EXPECT_TRUE(pty.waitForSlaveClosed());
}

TEST_F(SerialConnectionTest, ModemLinesReadFalseWhereTheDriverHasNone) {
  // Run in a child so that the error output the getters write is captured in result.output.
  kvtest::ChildResult result = kvtest::runInChild([this] {
    KvSerialConnection port;
    if (port.open(pty.slaveName().c_str()) != 0) _exit(10);
    // A pty has no modem lines. Each getter fails its TIOCMGET ioctl and returns false, so the sum
    // is 0 and four reports are written.
    _exit(port.getCTS() + port.getDSR() + port.getDCD() + port.getRI());
  });
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(0, result.exitCode) << result.output;
  size_t reports = 0;
  for (size_t at = result.output.find("ioctl: TIOCMGET: "); at != std::string::npos;
       at = result.output.find("ioctl: TIOCMGET: ", at + 1))
    ++reports;
  EXPECT_EQ(4u, reports) << result.output;
}

TEST_F(SerialConnectionTest, ReadTimeComesFromTheClockWhereTheDriverCannotStamp) {
  openConnection();
  // A pty gives no timestamp for received data, so the read time has to come from the clock.
  kvtest::expectReadTimeIsNow(conn, 0);
}

}  // namespace
