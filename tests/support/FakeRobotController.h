#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FakeRobotFrame.h"
#include "FakeRobotPackets.h"
#include "FakeSonarWorld.h"

namespace kvtest {

class PseudoTerminal;

// A wall across the simulated world at x (mm, global). Each listed sonar,
// mounted sonarX mm ahead of the robot's centre and facing ahead, reads the
// distance to it in every status packet (so the robot should face along x).
struct FakeWall {
  double x = 0;
  std::vector<int> sonar;
  double sonarX = 0;
};

// The test double of a robot's microcontroller, serving one link in its own
// thread: a TCP listener on 127.0.0.1 (one client at a time; the next one is
// accepted when a client leaves) or the master side of a pseudo-terminal.
//
// Like the controller it answers synchronisation 0, 1 and 2 (the last with
// name, type and subtype) while closed; command 1 with 1 opens it and starts
// the status stream, command 2 with 1 closes it. While open it answers the
// CONFIG request (18) when told to, streams encoder (19 with 2) and I/O
// packets (40 with 2) with each status packet, and notes the baud switch
// (50). With the simulation on, the velocity commands (11, 21, 32) move the
// reported pose (driving and turning within the top speeds and the
// accelerations its CONFIG packet declares, or the translational ones
// command 5 sets up to its top); a heading command (12,
// degrees) turns the robot towards it, slowing to stop there, the
// emergency stop (55) halts it, and the simulator pose (224) puts the robot
// there, its odometry jumping to that pose as a simulator's does. Serial-line bytes that are not
// frames, such as "WMS2\r", are skipped and kept in receivedBytes().
//
// Every frame received is recorded with its time. Frames are parsed by the
// fake itself, not by the library's receiver; the packets it sends are built
// with the library's KvRobotPacket.
//
// Any thread may call any method; one mutex guards the state and the writes.
class FakeRobotController {
 public:
  FakeRobotController();
  ~FakeRobotController();
  FakeRobotController(const FakeRobotController&) = delete;
  FakeRobotController& operator=(const FakeRobotController&) = delete;

  // Starts serving; false when the link could not be set up (a test must
  // fail then). Only one start per fake.
  bool startTcp(int port = 0);  // 0: any free port
  int port() const;             // 0 before startTcp
  bool startPseudoTerminal();
  std::string terminalPath() const;  // the slave's name; empty before
  // Stops the thread and closes the link; the destructor calls it.
  void stop();

  // Behaviour; each takes effect at the thread's next turn.
  void setConfig(const FakeRobotConfig& config);
  FakeRobotConfig getConfig() const;
  void setAnswerConfig(bool answer);  // true at start
  // Whether command 19 with 1 is answered by one encoder packet; true at start.
  void setAnswerEncoderRequests(bool answer);
  void setConversions(const FakeRobotConversions& conversions);
  void setStatusPeriod(std::chrono::milliseconds period);  // 100 ms at start
  // What the next status packets report (with the simulation on, its pose
  // and velocities move on from here).
  void setStatus(const FakeRobotStatus& status);
  FakeRobotStatus getStatus() const;
  void setSimulation(bool on);
  // Reported from the next status packet on; an empty sonar list removes it.
  void setWall(const FakeWall& wall);
  // From the next status packet on, the world's transducers report the
  // ranges ray-cast from the robot's true pose (replacing any earlier world,
  // and seeding the noise from the world's seed); transducers it no longer
  // mounts (no mounts: all) stop reporting.
  void setSonarWorld(const FakeSonarWorld& world);
  // Where the robot truly stands in the sonar world.
  KvPose truePose() const;
  // Puts the robot at truePose in the sonar world without touching its
  // odometry, as when it is carried.
  void placeRobot(const KvPose& truePose);
  // From the next open on, the first status packet comes this long after
  // the open (0 at start), as a controller whose status timer runs free
  // sends it at any phase of its period.
  void setFirstStatusDelay(std::chrono::milliseconds delay);
  void setEncoders(int32_t left, int32_t right);
  void setIO(const FakeRobotIO& io);
  // A gyro packet with these readings goes out ahead of every status
  // packet; no readings stop it.
  void setGyroStream(const std::vector<FakeGyroReading>& readings);
  // Open as an earlier program may have left it: status packets flow and the
  // synchronisation commands get no echo.
  void setOpen(bool open);
  bool isOpen() const;
  // A silent controller answers nothing and streams nothing, but still
  // records what it receives.
  void setSilent(bool silent);
  // Closes the current link (the TCP client, or the pseudo-terminal for good).
  void dropLink();
  bool hasLink() const;
  // The index last sent with command 50; -1 before.
  int baudIndex() const;
  // A device on auxiliary port 1: responder gets the bytes each command 42
  // carried and returns what the device answers, which command 43 (with the
  // number of bytes wanted) fetches in 0xB0 packets. Called with the fake's
  // mutex held: it must not call the fake.
  void setAuxResponder(std::function<std::string(const std::string&)> responder);
  // The bytes of every command 42 so far.
  std::vector<std::string> auxCommands() const;

  // Sends on request; false when there is no link or the write failed.
  bool sendFrame(unsigned char id, const std::vector<unsigned char>& payload = {});
  bool sendRaw(const std::string& bytes);
  bool sendEncoderPacket();
  bool sendConfigPacket();
  bool sendIOPacket();
  bool sendGyroPacket(const std::vector<FakeGyroReading>& readings);
  // One packet of the simulated laser (simLaserPayload).
  bool sendSimLaserPacket(unsigned char id, int total, int first,
                          const std::vector<uint16_t>& ranges, uint8_t reflectance = 0);

  // What was received.
  std::vector<FakeRobotFrame> frames() const;
  int countCommand(int command) const;
  int countCommand(int command, int argument) const;
  // Whether a frame with the command (and integer argument) is or becomes
  // recorded within the timeout.
  bool waitForCommand(int command, std::chrono::milliseconds timeout);
  bool waitForCommand(int command, int argument, std::chrono::milliseconds timeout);
  void clearFrames();
  std::string receivedBytes() const;
  int badFrames() const;
  int statusPacketsSent() const;

 private:
  using Clock = std::chrono::steady_clock;
  using FrameMatch = std::function<bool(const FakeRobotFrame&)>;

  bool startThread();
  void run();
  int pollTimeoutMs() const;
  void takeBytes(const unsigned char* bytes, size_t size);
  void handleFrame(const FakeRobotFrame& frame);
  void handleMotion(const FakeRobotFrame& frame);
  void jumpTo(const FakeRobotFrame& frame);
  void takeAuxBytes(const FakeRobotFrame& frame);
  void sendAuxBytes();
  void sendPeriodicPackets();
  void simulate(double seconds);
  void reportWall();
  void reportSonarWorld();
  bool sendPacket(KvRobotPacket* packet);
  bool writeLink(const char* data, size_t size);
  void closeLink();
  int countFrames(const FrameMatch& match) const;
  bool waitFor(const FrameMatch& match, std::chrono::milliseconds timeout);
  void wake();

  mutable std::mutex myMutex;  // guards everything below but the thread
  std::condition_variable myFrameArrived;
  FakeRobotConfig myConfig;
  FakeRobotConversions myConversions;
  FakeRobotStatus myStatus;
  FakeRobotIO myIO;
  std::vector<FakeGyroReading> myGyroStream;
  int32_t myLeftEncoder = 0;
  int32_t myRightEncoder = 0;
  bool myAnswerConfig = true;
  bool myAnswerEncoderRequests = true;
  bool mySimulation = false;
  FakeWall myWall;
  FakeSonarWorld mySonarWorld;
  std::mt19937 mySonarNoise;
  std::chrono::milliseconds myFirstStatusDelay{0};
  double myCommandedVel = 0;     // mm/s
  double myCommandedRotVel = 0;  // deg/s
  // The translational acceleration and deceleration (mm/s^2) set by command
  // 5 since the open; 0: the declared one.
  int myTransAccel = 0;
  int myTransDecel = 0;
  bool myHeadingMode = false;     // the last rotation command was a heading
  double myCommandedHeading = 0;  // deg
  bool myOpen = false;
  bool mySilent = false;
  bool myStreamEncoder = false;
  bool myStreamIO = false;
  int myBaudIndex = -1;
  std::function<std::string(const std::string&)> myAuxResponder;
  std::vector<std::string> myAuxCommands;
  std::string myAuxQueue;  // device bytes not yet fetched
  int myAuxWanted = 0;     // bytes command 43 asked for and not yet sent
  std::chrono::milliseconds myStatusPeriod{100};
  Clock::time_point myNextStatus;
  Clock::time_point myLastSimulated;
  int myStatusPacketsSent = 0;
  FakeRobotFrameParser myParser;
  std::vector<FakeRobotFrame> myFrames;
  std::string myReceivedBytes;

  int myListenFd = -1;
  int myPort = 0;
  std::unique_ptr<PseudoTerminal> myTerminal;
  int myLinkFd = -1;  // the TCP client or the terminal's master; -1 without link
  bool myDropRequested = false;
  bool myStopping = false;
  int myWakeFds[2] = {-1, -1};

  std::thread myThread;  // last: it uses everything above
};

}  // namespace kvtest
