/*
 * Tests the command handler that registers plain and string commands on a server. Each test
 * registers commands on the fixture's handler, brings up the server and a client on loopback with
 * startServing, then sends requests and checks the replies or what the callbacks recorded. myWords
 * stores a string command's words and joined text under myMutex and counts its runs, and myCount
 * counts plain runs. listOf pairs one request with a ReplyLog and decodes the list reply with
 * listed. The last test uses no fixture and gives the handler a null server.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "NetTestPeer.h"
#include "RobotServer.h"
#include "WaitUntil.h"

namespace {

using kvtest::ReplyLog;
using kvtest::waitUntil;

// A server on loopback with the commands handler, and a client.
class ServerHandlerCommands : public ::testing::Test {
 protected:
  ServerHandlerCommands()
      : myWords([this](KvArgumentBuilder* args) {
          // The callback runs on a server thread, so the lock keeps the test from reading myArgs
          // and myJoined midway through an update.
          std::lock_guard<std::mutex> lock(myMutex);
          myArgs.clear();
          for (size_t i = 0; i < args->getArgc(); ++i) myArgs.push_back(args->getArg(i));
          myJoined = args->getJoinedString();
          // The run count rises only after the words and text are stored, so a waiter that sees it
          // rise reads finished values.
          ++myStringRuns;
        }),
        myCount([this] { ++myRuns; }) {}

  void startServing() {
    // A result of 0 is treated as failure by the assertion below.
    myPort = kvtest::openOnFreePort([&](int port) { return myServer.open(port, "127.0.0.1"); });
    ASSERT_NE(myPort, 0);
    myServer.runAsync();
    myClient.setConnectTimeoutTime(3);
    // The server is already running, so the connect can complete within the 3-second timeout set
    // above.
    ASSERT_TRUE(myClient.blockingConnect("127.0.0.1", myPort, false, "", ""));
    myClient.runAsync();
  }
  // The client stops before the server closes.
  void TearDown() override {
    myClient.stopRunning();
    myServer.close();
  }

  // The names and descriptions of a list reply.
  static std::vector<std::string> listed(KvNetPacket packet) {
    // The reply is a two-byte count followed by a name and a description per command, so a count
    // of 2 means four strings are read.
    std::vector<std::string> texts;
    const int count = packet.bufToByte2();
    char text[512];
    for (int i = 0; i < 2 * count; ++i) {
      packet.bufToStr(text, sizeof(text));
      texts.push_back(text);
    }
    return texts;
  }
  std::vector<std::string> listOf(const char* request) {
    // The listener is registered before the request so that the reply cannot arrive unheard.
    ReplyLog replies;
    EXPECT_TRUE(replies.listenTo(&myClient, request));
    EXPECT_TRUE(myClient.requestOnce(request));
    EXPECT_TRUE(replies.waitForCount(1));
    // Without a reply it returns an empty list, so the comparison fails instead of indexing an
    // empty log.
    return replies.count() > 0 ? listed(replies.packets()[0]) : std::vector<std::string>();
  }

  KvServerBase myServer{false, "Test", false, "", "", false, false, false, true, true};
  KvServerHandlerCommands myCommands{&myServer};
  kvtest::LambdaFunctor1<KvArgumentBuilder*> myWords;
  kvtest::LambdaFunctor myCount;
  std::mutex myMutex;
  std::vector<std::string> myArgs;
  std::string myJoined;
  std::atomic<int> myStringRuns{0};
  std::atomic<int> myRuns{0};
  KvClientBase myClient;
  int myPort = 0;
};

TEST_F(ServerHandlerCommands, ListsCommandsWithPrefixesAndRefusesASecondOfOneName) {
  EXPECT_TRUE(myCommands.addCommand("first", "runs first", &myCount));
  // The prefix applies only to commands added after it: "first" stays bare, and "second" becomes
  // "Robot.second".
  myCommands.setPrefix("Robot.");
  EXPECT_TRUE(myCommands.addCommand("second", "runs second", &myCount, "Stop"));
  {
    kvtest::LogCapture log(KvLog::Normal);
    // A second command under the same prefixed name is refused, and the full name appears in the
    // log.
    EXPECT_FALSE(myCommands.addCommand("second", "again", &myCount));
    EXPECT_TRUE(log.hasLine("Could not add simple command Robot.second"));
  }
  EXPECT_TRUE(myCommands.addStringCommand("say", "says words", &myWords));
  EXPECT_TRUE(myServer.dataHasFlag("Robot.second", "RETURN_NONE"));
  startServing();

  EXPECT_EQ(listOf("listCommands"),
            (std::vector<std::string>{"first", "runs first", "Robot.second", "runs second"}));
  EXPECT_EQ(listOf("listStringCommands"), (std::vector<std::string>{"Robot.say", "says words"}));
  // The command is requested by its prefixed name and runs myCount once.
  ASSERT_TRUE(myClient.requestOnce("Robot.second"));
  EXPECT_TRUE(waitUntil([&] { return myRuns == 1; }));
}

TEST_F(ServerHandlerCommands, AStringCommandGetsItsWordsAndTheTextAsSent) {
  ASSERT_TRUE(myCommands.addStringCommand("say", "says words", &myWords));
  startServing();
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"  two   words  ", {"two", "words"}},
      {"100% sure", {"100%", "sure"}},
      {"", {}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.first);
    // Earlier cases have already raised the count, so the wait is for a rise past this snapshot.
    const int before = myStringRuns;
    KvNetPacket packet;
    packet.strToBuf(entry.first.c_str());
    ASSERT_TRUE(myClient.requestOnce("say", &packet));
    ASSERT_TRUE(waitUntil([&] { return myStringRuns > before; }));
    std::lock_guard<std::mutex> lock(myMutex);
    EXPECT_EQ(myArgs, entry.second);
    EXPECT_EQ(myJoined, entry.first) << "blanks and percent signs kept";
  }
}

TEST_F(ServerHandlerCommands, AnEmptyListAnswersWithTheCountAlone) {
  startServing();
  ReplyLog replies;
  ASSERT_TRUE(replies.listenTo(&myClient, "listCommands"));
  ASSERT_TRUE(myClient.requestOnce("listCommands"));
  ASSERT_TRUE(replies.waitForCount(1));
  KvNetPacket reply = replies.packets()[0];
  // With nothing registered, the reply holds only the two-byte count.
  EXPECT_EQ(reply.getDataLength(), 2);
  EXPECT_EQ(reply.bufToByte2(), 0);
}

TEST(ServerHandlerCommandsWithoutServer, RegistersNothing) {
  kvtest::LogCapture log(KvLog::Normal);
  KvServerHandlerCommands commands(nullptr);
  kvtest::LambdaFunctor nothing([] {});
  kvtest::LambdaFunctor1<KvArgumentBuilder*> words([](KvArgumentBuilder*) {});
  // Both kinds of command are refused when there is no server, and each writes its own log line.
  EXPECT_FALSE(commands.addCommand("a", "b", &nothing));
  EXPECT_FALSE(commands.addStringCommand("a", "b", &words));
  EXPECT_TRUE(log.hasLine("Commands::addCommand: server is NULL"));
  EXPECT_TRUE(log.hasLine("Commands::addStringCommand: server is NULL"));
}

}  // namespace
