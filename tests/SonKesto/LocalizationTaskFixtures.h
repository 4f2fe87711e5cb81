#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeSonarWorld.h"
#include "Kesto.h"
#include "LambdaFunctor.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "PoseChecks.h"
#include "SonKesto.h"
#include "WaitUntil.h"

namespace kvtest {

// A robot without a controller, its sonar device, and a map of two walls
// meeting at the origin (along +x and +y, 4 m each).
struct TaskWorld {
  TaskWorld() {
    robot.addRangeDevice(&sonar);
    setLines(&map, {KvLineSegment(0, 0, 4000, 0), KvLineSegment(0, 0, 0, 4000)});
  }

  // Replaces the map's default lines and reports the change. The map tells
  // its callbacks only about changes in a later millisecond than the last.
  static void setLines(KvMapSimple* target, std::vector<KvLineSegment> lines) {
    const KvTime start;
    waitUntil([&] { return start.mSecSince() >= 1; }, std::chrono::milliseconds(100));
    target->lock();
    target->setLines(&lines, "", false, nullptr);
    target->mapChanged();
    target->unlock();
  }

  LoneRobot robot;
  KvSonarDevice sonar{24, 64, "sonar"};
  KvMapSimple map;
};

// A room of 4 m by 3 m with a pillar in one corner, so that no two poses
// near each other look alike to the sonar ring.
inline std::vector<KvLineSegment> sonarRoomLines() {
  std::vector<KvLineSegment> lines = roomWalls(-2000, -1500, 2000, 1500);
  for (const KvLineSegment& side : roomWalls(900, 500, 1300, 900)) lines.push_back(side);
  return lines;
}

// A robot connected to the fake controller, whose sonar ring of sixteen
// reads the room (or the lines given) from the robot's true pose, and a
// localization task on a map of the same lines (with the objects given). The task is built before
// the robot connects, so the connection builds its probability table.
// Random draws are seeded, so runs repeat.
class SonarRoom {
 public:
  explicit SonarRoom(const std::vector<KvMapObject>& objects = {},
                     const std::vector<KvLineSegment>& lines = sonarRoomLines()) {
    srand48(kSeed);
    world.lines = lines;
    // One ray on each transducer's axis, the beam model's own geometry, so
    // that these tests can ask for the filter's own accuracy; the program's
    // tests meet the transducers' cones.
    world.coneHalfAngle = 0;
    world.mounts = sonarRing16();
    setup.robot.addRangeDevice(&sonar);
    setScanAndObjects(&map, {}, world.lines, objects);
    task.reset(new KvSonarLocalizationTask(&setup.robot, &sonar, &map));
    // Fewer samples than the defaults keep sanitizer builds quick.
    task->setNumSamples(1000);
    task->setNumSamplesAtInit(2000);
  }
  ~SonarRoom() {
    setup.robot.stopRunning(false);
    setup.robot.waitForRunExit(2000);
    task.reset();
    setup.robot.remRangeDevice(&sonar);
  }
  SonarRoom(const SonarRoom&) = delete;
  SonarRoom& operator=(const SonarRoom&) = delete;

  // The robot's odometry starts at odometry while it truly stands at truth;
  // config is what its controller reports (a simulator: serial "SIM").
  bool connect(KvPose truth, KvPose odometry = KvPose(),
               const FakeRobotConfig& config = FakeRobotConfig()) {
    world.odometryToTrue = odometryToTrueFor(odometry, truth);
    sendWorld();
    FakeRobotStatus status;
    status.x = odometry.getX();
    status.y = odometry.getY();
    status.th = odometry.getTh();
    return setup.connect(config, status, sonarParamText(world.mounts)) && waitForReadings();
  }

  // Moves the robot's odometry to pose; the true pose follows through the
  // world's transform, changed first by slip when given.
  void moveOdometry(KvPose pose, KvPose slip = KvPose()) {
    FakeRobotStatus status = setup.fake.getStatus();
    status.x = pose.getX();
    status.y = pose.getY();
    status.th = pose.getTh();
    const KvPose truth = KvTransform(world.odometryToTrue).doTransform(pose);
    world.odometryToTrue =
        odometryToTrueFor(pose, KvPose(truth.getX() + slip.getX(), truth.getY() + slip.getY(),
                                       truth.getTh() + slip.getTh()));
    sendWorld();
    setup.fake.setStatus(status);
  }

  // The robot truly stands at truth from the next status packet on, its
  // odometry as it was: carried, or put there as a simulator is.
  void placeTruth(KvPose truth) {
    const FakeRobotStatus status = setup.fake.getStatus();
    world.odometryToTrue = odometryToTrueFor(KvPose(status.x, status.y, status.th), truth);
    sendWorld();
  }

  // Whether an encoder pose is the odometry status gives.
  static bool placedAt(const KvPose& encoder, const FakeRobotStatus& status) {
    return std::fabs(encoder.getX() - status.x) <= 1 && std::fabs(encoder.getY() - status.y) <= 1 &&
           std::fabs(KvMath::subAngle(encoder.getTh(), status.th)) <= 0.2;
  }
  // Waits until the robot holds the odometry and the sonar ranges that the
  // world gives now, as readings a scan may use, placed there: a packet's
  // readings are placed at the previous packet's pose, so a move shows in
  // them from the packet after the one that made it.
  bool waitForReadings() {
    return waitUntil(
        [&] {
          const FakeRobotStatus status = setup.fake.getStatus();
          const std::map<int, int> ranges = castSonarRanges(world, setup.fake.truePose());
          return setup.locked([&] {
            if (!placedAt(setup.robot.getEncoderPose(), status)) return false;
            for (const auto& range : ranges) {
              const KvSensorReading* reading = setup.robot.getSonarReading(range.first);
              if (reading == nullptr || reading->getIgnoreThisReading() ||
                  setup.robot.getSonarRange(range.first) != range.second ||
                  !placedAt(reading->getEncoderPoseTaken(), status))
                return false;
            }
            return true;
          });
        },
        std::chrono::seconds(15));
  }

  // A sonar that stops sends status packets without readings; the robot
  // keeps the last it had.
  void setSonarOn(bool on) {
    sonarOn = on;
    sendWorld();
  }

  // While on, a filter in the robot cycle ahead of the task's marks every
  // sonar reading to be ignored, as a device does whose readings are unusable.
  void setReadingsIgnored(bool ignored) {
    setup.locked([&] {
      if (ignored)
        setup.robot.addSensorInterpTask("ignore sonar", 60, &myIgnoreReadings, nullptr);
      else
        setup.robot.remSensorInterpTask(&myIgnoreReadings);
    });
  }

  KvPose robotPose() {
    return setup.locked([&] { return setup.robot.getPose(); });
  }
  // The robot's encoder-to-global transform: what a localization moves.
  KvPose robotFrame() {
    return setup.locked([&] { return setup.robot.getEncoderTransform().doTransform(KvPose()); });
  }
  KvPose truePose() { return setup.fake.truePose(); }

  void sendWorld() {
    FakeSonarWorld sent = world;
    if (!sonarOn) sent.mounts.clear();
    setup.fake.setSonarWorld(sent);
  }

  // Drives the odometry distance mm straight ahead, the true pose off by
  // slip on the way.
  void driveAhead(double distance, KvPose slip = KvPose()) {
    const FakeRobotStatus status = setup.fake.getStatus();
    moveOdometry(KvPose(status.x + distance * KvMath::cos(status.th),
                        status.y + distance * KvMath::sin(status.th), status.th),
                 slip);
  }

  static const long kSeed = 1234;
  ConnectedRobot setup;
  FakeSonarWorld world;
  bool sonarOn = true;
  KvSonarDevice sonar{24, 64, "sonar"};
  KvMapSimple map;
  std::unique_ptr<KvSonarLocalizationTask> task;

 private:
  // Runs in the robot cycle, holding the robot's lock.
  LambdaFunctor myIgnoreReadings{[this] {
    for (int n = 0; n < setup.robot.getNumSonar(); ++n)
      if (KvSensorReading* reading = setup.robot.getSonarReading(n))
        reading->setIgnoreThisReading(true);
  }};
};

}  // namespace kvtest

// What the task's own filter steps reach, opened to a test. A friend rather
// than a subclass: the task starts its thread in its constructor, and a
// subclass would change the object's type under that thread.
class KvSonarLocalizationTaskInspector {
 public:
  explicit KvSonarLocalizationTaskInspector(KvSonarLocalizationTask* task) : myTask(task) {}

  KvRobotAndSonar* scanModel() {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    return myTask->myRobotAndSonarPtr;
  }
  // What the robot's connect callback runs.
  bool configureSonar() { return myTask->configureSonar(); }
  std::vector<KvLineSegment> lines() {
    myTask->myMutex.lock();
    std::vector<KvLineSegment> copy = myTask->myLines;
    myTask->myMutex.unlock();
    return copy;
  }
  double sonarAperture() { return myTask->mySonarAperture; }
  double getMotionErrorParam(int index) { return myTask->getMotionErrorParam(index); }
  void setMotionErrorParam(int index, double value) { myTask->setMotionErrorParam(index, value); }
  void setInitializedFlag(bool f) { myTask->setInitializedFlag(f); }
  // The robot's encoder pose as the task's robot callback last copied it.
  KvPose encoderPoseSeen() {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    return myTask->myTrueEncoderPose;
  }
  // How long a trigger waits for readings of a silent sonar.
  void setSilentSonarMs(long ms) {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    myTask->mySilentSonarMs = ms;
  }
  long silentSonarMs() {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    return myTask->mySilentSonarMs;
  }
  // The setters below hold the task's mutex, as the readers in other
  // threads (the drawings' server) do.

  // Hands the task a live set and a pre-resampling set (owned by the task
  // from then on).
  void setSamples(KvRobotPoseSamples* live, KvRobotPoseSamples* preResampling) {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    delete myTask->myRobotSamplesPtr;
    delete myTask->myPreResamplesPtr;
    myTask->myRobotSamplesPtr = live;
    myTask->myPreResamplesPtr = preResampling;
  }
  // A stored estimate as a filter step would leave it.
  void storeEstimate(KvPose mean, KvMatrix var, KvPose encoderPose) {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    myTask->myLastLocaMean = mean;
    myTask->myLastLocaVar = var;
    myTask->myLastLocaEncoderPose = encoderPose;
  }
  // The live set's score, as the last sensor correction left it.
  void scoreSamples(double score) { myTask->myRobotSamplesPtr->setMaxScore(score); }
  void setState(KvBaseLocalizationTask::LocalizationState state) { myTask->myState = state; }
  bool displayedMeanVar() const { return myTask->myDisplayMCLRet; }
  KvRobotPoseSamples* samples() { return myTask->myRobotSamplesPtr; }
  KvRobotPoseSamples* preSamples() { return myTask->myPreResamplesPtr; }
  // Shows the live set to readers in other threads, as a filter step does.
  void publishSamples() { myTask->publishSamples(); }
  void setBestPoses(const std::vector<KvRobotPoseProb>& poses) {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    for (KvRobotPoseProb* old : myTask->myBestPoses) delete old;
    myTask->myBestPoses.clear();
    for (const KvRobotPoseProb& pose : poses)
      myTask->myBestPoses.push_back(new KvRobotPoseProb(pose));
  }
  void setXYBuffer(const std::vector<KvPose>& points) {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    myTask->myXYBuffer = points;
  }
  void setClosestLines(const std::vector<KvLineSegment>& lines) {
    std::lock_guard<KvMutex> hold(myTask->myMutex);
    myTask->myClosestLines = lines;
  }
  void saveSamples(bool saveFile) { myTask->saveSamples(saveFile); }
  const std::vector<KvRobotPoseProb*>& bestPoses() const { return myTask->myBestPoses; }

 private:
  KvSonarLocalizationTask* myTask;
};
