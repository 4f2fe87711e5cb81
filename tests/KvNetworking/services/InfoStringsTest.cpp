/*
 * Tests KvServerInfoStrings, which serves named texts. getStringsInfo answers a 2-byte count
 * followed by each entry's name and maximum length. getStrings answers each entry's current text,
 * in the order the entries were added. The server gets each text by calling that entry's producer
 * functor with a buffer and the entry's maximum length. Entries arrive through addString or
 * through a KvStringInfoGroup callback, and clients with a standing getStringsInfo request get the
 * new list when an entry is added.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerInfoStrings.h"
#include "LambdaFunctor.h"
#include "Lumo/KvStringInfoGroup.h"
#include "ServerAndClients.h"

namespace {

using kvtest::NetFrame;

// A producer that writes a fixed text cut to the length it is given.
class TextProducer : public KvFunctor2<char*, unsigned short> {
 public:
  explicit TextProducer(std::string text) : myText(std::move(text)) {}
  void invoke() override {}
  void invoke(char*) override {}
  // snprintf writes at most length - 1 characters plus the terminator, so a length of 600 yields
  // 599 characters. lastLength is atomic because the server thread writes it while the test thread
  // reads it.
  void invoke(char* buffer, unsigned short length) override {
    snprintf(buffer, length, "%s", myText.c_str());
    lastLength = length;
  }
  std::atomic<unsigned short> lastLength{0};

 private:
  std::string myText;
};

TEST(InfoStrings, WithoutEntriesAnswersACountOfZeroAndNoTexts) {
  kvtest::ServerAndClients served;
  KvServerInfoStrings strings(&served.server());
  ASSERT_TRUE(served.start());
  std::vector<NetFrame> info = served.client().ask("getStringsInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].u2(), 0u);
  EXPECT_TRUE(info[0].atEnd());
  std::vector<NetFrame> texts = served.client().ask("getStrings");
  ASSERT_EQ(texts.size(), 1u);
  // With no entries the getStrings reply carries no bytes at all, not even a count.
  EXPECT_TRUE(texts[0].data.empty());
}

TEST(InfoStrings, ServesEntriesFromTheRegistryInTheOrderAdded) {
  kvtest::ServerAndClients served;
  KvServerInfoStrings strings(&served.server());
  KvStringInfoGroup group;
  // Each string later added to group is forwarded to the service through this functor.
  group.addAddStringCallback(strings.getAddStringFunctor(), KvListPos::LAST);
  kvtest::LambdaRetFunctor<int> count([] { return 4711; });
  kvtest::LambdaRetFunctor<const char*> score([] { return "0.123456789ab"; });
  ASSERT_TRUE(group.addStringInt("Motor Packet Count", 10, &count, "%d"));
  ASSERT_TRUE(group.addStringString("Sonar Localization Score", 8, &score, "%s"));
  ASSERT_TRUE(served.start());

  std::vector<NetFrame> info = served.client().ask("getStringsInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].u2(), 2u);
  EXPECT_EQ(info[0].str(), "Motor Packet Count");
  EXPECT_EQ(info[0].u2(), 10u);
  EXPECT_EQ(info[0].str(), "Sonar Localization Score");
  EXPECT_EQ(info[0].u2(), 8u);
  std::vector<NetFrame> texts = served.client().ask("getStrings");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].str(), "4711");
  const std::string cut = texts[0].str();
  EXPECT_FALSE(cut.empty());
  EXPECT_LE(cut.size(), 7u) << "a text of 13 cut to fit its maximum length of 8";
  EXPECT_EQ(std::string("0.123456789ab").compare(0, cut.size(), cut), 0) << cut;
  EXPECT_TRUE(texts[0].atEnd());
}

TEST(InfoStrings, ALongEntryWidensTheProducersBuffer) {
  kvtest::ServerAndClients served;
  KvServerInfoStrings strings(&served.server());
  TextProducer wide(std::string(700, 'w'));
  TextProducer narrow("short");
  strings.addString("wide", 600, &wide);
  strings.addString("narrow", 100, &narrow);
  ASSERT_TRUE(served.start());
  std::vector<NetFrame> texts = served.client().ask("getStrings");
  ASSERT_EQ(texts.size(), 1u);
  // The 700-character text is cut by its 600-byte buffer to 599 characters. narrow still gets its
  // own 100, so each producer sees its entry's length rather than one shared size.
  EXPECT_EQ(texts[0].str(), std::string(599, 'w'));
  EXPECT_EQ(texts[0].str(), "short");
  EXPECT_EQ(wide.lastLength, 600u);
  EXPECT_EQ(narrow.lastLength, 100u);
}

TEST(InfoStrings, PushesTheNewListToClientsThatAskedForIt) {
  kvtest::ServerAndClients served;
  KvServerInfoStrings strings(&served.server());
  ASSERT_TRUE(served.start());
  for (const char* name : {"getStringsInfo"}) served.client().collect(name);
  // Asked with -1 so the request stays standing; the push checked below relies on it.
  ASSERT_TRUE(served.client().base().request("getStringsInfo", -1));
  ASSERT_EQ(served.client().waitFor("getStringsInfo", 1).size(), 1u) << "the first answer";
  TextProducer text("x");
  // Adding an entry after start sends the updated list to the standing request without a new ask.
  strings.addString("Late", 20, &text);
  std::vector<NetFrame> pushed = served.client().waitFor("getStringsInfo", 1);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].u2(), 1u);
  EXPECT_EQ(pushed[0].str(), "Late");
}

}  // namespace
