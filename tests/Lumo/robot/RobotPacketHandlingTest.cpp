/*
 * Tests how the robot takes in controller packets, at three levels. First, KvRobotStatusDecoder
 * alone: field conversion, optional groups, refusal of cut packets, and wrapping of the position
 * counters. Second, a LoneRobot given built packets through handlePacket: pose integration,
 * expected odometry jumps after a simulator relocalization, sensor and I/O accessors, and handler
 * dispatch. Third, a ConnectedRobot that reads a fake controller over the link while its cycle
 * thread runs; its state is read under its lock, and each wait has a timeout. Packets come from
 * the kvtest builders, and asReceived prepares them as the receiver would before any decode or
 * handlePacket call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeRobotPackets.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvRobotStatusDecoder.h"
#include "Lumo/Lumo.h"
#include "PoseChecks.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::FakeRobotConversions;
using kvtest::FakeRobotStatus;
using kvtest::LogCapture;
using kvtest::LoneRobot;
using kvtest::payloadOf;

// Degrees lost to the controller's heading counts (0.088 degrees each).
const double kHeadingTolerance = 0.05;

// As the receiver hands a packet over: read position at the payload.
void asReceived(KvRobotPacket* packet) {
  // The decoder reads from the packet's read position, so the position is moved back to the start
  // of the payload and a decode begins at the first payload byte.
  packet->resetRead();
  // This receive time is default-constructed. DrivenSimulator::report overwrites it with its own
  // arrival time, and StateOfChargeAndOdometryDelay measures the odometry time from it.
  packet->setTimeReceived(KvTime());
}

// Callers that decode the packet themselves must pass these same conversions to factorsOf, or the
// expected values no longer follow from the fields given.
void buildReceivedStatus(KvRobotPacket* packet, const FakeRobotStatus& status,
                         const FakeRobotConversions& conversions = FakeRobotConversions()) {
  kvtest::buildStatusPacket(packet, status, conversions);
  asReceived(packet);
}

// Copies the five factors the fake packet was built with into the form the decoder takes, so
// decoded numbers can be compared with the values given to the builder.
KvRobotConversionFactors factorsOf(const FakeRobotConversions& conversions) {
  KvRobotConversionFactors factors;
  factors.dist = conversions.distConvFactor;
  factors.angle = conversions.angleConvFactor;
  factors.vel = conversions.velConvFactor;
  factors.range = conversions.rangeConvFactor;
  factors.diff = conversions.diffConvFactor;
  return factors;
}

// A status packet that sets every field to something distinguishable.
FakeRobotStatus busyStatus() {
  // Nothing here sets optionalGroups, so the builder's default applies;
  // ConvertsEveryFieldOfAFullPacket shows that this default carries every optional group.
  FakeRobotStatus status;
  status.x = 1000;
  status.y = -400;
  status.th = 45;
  status.leftVel = 200;
  status.rightVel = 300;
  status.battery = 12.3;
  // FieldsReachTheAccessors reads 0x0101 as both motors stalled and 0x0001 as the left motor only.
  status.stall = 0x0101;
  status.control = 100;
  status.flags = 0x8003;
  // This decodes to a compass value of 90, as ConvertsEveryFieldOfAFullPacket checks.
  status.compass = 45;
  // There are two readings, for sonar 0 and sonar 3. Sonar 1 gets none, and
  // FieldsReachTheAccessors relies on that when it checks isSonarNew.
  status.sonar = {{0, 1500}, {3, 900}};
  status.analogPort = 2;
  status.analog = 77;
  status.digIn = 0x5A;
  status.digOut = 0x0F;
  status.battery2 = 24.6;
  // The robot reports this value as CHARGING_OVERCHARGE.
  status.chargeState = 2;
  status.rotVel = -12.3;
  status.faultFlags = 0x0204;
  status.latVel = -55;
  status.temperature = -7;
  return status;
}

// A packet handler that runs a test's lambda.
class PacketHandler : public KvRetFunctor1<bool, KvRobotPacket*> {
 public:
  // Wraps a test's lambda as a packet handler, so a test can count or inspect the packets the
  // robot offers.
  explicit PacketHandler(std::function<bool(KvRobotPacket*)> body) : myBody(std::move(body)) {}
  // This overload is part of the base interface and carries no packet; it returns false.
  bool invokeR() override { return false; }
  bool invokeR(KvRobotPacket* packet) override { return myBody(packet); }

 private:
  std::function<bool(KvRobotPacket*)> myBody;
};

// ---- Pure decoding ----

TEST(RobotStatusDecoder, ConvertsEveryFieldOfAFullPacket) {
  // The distance, velocity and range factors are moved off their defaults, so a decoder that
  // skipped or misapplied one would show it in the numbers below.
  FakeRobotConversions conversions;
  conversions.distConvFactor = 0.5;
  conversions.velConvFactor = 0.5;
  conversions.rangeConvFactor = 2;
  const FakeRobotStatus status = busyStatus();
  KvRobotPacket packet;
  buildReceivedStatus(&packet, status, conversions);

  KvRobotStatusFields fields;
  ASSERT_TRUE(KvRobotStatusDecoder::decode(&packet, factorsOf(conversions), &fields));
  const int rawTh = kvtest::rawHeading(45, conversions);
  // Distance comes back as raw counts: 1000 divided by the 0.5 distance factor is 2000.
  EXPECT_EQ(fields.x, 2000);
  // The position counter keeps 15 bits, so -800 counts come back as -800 & 0x7FFF = 31968.
  EXPECT_EQ(fields.y, (-800) & 0x7FFF);
  EXPECT_EQ(fields.th, rawTh);
  // Velocities, unlike position, come back as given: the 0.5 factor applied by the builder is
  // undone by the decoder.
  EXPECT_DOUBLE_EQ(fields.leftVel, 200);
  EXPECT_DOUBLE_EQ(fields.rightVel, 300);
  EXPECT_NEAR(fields.batteryVoltage, 12.3, 1e-9);
  EXPECT_EQ(fields.stallValue, 0x0101);
  // The control value is read relative to the raw heading. Its counts minus the heading's counts
  // go through the angle factor into degrees and are normalized by fixAngle.
  EXPECT_NEAR(fields.control,
              KvMath::fixAngle(KvMath::radToDeg((100 - rawTh) * conversions.angleConvFactor)),
              1e-9);
  EXPECT_EQ(fields.flags, 0x8003);
  EXPECT_DOUBLE_EQ(fields.compass, 90);
  ASSERT_EQ(fields.numSonar, 2);
  EXPECT_EQ(fields.sonar[0].number, 0);
  // Sonar ranges come back as given despite the range factor of 2.
  EXPECT_EQ(fields.sonar[0].range, 1500);
  EXPECT_EQ(fields.sonar[1].number, 3);
  EXPECT_EQ(fields.sonar[1].range, 900);
  EXPECT_TRUE(fields.hasIOGroup);
  EXPECT_EQ(fields.analogPortSelected, 2);
  EXPECT_EQ(fields.analog, 77);
  EXPECT_EQ(fields.digIn, 0x5A);
  EXPECT_EQ(fields.digOut, 0x0F);
  EXPECT_NEAR(fields.realBatteryVoltage, 24.6, 1e-9);
  EXPECT_TRUE(fields.hasChargeState);
  EXPECT_EQ(fields.chargeState, 2);
  EXPECT_NEAR(fields.rotVel, -12.3, 1e-9);
  EXPECT_TRUE(fields.hasFaultFlags);
  EXPECT_EQ(fields.faultFlags, 0x0204);
  EXPECT_TRUE(fields.hasLatVel);
  EXPECT_DOUBLE_EQ(fields.latVel, -55);
  EXPECT_TRUE(fields.hasTemperature);
  EXPECT_EQ(fields.temperature, -7);
}

TEST(RobotStatusDecoder, AbsentOptionalGroupsTakeTheirStandIns) {
  const FakeRobotConversions conversions;
  // This is the rotational velocity the decoder falls back on when its group is absent. It is half
  // the wheel-speed difference times the diff factor, in degrees: (300 - 200) / 2 = 50 times
  // diffConvFactor.
  const double wheelRotVel = KvMath::radToDeg((300 - 200) / 2.0 * conversions.diffConvFactor);
  // Each row lists the groups a given count brings. A flag, once on, stays on as the count rises,
  // so the groups come in a fixed order.
  struct Case {
    int groups;
    bool io, battery2, charge, rotVel, fault, lat, temperature;
  } cases[] = {
      {0, false, false, false, false, false, false, false},
      {1, true, false, false, false, false, false, false},
      {3, true, true, true, false, false, false, false},
      {4, true, true, true, true, false, false, false},
      {6, true, true, true, true, true, true, false},
      {7, true, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.groups << " optional groups");
    FakeRobotStatus status = busyStatus();
    // With no readings, the optional groups follow the sonar count byte directly.
    status.sonar.clear();
    status.optionalGroups = c.groups;
    KvRobotPacket packet;
    buildReceivedStatus(&packet, status, conversions);
    KvRobotStatusFields fields;
    ASSERT_TRUE(KvRobotStatusDecoder::decode(&packet, factorsOf(conversions), &fields));
    EXPECT_EQ(fields.hasIOGroup, c.io);
    // Without the second battery group, the real voltage falls back to the first battery's 12.3.
    EXPECT_NEAR(fields.realBatteryVoltage, c.battery2 ? 24.6 : 12.3, 1e-9);
    EXPECT_EQ(fields.hasChargeState, c.charge);
    EXPECT_NEAR(fields.rotVel, c.rotVel ? -12.3 : wheelRotVel, 1e-9);
    EXPECT_EQ(fields.hasFaultFlags, c.fault);
    // Fault flags read 0 when their group is absent, not the value the status holds.
    EXPECT_EQ(fields.faultFlags, c.fault ? 0x0204 : 0);
    EXPECT_EQ(fields.hasLatVel, c.lat);
    EXPECT_EQ(fields.hasTemperature, c.temperature);
  }
}

TEST(RobotStatusDecoder, RefusesPacketsTooShortForTheirFields) {
  FakeRobotStatus status = busyStatus();
  status.optionalGroups = 0;
  KvRobotPacket full;
  kvtest::buildStatusPacket(&full, status, FakeRobotConversions());
  // Byte 18, the last of the 19 fixed bytes, is the sonar count. Each reading takes 3 bytes, so
  // this payload is 25 bytes.
  const std::vector<unsigned char> payload = payloadOf(full);  // 19 fixed bytes, 2 readings

  std::vector<unsigned char> moreSonarAnnounced = payload;
  // This announces 5 readings where only 2 follow, so the decoder must check the count against the
  // bytes left.
  moreSonarAnnounced[18] = 5;
  std::vector<unsigned char> cutIOGroup = payload;
  // Appended to a packet built with no optional groups, these bytes open the first group but stop
  // before it is complete.
  cutIOGroup.insert(cutIOGroup.end(), {2, 0, 77});  // port and analog, no digital bytes
  const struct Case {
    const char* what;
    std::vector<unsigned char> payload;
  } cases[] = {
      {"cut inside the fixed fields",
       std::vector<unsigned char>(payload.begin(), payload.begin() + 10)},
      {"cut inside a sonar reading",
       std::vector<unsigned char>(payload.begin(), payload.end() - 1)},
      {"more sonar announced than sent", moreSonarAnnounced},
      {"optional group cut short", cutIOGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvRobotPacket packet;
    // The raw payload is framed under the status packet's ID, so it can carry cuts the status
    // builder would never produce.
    kvtest::buildPacket(&packet, 0x32, c.payload);
    asReceived(&packet);
    KvRobotStatusFields fields;
    // Every cut must be refused; the factors given play no part in that.
    EXPECT_FALSE(KvRobotStatusDecoder::decode(&packet, KvRobotConversionFactors(), &fields));
  }
}

TEST(RobotStatusDecoder, PositionCountersWrapTheShortWayAndHeadingDoesNot) {
  // The table shows a step larger than 4096 counts taken as a wrap of the 32768-count range. 100
  // to 4196 is +4096, but 100 to 4197 is 4097 - 32768 = -28671, and 32767 to 5 is +6.
  struct Case {
    int lastX, x;
    double dx;
  } cases[] = {{32767, 5, 6},
               {5, 32767, -6},
               {100, 4196, 4096},
               {100, 4197, 4097 - 32768},
               {4197, 100, 32768 - 4097},
               {20000, 19000, -1000}};
  KvRobotConversionFactors factors;
  factors.dist = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lastX << " -> " << c.x);
    // The arguments are last x, y, heading, then new x, y, heading. X and y get the same counts so
    // both steps must agree, and the heading is held at 0.
    const KvRobotOdometryStep step =
        KvRobotStatusDecoder::odometryStep(c.lastX, c.lastX, 0, c.x, c.x, 0, factors);
    // Counts are multiplied by the 0.5 distance factor: +6 counts is 3 mm.
    EXPECT_DOUBLE_EQ(step.x, c.dx * 0.5);
    EXPECT_DOUBLE_EQ(step.y, c.dx * 0.5);
  }
  // Heading counts are not wrapped: 3000 to -3000 is taken whole as -6000 counts.
  const KvRobotOdometryStep turn =
      KvRobotStatusDecoder::odometryStep(0, 0, 3000, 0, 0, -3000, factors);
  EXPECT_DOUBLE_EQ(turn.th, KvMath::radToDeg(-6000 * factors.angle));
}

// ---- A robot fed packets directly ----

// A tuvsa-yn (8 sonar, 1 mm per count) that never had a controller.
class RobotStatusHandling : public testing::Test {
 protected:
  // Each test gets a fresh LoneRobot with these parameters, so sonar numbers and conversions are
  // those of this robot.
  RobotStatusHandling() { robot.setRobotParams(new KvRobotTuvsaYn); }

  // Returns what handlePacket returns. PacketNoHandlerWantsIsLoggedAndRefused shows false when no
  // handler took the packet.
  bool feed(const FakeRobotStatus& status) {
    KvRobotPacket packet;
    buildReceivedStatus(&packet, status);
    return robot.handlePacket(&packet);
  }
  // Frames any ID and payload, for packets the builders would not make, such as cut ones.
  bool feedFrame(unsigned char id, const std::vector<unsigned char>& payload) {
    KvRobotPacket packet;
    kvtest::buildPacket(&packet, id, payload);
    asReceived(&packet);
    return robot.handlePacket(&packet);
  }
  // Positions are checked to 0.01 mm, and the heading to the controller's heading resolution.
  static void expectPose(const KvPose& actual, double x, double y, double th) {
    EXPECT_NEAR(actual.getX(), x, 0.01);
    EXPECT_NEAR(actual.getY(), y, 0.01);
    EXPECT_NEAR(actual.getTh(), th, kHeadingTolerance);
  }

  LoneRobot robot;
};

TEST_F(RobotStatusHandling, FirstPacketKeepsTheGlobalPoseAndLaterOnesMoveIt) {
  robot.moveTo(KvPose(1000, 2000, 90), false);
  FakeRobotStatus status;
  status.x = 500;
  // The first packet sets the encoder pose to what the controller reports but leaves the global
  // pose where it was put, since there is no earlier packet to step from.
  ASSERT_TRUE(feed(status));
  expectPose(robot.getPose(), 1000, 2000, 90);
  expectPose(robot.getEncoderPose(), 500, 0, 0);

  status.x = 600;
  status.th = 30;
  ASSERT_TRUE(feed(status));
  expectPose(robot.getEncoderPose(), 600, 0, 30);
  // The encoder step is 100 mm ahead at encoder heading 0. Seen from a global heading of 90, that
  // is 100 mm along y, so y goes from 2000 to 2100. The heading, 90 plus the 30 turned, becomes
  // 120.
  expectPose(robot.getPose(), 1000, 2100, 120);
}

TEST_F(RobotStatusHandling, PositionCountersWrapAroundBetweenPackets) {
  FakeRobotStatus status;
  status.x = 32767;
  // This robot uses 1 mm per count, so counts read as millimetres below.
  ASSERT_TRUE(feed(status));
  const double start = robot.getX();
  status.x = 5;
  ASSERT_TRUE(feed(status));
  // 32767 to 5 is +6 counts across the wrap, not -32762.
  EXPECT_NEAR(robot.getX() - start, 6, 1e-9);
  status.x = 32767;
  ASSERT_TRUE(feed(status));
  // Crossing the wrap backwards undoes the step exactly.
  EXPECT_NEAR(robot.getX() - start, 0, 1e-9);
}

// A simulator as its status packets show it: its odometry, which reads
// where it stands in its world, moved on by driving at vel mm/s and turning
// at rotVel deg/s; and a robot fed its packets at the times they arrive.
class DrivenSimulator {
 public:
  DrivenSimulator() { robot.setRobotParams(new KvRobotTuvsaYn); }

  // The simulator's pose is its odometry values themselves.
  KvPose stands() const { return KvPose(status.x, status.y, status.th); }
  // The simulator takes the simulator-pose command.
  void putAt(const KvPose& pose) {
    // Writing the odometry fields is the simulator taking the pose; the robot learns of it only
    // through the next report.
    status.x = pose.getX();
    status.y = pose.getY();
    status.th = pose.getTh();
  }
  void drive(double ms) {
    // Integrates in steps of about a millisecond, with at least one step: 100 ms is 100 steps of 1
    // ms, and 0.5 ms is one step of 0.5 ms. Each step advances the heading before the position.
    const int steps = std::max(1, static_cast<int>(ms));
    const double dt = ms / 1000 / steps;
    for (int i = 0; i < steps; ++i) {
      status.th = KvMath::fixAngle(status.th + rotVel * dt);
      status.x += vel * KvMath::cos(status.th) * dt;
      status.y += vel * KvMath::sin(status.th) * dt;
    }
    // Both wheel speeds are vel, so turning shows only in rotVel and the heading.
    status.leftVel = status.rightVel = vel;
    status.rotVel = rotVel;
    elapsedMs += ms;
  }
  // The status packet sent now, arriving at once.
  ::testing::AssertionResult report() {
    // Each report builds a new packet from the current odometry, so the packet shows every jump
    // and all motion since the last report at once.
    KvRobotPacket packet;
    buildReceivedStatus(&packet, status);
    KvTime arrival = start;
    // The arrival time is start plus the elapsed time, cut to whole milliseconds by the cast:
    // 250.7 ms arrives at +250.
    arrival.addMSec(static_cast<long>(elapsedMs));
    packet.setTimeReceived(arrival);
    if (robot.handlePacket(&packet)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status packet not taken";
  }
  // What navServer does for a client's relocalization: the robot's pose
  // moves to the pose given, and the simulator, sent it rounded, will stand
  // there. Returns the pose sent.
  KvPose relocalize(const KvPose& given) {
    robot.moveTo(given, true);
    // Each component is rounded to a whole number: an x of 1500.6 is sent as 1501.
    const KvPose sent(std::lround(given.getX()), std::lround(given.getY()),
                      std::lround(given.getTh()));
    // Tells the robot that the coming packets may show its odometry jumping to the sent pose.
    // After this count of packets without the jump, the robot stops expecting it, as
    // AnUnexpectedOdometryJumpIsMotion shows with a count of 2.
    robot.expectOdometryJump(sent, 5);
    return sent;
  }
  ::testing::AssertionResult robotWhereItStands() {
    // Compares the robot's global pose with the simulator's odometry, passing tolerances of 1.5
    // and 0.15 to posesClose.
    return kvtest::posesClose(robot.getPose(), stands(), 1.5, 0.15);
  }

  LoneRobot robot;
  FakeRobotStatus status;
  double vel = 0;     // mm/s
  double rotVel = 0;  // deg/s

 private:
  // Default-constructed; every arrival time counts from it.
  KvTime start;
  // This total only grows, through drive, so successive reports arrive in order.
  double elapsedMs = 0;
};

// However small or large the simulator's jump to the pose given, at rest,
// driving or turning, whenever in its period it takes the command, and
// however seldom it reports: from the packet with the jump on, the robot is
// where the simulator stands, the jump no motion. A packet under way when
// the command went out, or a simulator that never follows, is motion. Its
// odometry reads the map's numbers (as after an earlier simulator pose) or
// starts at 0 0 0 while it stands at home.
TEST(SimulatorRelocalization, PutsTheRobotWhereTheSimulatorStandsWhateverTheJump) {
  const struct Case {
    const char* what;
    KvPose offset;  // from where the robot is believed to stand, in its frame
    double vel;
    double rotVel;
    double periodMs;
    double phase;   // of the period at which the simulator takes the command
    bool inFlight;  // a packet sent before it took the command comes first
    bool aligned;   // odometry in the map's numbers
  } cases[] = {
      {"to where it stands, at rest", KvPose(0, 0, 0), 0, 0, 100, 0.5, false, true},
      {"5 mm, at rest", KvPose(5, 0, 0), 0, 0, 100, 0.5, false, true},
      {"20 mm, at rest, a packet under way", KvPose(20, 0, 0), 0, 0, 100, 0.3, true, true},
      {"2 degrees, at rest", KvPose(0, 0, 2), 0, 0, 100, 0.5, false, true},
      {"20 mm, at rest, odometry from 0", KvPose(20, 0, 0), 0, 0, 100, 0.5, false, false},
      {"to where it stands, at 600 mm/s", KvPose(0, 0, 0), 600, 0, 100, 0.7, false, true},
      {"60 mm ahead at 600 mm/s", KvPose(60, 0, 0), 600, 0, 100, 0.9, false, true},
      {"60 mm ahead at 600 mm/s, a packet under way", KvPose(60, 0, 0), 600, 0, 100, 0.1, true,
       true},
      {"100 mm back at 1000 mm/s", KvPose(-100, 0, 0), 1000, 0, 100, 0.5, false, true},
      {"30 mm aside at 1000 mm/s, a packet under way", KvPose(0, 30, 0), 1000, 0, 100, 0.2, true,
       true},
      {"3 degrees while turning", KvPose(0, 0, 3), 300, 60, 100, 0.5, false, true},
      {"1 degree back while turning, a packet under way", KvPose(0, 0, -1), 0, 100, 100, 0.6, true,
       true},
      {"across the map while driving", KvPose(3000, -2500, 0), 600, 0, 100, 0.5, false, false},
      {"turned round", KvPose(0, 0, 180), 400, 0, 100, 0.5, false, true},
      {"a quarter turn, every 800 ms", KvPose(500, 200, 90), 600, 30, 800, 0.5, true, false},
      {"40 mm at 1000 mm/s, every 500 ms", KvPose(40, 0, 0), 1000, 0, 500, 0.4, false, true},
      {"turning at 200 deg/s, every 200 ms", KvPose(10, 0, 2), 0, 200, 200, 0.5, false, true},
  };
  // The robot is placed here. Aligned cases also put the odometry here; the others leave it at 0 0
  // 0, so its numbers differ from the map's.
  const KvPose home(1500, 3000, 90);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrivenSimulator sim;
    sim.robot.moveTo(home, false);
    if (c.aligned) sim.putAt(home);
    sim.vel = c.vel;
    sim.rotVel = c.rotVel;
    // Three periods give the robot a previous packet and velocities before the command.
    for (int i = 0; i < 3; ++i) {
      sim.drive(c.periodMs);
      ASSERT_TRUE(sim.report());
    }
    const KvPose believed = sim.robot.getPose();
    // The offset is in the robot's frame; KvTransform of the believed pose turns it into a map
    // pose, so 5 0 0 is 5 mm ahead wherever the robot faces.
    const KvPose sent = sim.relocalize(KvTransform(believed).doTransform(c.offset));
    // In these cases a packet sent before the simulator takes the command arrives first, and its
    // motion must be treated as motion, not as the jump.
    if (c.inFlight) {
      // Part of the period, given by phase, passes before that packet: 0.3 of 100 ms is 30 ms.
      sim.drive(c.periodMs * c.phase);
      ASSERT_TRUE(sim.report());
      sim.drive(c.periodMs * (1 - c.phase));
      // Driven on from where it was told to be, at most a period's motion.
      EXPECT_LT(sim.robot.getPose().findDistanceTo(sent), 1 + c.vel * c.periodMs / 1000);
    } else {
      // The simulator takes the command after this fraction of the period: 0.5 of 100 ms is 50 ms.
      sim.drive(c.periodMs * c.phase);
    }
    // This is the jump: the odometry now reads the sent pose, and the rest of the period moves it
    // on from there.
    sim.putAt(sent);
    sim.drive(c.periodMs * (1 - c.phase));
    ASSERT_TRUE(sim.report());
    // The packet carrying the jump must put the robot where the odometry reads, not add the jump
    // as a step.
    EXPECT_TRUE(sim.robotWhereItStands()) << "at the jump";
    // Eight more periods check that the jump is not applied a second time.
    for (int i = 0; i < 8; ++i) {
      sim.drive(c.periodMs);
      ASSERT_TRUE(sim.report());
      EXPECT_TRUE(sim.robotWhereItStands()) << "packet " << i << " after it";
    }
    // Seeing the jump ends the expectation.
    EXPECT_FALSE(sim.robot.isExpectingOdometryJump());
  }
}

// Real motion is never taken for the jump, however late the packets come
// (packets 200 ms and 500 ms apart, with a robot cycle of 100 ms): after
// the jump, and while a simulator that never follows keeps it expected.
// The encoder pose, by which readings are placed, turns and drives as the
// robot did since the jump.
TEST(SimulatorRelocalization, LatePacketsKeepTheirMotion) {
  const struct Case {
    const char* what;
    double vel;
    double rotVel;
    double periodMs;
    bool follows;
  } cases[] = {
      {"turning at 200 deg/s, every 200 ms", 0, 200, 200, true},
      {"at 1000 mm/s, every 200 ms", 1000, 0, 200, true},
      {"at 400 mm/s, every 500 ms", 400, 0, 500, true},
      {"turning, never followed", 0, 200, 200, false},
      {"driving, never followed", 1000, 0, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrivenSimulator sim;
    sim.robot.moveTo(KvPose(1500, 3000, 90), false);
    // One report so the robot has a previous packet before the command.
    ASSERT_TRUE(sim.report());
    const KvPose sent = sim.relocalize(KvPose(4000, 1000, 0));
    // The odometry before any jump, still 0 0 0 because putAt has not been called.
    const KvPose startOdometry = sim.stands();
    // A simulator that does not follow keeps its odometry where it was, so the expected jump never
    // shows.
    if (c.follows) sim.putAt(sent);
    ASSERT_TRUE(sim.report());
    // These are the start points for comparing the encoder's motion with the odometry's motion.
    const KvPose encoderFrom = sim.robot.getEncoderPose();
    const KvPose odometryFrom = sim.stands();
    sim.vel = c.vel;
    sim.rotVel = c.rotVel;
    double turned = 0;
    for (int i = 0; i < 4; ++i) {
      // The turn is summed period by period through subAngle, so a total beyond 180 degrees is
      // kept whole, such as 4 × 40 at 200 deg/s every 200 ms.
      const double before = sim.status.th;
      sim.drive(c.periodMs);
      turned += KvMath::subAngle(sim.status.th, before);
      ASSERT_TRUE(sim.report());
    }
    const KvPose encoder = sim.robot.getEncoderPose();
    // The encoder heading must change by the summed turn within 0.3 degrees, and its straight-line
    // distance must match the odometry's within 2 mm, so late packets keep their motion.
    EXPECT_NEAR(KvMath::subAngle(encoder.getTh(), encoderFrom.getTh()), turned, 0.3);
    EXPECT_NEAR(encoder.findDistanceTo(encoderFrom), sim.stands().findDistanceTo(odometryFrom), 2);
    if (c.follows) {
      EXPECT_TRUE(sim.robotWhereItStands());
    } else {
      // Where it was put, moved on as the odometry moved.
      const KvPose moved = KvTransform(startOdometry).doInvTransform(sim.stands());
      EXPECT_TRUE(
          kvtest::posesClose(sim.robot.getPose(), KvTransform(sent).doTransform(moved), 1.5, 0.15));
    }
  }
}

// Two relocalizations in quick succession: the simulator may show the first
// pose after the second was sent, or both within one packet, perhaps after
// a packet under way (which fits the second when that was sent where the
// robot stood). Each jump is no motion: from the first on, the robot is
// where the simulator stands, and the encoder pose moves by what it drove.
TEST(SimulatorRelocalization, TwoInQuickSuccessionKeepTheRobotWhereTheSimulatorStands) {
  // kFirstAlone: a packet shows the first pose before the second is taken. kBothInOne: the
  // simulator takes both within one packet.
  enum Shown { kFirstAlone, kBothInOne };
  const struct Case {
    const char* what;
    KvPose first;
    KvPose second;  // a zero pose: where the robot stands
    double vel;
    double rotVel;
    Shown shown;
    bool underWay;  // a packet sent before the simulator took either comes first
  } cases[] = {
      {"across the map, the first alone, at rest", KvPose(9000, 1000, 0), KvPose(9000, 5000, 0), 0,
       0, kFirstAlone, false},
      {"across the map, the first alone, driving", KvPose(9000, 1000, 0), KvPose(9000, 5000, 0),
       600, 0, kFirstAlone, false},
      {"across the map, both in one packet, driving", KvPose(9000, 1000, 0), KvPose(9000, 5000, 0),
       600, 0, kBothInOne, false},
      {"20 mm and 2 degrees apart, both in one packet, at 1000 mm/s", KvPose(9000, 1000, 0),
       KvPose(9020, 1000, 2), 1000, 0, kBothInOne, true},
      {"2 degrees apart, both in one packet, turning at 200 deg/s", KvPose(9000, 1000, 0),
       KvPose(9001, 1000, 2), 0, 200, kBothInOne, true},
      {"20 mm apart, the first alone, driving", KvPose(9020, 5000, 0), KvPose(9000, 5000, 0), 600,
       0, kFirstAlone, false},
      {"the same pose twice, driving", KvPose(9000, 5000, 0), KvPose(9000, 5000, 0), 600, 0,
       kFirstAlone, false},
      {"the second where it stands, the first alone, driving", KvPose(9000, 1000, 0), KvPose(), 600,
       0, kFirstAlone, true},
  };
  const double periodMs = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrivenSimulator sim;
    sim.robot.moveTo(KvPose(1500, 3000, 0), false);
    // The odometry starts aligned with the map, so the two sets of numbers agree before the jumps.
    sim.putAt(sim.robot.getPose());
    sim.vel = c.vel;
    sim.rotVel = c.rotVel;
    for (int i = 0; i < 3; ++i) {
      sim.drive(periodMs);
      ASSERT_TRUE(sim.report());
    }
    const KvPose encoderFrom = sim.robot.getEncoderPose();
    double driven = 0;
    // Adds up the straight-line distance driven in each call, as a bound on how far the encoder
    // pose may move. The putAt jumps happen between calls, so they are not counted.
    const auto driveAndReport = [&](double ms) {
      const KvPose from = sim.stands();
      sim.drive(ms);
      driven += from.findDistanceTo(sim.stands());
      return sim.report();
    };
    const KvPose first = sim.relocalize(c.first);
    // A default pose in the table stands for the second relocalization being sent to where the
    // simulator stands at that moment.
    const bool hereIsSecond = c.second == KvPose();
    // Both commands go out back to back before any packet, so the robot holds two expected jumps
    // at once.
    const KvPose second = sim.relocalize(hereIsSecond ? sim.stands() : c.second);
    if (c.underWay) {
      ASSERT_TRUE(driveAndReport(periodMs / 2));
    }
    // Half a period passes before the simulator takes the first pose.
    sim.drive(periodMs / 2);
    sim.putAt(first);
    if (c.shown != kBothInOne) {
      ASSERT_TRUE(driveAndReport(periodMs / 2));
      EXPECT_TRUE(sim.robotWhereItStands()) << "at the first jump";
      // Another half period passes before it takes the second.
      sim.drive(periodMs / 2);
    }
    sim.putAt(second);
    ASSERT_TRUE(driveAndReport(periodMs / 2));
    EXPECT_TRUE(sim.robotWhereItStands()) << "at the second jump";
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(driveAndReport(periodMs));
      EXPECT_TRUE(sim.robotWhereItStands()) << "packet " << i << " after it";
    }
    EXPECT_FALSE(sim.robot.isExpectingOdometryJump());
    // The encoder pose moved no further than the summed driving plus 2 mm, so neither jump was
    // counted as motion.
    EXPECT_LE(sim.robot.getEncoderPose().findDistanceTo(encoderFrom), driven + 2);
  }
}

// Unannounced, or past the packets it was expected among, a jump is motion.
TEST_F(RobotStatusHandling, AnUnexpectedOdometryJumpIsMotion) {
  robot.moveTo(KvPose(1000, 2000, 90), false);
  FakeRobotStatus status;
  ASSERT_TRUE(feed(status));
  status.y = 1000;
  // 1000 counts along the encoder's y, seen from a global heading of 90, moves the robot -1000 in
  // x, from 1000 to 0.
  ASSERT_TRUE(feed(status));
  expectPose(robot.getPose(), 0, 2000, 90);

  // The jump is expected within 2 packets; the two identical packets that follow show no jump and
  // use them up.
  robot.expectOdometryJump(KvPose(8000, 1000, 90), 2);
  ASSERT_TRUE(feed(status));
  ASSERT_TRUE(feed(status));
  EXPECT_FALSE(robot.isExpectingOdometryJump());
  status.x = 3000;
  status.th = 90;
  // The jump now arrives unexpected and is taken as motion. 3000 ahead at a global heading of 90
  // is +3000 in y (2000 to 5000), and the heading, 90 plus 90, is 180, read as -180.
  ASSERT_TRUE(feed(status));
  expectPose(robot.getPose(), 0, 5000, -180);
}

// Records each step it is given and keeps the heading still.
class StillHeading : public KvRetFunctor1<double, KvPoseWithTime> {
 public:
  double invokeR() override { return 0; }
  // Records the step each packet gives, with its time, and returns a heading correction of 0.
  double invokeR(KvPoseWithTime step) override {
    steps.push_back(step);
    return 0;
  }
  // Holds one entry per status packet handled while this callback is installed.
  std::vector<KvPoseWithTime> steps;
};

TEST_F(RobotStatusHandling, HeadingCorrectionTurnsTheStepIntoTheEncoderFrame) {
  StillHeading correction;
  // The robot holds this pointer until the end of the test, where it is set back to null before
  // correction goes out of scope.
  robot.setEncoderCorrectionCallback(&correction);
  ASSERT_TRUE(feed(FakeRobotStatus()));
  FakeRobotStatus status;
  status.x = 100;
  status.th = 90;
  ASSERT_TRUE(feed(status));

  // There is one call per packet, the first packet included.
  ASSERT_EQ(correction.steps.size(), 2u);
  // The callback sees the controller's own step: 100 ahead and a turn of 90.
  expectPose(correction.steps[1], 100, 0, 90);
  // The controller turned; the corrected encoder pose did not, and the step
  // that was straight ahead in the controller's frame now points right.
  expectPose(robot.getEncoderPose(), 0, -100, 0);
  expectPose(robot.getPose(), 0, -100, 0);

  robot.setEncoderCorrectionCallback(nullptr);
  EXPECT_EQ(robot.getEncoderCorrectionCallback(), nullptr);
}

TEST_F(RobotStatusHandling, FieldsReachTheAccessors) {
  const FakeRobotStatus status = busyStatus();
  ASSERT_TRUE(feed(status));
  FakeRobotStatus later = status;
  later.battery = 11.7;
  later.battery2 = 23.4;
  ASSERT_TRUE(feed(later));

  // The mean of the two wheel speeds: (200 + 300) / 2 = 250.
  EXPECT_DOUBLE_EQ(robot.getVel(), 250);
  EXPECT_NEAR(robot.getRotVel(), -12.3, 1e-9);
  EXPECT_DOUBLE_EQ(robot.getLatVel(), -55);
  // The reset value 13 V is the first of the running mean's values.
  EXPECT_NEAR(robot.getBatteryVoltage(), (13 + 12.3 + 11.7) / 3, 1e-9);
  // The real battery voltage averages only the two packets, with no reset value: (24.6 + 23.4) / 2
  // = 24.0.
  EXPECT_NEAR(robot.getRealBatteryVoltage(), (24.6 + 23.4) / 2, 1e-9);
  EXPECT_EQ(robot.getStallValue(), 0x0101);
  EXPECT_TRUE(robot.isLeftMotorStalled());
  EXPECT_TRUE(robot.isRightMotorStalled());
  EXPECT_EQ(robot.getFaultFlags(), 0x0204);
  EXPECT_EQ(robot.getTemperature(), -7);
  // The reported state 2 maps to CHARGING_OVERCHARGE.
  EXPECT_EQ(robot.getChargeState(), KvRobot::CHARGING_OVERCHARGE);
  EXPECT_EQ(robot.getDigIn(), 0x5A);
  EXPECT_EQ(robot.getSonarRange(0), 1500);
  EXPECT_EQ(robot.getSonarRange(3), 900);
  EXPECT_TRUE(robot.isSonarNew(3));
  EXPECT_FALSE(robot.isSonarNew(1)) << "no reading of sonar 1 came";

  FakeRobotStatus leftOnly = status;
  leftOnly.stall = 0x0001;
  ASSERT_TRUE(feed(leftOnly));
  // Each motor's stall is read from its own bit.
  EXPECT_TRUE(robot.isLeftMotorStalled());
  EXPECT_FALSE(robot.isRightMotorStalled());
}

TEST_F(RobotStatusHandling, PacketWithoutOptionalGroupsKeepsOrResetsThoseFields) {
  EXPECT_EQ(robot.getTemperature(), -128) << "no temperature reported yet";
  ASSERT_TRUE(feed(busyStatus()));
  FakeRobotStatus bare = busyStatus();
  bare.optionalGroups = 0;
  bare.leftVel = 100;
  bare.rightVel = 300;
  // This packet has no optional groups. Values that only those groups carry are kept from the last
  // packet that had them, while charge state, rotational velocity and fault flags are reset or
  // derived.
  ASSERT_TRUE(feed(bare));

  EXPECT_EQ(robot.getDigIn(), 0x5A) << "digital inputs kept";
  EXPECT_DOUBLE_EQ(robot.getLatVel(), -55) << "lateral velocity kept";
  EXPECT_EQ(robot.getTemperature(), -7) << "temperature kept";
  // The bare packet's second voltage is taken from its first battery's 12.3 and averaged with the
  // earlier 24.6.
  EXPECT_NEAR(robot.getRealBatteryVoltage(), (24.6 + 12.3) / 2, 1e-9)
      << "second voltage taken from the first";
  EXPECT_EQ(robot.getChargeState(), KvRobot::CHARGING_UNKNOWN);
  // Derived from the wheels: (300 - 100) / 2 = 100, times 0.011 is 1.1 radians, about 63.0
  // degrees.
  EXPECT_NEAR(robot.getRotVel(), KvMath::radToDeg((300 - 100) / 2.0 * 0.011), 1e-9);
  EXPECT_EQ(robot.getFaultFlags(), 0);

  // A state set by the program is not replaced by the state the packets report, full or bare.
  robot.setChargeState(KvRobot::CHARGING_BULK);
  ASSERT_TRUE(feed(busyStatus()));
  ASSERT_TRUE(feed(bare));
  EXPECT_EQ(robot.getChargeState(), KvRobot::CHARGING_BULK) << "an overridden state stays";
}

TEST_F(RobotStatusHandling, UnknownChargeStateIsReportedAsUnknown) {
  FakeRobotStatus status = busyStatus();
  // 9 is outside the states the robot maps, so it reads as unknown.
  status.chargeState = 9;
  ASSERT_TRUE(feed(status));
  EXPECT_EQ(robot.getChargeState(), KvRobot::CHARGING_UNKNOWN);
}

TEST_F(RobotStatusHandling, SonarReadingsCarryThePosesOfThePreviousPacket) {
  FakeRobotStatus status;
  status.x = 0;
  ASSERT_TRUE(feed(status));
  status.x = 100;
  status.th = 90;
  status.sonar = {{1, 700}};
  // The motion and the reading arrive in the same packet, and the reading is placed at the
  // previous packet's poses.
  ASSERT_TRUE(feed(status));

  const KvSensorReading* reading = robot.getSonarReading(1);
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->getRange(), 700u);
  expectPose(reading->getPoseTaken(), 0, 0, 0);
  expectPose(reading->getEncoderPoseTaken(), 0, 0, 0);
  expectPose(robot.getPose(), 100, 0, 90);
  // Sonar 8 is past this robot's sonar, numbered from 0, so it has no reading, no range and is
  // never new.
  EXPECT_EQ(robot.getSonarReading(8), nullptr);
  EXPECT_EQ(robot.getSonarRange(8), -1);
  EXPECT_FALSE(robot.isSonarNew(8));
}

TEST_F(RobotStatusHandling, ExtraSonarNumberIsWarnedAboutOnce) {
  const std::string warning =
      "Robot gave back extra sonar reading!  Either the parameter file for the robot or the "
      "firmware needs updating.";
  LogCapture capture;
  FakeRobotStatus status;
  // Sonar 8 is past the eight this robot has; sonar 2 is one it knows.
  status.sonar = {{8, 1000}, {2, 600}};
  ASSERT_TRUE(feed(status));
  ASSERT_TRUE(feed(status));
  const std::vector<std::string> lines = capture.lines();
  // Both packets carry the unknown number, but the warning is logged only once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1);
  EXPECT_EQ(robot.getSonarRange(2), 600) << "the known sonar still counts";
}

TEST_F(RobotStatusHandling, TooShortStatusPacketIsLoggedAndNotApplied) {
  FakeRobotStatus status = busyStatus();
  ASSERT_TRUE(feed(status));
  status.x = 0;
  ASSERT_TRUE(feed(status));
  const KvPose pose = robot.getPose();

  // Position, velocity and sonar all differ from busyStatus, so any part of this cut packet that
  // was applied would show.
  FakeRobotStatus moved = busyStatus();
  moved.x = 900;
  moved.leftVel = moved.rightVel = 800;
  moved.sonar = {{0, 333}, {5, 444}};
  KvRobotPacket full;
  kvtest::buildStatusPacket(&full, moved, FakeRobotConversions());
  std::vector<unsigned char> payload = payloadOf(full);
  // The fixed fields, one whole reading and 2 bytes of the second make 24 bytes, the count the log
  // line gives.
  payload.resize(19 + 3 + 2);  // the second sonar reading is cut

  LogCapture capture;
  // handlePacket still returns true: the status handler takes the packet even though it does not
  // apply it.
  EXPECT_TRUE(feedFrame(0x32, payload)) << "the status handler still takes it";
  EXPECT_TRUE(
      capture.contains("KvRobot::processMotorPacket: status packet of 24 payload bytes "
                       "is too short for its fields, not applied"));
  // Nothing is applied, not even the first reading, which arrived whole. The pose, velocity and
  // sonar 0 keep the values of the last full packet.
  EXPECT_EQ(robot.getPose(), pose);
  EXPECT_DOUBLE_EQ(robot.getVel(), 250);
  EXPECT_EQ(robot.getSonarRange(0), 1500);
}

// Every cut of a status packet is either taken whole (it ends after a group)
// or refused with one line, the robot's state as it was.
TEST_F(RobotStatusHandling, StatusPacketCutAtEveryLength) {
  FakeRobotStatus moved = busyStatus();
  KvRobotPacket full;
  kvtest::buildStatusPacket(&full, moved, FakeRobotConversions());
  const std::vector<unsigned char> payload = payloadOf(full);
  FakeRobotStatus start;
  ASSERT_TRUE(feed(start));
  for (size_t length = 0; length <= payload.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "cut at " << length);
    // Each round starts from zero odometry, so an applied cut shows as the encoder pose moving to
    // busyStatus's 1000 -400 45.
    ASSERT_TRUE(feed(start));
    const KvPose before = robot.getPose();
    LogCapture capture;
    ASSERT_TRUE(
        feedFrame(0x32, std::vector<unsigned char>(payload.begin(), payload.begin() + length)));
    // Counts refusal lines only in this round's capture.
    const int refusals = capture.count("is too short for its fields, not applied");
    // A cut logs at most one line, whether it is refused or taken.
    EXPECT_LE(capture.lines().size(), 1u);
    if (refusals == 1) {
      // A refused cut leaves the pose as it was.
      EXPECT_EQ(robot.getPose(), before);
    } else {
      // A taken cut ends after a group and so carries the full position; the encoder pose reads
      // busyStatus's values.
      expectPose(robot.getEncoderPose(), 1000, -400, 45);
    }
  }
}

TEST_F(RobotStatusHandling, ClosestSonarPrefersTheNearestAndTiesGoToTheLowerNumber) {
  // Sonar 2 faces 15 degrees, sonar 3 -15 degrees, sonar 1 41 degrees.
  FakeRobotStatus status;
  // Sonar 2 and sonar 3 tie at 800 inside -20 to 20. Sonar 1, at 300, is nearer but lies outside
  // that range.
  status.sonar = {{1, 300}, {2, 800}, {3, 800}};
  ASSERT_TRUE(feed(status));
  EXPECT_EQ(robot.getClosestSonarNumber(-20, 20), 2);
  status.sonar = {{3, 700}};
  // A packet with only sonar 3 updates that sonar alone; sonar 1 and 2 keep their earlier
  // readings.
  ASSERT_TRUE(feed(status));
  EXPECT_EQ(robot.getClosestSonarNumber(-20, 20), 3);
  EXPECT_EQ(robot.getClosestSonarRange(-20, 20), 700);
  // Widening the range to 50 degrees takes in sonar 1 at 300.
  EXPECT_EQ(robot.getClosestSonarNumber(-20, 50), 1);
  // No sonar faces between 100 and 120 degrees, so both the number and the range are -1.
  EXPECT_EQ(robot.getClosestSonarNumber(100, 120), -1);
  EXPECT_EQ(robot.getClosestSonarRange(100, 120), -1);
}

TEST_F(RobotStatusHandling, IOPacketValuesAndTheirIndexBounds) {
  // Before any I/O packet, the accessors return 0.
  EXPECT_EQ(robot.getIODigIn(0), 0) << "nothing before the first I/O packet";
  kvtest::FakeRobotIO io;
  io.digIn = {1, 2, 3, 4};
  io.digOut = {9};
  io.analog = {0x1FFF, 100};
  KvRobotPacket packet;
  kvtest::buildIOPacket(&packet, io);
  asReceived(&packet);
  ASSERT_TRUE(robot.handlePacket(&packet));

  EXPECT_EQ(robot.getIODigInSize(), 4);
  EXPECT_EQ(robot.getIODigOutSize(), 1);
  EXPECT_EQ(robot.getIOAnalogSize(), 2);
  // Indexes outside a list, -1 or past its size, read 0. The voltage of 0x1FFF is computed from
  // 0xFFF: 4095 times 0.0048828, about 19.995.
  struct Case {
    int index;
    int digIn, digOut, analog;
    double volts;
  } cases[] = {{-1, 0, 0, 0, 0.0},
               {0, 1, 9, 0x1FFF, 0xFFF * 0.0048828},
               {1, 2, 0, 100, 100 * 0.0048828},
               {2, 3, 0, 0, 0.0},
               {4, 0, 0, 0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index);
    EXPECT_EQ(robot.getIODigIn(c.index), c.digIn);
    EXPECT_EQ(robot.getIODigOut(c.index), c.digOut);
    EXPECT_EQ(robot.getIOAnalog(c.index), c.analog);
    EXPECT_NEAR(robot.getIOAnalogVoltage(c.index), c.volts, 1e-9);
  }
}

// A packet cut inside its digital lists changes nothing; one cut inside its
// analog list keeps the digital bytes and the analog values that arrived.
TEST_F(RobotStatusHandling, IOPacketCutAtEveryLength) {
  // Three digital inputs, then two digital outputs, then an analog count of 3 and three two-byte
  // values that read 10, 20 and 30.
  const std::vector<unsigned char> full = {3, 1, 2, 3, 2, 4, 5, 3, 10, 0, 20, 0, 30, 0};
  // Bytes before index 7 hold the digital lists; index 7 is the analog count byte.
  const size_t digitalEnd = 7;  // the analog count follows
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "cut at " << length);
    // One input of 9, one output of 9 and one analog value of 99, so a cut that is not applied
    // shows as these values left in place.
    ASSERT_TRUE(feedFrame(0xF0, {1, 9, 1, 9, 1, 99, 0}));  // known state first
    LogCapture capture;
    ASSERT_TRUE(feedFrame(0xF0, std::vector<unsigned char>(full.begin(), full.begin() + length)));
    // A cut inside the digital lists is refused whole, with one log line.
    if (length < digitalEnd) {
      EXPECT_EQ(capture.count("is too short for its fields, not applied"), 1);
      EXPECT_EQ(robot.getIODigInSize(), 1);
      EXPECT_EQ(robot.getIODigIn(0), 9);
      EXPECT_EQ(robot.getIOAnalog(0), 99);
      continue;
    }
    // Counts the whole analog values after the count byte. A length of 13 holds (13 - 7 - 1) / 2 =
    // 2, and the odd byte of the third value is dropped.
    const int held = length > digitalEnd ? static_cast<int>(length - digitalEnd - 1) / 2 : 0;
    // The "keeping those" line appears only when the count byte arrived and fewer than its 3
    // values followed. At length 7 no count byte came, so there are no analog values and no line.
    EXPECT_EQ(capture.count("keeping those"), held < 3 && length > digitalEnd ? 1 : 0);
    EXPECT_EQ(robot.getIODigInSize(), 3);
    EXPECT_EQ(robot.getIODigIn(2), 3);
    EXPECT_EQ(robot.getIODigOutSize(), 2);
    EXPECT_EQ(robot.getIODigOut(1), 5);
    // Analog values missing from the packet are dropped, not kept from the earlier state.
    EXPECT_EQ(robot.getIOAnalogSize(), held);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(robot.getIOAnalog(i), i < held ? 10 * (i + 1) : 0);
  }
}

// A frame holds at most 124 analog values, so a count past the 128-value
// store is always a count past the packet: the values that came are kept.
TEST_F(RobotStatusHandling, AnalogCountPastThePacketKeepsTheValuesThatCame) {
  // One input of 7, no outputs, and a count of 200.
  std::vector<unsigned char> payload = {1, 7, 0, 200};  // 200 analog values announced
  // 120 values, each with low byte i and high byte 1, reading 0x100 + i.
  for (int i = 0; i < 120; ++i) payload.insert(payload.end(), {static_cast<unsigned char>(i), 1});
  LogCapture capture;
  ASSERT_TRUE(feedFrame(0xF0, payload));
  EXPECT_TRUE(capture.hasLine(
      "KvRobot::processIOPacket: I/O packet announces 200 analog values but holds 120, keeping "
      "those"));
  EXPECT_EQ(robot.getIODigIn(0), 7);
  EXPECT_EQ(robot.getIODigOutSize(), 0);
  EXPECT_EQ(robot.getIOAnalogSize(), 120);
  EXPECT_EQ(robot.getIOAnalog(0), 0x100);
  EXPECT_EQ(robot.getIOAnalog(119), 0x100 + 119);
  // Past the 120 values kept, the accessor reads 0.
  EXPECT_EQ(robot.getIOAnalog(120), 0);
}

TEST_F(RobotStatusHandling, EncoderPacketSetsTheCounts) {
  KvRobotPacket packet;
  // A negative count and one above 65535 both read back unchanged.
  kvtest::buildEncoderPacket(&packet, -5, 70000);
  asReceived(&packet);
  ASSERT_TRUE(robot.handlePacket(&packet));
  EXPECT_EQ(robot.getLeftEncoder(), -5);
  EXPECT_EQ(robot.getRightEncoder(), 70000);
}

TEST_F(RobotStatusHandling, ResetPacketIsNeverOfferedToTheHandlers) {
  int offered = 0;
  PacketHandler handler([&](KvRobotPacket*) {
    ++offered;
    return true;
  });
  // Added first, so this handler would be offered a packet before the robot's own handlers.
  robot.addPacketHandler(&handler, KvListPos::FIRST);
  LogCapture capture;
  // The reset frame is refused and logged as a lost connection, without reaching any handler.
  EXPECT_FALSE(feedFrame(0xFF, {}));
  EXPECT_EQ(offered, 0);
  EXPECT_TRUE(capture.hasLine("Losing connection because robot was reset."));
  // Removed before the handler, a local, goes out of scope.
  robot.remPacketHandler(&handler);
}

TEST_F(RobotStatusHandling, PacketNoHandlerWantsIsLoggedAndRefused) {
  LogCapture capture;
  // No handler takes this ID, so handlePacket returns false and logs the ID in hex.
  EXPECT_FALSE(feedFrame(0x55, {1, 2}));
  EXPECT_TRUE(capture.hasLine("No packet handler wanted packet with ID: 0x55"));
}

TEST_F(RobotStatusHandling, StateOfChargeAndOdometryDelay) {
  EXPECT_FALSE(robot.haveStateOfCharge());
  // Reads 0 until a state of charge is set.
  EXPECT_EQ(robot.getStateOfCharge(), 0.0);
  robot.setStateOfCharge(87.5);
  EXPECT_TRUE(robot.haveStateOfCharge());
  EXPECT_EQ(robot.getStateOfCharge(), 87.5);

  robot.setOdometryDelay(100);
  EXPECT_EQ(robot.getOdometryDelay(), 100);
  KvRobotPacket packet;
  buildReceivedStatus(&packet, FakeRobotStatus());
  ASSERT_TRUE(robot.handlePacket(&packet));
  // The odometry time is set back from the packet's receive time by the delay, to 100 ms before
  // it.
  EXPECT_EQ(robot.getLastOdometryTime().mSecSince(packet.getTimeReceived()), 100);
  // The last packet time is the receive time itself, without the delay.
  EXPECT_TRUE(robot.getLastPacketTime().isAt(packet.getTimeReceived()));
}

TEST_F(RobotStatusHandling, ReceivedMotionIsLoggedWhenAsked) {
  robot.setLogMovementReceived(true);
  robot.setLogVelocitiesReceived(true);
  LogCapture capture;
  ASSERT_TRUE(feed(busyStatus()));
  bool movement = false;
  bool velocities = false;
  for (const std::string& line : capture.lines()) {
    // A movement line starts with "Global (" and shows a conversion of 1.00.
    movement =
        movement || (line.find("Global (") == 0 && line.find(" Conv  1.00") != std::string::npos);
    // Velocities are printed as whole numbers: 250, and -12 for -12.3.
    velocities = velocities || line.find("     TransVel:  250 RotVel:  -12(") == 0;
  }
  EXPECT_TRUE(movement);
  EXPECT_TRUE(velocities);
}

TEST(RobotTableSensors, ReadTheirBitsFromTheRightInputs) {
  // Each case writes its parameter file into this directory.
  kvtest::TempDir dir;
  struct Case {
    const char* params;
    std::vector<uint8_t> ioInputs;
    int statusDigIn;
    bool leftIR, rightIR, leftBeam, rightBeam;
  } cases[] = {
      {"TableSensingIR false\n", {0, 0, 0, 0}, 0, false, false, false, false},
      {"TableSensingIR true\n", {0, 0, 0, 0}, 0x2 | 0x4, true, false, true, false},
      {"TableSensingIR true\nNewTableSensingIR true\n",
       {0, 0, 0, 0x1 | 0x8},
       0xFF,
       true,
       false,
       true,
       false},
      {"TableSensingIR true\nNewTableSensingIR true\n",
       {0, 0, 0},
       0x1 | 0x8,
       false,
       true,
       false,
       true},
  };
  // Without NewTableSensingIR, bits 0x2 and 0x4 of the status inputs set the left IR and left
  // beam. With it and a fourth I/O input, that input's 0x1 and 0x8 set the left pair and the
  // status 0xFF is ignored. With only three I/O inputs, the status inputs are read, and there 0x1
  // and 0x8 set the right pair.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    LoneRobot robot;
    // Each case loads its own accessory settings into a fresh robot.
    ASSERT_TRUE(robot.loadParamFile(
        dir.write("table.p", std::string("Section Accessories the robot has\n") + c.params)
            .c_str()));
    FakeRobotStatus status;
    status.digIn = c.statusDigIn;
    KvRobotPacket packet;
    buildReceivedStatus(&packet, status);
    ASSERT_TRUE(robot.handlePacket(&packet));
    kvtest::FakeRobotIO io;
    io.digIn = c.ioInputs;
    // The same packet object is built again as an I/O packet, the other source of sensor bits.
    kvtest::buildIOPacket(&packet, io);
    asReceived(&packet);
    ASSERT_TRUE(robot.handlePacket(&packet));
    EXPECT_EQ(robot.isLeftTableSensingIRTriggered(), c.leftIR);
    EXPECT_EQ(robot.isRightTableSensingIRTriggered(), c.rightIR);
    EXPECT_EQ(robot.isLeftBreakBeamTriggered(), c.leftBeam);
    EXPECT_EQ(robot.isRightBreakBeamTriggered(), c.rightBeam);
  }
}

// ---- Over the link, with the cycle running ----

// Each update is judged by the robot's own thread's view, read under its lock.
class RobotPacketLink : public testing::Test {
 protected:
  template <class Predicate>
  bool eventually(Predicate predicate) {
    // Polls the predicate under the robot's lock for up to 3 seconds and returns false if it never
    // holds.
    return kvtest::waitUntil([&] { return setup.locked(predicate); }, std::chrono::seconds(3));
  }

  // Holds the fake controller and the robot connected to it.
  ConnectedRobot setup;
};

TEST_F(RobotPacketLink, StreamedPacketsUpdateTheRobot) {
  FakeRobotStatus status = busyStatus();
  status.x = 100;
  status.y = 0;
  status.th = 0;
  setup.fake.setEncoders(-12, 345);
  kvtest::FakeRobotIO io;
  io.digIn = {7, 8};
  io.analog = {1234};
  setup.fake.setIO(io);
  // These parameters ask the robot to request I/O and encoder packets, so three kinds of packet
  // stream in.
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), status,
                            "Section General settings\nRequestIOPackets true\n"
                            "RequestEncoderPackets true\n"));
  // Waits until each kind has been applied: the I/O inputs, the right encoder count, and a sonar
  // reading from a status packet.
  ASSERT_TRUE(eventually([&] {
    return setup.robot.getIODigInSize() == 2 && setup.robot.getRightEncoder() == 345 &&
           setup.robot.getSonarRange(3) == 900;
  }));
  setup.locked([&] {
    EXPECT_EQ(setup.robot.getIODigIn(1), 8);
    EXPECT_EQ(setup.robot.getIOAnalog(0), 1234);
    EXPECT_EQ(setup.robot.getLeftEncoder(), -12);
    EXPECT_EQ(setup.robot.getSonarRange(0), 1500);
    EXPECT_DOUBLE_EQ(setup.robot.getVel(), 250);
    EXPECT_EQ(setup.robot.getDigIn(), 0x5A);
    EXPECT_TRUE(setup.robot.isLeftMotorStalled());
    EXPECT_NEAR(setup.robot.getRealBatteryVoltage(), 24.6, 1e-9);
  });

  const KvPose start = setup.locked([&] { return setup.robot.getPose(); });
  status.x = 400;
  status.y = 50;
  status.th = 90;
  // Changes what the fake streams from now on; encoder x goes from 100 to 400.
  setup.fake.setStatus(status);
  // Passing 399 means a packet with the new values has been applied.
  ASSERT_TRUE(eventually([&] { return setup.robot.getEncoderPose().getX() > 399; }));
  setup.locked([&] {
    const KvPose pose = setup.robot.getPose();
    // The step is 300 mm in x and 50 mm in y. The global frame follows the encoder's from the
    // start, so the heading reads 90 directly.
    EXPECT_NEAR(pose.getX() - start.getX(), 300, 0.01);
    EXPECT_NEAR(pose.getY() - start.getY(), 50, 0.01);
    EXPECT_NEAR(pose.getTh(), 90, kHeadingTolerance);
  });
}

TEST_F(RobotPacketLink, StatusPacketsAndSonarReadingsAreCountedPerSecond) {
  FakeRobotStatus status;
  status.sonar = {{0, 1000}, {1, 1000}};
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), status));
  // 50 status packets a second, each with 2 readings.
  ASSERT_TRUE(eventually([&] { return setup.robot.getMotorPacCount() >= 40; }));
  // Once the count reaches 40, it is bounded at 60 packets and 70 to 120 readings, about 2
  // readings per packet.
  setup.locked([&] {
    EXPECT_LE(setup.robot.getMotorPacCount(), 60);
    EXPECT_GE(setup.robot.getSonarPacCount(), 2 * 35);
    EXPECT_LE(setup.robot.getSonarPacCount(), 2 * 60);
  });
}

TEST_F(RobotPacketLink, ReceivedPacketsAreTrackedWhenAsked) {
  ASSERT_TRUE(setup.connect());
  LogCapture capture;
  setup.locked([&] { setup.robot.setPacketsReceivedTracking(true); });
  // First waits for tracking output of any kind.
  ASSERT_TRUE(kvtest::waitUntil([&] { return capture.contains("Rcvd: time taken "); }));
  // The first tracked packet may be of another kind; a status packet follows.
  EXPECT_TRUE(kvtest::waitUntil([&] {
    // The status packet may be logged under either of two prefixes.
    for (const std::string& line : capture.lines())
      if (line.find("Rcvd: prePacket (0) 0x32 at ") == 0 ||
          line.find("Rcvd: Packet (0) 0x32 at ") == 0)
        return true;
    return false;
  }));
}

TEST_F(RobotPacketLink, TrackingSwitchedOnAndOffWhilePacketsFlowRestartsAndStops) {
  ASSERT_TRUE(setup.connect());
  // Waits until count more cycles of the robot have run.
  auto waitCycles = [&](unsigned int count) {
    // Cycles are counted with the robot's counter, so this wait is measured in cycles, not time.
    const unsigned int until = setup.robot.getCounter() + count;
    return kvtest::waitUntil([&] { return setup.robot.getCounter() >= until; });
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      // A fresh capture each round, so each round's check sees only its own lines.
      LogCapture on;
      setup.locked([&] { setup.robot.setPacketsReceivedTracking(true); });
      // A line marked (2) for a status packet must appear in each round's own capture after
      // tracking is switched on again.
      ASSERT_TRUE(kvtest::waitUntil([&] {
        return on.contains("Rcvd: prePacket (2) 0x32") || on.contains("Rcvd: Packet (2) 0x32");
      }));
      setup.locked([&] { setup.robot.setPacketsReceivedTracking(false); });
      // A cycle that began with tracking on may still end with its line.
      ASSERT_TRUE(waitCycles(2));
    }
    LogCapture off;
    // After two cycles to let a line in progress finish, three more cycles must log nothing.
    ASSERT_TRUE(waitCycles(3));
    EXPECT_FALSE(off.contains("Rcvd: ")) << "tracking is off";
  }
}

TEST_F(RobotPacketLink, ResetPacketDropsTheConnectionOnce) {
  ASSERT_TRUE(setup.connect());
  int dropped = 0;
  kvtest::LambdaFunctor onError([&] { ++dropped; });
  setup.locked([&] { setup.robot.addDisconnectOnErrorCB(&onError, KvListPos::LAST); });
  LogCapture capture;
  // The fake controller sends a reset frame.
  ASSERT_TRUE(setup.fake.sendFrame(0xFF));
  // The robot's run loop ends on its own within 3 seconds.
  EXPECT_EQ(setup.robot.waitForRunExit(3000), KvRobot::WAIT_RUN_EXIT);
  EXPECT_FALSE(setup.robot.isConnected());
  // The disconnect-on-error callbacks run once.
  EXPECT_EQ(dropped, 1);
  EXPECT_TRUE(capture.hasLine("Losing connection because robot was reset."));
}

// A callback that ends the program must not hold the lock that the threads
// it stops may be waiting for.
TEST_F(RobotPacketLink, ResetPacketRunsTheErrorCallbacksWithoutTheRobotsLock) {
  ASSERT_TRUE(setup.connect());
  std::atomic<bool> otherThreadLocked{false};
  std::atomic<bool> lockWasFree{false};
  std::thread other;
  // The callback starts a thread that takes and releases the robot's lock, then waits up to 1
  // second for it. If the robot's lock were held while the callbacks run, that wait would time out
  // and lockWasFree would stay false.
  kvtest::LambdaFunctor onError([&] {
    other = std::thread([&] {
      setup.robot.lock();
      otherThreadLocked = true;
      setup.robot.unlock();
    });
    lockWasFree = kvtest::waitUntil([&] { return otherThreadLocked.load(); },
                                    std::chrono::milliseconds(1000));
  });
  setup.locked([&] { setup.robot.addDisconnectOnErrorCB(&onError, KvListPos::LAST); });
  ASSERT_TRUE(setup.fake.sendFrame(0xFF));
  // The callback has returned once the cycle has ended.
  EXPECT_EQ(setup.robot.waitForRunExit(5000), KvRobot::WAIT_RUN_EXIT);
  // The thread exists only if the callback ran.
  ASSERT_TRUE(other.joinable()) << "the error callbacks did not run";
  other.join();
  EXPECT_TRUE(lockWasFree) << "another thread could take the robot's lock during the callback";
}

TEST_F(RobotPacketLink, SilenceDropsTheConnectionOnce) {
  ASSERT_TRUE(setup.connect());
  int dropped = 0;
  kvtest::LambdaFunctor onError([&] { ++dropped; });
  setup.locked([&] {
    setup.robot.addDisconnectOnErrorCB(&onError, KvListPos::LAST);
    // The connection times out after 150 ms with nothing received.
    setup.robot.setConnectionTimeoutTime(150);
  });
  LogCapture capture;
  // The fake stops sending anything.
  setup.fake.setSilent(true);
  EXPECT_EQ(setup.robot.waitForRunExit(3000), KvRobot::WAIT_RUN_EXIT);
  EXPECT_EQ(dropped, 1);
  bool logged = false;
  for (const std::string& line : capture.lines()) {
    // The elapsed time in the line varies, so only its fixed start and end are checked.
    logged = logged ||
             (line.find("Losing connection because nothing received from robot in ") == 0 &&
              line.find(" milliseconds (greater than the timeout of 150).") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST_F(RobotPacketLink, TooShortStatusPacketOnTheLinkIsNotApplied) {
  FakeRobotStatus status;
  status.x = 200;
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), status));
  setup.fake.setSilent(true);  // only the packet below arrives from now on
  // The pose from the last full packet becomes the baseline that the cut frame must leave
  // unchanged.
  ASSERT_TRUE(eventually([&] { return setup.robot.getEncoderPose().getX() > 199; }));
  const KvPose pose = setup.locked([&] { return setup.robot.getPose(); });

  LogCapture capture;
  // Six payload bytes, far fewer than the 19 fixed bytes.
  ASSERT_TRUE(setup.fake.sendFrame(0x32, {0x20, 0x03, 0, 0, 0, 0}));
  ASSERT_TRUE(kvtest::waitUntil(
      [&] { return capture.contains("is too short for its fields, not applied"); }));
  // The pose is unchanged after the refusal.
  EXPECT_EQ(setup.locked([&] { return setup.robot.getPose(); }), pose);
}

}  // namespace
