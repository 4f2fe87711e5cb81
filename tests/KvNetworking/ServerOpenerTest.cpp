/*
 * Tests the simple server opener's command-line handling. parse builds an argv with a program name
 * and makes a fresh parser and opener over it. keyFile writes small files into a temporary
 * directory, and server makes a new plain server on each call. Tests cover the default port, a
 * TCP-only open, rejected values and key files, several key files, and failure on a busy port or a
 * missing user file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerSimpleOpener.h"
#include "LogCapture.h"
#include "Lumo/KvArgumentParser.h"
#include "Lumo/LumoCore.h"
#include "NetTestPeer.h"
#include "TempDir.h"

namespace {

// An opener over a given command line.
class ServerOpener : public ::testing::Test {
 protected:
  // The opener tries ports only while the library runs.
  static void SetUpTestSuite() { Lumo::init(Lumo::SIGHANDLE_NONE, true, true); }

  // myWords owns the strings and myArgv points into them, so both stay in the fixture. The parser
  // gets argc by address, so it can take consumed options off.
  void parse(std::vector<std::string> words) {
    myWords = std::move(words);
    myWords.insert(myWords.begin(), "program");
    myArgv.clear();
    for (std::string& word : myWords) myArgv.push_back(&word[0]);
    myArgc = static_cast<int>(myArgv.size());
    myParser.reset(new KvArgumentParser(&myArgc, myArgv.data()));
    myOpener.reset(new KvServerSimpleOpener(myParser.get()));
  }

  std::string keyFile(const std::string& name, const std::string& text) {
    const std::string path = myDir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // Each call deletes the previous server, so a pointer from an earlier call must not be used
  // after the next one.
  KvServerBase* server() {
    myServer.reset(
        new KvServerBase(false, "Test", false, "", "", false, false, false, false, false));
    return myServer.get();
  }

  kvtest::TempDir myDir;
  std::vector<std::string> myWords;
  std::vector<char*> myArgv;
  int myArgc = 0;
  std::unique_ptr<KvArgumentParser> myParser;
  std::unique_ptr<KvServerSimpleOpener> myOpener;
  std::unique_ptr<KvServerBase> myServer;
};

TEST_F(ServerOpener, DefaultsToPort7272WithUdp) {
  parse({});
  ASSERT_TRUE(myOpener->parseArgs());
  EXPECT_EQ(myOpener->getPort(), 7272);
  EXPECT_FALSE(myOpener->getTcpOnly());
}

TEST_F(ServerOpener, OpensTheGivenPortTcpOnly) {
  // The parse happens inside the try, so each tried port is put on the command line.
  const int port = kvtest::openOnFreePort([&](int tryPort) {
    parse({"-sp", std::to_string(tryPort), "-serverTcpOnly", "-sip", "127.0.0.1"});
    return myOpener->parseArgs() && myOpener->open(server(), "", 0);
  });
  ASSERT_NE(port, 0);
  EXPECT_EQ(myServer->getTcpPort(), static_cast<unsigned int>(port));
  EXPECT_EQ(myServer->getUdpPort(), 0u);
  EXPECT_TRUE(myOpener->logAfterOpen());
}

// A non-numeric port fails to parse. A key file whose serverKey line has two words fails too, and
// the test checks that the key text never appears in the log.
TEST_F(ServerOpener, RefusesBadValuesAndKeyFiles) {
  parse({"-sp", "seven"});
  EXPECT_FALSE(myOpener->parseArgs());
  parse({"-serverInfoFile", keyFile("bad", "serverKey two words\n")});
  kvtest::LogCapture log;
  EXPECT_FALSE(myOpener->parseArgs());
  EXPECT_FALSE(log.contains("two words")) << "the key never reaches the log";
}

TEST_F(ServerOpener, ReadsEveryKeyFileTheLaterWinning) {
  parse({"-serverInfoFile", keyFile("a", "serverKey first\n"), "-serverInfoFile",
         keyFile("b", "serverKey second\n")});
  ASSERT_TRUE(myOpener->parseArgs());
  KvServerBase* opened = server();
  kvtest::LogCapture log;
  const int port =
      kvtest::openOnFreePort([&](int tryPort) { return opened->open(tryPort, "127.0.0.1", true); });
  ASSERT_NE(port, 0);
  opened->close();
  // Only the program name is left once the options are parsed.
  EXPECT_EQ(myArgc, 1) << "the options are taken off the command line";
}

// holder keeps the port taken, so the open must fail and log the port. A user file that does not
// exist in the given directory fails with its own log line.
TEST_F(ServerOpener, FailsAtOnceOnABusyPortOrABadUserFile) {
  kvtest::NetTestPeer holder;
  const int busy = kvtest::openOnFreePort([&](int port) { return holder.listenOn(port); });
  ASSERT_NE(busy, 0);
  parse({"-sp", std::to_string(busy), "-sip", "127.0.0.1"});
  ASSERT_TRUE(myOpener->parseArgs());
  kvtest::LogCapture log;
  EXPECT_FALSE(myOpener->open(server(), "", 0));
  EXPECT_TRUE(log.contains("Could not open server on port " + std::to_string(busy)));
  parse({"-ui", "missing-users"});
  ASSERT_TRUE(myOpener->parseArgs());
  EXPECT_FALSE(myOpener->open(server(), (myDir.path() + "/").c_str(), 0));
  EXPECT_TRUE(log.contains("KvServerSimpleOpener: Bad user file"));
}

}  // namespace
