/*
 * Exercises a configuration-serving handler through a live server and client. The fixture binds
 * four parameters in two sections and parses a file from a temporary folder. start() then builds
 * the handler with a defaults file name and that folder as its base. Each test sends requests such
 * as getConfigBySections, getConfig, setConfig, getConfigDefaults or getConfigSectionFlags, and
 * reads the reply frames field by field with u1, str and u4, so the order of those reads spells
 * out each reply's layout. A process-file callback counts processing, and bound values are read
 * under the handler's lock because the server's threads write them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerHandlerConfig.h"
#include "LambdaFunctor.h"
#include "Lumo/KvConfig.h"
#include "ServerAndClients.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::NetFrame;

// A configuration of two sections read from a file in a temporary folder,
// served with a defaults file beside it.
class HandlerConfig : public ::testing::Test {
 protected:
  HandlerConfig() : myConfig(nullptr, false, false, true, false) {
    myConfig.addParam(KvConfigArg("MaxSpeed", &mySpeed, "mm/sec", 0, 2000), "Motion",
                      KvPriority::BASIC);
    myConfig.addParam(KvConfigArg("Gain", &myGain, "", 0, 2), "Motion", KvPriority::EXPERT);
    myConfig.addParam(KvConfigArg("Name", myName, "", sizeof(myName)), "Motion",
                      KvPriority::FACTORY);
    myConfig.addParam(KvConfigArg("Enabled", &myEnabled, ""), "Safety", KvPriority::ADVANCED);
    myConfig.setSectionComment("Motion", "How it moves");
    myConfig.addSectionFlags("Safety", "robotOnly|readOnly");
    myCallback.setName("test");
    // The callback is registered before parsing, so the count below only becomes meaningful once
    // it is zeroed after parseFile.
    myConfig.addProcessFileCB(&myCallback, 10);
    myFile = myDir.write("kesto.p",
                         "Section Motion\nMaxSpeed 300\nGain 1\nName first\n"
                         "Section Safety\nEnabled true\n");
    // The defaults name the section in lower case, yet the defaults test asks for "MOTION" and
    // gets "Motion" back, so the section lookup there ignores case. Only MaxSpeed is set, at 250,
    // and that is all getConfigDefaults later returns.
    myDir.write("default-kesto.p", "Section motion\nMaxSpeed 250\n");
    EXPECT_TRUE(myConfig.parseFile(myFile.c_str()));
    // Zeroed after parsing so that each test counts only the processing its own requests cause.
    myProcessed = 0;
  }
  // The server's threads may still be finishing a request: they stop first.
  ~HandlerConfig() override { myServed.server().close(); }

  // The defaults name is resolved against the temporary folder, passed with a trailing slash.
  // Callers must run this before any request, since the handler that registers the requests is
  // made here.
  void start(const char* defaults = "default-kesto.p") {
    myHandler.reset(new KvServerHandlerConfig(&myServed.server(), &myConfig, defaults,
                                              (myDir.path() + "/").c_str()));
    ASSERT_TRUE(myServed.start());
  }

  // Each text becomes one string field of the packet. The reply's first string is the error text,
  // empty on success; "(no reply)" stands for any count of replies other than one.
  std::string setConfig(const std::vector<std::string>& strings) {
    KvNetPacket packet;
    for (const std::string& text : strings) packet.strToBuf(text.c_str());
    std::vector<NetFrame> reply = myServed.client().ask("setConfig", &packet);
    return reply.size() == 1 ? reply[0].str() : "(no reply)";
  }

  // The priority byte of the first parameter of the first section.
  int firstPriority(const NetFrame& frame) {
    // The reads are done on a copy, so the caller's frame keeps its position. They skip the 'S'
    // marker, section name and comment, then the 'P' marker, parameter name and units, in the
    // order the sections test checks them.
    NetFrame copy = frame;
    copy.u1();
    copy.str();
    copy.str();
    copy.u1();
    copy.str();
    copy.str();
    return copy.u1();
  }

  // A bound value, read as the handler's threads write it: under its lock.
  template <typename T>
  T locked(const T& value) {
    // The handler's threads change bound values under this lock, so the copy is taken between lock
    // and unlock and never mid-write.
    myHandler->lockConfig();
    const T copy = value;
    myHandler->unlockConfig();
    return copy;
  }

  kvtest::TempDir myDir;
  std::string myFile;
  int mySpeed = 0;
  double myGain = 0;
  char myName[64] = "";
  bool myEnabled = false;
  std::atomic<int> myProcessed{0};
  // Counts every call and always reports success, so processing never fails in these tests.
  kvtest::LambdaRetFunctor<bool> myCallback{[this] { return ++myProcessed > 0; }};
  KvConfig myConfig;
  kvtest::ServerAndClients myServed;
  std::unique_ptr<KvServerHandlerConfig> myHandler;
};

// getConfigBySections takes an optional priority byte and caps each parameter's priority at a
// level derived from it. In the cases, Gain arrives as 2 with no byte or with -3, as 3 with 9, and
// as 0 with 0.
TEST_F(HandlerConfig, SendsEachSectionWithPrioritiesCapped) {
  start();
  myConfig.addParam(KvConfigArg("Speed", &mySpeed, "", 0, 9), "Safety", KvPriority::EXPERT);
  const struct {
    std::vector<signed char> request;
    int gainPriority;
  } cases[] = {{{}, 2}, {{9}, 3}, {{-3}, 2}, {{0}, 0}};
  for (const auto& c : cases) {
    // 99 marks the case without a request byte in the trace.
    SCOPED_TRACE(c.request.empty() ? 99 : c.request[0]);
    KvNetPacket packet;
    for (signed char byte : c.request) packet.byteToBuf(byte);
    // Three frames are awaited: one per section, then an empty frame that ends the list.
    std::vector<NetFrame> sections = myServed.client().ask("getConfigBySections", &packet, 3);
    ASSERT_EQ(sections.size(), 3u) << "two sections and the end";
    EXPECT_TRUE(sections[2].data.empty());
    NetFrame motion = sections[0];
    EXPECT_EQ(motion.u1(), 'S');
    EXPECT_EQ(motion.str(), "Motion");
    EXPECT_EQ(motion.str(), "How it moves");
    EXPECT_EQ(motion.u1(), 'P');
    EXPECT_EQ(motion.str(), "MaxSpeed");
    EXPECT_EQ(motion.str(), "mm/sec");
    EXPECT_EQ(motion.u1(), 0);
    EXPECT_EQ(motion.u1(), 'i') << "display hints on";
    // These are the fixed-size bytes after the type byte, followed by one string. Skipping them
    // lands on the next parameter's 'P' marker.
    motion.pos += 12;
    motion.str();
    EXPECT_EQ(motion.u1(), 'P');
    EXPECT_EQ(motion.str(), "Gain");
    motion.str();
    EXPECT_EQ(motion.u1(), std::min(c.gainPriority, 3)) << "capped at the priority asked";
  }
}

// The same leading fields as getConfigBySections, but the type byte is 'I' rather than the 'i'
// sent with display hints, and both sections come in one frame.
TEST_F(HandlerConfig, GetConfigSendsOnePacketWithoutHints) {
  start();
  std::vector<NetFrame> whole = myServed.client().ask("getConfig");
  ASSERT_EQ(whole.size(), 1u);
  NetFrame frame = whole[0];
  EXPECT_EQ(frame.u1(), 'S');
  EXPECT_EQ(frame.str(), "Motion");
  frame.str();
  frame.u1();
  frame.str();
  frame.str();
  frame.u1();
  EXPECT_EQ(frame.u1(), 'I');
  const std::string rest(frame.data.begin(), frame.data.end());
  EXPECT_NE(rest.find("Safety"), std::string::npos) << "every section in the one packet";
}

// Gain is added again to Motion, where it already exists, and to Safety, where it is new. Each
// section must carry the name once.
TEST_F(HandlerConfig, SendsARepeatedNameOnlyOnceInItsSection) {
  int other = 0;
  myConfig.addParam(KvConfigArg("Gain", &other, "", 0, 5), "Motion");
  myConfig.addParam(KvConfigArg("Gain", &other, "", 0, 5), "Safety");
  start();
  std::vector<NetFrame> sections = myServed.client().ask("getConfigBySections", nullptr, 3);
  ASSERT_EQ(sections.size(), 3u);
  auto count = [](const NetFrame& frame, const std::string& name) {
    const std::string text(frame.data.begin(), frame.data.end());
    int found = 0;
    // A match is the 'P' marker byte followed by the name and its terminating null byte, so "Gain"
    // inside a longer name is not counted.
    for (size_t at = text.find('P' + name + '\0'); at != std::string::npos;
         at = text.find('P' + name + '\0', at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count(sections[0], "Gain"), 1);
  EXPECT_EQ(count(sections[1], "Gain"), 1) << "the same name in another section is sent";
}

// The reply carries only the first error, from Gain, though the unknown section Nowhere comes
// later. Pairs before and after the refused one are applied. The callback runs once, and after an
// error the file is left as it was.
TEST_F(HandlerConfig, SetConfigAppliesGoodPairsAndReportsTheFirstError) {
  start();
  const std::string before = kvtest::readFile(myFile);
  const std::string error = setConfig({"Section", "Motion", "MaxSpeed", "700", "Gain", "7", "Name",
                                       "100% sure", "Section", "Nowhere"});
  EXPECT_EQ(error, "Gain value of 7 is above maximum of 2.");
  EXPECT_EQ(locked(mySpeed), 700);
  EXPECT_DOUBLE_EQ(locked(myGain), 1) << "the refused value leaves the old one";
  myHandler->lockConfig();
  // The text is stored as sent, with its percent sign untouched.
  EXPECT_STREQ(myName, "100% sure") << "no format expansion";
  myHandler->unlockConfig();
  EXPECT_EQ(myProcessed.load(), 1) << "the components follow the accepted values";
  EXPECT_EQ(kvtest::readFile(myFile), before) << "the file stays";
}

// The unknown section comes first, so no pair is applied, MaxSpeed keeps its parsed 300 and the
// callback does not run.
TEST_F(HandlerConfig, SetConfigRefusesAnUnknownSection) {
  start();
  EXPECT_EQ(setConfig({"Section", "Nowhere", "MaxSpeed", "5"}),
            "KvConfig: Could not find section 'Nowhere'");
  EXPECT_EQ(locked(mySpeed), 300);
  EXPECT_EQ(myProcessed.load(), 0) << "nothing was applied, so nothing follows";
}

// Nothing applied, nothing to process; the configuration is still written.
TEST_F(HandlerConfig, SetConfigWithoutPairsProcessesNothingAndWrites) {
  start();
  // The file is removed first, so finding MaxSpeed in it afterwards proves the handler wrote it
  // again.
  std::remove(myFile.c_str());
  EXPECT_EQ(setConfig({}), "");
  EXPECT_EQ(myProcessed.load(), 0);
  EXPECT_NE(kvtest::readFile(myFile).find("MaxSpeed 300"), std::string::npos);
}

// The configuration is parsed from sub/kesto.p. The folder sub is then replaced by a plain file of
// the same name, so the save after setConfig must fail, and that failure must come back as the
// reply text.
TEST(HandlerConfigWrite, AWriteFailureReachesTheSender) {
  kvtest::TempDir dir;
  const std::string folder = dir.path() + "/sub";
  const std::string file = folder + "/kesto.p";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(file) << "Section Motion\nMaxSpeed 5\n";
  int speed = 0;
  KvConfig config(nullptr, false, false, true, false);
  config.addParam(KvConfigArg("MaxSpeed", &speed, "", 0, 2000), "Motion");
  ASSERT_TRUE(config.parseFile(file.c_str()));
  // The file's folder turns into a file, so nothing can be written there.
  std::remove(file.c_str());
  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  dir.write("sub", "in the way");
  kvtest::ServerAndClients served;
  // Built without a defaults name or base folder. Declared after served, so it is destroyed first,
  // which is why the server is closed explicitly below.
  KvServerHandlerConfig handler(&served.server(), &config);
  ASSERT_TRUE(served.start());
  KvNetPacket packet;
  packet.strToBuf("MaxSpeed");
  packet.strToBuf("6");
  std::vector<NetFrame> reply = served.client().ask("setConfig", &packet);
  served.server().close();  // before the handler goes
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].str(), "Could not save the configuration file");
  // The file standing in the folder's place is unchanged by the failed save.
  EXPECT_EQ(kvtest::readFile(folder), "in the way");
}

// A second client subscribes to configUpdated, and the fixture's client subscribes too while
// collecting both configUpdated and reloadConfig frames. A setConfig is announced only to clients
// other than its sender, while reloadConfig re-reads the file and announces to both.
TEST_F(HandlerConfig, ChangesAreAnnouncedToOthersAndReloadsToAll) {
  start();
  KvClientBase other;
  other.setConnectTimeoutTime(3);
  ASSERT_TRUE(other.blockingConnect("127.0.0.1", myServed.server().getTcpPort(), false));
  other.runAsync();
  std::atomic<int> otherHeard{0};
  kvtest::LambdaFunctor1<KvNetPacket*> count([&](KvNetPacket*) { ++otherHeard; });
  other.addHandler("configUpdated", &count);
  ASSERT_TRUE(other.request("configUpdated", -1));
  for (const char* name : {"configUpdated", "reloadConfig"}) myServed.client().collect(name);
  ASSERT_TRUE(myServed.client().base().request("configUpdated", -1));

  EXPECT_EQ(setConfig({"Section", "Motion", "MaxSpeed", "400"}), "");
  EXPECT_TRUE(kvtest::waitUntil([&] { return otherHeard == 1; }));
  EXPECT_TRUE(myServed.client().takeWhenQuiet("configUpdated").empty()) << "the sender is not told";

  // The file is rewritten with a new speed, so reloadConfig must read it from disk again; the
  // value 900 is checked under the lock below.
  std::ofstream(myFile) << "Section Motion\nMaxSpeed 900\n";
  ASSERT_TRUE(myServed.client().base().requestOnce("reloadConfig"));
  EXPECT_EQ(myServed.client().waitFor("configUpdated", 1).size(), 1u);
  EXPECT_TRUE(kvtest::waitUntil([&] { return otherHeard == 2; }));
  EXPECT_EQ(locked(mySpeed), 900);
  EXPECT_TRUE(myServed.client().take("reloadConfig").empty()) << "reloadConfig has no reply";
  other.stopRunning();
  other.disconnect();
}

// Asking for one section in capitals returns that section's name as the configuration spells it,
// plus the one value the defaults file sets. An unknown section gets an empty frame.
TEST_F(HandlerConfig, DefaultsHoldOnlyWhatTheDefaultsFileSets) {
  start();
  ASSERT_TRUE(myServed.client().base().dataExists("getConfigDefaults"));
  KvNetPacket packet;
  packet.strToBuf("MOTION");
  std::vector<NetFrame> defaults = myServed.client().ask("getConfigDefaults", &packet);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults[0].str(), "Section");
  EXPECT_EQ(defaults[0].str(), "Motion");
  EXPECT_EQ(defaults[0].str(), "MaxSpeed");
  EXPECT_EQ(defaults[0].str(), "250");
  EXPECT_TRUE(defaults[0].atEnd());
  KvNetPacket unknown;
  unknown.strToBuf("Nowhere");
  defaults = myServed.client().ask("getConfigDefaults", &unknown);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_TRUE(defaults[0].data.empty());
}

TEST_F(HandlerConfig, ADefaultSeparatorIsSentAsEmptyTexts) {
  // Added before start(), so the defaults are built with the separator in place. Without a section
  // argument every section is sent, and the separator shows up as two empty strings.
  myConfig.addParam(KvConfigArg(KvConfigArg::SEPARATOR), "Motion");
  start();
  std::vector<NetFrame> defaults = myServed.client().ask("getConfigDefaults");
  ASSERT_EQ(defaults.size(), 1u);
  for (const char* text : {"Section", "Motion", "MaxSpeed", "250", "", ""})
    EXPECT_EQ(defaults[0].str(), text);
  EXPECT_EQ(defaults[0].str(), "Section") << "then the next section";
}

TEST_F(HandlerConfig, ABrokenDefaultsFileOffersNoDefaults) {
  // MaxSpeed is given a value that is not a number, so the defaults cannot be parsed and the
  // handler registers no getConfigDefaults request.
  myDir.write("broken.p", "Section Motion\nMaxSpeed lots\n");
  start("broken.p");
  EXPECT_FALSE(myServed.client().base().dataExists("getConfigDefaults"));
}

TEST_F(HandlerConfig, SectionFlagsAreJoinedByBars) {
  start();
  std::vector<NetFrame> flags = myServed.client().ask("getConfigSectionFlags");
  ASSERT_EQ(flags.size(), 1u);
  // A four-byte count of sections, then each section's name and its flags joined by '|', with an
  // empty string for Motion, which has none.
  EXPECT_EQ(flags[0].u4(), 2u);
  EXPECT_EQ(flags[0].str(), "Motion");
  EXPECT_EQ(flags[0].str(), "");
  EXPECT_EQ(flags[0].str(), "Safety");
  EXPECT_EQ(flags[0].str(), "robotOnly|readOnly");
}

TEST(HandlerConfigWrite, WithoutAFileNameWritesNothing) {
  kvtest::ServerAndClients served;
  // This configuration has parsed no file, so there is no file name. writeConfig returns false
  // before it calls any pre-write callback.
  KvConfig config;
  KvServerHandlerConfig handler(&served.server(), &config);
  int calls = 0;
  kvtest::LambdaFunctor pre([&] { ++calls; });
  handler.addPreWriteCallback(&pre, KvListPos::FIRST);
  EXPECT_FALSE(handler.writeConfig());
  EXPECT_EQ(calls, 0);
}

}  // namespace
