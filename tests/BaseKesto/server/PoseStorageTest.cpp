#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ChildChecks.h"
#include "ChildProcess.h"
#include "ConnectedRobot.h"
#include "KvPoseStorage.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::readFile;

class PoseStorage : public ::testing::Test {
 protected:
  kvtest::TempDir myDir;
  kvtest::LoneRobot myRobot;
};

TEST_F(PoseStorage, RestoresAGoodLineAndRefusesOthers) {
  struct Case {
    const char* text;
    bool restored;
    const char* logged;
  };
  const Case cases[] = {{"1200 -350 90\n", true, "Restoring pose to 1200 -350 90"},
                        {"1200 -350 90 and more words", true, "Restoring pose"},
                        {"1200 north 90\n", false, "Bad line '1200 north 90'"},
                        {"5 6\n", false, "Bad line"},
                        {"nan 0 90\n", false, "Bad line 'nan 0 90'"},
                        {"0 INF 90\n", false, "Bad line '0 INF 90'"},
                        {"", false, "KvPoseStorage::restorePose: Empty file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    myRobot.place(KvPose(1, 2, 3));
    KvPoseStorage storage(&myRobot, (myDir.path() + "/").c_str(), 0, false);
    myDir.write("robotPose", c.text);
    kvtest::LogCapture log;
    EXPECT_EQ(storage.restorePose(nullptr), c.restored);
    EXPECT_TRUE(log.contains(c.logged));
    const KvPose expected = c.restored ? KvPose(1200, -350, 90) : KvPose(1, 2, 3);
    EXPECT_EQ(myRobot.getPose(), expected);
  }
  KvPoseStorage storage(&myRobot, myDir.path().c_str(), 0, false);
  kvtest::LogCapture log;
  EXPECT_FALSE(storage.restorePose("/nonexistent/robotPose"));
  EXPECT_TRUE(log.contains("Could not open file /nonexistent/robotPose for reading"));
}

TEST_F(PoseStorage, FileNameIsBaseDirectoryAndNameJoinedAsGiven) {
  myRobot.place(KvPose(10, 20, 179.6));
  const std::string sub = myDir.makeDir("sub");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(myDir.path().c_str()), 0);
  struct Case {
    std::string base;
    std::string name;  // empty: the default name
    std::string written;
  };
  const Case cases[] = {{sub + "/", "robotPose", sub + "/robotPose"},
                        {sub, "Pose", sub + "Pose"},
                        {"", "", myDir.file("robotPose")},
                        {sub, myDir.path() + "/abs", myDir.file("abs")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    KvPoseStorage storage(&myRobot, c.base.c_str(), 0, false);
    storage.restorePose(c.name.c_str());
    EXPECT_TRUE(storage.savePose());
    EXPECT_EQ(readFile(c.written), "10 20 180\n");
    EXPECT_EQ(access((c.written + ".tmp").c_str(), F_OK), -1) << "the temporary file was moved";
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(PoseStorage, ReplacesTheFileSafely) {
  myRobot.place(KvPose(7, 8, 9));
  kvtest::TempDir outside;
  const std::string target = outside.write("target", "untouched");
  // A stale temporary file that is a link out must not be written through.
  ASSERT_EQ(symlink(target.c_str(), myDir.file("robotPose.tmp").c_str()), 0);
  KvPoseStorage storage(&myRobot, (myDir.path() + "/").c_str(), 0, false);
  storage.restorePose(nullptr);
  EXPECT_TRUE(storage.savePose());
  EXPECT_EQ(readFile(myDir.file("robotPose")), "7 8 9\n");
  EXPECT_EQ(readFile(target), "untouched");

  // A pose file that cannot be replaced (it is a directory) stays as it was.
  const std::string blocked = myDir.makeDir("blocked");
  KvPoseStorage refused(&myRobot, (myDir.path() + "/").c_str(), 0, false);
  refused.restorePose("blocked");
  kvtest::LogCapture log;
  EXPECT_FALSE(refused.savePose());
  EXPECT_TRUE(log.contains("Could not move temp file"));
  struct stat status;
  EXPECT_EQ(stat(blocked.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(access((blocked + ".tmp").c_str(), F_OK), -1) << "no temporary file is left";

  KvPoseStorage nowhere(&myRobot, "/nonexistent/", 0, false);
  EXPECT_FALSE(nowhere.savePose());
}

// Hands the robot's pose to the storage's writer as the cycle does; the save
// interval (1 ms) has passed since the storage took a pose last.
void handOver(KvPoseStorage* storage) {
  const KvTime before;
  ASSERT_TRUE(kvtest::waitUntil([&] { return before.mSecSince() > 2; }));
  storage->userTask();
}

// The storage goes while its writer is inside a slow write (it stalls in the
// failure's log line): the line the cycle handed over meanwhile, the newest
// pose, is still written.
TEST_F(PoseStorage, TheLastPoseHandedOverIsOnDiskOnceTheStorageIsGone) {
  myDir.write("robotPose", "100 200 30\n");
  // A folder where the temporary file goes: the first write fails.
  const std::string blocker = myDir.makeDir("robotPose.tmp");
  kvtest::LogCapture log;
  log.stallOn("Could not open file", std::chrono::milliseconds(300));
  {
    KvPoseStorage storage(&myRobot, (myDir.path() + "/").c_str(), 1, false);
    ASSERT_TRUE(storage.restorePose(nullptr));
    handOver(&storage);
    ASSERT_TRUE(kvtest::waitUntil([&] { return log.contains("Could not open file"); }));
    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    myRobot.place(KvPose(700, 800, 45));
    handOver(&storage);
  }
  EXPECT_EQ(readFile(myDir.file("robotPose")), "700 800 45\n");
}

TEST(PoseStorageCycle, SavesAtTheIntervalOnlyAfterRestoring) {
  kvtest::ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  const std::string base = setup.dir.path() + "/";
  KvPoseStorage storage(&setup.robot, base.c_str(), 50, false);
  EXPECT_FALSE(kvtest::waitUntil([&] { return access((base + "robotPose").c_str(), F_OK) == 0; },
                                 std::chrono::milliseconds(300)))
      << "no saving before a restore";
  setup.dir.write("robotPose", "100 200 30\n");
  ASSERT_TRUE(storage.restorePose(nullptr));
  setup.dir.write("robotPose", "overwritten");
  EXPECT_TRUE(kvtest::waitUntil([&] { return readFile(base + "robotPose") == "100 200 30\n"; }));
}

// The cycle only takes the pose: another thread writes the file, so slow
// storage never stretches the cycle.
TEST(PoseStorageCycle, AnotherThreadThanTheCycleWritesTheFile) {
  kvtest::ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  std::atomic<std::thread::id> cycle{std::thread::id()};
  kvtest::LambdaFunctor recordCycle([&] { cycle = std::this_thread::get_id(); });
  setup.locked([&] { setup.robot.addUserTask("cycle recorder", 60, &recordCycle, nullptr); });
  setup.dir.write("robotPose", "100 200 30\n");
  // A folder where the temporary file goes: every write fails, with a line.
  setup.dir.makeDir("robotPose.tmp");
  kvtest::LogCapture log;
  {
    KvPoseStorage storage(&setup.robot, (setup.dir.path() + "/").c_str(), 20, false);
    ASSERT_TRUE(storage.restorePose(nullptr));
    ASSERT_TRUE(kvtest::waitUntil([&] { return log.contains("Could not open file"); }));
  }
  setup.locked([&] { setup.robot.remUserTask(&recordCycle); });
  ASSERT_NE(cycle.load(), std::thread::id());
  EXPECT_NE(log.threadOf("Could not open file"), cycle.load());
}

TEST(PoseStorageExit, SavesThePoseWhenTheProgramExits) {
  kvtest::TempDir dir;
  const std::string base = dir.path() + "/";
  const kvtest::ChildResult result = kvtest::runInChild([&] {
    kvtest::LoneRobot robot;
    robot.place(KvPose(-42, 17, -90));
    KvPoseStorage storage(&robot, base.c_str(), 1000, true);
    storage.restorePose(nullptr);  // no file yet: only the exit writes it
    Lumo::exit(0);
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(readFile(base + "robotPose"), "-42 17 -90\n");
}

// Lumo::shutdown stops every thread of the library through its running flag
// and joins it; the storage's writer is one of them. The storage goes after.
TEST(PoseStorageExit, ShutDownReturnsWhileAStorageExists) {
  kvtest::TempDir dir;
  const std::string base = dir.path() + "/";
  dir.write("robotPose", "1 2 3\n");
  kvtest::expectInChild(
      [&] {
        Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
        kvtest::LoneRobot robot;
        {
          KvPoseStorage storage(&robot, base.c_str(), 1, false);
          ASSERT_TRUE(storage.restorePose(nullptr));
          robot.place(KvPose(5, 6, 7));
          handOver(&storage);
          Lumo::shutdown();
        }
        EXPECT_EQ(readFile(base + "robotPose"), "5 6 7\n");
      },
      3000);
}

}  // namespace
