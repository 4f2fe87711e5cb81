/*
 * Tests the server's request registry, data flags and client identifiers without opening any
 * connection. plainServer makes a server with every optional feature off. The tests check how
 * names get numbers, how duplicates and fixed numbers are handled, flag strings and the group log.
 * Table-driven cases then check identifier matching and the identifier's ID text.
 */
#include <gtest/gtest.h>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClientIdentifier.h"
#include "KvNetworking/KvServerData.h"
#include "LogCapture.h"

namespace {

// A server without its exit callback, configuration entry or slow/idle thread.
KvServerBase* plainServer(bool slave = false) {
  return new KvServerBase(false, "Test", false, "", "", false, slave, false, false, false);
}

// The server's own requests start at 256. A refused duplicate takes no number, and a fixed number
// blocks another fixed claim. Automatic numbering skips the fixed one: beta is alpha+1, fixed is
// alpha+2, gamma is alpha+3. Unknown and empty names give 0.
TEST(ServerRegistry, NumbersNamesInOrderAndRefusesDuplicates) {
  std::unique_ptr<KvServerBase> server(plainServer());
  const unsigned int first = server->findCommandFromName("identSetSelfIdentifier");
  EXPECT_EQ(first, 256u) << "the server's own requests come first";
  ASSERT_TRUE(server->addData("alpha", "a", nullptr, "none", "none"));
  const unsigned int alpha = server->findCommandFromName("alpha");
  EXPECT_FALSE(server->addData("alpha", "again", nullptr, "none", "none"));
  ASSERT_TRUE(server->addData("beta", "b", nullptr, "none", "none"));
  EXPECT_EQ(server->findCommandFromName("beta"), alpha + 1) << "a refused name uses no number";
  EXPECT_TRUE(
      server->addData("fixed", "f", nullptr, "none", "none", "", "", alpha + 2, nullptr, nullptr));
  EXPECT_FALSE(
      server->addData("clash", "c", nullptr, "none", "none", "", "", alpha + 2, nullptr, nullptr));
  ASSERT_TRUE(server->addData("gamma", "g", nullptr, "none", "none"));
  EXPECT_EQ(server->findCommandFromName("gamma"), alpha + 3) << "automatic numbers skip fixed ones";
  EXPECT_EQ(server->findCommandFromName("missing"), 0u);
  EXPECT_EQ(server->findCommandFromName(""), 0u);
}

// A slave server's own requests start at 40000 instead of 256.
TEST(ServerRegistry, SlaveServerNumbersFrom40000) {
  std::unique_ptr<KvServerBase> server(plainServer(true));
  EXPECT_EQ(server->findCommandFromName("identSetConnectionID"), 40000u);
  EXPECT_EQ(server->findCommandFromName("identSetSelfIdentifier"), 40001u);
}

// Flags match only whole words in the same case. Adding "EXTRA|RETURN_NONE" appends, so
// RETURN_NONE appears twice and one removal leaves the other. Slow and idle are read at
// construction, so removing IDLE_PACKET later leaves isIdlePacket true.
TEST(ServerRegistry, DataFlagsAreWholeWordsFixedAtRegistration) {
  KvServerData slow("s", "", 300, nullptr, "", "", nullptr, "RETURN_SINGLE|SLOW_PACKET", nullptr,
                    nullptr, nullptr);
  EXPECT_TRUE(slow.isSlowPacket());
  EXPECT_FALSE(slow.isIdlePacket());
  KvServerData idle("i", "", 301, nullptr, "", "", nullptr, "RETURN_NONE|IDLE_PACKET", nullptr,
                    nullptr, nullptr);
  EXPECT_TRUE(idle.isIdlePacket());
  EXPECT_FALSE(idle.isSlowPacket());
  EXPECT_TRUE(idle.hasDataFlag("RETURN_NONE"));
  EXPECT_FALSE(idle.hasDataFlag("return_none"));
  EXPECT_FALSE(idle.hasDataFlag("RETURN"));
  idle.addDataFlags("EXTRA|RETURN_NONE");
  EXPECT_TRUE(idle.remDataFlag("RETURN_NONE"));
  EXPECT_TRUE(idle.hasDataFlag("RETURN_NONE")) << "only the first of two is removed";
  EXPECT_EQ(idle.getDataFlagsString(), "IDLE_PACKET|EXTRA|RETURN_NONE");
  EXPECT_FALSE(idle.remDataFlag("ABSENT"));
  idle.remDataFlag("IDLE_PACKET");
  EXPECT_TRUE(idle.isIdlePacket()) << "fixed at registration";
}

// Only the first description set for a group is kept. Commands registered with an empty group are
// expected under None.
TEST(ServerRegistry, ListsCommandGroupsAndKeepsFirstDescription) {
  std::unique_ptr<KvServerBase> server(
      new KvServerBase(false, "Test", false, "", "", false, false, false, false, false));
  server->close();  // an unopened server's close does nothing
  server->setGroupDescription("Tools", "first");
  server->setGroupDescription("Tools", "second");
  server->addData("t", "", nullptr, "", "", "Tools", "");
  server->addData("a", "", nullptr, "", "", "", "");
  kvtest::LogCapture log;
  server->logCommandGroups();
  EXPECT_TRUE(log.hasLine("CommandGroup None is a"));
  EXPECT_TRUE(log.hasLine("CommandGroup RobotInfo has no description"));
  EXPECT_TRUE(
      log.hasLine("CommandGroup RobotInfo is identSetSelfIdentifier identSetHereGoal "
                  "requestOnceReturnIsAlwaysTcp"));
  EXPECT_TRUE(log.hasLine("CommandGroup Tools has description first"));
  EXPECT_TRUE(log.hasLine("CommandGroup Tools is t"));
  EXPECT_TRUE(log.hasLine("Groups None RobotInfo Tools"));
}

// One row of the match table: connection ID, self identifier and here goal for each side, whether
// IDs are compared, and the expected result.
struct MatchCase {
  const char* name;
  unsigned int idA;
  const char* selfA;
  const char* goalA;
  unsigned int idB;
  const char* selfB;
  const char* goalB;
  bool matchConnectionID;
  bool matches;
};

// The rows expect self identifiers to match regardless of case, and to win over differing here
// goals. When IDs are compared, equal IDs match even with other texts differing. A side with
// nothing set matches anything.
TEST(ServerClientIdentifier, MatchesByIdOrByTexts) {
  const MatchCase cases[] = {
      {"self identifiers ignore case", 0, "Tablet", "", 0, "tablet", "", false, true},
      {"ids alone count when asked", 5, "a", "x", 5, "b", "y", true, true},
      {"different ids", 5, "a", "", 6, "a", "", true, false},
      {"nothing set matches all", 0, "", "", 0, "x", "dock", false, true},
      {"different here goals", 0, "", "dock", 0, "", "lab", false, false},
      {"same self beats goals", 0, "r", "dock", 0, "R", "lab", false, true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    KvServerClientIdentifier a;
    a.setConnectionID(c.idA);
    a.setSelfIdentifier(c.selfA);
    a.setHereGoal(c.goalA);
    KvServerClientIdentifier b;
    b.setConnectionID(c.idB);
    b.setSelfIdentifier(c.selfB);
    b.setHereGoal(c.goalB);
    EXPECT_EQ(a.matches(b, c.matchConnectionID), c.matches);
  }
}

// The text is empty when nothing is set; otherwise it lists only the parts that are set,
// connection ID first.
TEST(ServerClientIdentifier, BuildsItsIdString) {
  KvServerClientIdentifier identifier;
  EXPECT_STREQ(identifier.getIDString(), "");
  identifier.setSelfIdentifier("robot3");
  identifier.setHereGoal("dock");
  EXPECT_STREQ(identifier.getIDString(), "(selfID robot3 hereGoal dock)");
  KvServerClientIdentifier numbered;
  numbered.setConnectionID(5);
  EXPECT_STREQ(numbered.getIDString(), "(connectionID 5)");
  numbered.setSelfIdentifier("tablet1");
  EXPECT_STREQ(numbered.getIDString(), "(connectionID 5 selfID tablet1)");
}

}  // namespace
