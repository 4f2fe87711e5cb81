/*
 * Tests the LMS2xx telegram packet and the receiver that reads telegrams from a serial stream. The
 * packet tests build a telegram byte by byte, finalize it, and compare the buffer and checksum
 * verdict with expected bytes. The receiver tests write bytes into a pseudo-terminal owned by
 * FakeLaser, which a real KvSerialConnection reads. They then check which telegram receivePacket
 * returns, what it logs and how long it waits. The fixture opens the connection in SetUp before
 * handing it to the receiver.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeLaser.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using kvtest::FakeLaser;

// Copies the whole buffer, header and checksum included, as getLength bytes, so it can be compared
// with an expected telegram as a vector.
std::vector<uint8_t> bytesOf(const KvLMS2xxPacket& packet) {
  const unsigned char* buf = reinterpret_cast<const unsigned char*>(packet.getBuf());
  return std::vector<uint8_t>(buf, buf + packet.getLength());
}

TEST(LMS2xxPacket, FinalizeWritesHeaderAndChecksum) {
  struct Case {
    unsigned char address;
    std::vector<uint8_t> data;
    std::vector<uint8_t> telegram;
  };
  // Each expected telegram is 0x02, the address, the data count as low then high byte, the data,
  // then two checksum bytes; e.g. the third case carries three data bytes, so its count bytes are
  // 0x03, 0x00.
  const Case cases[] = {
      {0x00, {0x10}, {0x02, 0x00, 0x01, 0x00, 0x10, 0x34, 0x12}},
      {0x00, {0x20, 0x24}, {0x02, 0x00, 0x02, 0x00, 0x20, 0x24, 0x34, 0x08}},
      {0x80, {0xA0, 0x00, 0x10}, {0x02, 0x80, 0x03, 0x00, 0xA0, 0x00, 0x10, 0x16, 0x0A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    KvLMS2xxPacket packet(c.address);
    packet.empty();
    for (uint8_t byte : c.data) packet.uByteToBuf(byte);
    packet.finalizePacket();
    EXPECT_EQ(bytesOf(packet), c.telegram);
    EXPECT_TRUE(packet.verifyCRC());
    // The ID is the first data byte, the one after the four header bytes.
    EXPECT_EQ(packet.getID(), c.data[0]);
  }
}

TEST(LMS2xxPacket, ShortPacketsHaveNoIdAndFailTheChecksum) {
  KvLMS2xxPacket packet(0);
  packet.empty();
  // With no data there is no ID byte to read, and getID gives 0.
  EXPECT_EQ(packet.getID(), 0);
  packet.uByteToBuf(0x10);
  EXPECT_FALSE(packet.verifyCRC());  // header plus one byte: no checksum to read
  packet.finalizePacket();
  std::vector<uint8_t> bytes = bytesOf(packet);
  // Flipping one bit of the last checksum byte makes the stored checksum disagree with the bytes
  // before it.
  bytes.back() ^= 1;
  KvLMS2xxPacket damaged(0);
  // The damaged bytes are loaded as received, without finalizePacket, so the wrong checksum stays
  // in the buffer for verifyCRC to find.
  damaged.setLength(0);
  damaged.dataToBuf(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_FALSE(damaged.verifyCRC());
}

// The receiver reads from a real serial connection on a pseudo-terminal.
class LMS2xxReceiver : public testing::Test {
 protected:
  // The ASSERTs stop the test in SetUp when the pseudo-terminal or the connection could not be
  // opened.
  void SetUp() override {
    ASSERT_TRUE(fake.isOpen());
    ASSERT_EQ(conn.open(fake.path().c_str()), 0);
    receiver.setDeviceConnection(&conn);
  }

  // Wraps the returned packet so the test frees it; nullptr means no whole telegram arrived within
  // msWait milliseconds.
  std::unique_ptr<KvLMS2xxPacket> receive(unsigned int msWait = 500) {
    return std::unique_ptr<KvLMS2xxPacket>(receiver.receivePacket(msWait));
  }

  FakeLaser fake;
  KvSerialConnection conn;
  KvLMS2xxPacketReceiver receiver{0, true, false};
};

// The stream holds two noise bytes, a header from address 0x85, a telegram with a damaged
// checksum, then a good one. Only the last may be returned, and the skipped address and checksum
// are logged along the way.
TEST_F(LMS2xxReceiver, ResynchronisesAfterNoiseWrongAddressAndBadChecksum) {
  kvtest::LogCapture log;
  std::string bad = FakeLaser::telegram({0xA0, 0x07});
  bad[bad.size() - 1] ^= 0x55;
  const std::string good = FakeLaser::telegram({0xA0, 0x00});
  ASSERT_TRUE(fake.send("\x55\x13" + std::string("\x02\x85", 2) + bad + good));
  std::unique_ptr<KvLMS2xxPacket> packet = receive();
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->getID(), 0xA0);
  EXPECT_EQ(packet->getReceivedAddress(), 0x80);
  EXPECT_EQ(packet->bufToUByte(), 0);  // reads start behind the command byte
  EXPECT_TRUE(
      log.hasLine("KvLMS2xxPacketReceiver::receivePacket: wrong address (0x85 instead of 0x80)"));
  EXPECT_TRUE(log.hasLine("KvLMS2xxPacketReceiver::receivePacket: bad packet, bad checksum"));
}

TEST_F(LMS2xxReceiver, RefusesTooLongAndOversizedTelegrams) {
  kvtest::LogCapture log;
  // 2045 is refused at once; 2044 passes the length test but cannot fit
  // behind the header, so its bytes are read and dropped.
  ASSERT_TRUE(fake.send(std::string("\x02\x80\xFD\x07", 4)));
  // 0xFC, 0x07 is 2044, low byte first; the 2046 filler bytes are that data plus two checksum
  // bytes.
  ASSERT_TRUE(fake.send(std::string("\x02\x80\xFC\x07", 4) + std::string(2046, '\x01')));
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0x90})));
  std::unique_ptr<KvLMS2xxPacket> packet = receive(2000);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->getID(), 0x90);
  EXPECT_TRUE(log.hasLine(
      "KvLMS2xxPacketReceiver::receivePacket: packet too long, it is 2045 long while the "
      "maximum is 2048."));
  EXPECT_TRUE(log.hasLine("KvLMS2xxPacketReceiver::receivePacket: bad packet, bad checksum"));
}

// The telegram is sent in two parts 250 ms apart, and receive(0) must give up on the unfinished
// one instead of waiting for its rest.
TEST_F(LMS2xxReceiver, DropsATelegramThatStalls) {
  struct Case {
    const char* name;
    size_t splitAt;  // bytes sent before the pause
  };
  const Case cases[] = {{"in the header", 2}, {"before the last checksum byte", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string telegram = FakeLaser::telegram({0xA0, 0x00});
    ASSERT_TRUE(fake.send(telegram.substr(0, c.splitAt)));
    std::thread rest([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      fake.send(telegram.substr(c.splitAt));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(0), nullptr);
    // The bound is below the 250 ms pause, so receive(0) must have returned before the rest of the
    // telegram was sent.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(240));
    rest.join();
    // The rest alone is no telegram; a whole one after it is.
    ASSERT_TRUE(fake.send(FakeLaser::telegram({0xF7})));
    std::unique_ptr<KvLMS2xxPacket> next = receive();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getID(), 0xF7);
  }
}

// With no data, receive(100) waits close to its full time (at least 90 ms). After close the sent
// telegram is not read, and a receiver never given a connection returns nullptr.
TEST_F(LMS2xxReceiver, ReturnsNothingWithoutAnOpenConnectionOrData) {
  EXPECT_EQ(receive(0), nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive(100), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  conn.close();
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0x90})));
  EXPECT_EQ(receive(0), nullptr);
  KvLMS2xxPacketReceiver unconnected(0, true, false);
  EXPECT_EQ(unconnected.receivePacket(0), nullptr);
}

}  // namespace
