/*
 * Tests robot packet framing and transport: KvRobotPacket builds frames of two sync bytes, a
 * count, an id, a payload and a two-byte checksum; KvRobotPacketSender writes command frames to a
 * KvDeviceConnection; KvRobotPacketReceiver scans an incoming byte stream for frames. The kFrames
 * worked examples serve both the packet tests and the sender tests. Sender and receiver tests
 * share a pseudo-terminal fixture: the code under test uses the slave port, and the test reads or
 * writes the master side as the controller. FaultyWrites wraps that port to give short or failing
 * writes, and LogCapture collects log lines so messages, or their absence, can be checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceConnectionChecks.h"
#include "FakeRobotFrame.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "PseudoTerminal.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

using kvtest::msSince;

// Copies exactly getLength() bytes from the packet buffer, so whole frames compare with == against
// a Bytes literal.
Bytes bytesOf(const KvBasePacket& packet) {
  const unsigned char* buf = reinterpret_cast<const unsigned char*>(packet.getBuf());
  return Bytes(buf, buf + packet.getLength());
}

// A packet holding exactly these bytes, as the receiver fills it.
KvRobotPacket holding(const Bytes& frame) {
  // Clearing the length first puts the frame's bytes at offset zero, so sync bytes, count and
  // checksum are taken as given rather than generated.
  KvRobotPacket packet;
  packet.setLength(0);
  // An empty frame leaves the packet at length zero without calling dataToBuf.
  if (!frame.empty()) packet.dataToBuf(frame.data(), static_cast<int>(frame.size()));
  return packet;
}

// ---- KvRobotPacket ----------------------------------------------------------

struct FrameCase {
  const char* name;
  unsigned char id;
  Bytes payload;
  // The whole frame on the wire: sync bytes, count, id, payload and two checksum bytes.
  Bytes frame;
};

// The count is the number of bytes after it, that is id + payload + 2 checksum bytes (6 = 1 + 3 +
// 2 for "positive integer"). The checksum sums id and payload as big-endian 16-bit pairs: 0x043B +
// 0x0100 = 0x053B. A last odd byte is XORed into the low byte: 0x2041 ^ 0x42 = 0x2003.
const FrameCase kFrames[] = {
    {"no argument", 1, {}, {0xFA, 0xFB, 0x03, 0x01, 0x00, 0x01}},
    {"positive integer",
     4,
     {0x3B, 0x01, 0x00},
     {0xFA, 0xFB, 0x06, 0x04, 0x3B, 0x01, 0x00, 0x05, 0x3B}},
    {"negative integer",
     11,
     {0x1B, 0x2C, 0x01},
     {0xFA, 0xFB, 0x06, 0x0B, 0x1B, 0x2C, 0x01, 0x37, 0x1C}},
    {"odd byte XORed into low byte",
     0x20,
     {0x41, 0x42},
     {0xFA, 0xFB, 0x05, 0x20, 0x41, 0x42, 0x20, 0x03}},
    {"sum wraps at 16 bits",
     0xFF,
     {0xFF, 0xFF, 0xFF, 0x01, 0x02},
     // FFFF + FFFF = 1FFFE -> FFFE; + 0102 = 0100
     {0xFA, 0xFB, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x01, 0x00}},
};

TEST(RobotPacket, FinalizeFramesIdAndPayloadWithCountAndChecksum) {
  for (const FrameCase& c : kFrames) {
    SCOPED_TRACE(c.name);
    KvRobotPacket packet;
    // empty() resets the packet to its four-byte header, so setID and dataToBuf write after it.
    packet.empty();
    packet.setID(c.id);
    if (!c.payload.empty()) packet.dataToBuf(c.payload.data(), static_cast<int>(c.payload.size()));
    // finalizePacket fills in the sync bytes, the count and the trailing checksum.
    packet.finalizePacket();
    EXPECT_EQ(bytesOf(packet), c.frame);
    EXPECT_EQ(packet.getID(), c.id);
    EXPECT_TRUE(packet.verifyChecksum());
    const size_t n = c.frame.size();
    // The checksum is stored big-endian in the last two bytes of the frame.
    EXPECT_EQ(packet.computeChecksum(), (c.frame[n - 2] << 8) | c.frame[n - 1]);
  }
}

TEST(RobotPacket, FinalizeUsesTheConstructorsSyncBytes) {
  KvRobotPacket packet(0x12, 0x34);
  packet.empty();
  packet.setID(1);
  packet.finalizePacket();
  // The same single-id frame as kFrames[0], but with the sync bytes given to the constructor.
  EXPECT_EQ(bytesOf(packet), (Bytes{0x12, 0x34, 0x03, 0x01, 0x00, 0x01}));
}

// The count is one byte, so 255 is the most it can hold: 252 payload bytes + id + 2 checksum bytes
// = 255, and the frame is 3 + 255 = 258 bytes long.
TEST(RobotPacket, LargestPayloadCountsTo255) {
  KvRobotPacket packet;
  packet.empty();
  packet.setID(9);
  const Bytes payload(252, 0x01);
  packet.dataToBuf(payload.data(), static_cast<int>(payload.size()));
  packet.finalizePacket();
  ASSERT_TRUE(packet.isValid());
  EXPECT_EQ(packet.getLength(), 258);
  EXPECT_EQ(static_cast<unsigned char>(packet.getBuf()[2]), 255);
  EXPECT_TRUE(packet.verifyChecksum());
}

// resetRead places the read position on the first payload byte. The two-byte read is
// little-endian: 0x01, 0x00 gives 1. A further read would take the checksum byte 0x05, so it
// returns 0 and marks the packet invalid.
TEST(RobotPacket, ReadingStartsAfterTheIdAndStopsBeforeTheChecksum) {
  KvRobotPacket packet = holding(kFrames[1].frame);
  packet.resetRead();
  EXPECT_EQ(packet.bufToUByte(), 0x3B);
  EXPECT_EQ(packet.bufToUByte2(), 1);
  EXPECT_TRUE(packet.isValid());
  EXPECT_EQ(packet.bufToUByte(), 0);
  EXPECT_FALSE(packet.isValid());
}

TEST(RobotPacket, VerifyChecksumRejectsAnyCorruptedByte) {
  const Bytes good = kFrames[2].frame;
  // The loop starts at index 2, so only the count, id, payload and checksum bytes are flipped; the
  // sync bytes are left alone.
  for (size_t i = 2; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = good;
    bad[i] ^= 0x10;
    EXPECT_FALSE(holding(bad).verifyChecksum());
  }
  EXPECT_TRUE(holding(good).verifyChecksum());
}

// A frame needs at least sync, count, id and two checksum bytes, which is six bytes with a count
// of 3.
TEST(RobotPacket, VerifyChecksumRejectsFramesShorterThanSixBytes) {
  const Bytes frames[] = {
      {},
      {0xFA},
      {0xFA, 0xFB},
      {0xFA, 0xFB, 0x00},
      {0xFA, 0xFB, 0x01, 0x00},
      // count 2: the id and its "checksum" would be the same byte
      {0xFA, 0xFB, 0x02, 0x00, 0x00},
  };
  for (const Bytes& frame : frames) {
    SCOPED_TRACE(frame.size());
    EXPECT_FALSE(holding(frame).verifyChecksum());
  }
}

TEST(RobotPacket, GetIdIsZeroUntilTheIdByteIsHeld) {
  KvRobotPacket packet;
  packet.empty();
  packet.setID(0x32);
  // While the length is 3 or less the id byte at index 3 is not held, so getID reports 0.
  for (uint16_t length = 0; length < 4; ++length) {
    SCOPED_TRACE(length);
    packet.setLength(length);
    EXPECT_EQ(packet.getID(), 0);
  }
  // empty() restores the length of 4 without clearing byte 3, so the id set earlier reads back.
  packet.empty();
  EXPECT_EQ(packet.getLength(), 4);
  EXPECT_EQ(packet.getID(), 0x32);
}

TEST(RobotPacket, TimeReceivedStartsNowAndCanBeSet) {
  KvRobotPacket packet;
  // A new packet is stamped with the time it was made.
  EXPECT_LE(packet.getTimeReceived().mSecSince(), 1000);
  KvTime earlier;
  // Five seconds in the past, so isAt cannot pass merely because the stamp still holds the
  // construction time.
  earlier.addMSec(-5000);
  packet.setTimeReceived(earlier);
  EXPECT_TRUE(packet.getTimeReceived().isAt(earlier));
}

// Each byte is logged with a three-digit index, its decimal value, its hex value and a role label.
// The checksum of id 0x20 and payload 0x3B is 0x203B, so the frame is valid.
TEST(RobotPacket, LogLabelsEveryByteOfTheFrame) {
  kvtest::LogCapture log;
  KvRobotPacket packet = holding({0xFA, 0xFB, 0x04, 0x20, 0x3B, 0x20, 0x3B});
  packet.log();
  const std::vector<std::string> expected = {
      "Robot Packet: (length = 7)",
      "  [000]   250\t0xfa\t[header0]",
      "  [001]   251\t0xfb\t[header1]",
      "  [002]     4\t0x4\t[packet data length]",
      "  [003]    32\t0x20\t[packet id]",
      "  [004]    59\t0x3b\t",
      "  [005]    32\t0x20\t[first checksum byte]",
      "  [006]    59\t0x3b\t[second checksum byte]",
      "\n",
  };
  EXPECT_EQ(log.lines(), expected);
}

// In a four-byte frame, bytes 2 and 3 keep their count and id labels instead of taking checksum
// labels; the six lines are the title, four bytes and the trailing newline.
TEST(RobotPacket, LogLabelsHeaderBeforeChecksumInShortFrames) {
  kvtest::LogCapture log;
  KvRobotPacket packet = holding({0xFA, 0xFB, 0x01, 0x07});
  packet.log();
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "  [002]     1\t0x1\t[packet data length]");
  EXPECT_EQ(lines[4], "  [003]     7\t0x7\t[packet id]");
}

// ---- a serial line to the test ---------------------------------------------

// A serial port on a pseudo-terminal: the code under test uses port, the test
// plays the controller on the master side.
class SerialLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.isOpen());
    // open returns 0 on success; the slave side is the device end of the pseudo-terminal.
    ASSERT_EQ(0, port.open(pty.slaveName().c_str()));
  }

  // Everything the port sent, gathered until size bytes or the timeout.
  Bytes sent(size_t size, int timeoutMs = 1000) { return bytesOf(pty.read(size, timeoutMs)); }

  // Declared before port, so the terminal is built before the port and destroyed after it.
  kvtest::PseudoTerminal pty;
  KvSerialConnection port;
};

// Passes everything through to a real connection but spoils its writes.
class FaultyWrites : public KvDeviceConnection {
 public:
  // HALF_EACH_WRITE accepts half of each request (at least one byte), so the sender must loop;
  // TAKES_NOTHING accepts none; FAILS_AFTER_THREE_BYTES passes three bytes on the first call and
  // returns -1 after that.
  enum Fault { HALF_EACH_WRITE, TAKES_NOTHING, FAILS_AFTER_THREE_BYTES };

  FaultyWrites(KvDeviceConnection* real, Fault fault) : myReal(real), myFault(fault) {}

  int read(char* data, unsigned int size, unsigned int msWait) override {
    return myReal->read(data, size, msWait);
  }
  int write(const char* data, unsigned int size) override {
    // Every call is counted, so a test can see whether the sender retried.
    ++myWrites;
    switch (myFault) {
      case HALF_EACH_WRITE:
        return myReal->write(data, std::max(1u, size / 2));
      case TAKES_NOTHING:
        return 0;
      case FAILS_AFTER_THREE_BYTES:
        break;
    }
    // Reached only for FAILS_AFTER_THREE_BYTES.
    return myWrites == 1 ? myReal->write(data, 3) : -1;
  }
  // The remaining members forward unchanged, so status, open state and timestamps come from the
  // real port.
  int getStatus() const override { return myReal->getStatus(); }
  bool openSimple() override { return myReal->openSimple(); }
  const char* getOpenMessage(int code) const override { return myReal->getOpenMessage(code); }
  KvTime getTimeRead(int index) const override { return myReal->getTimeRead(index); }
  bool isTimeStamping() const override { return myReal->isTimeStamping(); }

  int writes() const { return myWrites; }

 private:
  KvDeviceConnection* myReal;
  Fault myFault;
  int myWrites = 0;
};

// ---- KvRobotPacketSender ----------------------------------------------------

using SenderTest = SerialLinkTest;

TEST_F(SenderTest, WorkedExamplesGoOutByteForByte) {
  // With sync bytes 0xFA 0xFB the output must equal the kFrames worked examples byte for byte.
  KvRobotPacketSender sender(&port, 0xFA, 0xFB);
  const struct {
    const char* name;
    std::function<bool(KvRobotPacketSender&)> send;
    const FrameCase& expected;
  } cases[] = {
      {"com(1)", [](KvRobotPacketSender& s) { return s.com(1); }, kFrames[0]},
      {"comInt(4, 1)", [](KvRobotPacketSender& s) { return s.comInt(4, 1); }, kFrames[1]},
      {"comInt(11, -300)", [](KvRobotPacketSender& s) { return s.comInt(11, -300); }, kFrames[2]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.send(sender));
    EXPECT_EQ(sent(c.expected.frame.size()), c.expected.frame);
  }
}

// Integers go out as 0x3B (non-negative) or 0x1B (negative), then the magnitude low byte first:
// -300 is 0x012C, giving 1B 2C 01. com2Bytes joins its arguments as the high and low bytes of a
// signed 16-bit value: 0xFF, 1 is 0xFF01 = -255, giving 1B FF 00. Text is 0x2B, a length, the
// characters and a zero byte for comStr; comStrN has no zero byte; comDataN sends 0x2B and the raw
// bytes with no length.
TEST_F(SenderTest, EveryArgumentFormIsEncodedInThePayload) {
  KvRobotPacketSender sender(&port);
  const std::string text199(199, 't');
  const struct {
    const char* name;
    std::function<bool(KvRobotPacketSender&)> send;
    int command;
    Bytes payload;
  } cases[] = {
      {"no argument", [](KvRobotPacketSender& s) { return s.com(0); }, 0, {}},
      {"zero", [](KvRobotPacketSender& s) { return s.comInt(11, 0); }, 11, {0x3B, 0x00, 0x00}},
      {"largest", [](KvRobotPacketSender& s) { return s.comInt(6, 32767); }, 6, {0x3B, 0xFF, 0x7F}},
      {"smallest",
       [](KvRobotPacketSender& s) { return s.comInt(21, -32768); },
       21,
       {0x1B, 0x00, 0x80}},
      {"two bytes, high bit set",
       [](KvRobotPacketSender& s) { return s.com2Bytes(32, '\xFF', 1); },
       32,
       {0x1B, 0xFF, 0x00}},
      {"two wheel velocities 127, -128",
       [](KvRobotPacketSender& s) { return s.com2Bytes(32, 127, static_cast<char>(-128)); },
       32,
       {0x3B, 0x80, 0x7F}},
      {"two bytes 0x80 0x00",
       [](KvRobotPacketSender& s) { return s.com2Bytes(32, '\x80', 0); },
       32,
       {0x1B, 0x00, 0x80}},
      {"text",
       [](KvRobotPacketSender& s) { return s.comStr(70, "hi"); },
       70,
       {0x2B, 2, 'h', 'i', 0}},
      {"null text", [](KvRobotPacketSender& s) { return s.comStr(70, nullptr); }, 70, {0x2B, 0, 0}},
      {"counted text",
       [](KvRobotPacketSender& s) { return s.comStrN(71, "abc", 2); },
       71,
       {0x2B, 2, 'a', 'b'}},
      {"counted null text",
       [](KvRobotPacketSender& s) { return s.comStrN(71, nullptr, 2); },
       71,
       {0x2B, 2, 0, 0}},
      {"raw data",
       [](KvRobotPacketSender& s) { return s.comDataN(224, "\0\x05", 2); },
       224,
       {0x2B, 0, 5}},
      {"no raw data",
       [](KvRobotPacketSender& s) { return s.comDataN(236, nullptr, 0); },
       236,
       {0x2B}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.send(sender));
    kvtest::FakeRobotFrameParser parser;
    // The frame length is payload + 6: two sync bytes, count, id and two checksum bytes.
    const Bytes frame = sent(c.payload.size() + 6);
    const std::vector<kvtest::FakeRobotFrame> frames = parser.add(frame.data(), frame.size());
    EXPECT_EQ(parser.badFrames(), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, c.command);
    EXPECT_EQ(frames[0].payload, c.payload);
  }
}

// Accepted counts follow from payload + id + 2: text of 199 gives 1 + 1 + 199 + 1 + 3 = 205;
// counted text of 199 drops the zero byte, giving 204; data of 200 is 1 + 200 + 3 = 204.
TEST_F(SenderTest, TextAndDataLimitsRefuseWithoutSending) {
  KvRobotPacketSender sender(&port);
  kvtest::LogCapture log;
  const std::string text(201, 'x');
  const struct {
    const char* name;
    std::function<bool(KvRobotPacketSender&)> send;
    bool accepted;
    unsigned char count;  // of the frame sent
  } cases[] = {
      {"text of 199",
       [&](KvRobotPacketSender& s) { return s.comStr(1, text.substr(0, 199).c_str()); }, true, 205},
      {"text of 200",
       [&](KvRobotPacketSender& s) { return s.comStr(1, text.substr(0, 200).c_str()); }, false, 0},
      {"counted 199", [&](KvRobotPacketSender& s) { return s.comStrN(1, text.c_str(), 199); }, true,
       204},
      {"counted 200", [&](KvRobotPacketSender& s) { return s.comStrN(1, text.c_str(), 200); },
       false, 0},
      {"counted -1", [&](KvRobotPacketSender& s) { return s.comStrN(1, text.c_str(), -1); }, false,
       0},
      {"data 200", [&](KvRobotPacketSender& s) { return s.comDataN(1, text.c_str(), 200); }, true,
       204},
      {"data 201", [&](KvRobotPacketSender& s) { return s.comDataN(1, text.c_str(), 201); }, false,
       0},
      {"data -1", [&](KvRobotPacketSender& s) { return s.comDataN(1, text.c_str(), -1); }, false,
       0},
      {"null data of 3", [&](KvRobotPacketSender& s) { return s.comDataN(1, nullptr, 3); }, false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.send(sender), c.accepted);
    // A marker right behind shows that a refusal sent nothing at all.
    ASSERT_TRUE(sender.com(99));
    // The marker frame is com(99): the count is 3, and the checksum is the lone id in the low
    // byte.
    Bytes expected = {0xFA, 0xFB, 0x03, 99, 0x00, 99};
    if (c.accepted) {
      // count + 3 covers the sync bytes and the count itself, which is the whole frame.
      const Bytes frame = sent(c.count + 3u);
      ASSERT_EQ(frame.size(), c.count + 3u);
      EXPECT_EQ(frame[2], c.count);
    }
    EXPECT_EQ(sent(expected.size()), expected);
  }
  // Refusals are silent: no case logs anything.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(SenderTest, NothingIsSentWithoutAnOpenConnection) {
  KvSerialConnection neverOpened;
  KvSerialConnection closed;
  ASSERT_EQ(0, closed.open(pty.slaveName().c_str()));
  closed.close();
  kvtest::LogCapture log;
  // Covers a null connection, a port never opened and a port opened then closed.
  for (KvDeviceConnection* connection :
       {static_cast<KvDeviceConnection*>(nullptr), static_cast<KvDeviceConnection*>(&neverOpened),
        static_cast<KvDeviceConnection*>(&closed)}) {
    KvRobotPacketSender sender(connection);
    EXPECT_FALSE(sender.com(0));
    EXPECT_FALSE(sender.comInt(11, 100));
    EXPECT_FALSE(sender.com2Bytes(32, 1, 1));
    EXPECT_FALSE(sender.comStr(1, "x"));
    EXPECT_FALSE(sender.comStrN(1, "x", 1));
    EXPECT_FALSE(sender.comDataN(1, "x", 1));
  }
  // A short 50 ms read is enough to show that no bytes reached the terminal.
  EXPECT_EQ(sent(10, 50), Bytes());
  EXPECT_EQ(log.lines(), std::vector<std::string>());
}

TEST_F(SenderTest, ConnectionCanBeSetLater) {
  KvRobotPacketSender sender;
  EXPECT_EQ(sender.getDeviceConnection(), nullptr);
  sender.setDeviceConnection(&port);
  EXPECT_EQ(sender.getDeviceConnection(), &port);
  // A connection set after construction is used from the next command on.
  EXPECT_TRUE(sender.com(1));
  EXPECT_EQ(sent(6), kFrames[0].frame);
}

TEST_F(SenderTest, FrameIsReportedSentOnlyWhenWrittenWhole) {
  const Bytes frame = kFrames[1].frame;  // comInt(4, 1)
  const struct {
    const char* name;
    FaultyWrites::Fault fault;
    bool sentWhole;
    const char* logLine;
    // How many leading bytes of the frame reach the terminal in each case.
    size_t bytesArriving;
  } cases[] = {
      {"taken in halves", FaultyWrites::HALF_EACH_WRITE, true, nullptr, frame.size()},
      {"never taken", FaultyWrites::TAKES_NOTHING, false,
       "KvRobotPacketSender::sendPacket: Command 4 not sent, the connection took 0 of its 9 bytes",
       0},
      {"write fails midway", FaultyWrites::FAILS_AFTER_THREE_BYTES, false,
       "KvRobotPacketSender::sendPacket: Command 4 not sent, the connection took 3 of its 9 bytes",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log;
    FaultyWrites faulty(&port, c.fault);
    KvRobotPacketSender sender(&faulty);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(sender.comInt(4, 1), c.sentWhole);
    // A connection that accepts nothing must not keep the sender waiting.
    EXPECT_LT(msSince(start), 1000);
    // The 100 ms timeout lets the read return the partial frame without waiting a full second.
    EXPECT_EQ(sent(frame.size(), 100), Bytes(frame.begin(), frame.begin() + c.bytesArriving));
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log.hasLine(c.logLine));
    } else {
      // More than one write proves the sender kept writing the rest after partial writes.
      EXPECT_GT(faulty.writes(), 1);
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// ---- KvRobotPacketReceiver --------------------------------------------------

class ReceiverTest : public SerialLinkTest {
 protected:
  // Writes to the master side, where the receiver's port reads them.
  void controllerSends(const Bytes& bytes) { ASSERT_TRUE(pty.write(textOf(bytes))); }

  // false makes the receiver reuse its own packet instead of allocating a new one for each frame;
  // the sync bytes are 0xFA 0xFB.
  KvRobotPacketReceiver receiver{&port, false, 0xFA, 0xFB};
};

const Bytes kGood = {0xFA, 0xFB, 0x03, 0x01, 0x00, 0x01};
const Bytes kGoodWithPayload = {0xFA, 0xFB, 0x06, 0x04, 0x3B, 0x01, 0x00, 0x05, 0x3B};

TEST_F(ReceiverTest, FindsFrameInNoiseAndReadsFromItsPayload) {
  // The noise holds a lone second-sync byte and a plausible count but never the 0xFA 0xFB pair, so
  // the scan must pass over it.
  Bytes stream = {0x00, 0x13, 0xFB, 0x03, 0xFE};
  stream.insert(stream.end(), kGoodWithPayload.begin(), kGoodWithPayload.end());
  controllerSends(stream);
  const KvTime before;
  KvRobotPacket* packet = receiver.receivePacket(1000);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(bytesOf(*packet), kGoodWithPayload);
  EXPECT_EQ(packet->getID(), 4);
  // A read length of 4 puts the read position on the first payload byte, after sync, count and id.
  EXPECT_EQ(packet->getReadLength(), 4);
  EXPECT_EQ(packet->bufToUByte(), 0x3B);
  EXPECT_EQ(packet->bufToUByte2(), 1);
  // The receive stamp is no earlier than the moment just before the call.
  EXPECT_GE(before.mSecSince(packet->getTimeReceived()), 0);
  EXPECT_LE(packet->getTimeReceived().mSecSince(), 1000);
}

TEST_F(ReceiverTest, ByteAfterFirstSyncThatIsNotSecondSyncIsConsumed) {
  // After the extra 0xFA, the frame's own 0xFA is taken as a failed second sync and consumed, so
  // its 0xFB cannot start a frame and the whole first copy is lost.
  Bytes stream = {0xFA};
  stream.insert(stream.end(), kGood.begin(), kGood.end());
  controllerSends(stream);
  EXPECT_EQ(receiver.receivePacket(100), nullptr);

  controllerSends(kGood);
  KvRobotPacket* packet = receiver.receivePacket(1000);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->getID(), 1);
}

TEST_F(ReceiverTest, SkipsFrameWithBadChecksumAndReturnsTheNextGoodOne) {
  // Each bad frame fails the checksum check, is logged once, and the scan then finds the good
  // frame that follows.
  const Bytes bad[] = {
      {0xFA, 0xFB, 0x06, 0x04, 0x3B, 0x01, 0x00, 0x05, 0x3C},
      // Counts too small to hold an id and a checksum.
      {0xFA, 0xFB, 0x02, 0x00, 0x00},
      {0xFA, 0xFB, 0x01, 0x00},
      {0xFA, 0xFB, 0x00},
  };
  for (const Bytes& frame : bad) {
    SCOPED_TRACE(frame.size());
    kvtest::LogCapture log;
    Bytes stream = frame;
    stream.insert(stream.end(), kGood.begin(), kGood.end());
    controllerSends(stream);
    KvRobotPacket* packet = receiver.receivePacket(1000);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(bytesOf(*packet), kGood);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "KvRobotPacketReceiver::receivePacket: bad packet, bad checksum"});
  }
}

// Once the count has arrived, the rest of the frame must follow within about 100 ms; otherwise the
// call gives up well before its 2000 ms wait.
TEST_F(ReceiverTest, FrameThatStallsAfterItsCountIsDroppedAfter100Ms) {
  controllerSends({0xFA, 0xFB, 0x06, 0x04, 0x3B});
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(receiver.receivePacket(2000), nullptr);
  EXPECT_GE(msSince(start), 100);
  EXPECT_LT(msSince(start), 1000);
}

// Three gaps of 60 ms add up to 180 ms, so the 100 ms limit applies to each gap rather than to the
// whole frame.
TEST_F(ReceiverTest, FrameArrivingInFragmentsWithShortGapsIsAssembled) {
  // Each gap is under 100 ms, all of them together over it.
  std::thread controller([this] {
    pty.write(textOf({0xFA, 0xFB, 0x06, 0x04}));
    for (const Bytes& fragment : {Bytes{0x3B, 0x01}, Bytes{0x00}, Bytes{0x05, 0x3B}}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      pty.write(textOf(fragment));
    }
  });
  KvRobotPacket* packet = receiver.receivePacket(1000);
  controller.join();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(bytesOf(*packet), kGoodWithPayload);
}

TEST_F(ReceiverTest, PartialSyncReturnsNoneOnceTheWaitHasPassed) {
  const Bytes starts[] = {{}, {0xFA}, {0xFA, 0xFB}};
  for (const Bytes& start : starts) {
    SCOPED_TRACE(start.size());
    if (!start.empty()) controllerSends(start);
    const Clock::time_point begin = Clock::now();
    // The lower bound of 59 ms allows for clock rounding.
    EXPECT_EQ(receiver.receivePacket(60), nullptr);
    EXPECT_GE(msSince(begin), 59);
    EXPECT_LT(msSince(begin), 500);
  }
}

TEST_F(ReceiverTest, ZeroWaitPollsOnceYetTakesAWaitingFrame) {
  const Clock::time_point begin = Clock::now();
  // With a zero wait the call returns at once when no bytes are waiting.
  EXPECT_EQ(receiver.receivePacket(0), nullptr);
  EXPECT_LT(msSince(begin), 50);

  controllerSends(kGood);
  // The pty may deliver the bytes a little later, so the receiver is polled until a zero-wait call
  // takes the frame.
  ASSERT_TRUE(kvtest::waitUntil([&] { return receiver.receivePacket(0) != nullptr; }));
}

TEST_F(ReceiverTest, OwnPacketIsReusedAndAllocatedPacketsAreNew) {
  controllerSends(kGood);
  controllerSends(kGoodWithPayload);
  KvRobotPacket* first = receiver.receivePacket(1000);
  KvRobotPacket* second = receiver.receivePacket(1000);
  ASSERT_NE(first, nullptr);
  // Both calls return the same object, now holding the second frame.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->getID(), 4);

  KvRobotPacketReceiver allocating(true);
  allocating.setDeviceConnection(&port);
  EXPECT_EQ(allocating.getDeviceConnection(), &port);
  controllerSends(kGood);
  controllerSends(kGoodWithPayload);
  // Packets from an allocating receiver belong to the caller, so unique_ptr frees them.
  std::unique_ptr<KvRobotPacket> one(allocating.receivePacket(1000));
  std::unique_ptr<KvRobotPacket> two(allocating.receivePacket(1000));
  ASSERT_TRUE(one && two);
  EXPECT_NE(one.get(), two.get());
  EXPECT_EQ(one->getID(), 1);
  EXPECT_EQ(two->getID(), 4);
}

TEST_F(ReceiverTest, NoneWithoutAnOpenConnection) {
  kvtest::LogCapture log;
  KvSerialConnection neverOpened;
  KvRobotPacketReceiver unconnected(false);
  KvRobotPacketReceiver notOpen(&neverOpened, true);
  EXPECT_EQ(unconnected.receivePacket(10), nullptr);
  EXPECT_EQ(notOpen.receivePacket(10), nullptr);
  // Missing or closed connections give no packet and log nothing.
  EXPECT_TRUE(log.lines().empty());
}

TEST(RobotPacketReceiver, ReplaysLogFileOnePacketPerLineWithoutChecks) {
  kvtest::TempDir dir;
  KvLogFileConnection log;
  // The file starts with two comment lines and a robot-name line; each later line lists one frame
  // as decimal bytes.
  const std::string file = dir.write("robot.log",
                                     "// Velmo log file\n// Robot name\nbot1 tuvsa tuvsa\n"
                                     "250 251 3 1 0 1\n"
                                     "250 251 3 1 0 9\n");
  ASSERT_EQ(0, log.open(file.c_str()));
  KvRobotPacketReceiver receiver(&log, false);

  KvRobotPacket* packet = receiver.receivePacket(0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(bytesOf(*packet), kGood);
  EXPECT_EQ(packet->getReadLength(), 4);
  // The replay alternates between a line and nothing.
  EXPECT_EQ(receiver.receivePacket(0), nullptr);
  packet = receiver.receivePacket(0);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(bytesOf(*packet), (Bytes{0xFA, 0xFB, 0x03, 0x01, 0x00, 0x09}));
  // The checksum byte 9 is wrong, yet the frame is still returned, so replayed lines are not
  // checked.
  EXPECT_FALSE(packet->verifyChecksum());

  EXPECT_EQ(receiver.receivePacket(0), nullptr);
  EXPECT_EQ(receiver.receivePacket(0), nullptr);
  // Reading past the last line leaves the log connection closed.
  EXPECT_EQ(log.getStatus(), KvDeviceConnection::CLOSED);
}

}  // namespace
