/*
 * Tests the sonar localization task's drawing handlers by serving each on a loopback server and
 * asking for it through a logged-in peer. The reply is decoded as a count followed by integer x, y
 * pairs. The fixture binds each member-function pointer of kDrawings into a handler registered
 * under the drawing's name, so ask's name-to-command lookup reaches that task method. An inspector
 * sets the task's samples, best poses, lines and range points directly. Two tests outside the
 * fixture check the published sample poses and the numbered sample dumps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "KvNetworking/KvNetworking.h"
#include "LambdaFunctor.h"
#include "LocalizationTaskFixtures.h"
#include "LogCapture.h"
#include "NetTestPeer.h"
#include "SonKesto.h"
#include "TempDir.h"

namespace {

using Handler = kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*>;
using Draw = void (KvSonarLocalizationTask::*)(KvServerClient*, KvNetPacket*);

// Returns a new heap object; each caller here hands the pointer straight to the inspector's
// setSamples.
KvRobotPoseSamples* samplesAt(int n, KvPose pose) {
  return new KvRobotPoseSamples(n, pose);
}

// Each drawing's server name and task method: SetUp registers every entry, and NoClientNoPacket
// calls every method directly.
const std::pair<const char*, Draw> kDrawings[] = {
    {"range", &KvSonarLocalizationTask::drawRangePoints},
    {"lines", &KvSonarLocalizationTask::drawClosestLines},
    {"sonarRays", &KvSonarLocalizationTask::drawSonarRays},
    {"bestRays", &KvSonarLocalizationTask::drawBestRays},
    {"bestPoses", &KvSonarLocalizationTask::drawBestPoses},
    {"sampleRays", &KvSonarLocalizationTask::drawSampleRays},
    {"samplePoses", &KvSonarLocalizationTask::drawSamplePoses},
    {"histogram", &KvSonarLocalizationTask::drawHistogram},
    {"intersections", &KvSonarLocalizationTask::drawIntersections},
    {"variance", &KvSonarLocalizationTask::drawMCLVariance}};

// A task on a robot without controller, its drawings served on a loopback
// server, and a logged-in peer that asks for them.
class LocalizationDrawings : public ::testing::Test {
 protected:
  void SetUp() override {
    myServer.reset(new KvServerBase(false, "Test", false, "", "", false, false, false, true, true));
    for (const auto& drawing : kDrawings) {
      const Draw draw = drawing.second;
      // The handlers live in myHandlers because addData receives only a raw pointer, which must
      // outlive the server.
      myHandlers.emplace_back(
          new Handler([this, draw](KvServerClient* client, KvNetPacket* packet) {
            (myTask.*draw)(client, packet);
          }));
      myServer->addData(drawing.first, "drawing", myHandlers.back().get(), "none", "points", "",
                        "RETURN_SINGLE");
    }
    // The lambda is tried on candidate ports; 0 means none opened, which the assertion below
    // catches.
    const int port =
        kvtest::openOnFreePort([&](int p) { return myServer->open(p, "127.0.0.1", true); });
    ASSERT_NE(port, 0);
    myServer->runAsync();
    ASSERT_TRUE(myPeer.connect(port));
    ASSERT_TRUE(myPeer.login());
  }
  // Resetting the server first stops it before the handlers and task it calls into are destroyed
  // with the fixture.
  void TearDown() override { myServer.reset(); }

  // The points of the drawing's reply; false when none came within 300 ms.
  bool ask(const std::string& name, std::vector<KvPose>* points) {
    const uint16_t command = myPeer.commandOf(name);
    if (!myPeer.send(command)) return false;
    kvtest::NetFrame frame;
    if (!myPeer.receiveCommand(command, &frame, 300)) return false;
    // The count and each coordinate arrive as 32-bit words read back as signed, so negative
    // coordinates such as -200 survive.
    const int32_t count = static_cast<int32_t>(frame.u4());
    points->clear();
    for (int32_t i = 0; i < count; ++i) {
      const double x = static_cast<int32_t>(frame.u4());
      const double y = static_cast<int32_t>(frame.u4());
      points->push_back(KvPose(x, y));
    }
    // A reply with bytes left after the last point counts as a failure.
    return frame.pos == frame.data.size();
  }

  kvtest::TaskWorld myWorld;
  KvSonarLocalizationTask myTask{&myWorld.robot, &myWorld.sonar, &myWorld.map};
  KvSonarLocalizationTaskInspector myOpen{&myTask};
  std::vector<std::unique_ptr<Handler>> myHandlers;
  std::unique_ptr<KvServerBase> myServer;
  kvtest::NetTestPeer myPeer;
};

TEST_F(LocalizationDrawings, SamplesOneInAHundredTruncatedTowardZero) {
  std::vector<KvPose> points;
  EXPECT_FALSE(ask("samplePoses", &points));  // no samples: no reply
  struct Case {
    int samples;
    size_t poses;
  } cases[] = {{2000, 20}, {2050, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    // Every hundredth sample is drawn: 2000 samples give 20 poses, while 2050 give 21 because the
    // sample at index 2000 also counts.
    myOpen.setSamples(samplesAt(c.samples, KvPose(1000.7, -200.9, 90)), nullptr);
    myOpen.publishSamples();
    ASSERT_TRUE(ask("samplePoses", &points));
    EXPECT_EQ(points.size(), c.poses);
    // Coordinates truncate toward zero: -200.9 becomes -200, not -201.
    EXPECT_EQ(points.front(), KvPose(1000, -200));
    ASSERT_TRUE(ask("sampleRays", &points));
    ASSERT_EQ(points.size(), 2 * c.poses);
    // Each ray is a start and end pair; from (1000.7, -200.9) heading 90, the end at y = -0.9
    // truncates to 0.
    EXPECT_EQ(points[1], KvPose(1000, 0));  // 200 mm along the heading of 90
  }
}

TEST_F(LocalizationDrawings, AtMostTenBestPoses) {
  std::vector<KvPose> points;
  EXPECT_FALSE(ask("bestPoses", &points));
  // Only ten of the fifteen poses are drawn; each ray ends 200 mm along heading 0, at (210, 20).
  myOpen.setBestPoses(std::vector<KvRobotPoseProb>(15, KvRobotPoseProb(10, 20, 0, 0.1)));
  ASSERT_TRUE(ask("bestPoses", &points));
  EXPECT_EQ(points.size(), 10u);
  ASSERT_TRUE(ask("bestRays", &points));
  ASSERT_EQ(points.size(), 20u);
  EXPECT_EQ(points[1], KvPose(210, 20));
}

TEST_F(LocalizationDrawings, HistogramBarsFromTheRobotAboveTheirMinimum) {
  std::vector<KvPose> points;
  EXPECT_FALSE(ask("histogram", &points));  // no weighted copy yet
  myWorld.robot.place(KvPose(100, 200, 0));
  KvRobotPoseSamples* pre = new KvRobotPoseSamples(3);
  // Bars scale by 5000 mm per unit of probability: 0.002 gives 10 mm, which is not above the
  // minimum.
  pre->getRPSample(0)->setProb(0.002);   // a bar of 10 mm: not drawn
  pre->getRPSample(1)->setProb(0.0021);  // 10.5 mm
  pre->getRPSample(2)->setProb(0.5);
  myOpen.setSamples(nullptr, pre);
  ASSERT_TRUE(ask("histogram", &points));
  ASSERT_EQ(points.size(), 4u);
  // Each bar is an end then a start point; the 10.5 mm bar ends at x = 100 + 10.5, truncated to
  // 110, at y = 200 + its index 1.
  EXPECT_EQ(points[0], KvPose(110, 201));
  EXPECT_EQ(points[1], KvPose(100, 201));
  // 0.5 × 5000 = 2500 mm from x = 100 gives 2600, at y = 200 + 2.
  EXPECT_EQ(points[2], KvPose(2600, 202));
}

TEST_F(LocalizationDrawings, EmptyDrawingsSendACountOfZero) {
  // These drawings reply even when empty, unlike the sample, best-pose and histogram drawings;
  // ask's clear removes the seeded point.
  for (const char* name : {"range", "lines", "sonarRays", "intersections", "variance"}) {
    SCOPED_TRACE(name);
    std::vector<KvPose> points{KvPose(1, 1)};
    ASSERT_TRUE(ask(name, &points));
    EXPECT_TRUE(points.empty());
  }
}

TEST_F(LocalizationDrawings, LinesAndRangePointsAsTheFilterLeftThem) {
  // The endpoint -5.5 truncates to -5 in the reply.
  myOpen.setClosestLines({KvLineSegment(0, 0, 4000, 0), KvLineSegment(-5.5, 1, 7, 8)});
  myOpen.setXYBuffer({KvPose(1, 2), KvPose(3, 4), KvPose(5, 6)});
  std::vector<KvPose> points;
  ASSERT_TRUE(ask("lines", &points));
  EXPECT_EQ(points,
            (std::vector<KvPose>{KvPose(0, 0), KvPose(4000, 0), KvPose(-5, 1), KvPose(7, 8)}));
  ASSERT_TRUE(ask("range", &points));
  EXPECT_EQ(points.size(), 3u);
}

// One ray per reading of the scan model's count: before the first scan, one
// per transducer of the robot, from the robot's position.
TEST_F(LocalizationDrawings, SonarRaysFollowTheScanModelsCount) {
  // Three transducers at 120-degree steps, so the scan model counts three readings and six points.
  for (int n = 0; n < 3; ++n) myWorld.robot.addSonar(n, KvPose(100, 0, 120.0 * n));
  myWorld.robot.place(KvPose(700, -400, 0));
  ASSERT_TRUE(myOpen.configureSonar());  // a model for three transducers
  std::vector<KvPose> points;
  ASSERT_TRUE(ask("sonarRays", &points));
  ASSERT_EQ(points.size(), 6u);
  // With no scan yet, both ends of every ray sit at the robot's position.
  for (const KvPose& point : points) EXPECT_EQ(point, KvPose(700, -400));
}

// With something to draw in every handler, a missing client gets nothing
// sent, and a log line.
TEST_F(LocalizationDrawings, NoClientNoPacket) {
  // Every drawing has data here, so the log line comes from the null client, not from an empty
  // drawing.
  myOpen.setSamples(samplesAt(200, KvPose(10, 20, 0)), samplesAt(200, KvPose(10, 20, 0)));
  myOpen.publishSamples();
  myOpen.setBestPoses({KvRobotPoseProb(1, 2, 3, 0.5)});
  myOpen.setXYBuffer({KvPose(1, 1)});
  for (const auto& drawing : kDrawings) {
    SCOPED_TRACE(drawing.first);
    kvtest::LogCapture log(KvLog::Normal);
    (myTask.*drawing.second)(nullptr, nullptr);
    EXPECT_TRUE(log.hasLine("KvSonarLocalizationTask: No client to send a drawing to"));
  }
}

TEST(LocalizationSamples, CurrentPosesLeaveOutZeroProbabilities) {
  kvtest::TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector open(&task);
  EXPECT_TRUE(task.getCurrentSamplePoses().empty());
  KvRobotPoseSamples* samples = samplesAt(3, KvPose(5, 5, 5));
  // A sample with probability zero is left out; the rest keep their order.
  samples->getRPSample(1)->setProb(0);
  samples->getRPSample(2)->setPose(7, 7, 7);
  open.setSamples(samples, nullptr);
  open.publishSamples();
  EXPECT_EQ(task.getCurrentSamplePoses(), (std::list<KvPose>{KvPose(5, 5, 5), KvPose(7, 7, 7)}));
}

// Dumps are numbered per process; a link planted at a dump's name is not
// followed.
TEST(LocalizationSamples, DumpsAreNumberedAndNeverFollowALink) {
  kvtest::TempDir dir;
  kvtest::TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector open(&task);
  open.setSamples(samplesAt(2, KvPose(1, 2, 3)), nullptr);
  const std::string names[] = {"/tmp/samples00.dat", "/tmp/samples01.dat", "/tmp/samples02.dat",
                               "/tmp/samples03.dat"};
  // Stale files from earlier runs are removed so the test can plant its own link.
  for (const std::string& name : names) ::unlink(name.c_str());
  const std::string target = dir.write("target", "untouched");
  // A link at the fourth dump's name; the fourth save must not write through it.
  ASSERT_EQ(::symlink(target.c_str(), names[3].c_str()), 0);
  for (int i = 0; i < 4; ++i) open.saveSamples(true);
  for (int i = 0; i < 3; ++i) {
    std::ifstream dump(names[i]);
    std::string line;
    ASSERT_TRUE(std::getline(dump, line)) << names[i];
    EXPECT_EQ(line, "SonarLoca:  1.00  2.00  3.00 -0.69  0.00");
    struct stat info;
    ASSERT_EQ(::stat(names[i].c_str(), &info), 0);
    // Dumps are readable and writable by the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  std::ifstream kept(target);
  std::string text;
  std::getline(kept, text);
  // The link's target keeps its text, so the fourth save did not follow the link.
  EXPECT_EQ(text, "untouched");
  for (const std::string& name : names) ::unlink(name.c_str());
}

}  // namespace
