/*
 * Tests of the server's user-info file reader: each test writes a users file into a temporary
 * directory, loads it with readFile, then checks logins, groups, the doNotUse flag or the captured
 * log lines. A login is checked by building a 16-byte digest with loginDigest from a key, a seed
 * and a password, and passing it to matchUserPassword with a seed and key. User and group names
 * match regardless of case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "KvNetworking/KvServerUserInfo.h"
#include "LogCapture.h"
#include "TempDir.h"

namespace {

class ServerUserInfo : public ::testing::Test {
 protected:
  // Every call overwrites the same users.txt, so each case's text replaces the one before.
  std::string write(const std::string& text) {
    const std::string path = myDir.path() + "/users.txt";
    std::ofstream(path) << text;
    return path;
  }
  kvtest::TempDir myDir;
  KvServerUserInfo myInfo;
};

TEST_F(ServerUserInfo, LoadsUsersAndChecksDigests) {
  // Two groups given here, "Tools" and "all", so the set below holds two, and "ALL" finds "all".
  ASSERT_TRUE(myInfo.readFile(write("UserInfoVersion1\nuser Alice secret7 Tools all\n").c_str()));
  unsigned char digest[16];
  KvServerUserInfo::loginDigest("key", "seed", "secret7", digest);
  EXPECT_TRUE(myInfo.matchUserPassword("alice", digest, "seed", "key", false));
  // The digest depends on the key as well as the password, so a different key fails.
  EXPECT_FALSE(myInfo.matchUserPassword("alice", digest, "seed", "otherKey", false));
  EXPECT_FALSE(myInfo.matchUserPassword("bob", digest, "seed", "key", false));
  EXPECT_FALSE(myInfo.matchUserPassword("al ice", digest, "seed", "key", false));
  const KvServerUserInfo::GroupSet groups = myInfo.getUsersGroups("ALICE");
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.count("ALL"), 1u);
  EXPECT_FALSE(myInfo.getDoNotUse());
}

TEST_F(ServerUserInfo, RefusesBadFiles) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"UserInfoVersion1\nuser onlyname\n", "Not enough arguments"},
      {"UserInfoVersion1\nuser bob pass-word\n", "password has non-alpha-numeric"},
      {"UserInfoVersion1\nuser bob pw\nuser BOB pw2\n", "Already a user with name BOB"},
      {"user bob pw\n", "Problem loading server user info: no header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh capture per case, so a message logged by an earlier case cannot satisfy a later one.
    kvtest::LogCapture log;
    EXPECT_FALSE(myInfo.readFile(write(c.text).c_str()));
    EXPECT_TRUE(log.contains(c.line));
  }
  // A file that does not exist is refused too.
  EXPECT_FALSE(myInfo.readFile((myDir.path() + "/missing").c_str()));
}

TEST_F(ServerUserInfo, DoNotUseAndListing) {
  ASSERT_TRUE(myInfo.readFile(write("UserInfoVersion1\nuser bob pw\ndoNotUse\n").c_str()));
  EXPECT_TRUE(myInfo.getDoNotUse());
  kvtest::LogCapture log;
  myInfo.logUsers();
  EXPECT_TRUE(log.hasLine("The user info should not be used"));
  EXPECT_TRUE(log.hasLine("User bob has groups:"));
}

}  // namespace

namespace {

TEST(ServerUserInfoLog, AWrongPasswordNeverLogsThePasswordKey) {
  kvtest::TempDir dir;
  const std::string path = dir.path() + "/users.txt";
  std::ofstream(path) << "UserInfoVersion1\nuser alice secret7 all\n";
  KvServerUserInfo info;
  ASSERT_TRUE(info.readFile(path.c_str()));
  unsigned char digest[16];
  KvServerUserInfo::loginDigest("serverKey", "passwordKey5Qx", "wrong", digest);
  // The verbose pass adds the "did not match" line, which still must not hold the password key.
  for (bool verbosely : {false, true}) {
    SCOPED_TRACE(verbosely);
    kvtest::LogCapture log;
    EXPECT_FALSE(info.matchUserPassword("alice", digest, "passwordKey5Qx", "serverKey", verbosely));
    EXPECT_TRUE(log.contains("Wrong password for user alice"));
    EXPECT_FALSE(log.contains("passwordKey5Qx"));
    EXPECT_EQ(log.contains("did not match"), verbosely) << "the verbose line stays, keyless";
  }
}

}  // namespace
