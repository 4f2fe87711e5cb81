/*
 * Tests how KvClientArg turns a KvConfigArg into packet bytes and back. createPacket writes the
 * name, the description, a priority byte, a type letter and the value with any bounds, and
 * createArg reads one such entry per call from the packet's read position. writeArgValueText and
 * readArgValue carry only a value. The codec's first constructor flag turns on display hints, and
 * its priority argument limits the priorities written and read. A packet is finalized and rewound
 * with resetRead before it is read.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KvNetworking/KvClientArg.h"
#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvConfigArg.h"
#include "NetTestPeer.h"

namespace {

// Keeps only the payload, from the end of the header up to getLength, so the expected vectors hold
// no header bytes.
std::vector<unsigned char> dataOf(KvNetPacket& packet) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet.getBuf());
  return std::vector<unsigned char>(bytes + KvNetPacket::HEADER_LENGTH, bytes + packet.getLength());
}

// An int of 750 within 0 to 2000, at expert priority and with the hint "Spin"; the tests check
// against these numbers.
KvConfigArg speed() {
  KvConfigArg arg("Speed", 750, "", 0, 2000);
  arg.setConfigPriority(KvPriority::EXPERT);
  arg.setDisplayHint("Spin");
  return arg;
}

TEST(ClientArg, WritesAnIntEntryWithLoweredPriority) {
  KvClientArg codec(false, KvPriority::INTERMEDIATE);
  KvNetPacket packet;
  const KvConfigArg arg = speed();
  ASSERT_TRUE(codec.createPacket(&arg, &packet));
  std::vector<unsigned char> expected;
  kvtest::putStr(&expected, "Speed");
  kvtest::putStr(&expected, "");
  // The arg's EXPERT priority is written as 1, lowered to the codec's INTERMEDIATE limit; 'I' then
  // marks an int.
  expected.push_back(1);
  expected.push_back('I');
  kvtest::putU4(&expected, 750);
  kvtest::putU4(&expected, 0);
  kvtest::putU4(&expected, 2000);
  EXPECT_EQ(dataOf(packet), expected);
}

TEST(ClientArg, WithHintsUsesLowerCaseLettersAndAppendsTheHint) {
  KvClientArg codec(true, KvPriority::FACTORY);
  KvNetPacket packet;
  const KvConfigArg arg = speed();
  ASSERT_TRUE(codec.createPacket(&arg, &packet));
  packet.finalizePacket();  // as it arrives
  std::vector<unsigned char> data = dataOf(packet);
  // Offsets 7 and 8 hold the priority byte and the type letter. The hint's four bytes come just
  // before the last three bytes.
  EXPECT_EQ(data[7], 3) << "priority";
  EXPECT_EQ(data[8], 'i');
  EXPECT_EQ(std::string(data.end() - 7, data.end() - 3), "Spin");

  packet.resetRead();
  KvConfigArg read;
  ASSERT_TRUE(codec.createArg(&packet, &read));
  EXPECT_EQ(read.getType(), KvConfigArg::INT);
  EXPECT_EQ(read.getInt(), 750);
  EXPECT_EQ(read.getMaxInt(), 2000);
  EXPECT_STREQ(read.getDisplayHint(), "Spin");

  // Rewound so that a second codec, built without hints, reads the same 'i' entry.
  packet.resetRead();
  KvClientArg plain(false, KvPriority::FACTORY);
  EXPECT_FALSE(plain.createArg(&packet, &read)) << "a codec without hints refuses 'i'";
}

TEST(ClientArg, RoundTripsEachTypeAndClampsPriorities) {
  KvClientArg codec(false, KvPriority::EXPERT);
  KvNetPacket packet;
  KvConfigArg number("Gain", 0.123456789, "a gain", -1.0, 1.0);
  number.setConfigPriority(KvPriority::BASIC);
  char text[64] = "hello";
  KvConfigArg name("Name", text, "a name", sizeof text);
  KvConfigArg flag("On", true, "a flag");
  KvConfigArg separator(KvConfigArg::SEPARATOR);
  // Four entries go into one packet, and createArg reads them back in the same order.
  for (const KvConfigArg* arg : {&number, &name, &flag, &separator})
    ASSERT_TRUE(codec.createPacket(arg, &packet));
  // A priority byte out of range reads as the codec's highest.
  packet.strToBuf("P");
  packet.strToBuf("");
  packet.byteToBuf(7);
  packet.byteToBuf('B');
  packet.byteToBuf(2);
  packet.finalizePacket();
  packet.resetRead();
  KvConfigArg read;
  ASSERT_TRUE(codec.createArg(&packet, &read));
  EXPECT_DOUBLE_EQ(read.getDouble(), 0.123457) << "six significant digits";
  // BASIC is below the codec's EXPERT limit, so it is kept.
  EXPECT_EQ(read.getConfigPriority(), KvPriority::BASIC);
  ASSERT_TRUE(codec.createArg(&packet, &read));
  EXPECT_STREQ(read.getString(), "hello");
  ASSERT_TRUE(codec.createArg(&packet, &read));
  EXPECT_TRUE(read.getBool());
  ASSERT_TRUE(codec.createArg(&packet, &read));
  EXPECT_EQ(read.getType(), KvConfigArg::SEPARATOR);
  ASSERT_TRUE(codec.createArg(&packet, &read));
  EXPECT_TRUE(read.getBool()) << "a bool byte of 2 is true";
  EXPECT_EQ(read.getConfigPriority(), KvPriority::EXPERT);
}

TEST(ClientArg, WritesAndReadsValuesAlone) {
  KvClientArg codec(false, KvPriority::FACTORY);
  KvNetPacket packet;
  KvConfigArg half("Half", 0.5, "", 0.0, 1.0);
  KvConfigArg flag("On", false, "");
  ASSERT_TRUE(codec.writeArgValueText(&half, &packet));
  ASSERT_TRUE(codec.writeArgValueText(&flag, &packet));
  packet.doubleToBuf(2.0);  // out of bounds for Half
  packet.doubleToBuf(0.25);
  packet.finalizePacket();
  packet.resetRead();
  char text[16];
  packet.bufToStr(text, sizeof text);
  EXPECT_STREQ(text, "0.5");
  packet.bufToStr(text, sizeof text);
  EXPECT_STREQ(text, "false");
  // 2.0 is outside Half's 0 to 1 bounds, so it is refused and the value stays 0.5; reading then
  // moves on to 0.25.
  EXPECT_FALSE(codec.readArgValue(&packet, &half));
  EXPECT_DOUBLE_EQ(half.getDouble(), 0.5);
  EXPECT_TRUE(codec.readArgValue(&packet, &half));
  EXPECT_DOUBLE_EQ(half.getDouble(), 0.25);
  EXPECT_FALSE(codec.createPacket(&half, nullptr));
  EXPECT_FALSE(codec.readArgValue(nullptr, &half));
}

}  // namespace
