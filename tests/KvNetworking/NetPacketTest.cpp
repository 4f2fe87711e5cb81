/*
 * Checks KvNetPacket on its own, without any sockets. One test covers the exact bytes
 * finalizePacket writes for given commands and data, and that finishing twice changes nothing and
 * the checksum verifies. Others check how resetRead finds the command and the start of the data,
 * and how doubles are stored as text and read back. The last checks that duplicatePacket copies
 * the frame, the command and the read position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KvNetworking/KvNetPacket.h"

namespace {

// Copies the whole frame, header and checksum included, so it can be compared with the expected
// bytes.
std::vector<unsigned char> bytesOf(const KvNetPacket& packet) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet.getBuf());
  return std::vector<unsigned char>(bytes, bytes + packet.getLength());
}

struct FrameCase {
  uint16_t command;
  std::vector<unsigned char> data;
  std::vector<unsigned char> frame;
};

TEST(NetPacket, FinishesTheWorkedFramesByteExact) {
  const FrameCase cases[] = {
      {1, {}, {0x0F, 0x0C, 0x08, 0x00, 0x01, 0x00, 0x00, 0x01}},
      {2, {0x41, 0x42}, {0x0F, 0x0C, 0x0A, 0x00, 0x02, 0x00, 0x41, 0x42, 0x00, 0x01}},
      {129, {0x05}, {0x0F, 0x0C, 0x09, 0x00, 0x81, 0x00, 0x05, 0x00, 0x81}},
      // The last byte of an odd data part is not covered by the checksum.
      {129, {0x06}, {0x0F, 0x0C, 0x09, 0x00, 0x81, 0x00, 0x06, 0x00, 0x81}},
      {257, {1, 2, 3, 4}, {0x0F, 0x0C, 0x0C, 0x00, 0x01, 0x01, 1, 2, 3, 4, 0x03, 0x01}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.command);
    KvNetPacket packet;
    packet.setCommand(c.command);
    if (!c.data.empty()) packet.dataToBuf(c.data.data(), static_cast<int>(c.data.size()));
    packet.finalizePacket();
    EXPECT_EQ(bytesOf(packet), c.frame);
    // A second finalizePacket on the same data must produce the same bytes.
    packet.finalizePacket();
    EXPECT_EQ(bytesOf(packet), c.frame) << "finishing again changes nothing";
    EXPECT_TRUE(packet.verifyCheckSum());
  }
}

TEST(NetPacket, VerifyIsFalseForSevenBytesOrFewer) {
  KvNetPacket packet;
  // Eight bytes is the smallest frame, so any length from 0 to 7 fails verification, whatever the
  // buffer holds.
  for (uint16_t length = 0; length <= 7; ++length) {
    packet.setLength(length);
    EXPECT_FALSE(packet.verifyCheckSum()) << length;
  }
}

TEST(NetPacket, ResetReadLoadsCommandAndStartsAtData) {
  KvNetPacket sent;
  sent.setCommand(300);
  sent.uByte2ToBuf(77);
  sent.finalizePacket();
  KvNetPacket received;
  received.setLength(0);
  // Copying the raw frame into an emptied packet stands for receiving it. resetRead then takes the
  // command from the header and puts the read position at 6, where the data starts.
  received.dataToBuf(sent.getBuf(), sent.getLength());
  received.resetRead();
  EXPECT_EQ(received.getCommand(), 300);
  EXPECT_EQ(received.getReadLength(), 6);
  EXPECT_EQ(received.bufToUByte2(), 77);
  // empty clears the length and command but keeps the read position: 8 after the two-byte read
  // from 6.
  received.empty();
  EXPECT_EQ(received.getReadLength(), 8) << "empty leaves the read position";
  EXPECT_EQ(received.getCommand(), 0);
  // 5 bytes is below the 8-byte minimum, so resetRead leaves the command at 0.
  received.setLength(5);
  received.resetRead();
  EXPECT_EQ(received.getCommand(), 0) << "a packet shorter than 8 bytes has no command";
}

TEST(NetPacket, DoublesTravelAsText) {
  KvNetPacket packet;
  packet.doubleToBuf(HUGE_VAL);
  packet.doubleToBuf(-HUGE_VAL);
  // Text keeps about six significant digits, so 3.14159265 reads back as 3.14159.
  packet.doubleToBuf(3.14159265);
  packet.strToBuf("12abc");
  packet.strToBuf("");
  packet.resetRead();
  char text[16];
  packet.bufToStr(text, sizeof text);
  EXPECT_STREQ(text, "INF");
  packet.bufToStr(text, sizeof text);
  EXPECT_STREQ(text, "-INF");
  packet.resetRead();
  EXPECT_EQ(packet.bufToDouble(), HUGE_VAL);
  EXPECT_EQ(packet.bufToDouble(), -HUGE_VAL);
  EXPECT_DOUBLE_EQ(packet.bufToDouble(), 3.14159);
  // Text that is not wholly a number reads as 0, and so does empty text.
  EXPECT_EQ(packet.bufToDouble(), 0) << "trailing letters";
  EXPECT_EQ(packet.bufToDouble(), 0) << "empty text";
}

TEST(NetPacket, DuplicateCopiesFrameCommandAndReadPosition) {
  KvNetPacket original;
  original.setCommand(400);
  original.strToBuf("hello");
  original.finalizePacket();
  original.resetRead();
  // One byte is read first, so the copied read position lies past the start of the data.
  original.bufToByte();
  // Made with a small size of 10; after the copy it must still hold the whole frame with at least
  // 2 bytes to spare.
  KvNetPacket copy(10);
  copy.duplicatePacket(&original);
  EXPECT_EQ(bytesOf(copy), bytesOf(original));
  EXPECT_EQ(copy.getCommand(), 400);
  EXPECT_EQ(copy.getReadLength(), original.getReadLength());
  EXPECT_GE(copy.getMaxLength(), original.getLength() + 2);
}

}  // namespace
