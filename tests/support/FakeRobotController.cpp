/*
 * Simulates a mobile-robot controller behind a loopback TCP port or the master side of a
 * pseudo-terminal, served by one background thread. The thread polls the link and a wake pipe,
 * feeds the bytes it reads to myParser, answers or obeys each frame, and sends status, gyro,
 * encoder and IO packets while the controller is open. All state is guarded by myMutex, which the
 * thread gives up only while it polls. Setters take the lock, and those that change timing or the
 * link also write to the wake pipe so the thread notices at once. A test starts the fake once with
 * startTcp or startPseudoTerminal, inspects received frames through frames, countCommand and
 * waitFor, and stop joins the thread and closes every descriptor.
 */
#include "FakeRobotController.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "Lumo/KvMath.h"
#include "Lumo/KvRobotCommands.h"
#include "PseudoTerminal.h"

namespace kvtest {

namespace {

// Longest wait for the peer to take a packet; a fake must never hang a test.
const int kWriteTimeoutMs = 100;
// Longest poll, so that changed settings take effect soon.
const int kMaxPollMs = 20;
// Retry period while no program holds the terminal's slave side open.
const int kHangUpRetryMs = 5;

// A velocity moved towards target by at most accel (speeding up) or decel
// (slowing down) times seconds.
double approach(double current, double target, double accel, double decel, double seconds) {
  // A sign change counts as slowing, so going from 300 to -100 uses decel for the whole crossing.
  const bool slowing = std::fabs(target) < std::fabs(current) || target * current < 0;
  const double step = (slowing ? decel : accel) * seconds;
  // The change is clamped to one step: current 0, target 500, accel 1000 and 0.1 s give step 100
  // and a result of 100.
  return current + std::max(-step, std::min(step, target - current));
}

// The signed 32-bit little-endian field at offset of a frame's payload.
int32_t payloadInt32(const std::vector<unsigned char>& payload, size_t offset) {
  uint32_t bits = 0;
  // Bytes are taken low first, so FF FF FF FF gives -1.
  for (size_t i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(payload[offset + i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

// A commanded velocity within -top..top.
double capped(double commanded, double top) {
  return std::max(-top, std::min(top, commanded));
}

// The turn rate (deg/s) towards a heading error (degrees): no faster than
// maxRate, nor than what decel can still stop at the heading.
double rateTowards(double error, double maxRate, double decel, double seconds) {
  // The limits are the top rate, the speed from which decel still stops within the error, and the
  // speed that would cover the whole error in one step. With error 10, maxRate 100, decel 50 and
  // 0.1 s the result is min(100, about 31.6, 100), about 31.6.
  const double rate =
      std::min({maxRate, std::sqrt(2 * decel * std::fabs(error)), std::fabs(error) / seconds});
  return error < 0 ? -rate : rate;
}

}  // namespace

FakeRobotController::FakeRobotController() = default;

FakeRobotController::~FakeRobotController() {
  stop();
}

bool FakeRobotController::startTcp(int port) {
  std::lock_guard<std::mutex> lock(myMutex);
  // A running fake refuses a second start.
  if (myThread.joinable()) return false;
  myListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (myListenFd < 0) return false;
  const int on = 1;
  ::setsockopt(myListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads back the port actually bound into
  // myPort.
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  if (::bind(myListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(myListenFd, 4) != 0 ||
      ::getsockname(myListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  myPort = ntohs(address.sin_port);
  return startThread();
}

bool FakeRobotController::startPseudoTerminal() {
  std::lock_guard<std::mutex> lock(myMutex);
  if (myThread.joinable()) return false;
  myTerminal.reset(new PseudoTerminal());
  if (!myTerminal->isOpen()) return false;
  // The master descriptor is the link itself, so there is no accept step.
  myLinkFd = myTerminal->masterFd();
  return startThread();
}

bool FakeRobotController::startThread() {
  // Both ends are non-blocking, so wake never blocks on a full pipe and the drain in run stops
  // once the pipe is empty.
  if (::pipe2(myWakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // Both clocks start now, so the first status and simulation step are measured from the start.
  myNextStatus = myLastSimulated = Clock::now();
  myThread = std::thread(&FakeRobotController::run, this);
  return true;
}

int FakeRobotController::port() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myPort;
}

std::string FakeRobotController::terminalPath() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myTerminal ? myTerminal->slaveName() : std::string();
}

void FakeRobotController::stop() {
  {
    std::lock_guard<std::mutex> lock(myMutex);
    // The flag is set under the lock, and wake then interrupts the thread's poll instead of
    // waiting out its timeout. Joining before closing means the thread never polls a descriptor
    // that has been closed. A second call finds the thread joined and every descriptor at -1.
    myStopping = true;
  }
  wake();
  if (myThread.joinable()) myThread.join();
  std::lock_guard<std::mutex> lock(myMutex);
  closeLink();
  for (int* fd : {&myListenFd, &myWakeFds[0], &myWakeFds[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void FakeRobotController::wake() {
  // Before startThread has made the pipe there is no thread to wake.
  if (myWakeFds[1] < 0) return;
  const char byte = 0;
  // A full pipe already wakes the thread.
  if (::write(myWakeFds[1], &byte, 1) < 0) return;
}

// ---- the thread ---------------------------------------------------------

void FakeRobotController::run() {
  std::unique_lock<std::mutex> lock(myMutex);
  bool hungUp = false;
  while (!myStopping) {
    // A drop is carried out here on the thread, so it never overlaps a read of the same link.
    if (myDropRequested) closeLink();
    myDropRequested = false;
    pollfd fds[2] = {{myWakeFds[0], POLLIN, 0}, {-1, POLLIN, 0}};
    // The listening socket is watched only while there is no link.
    const int watched = myLinkFd >= 0 ? myLinkFd : myListenFd;
    if (!hungUp) fds[1].fd = watched;
    // A hung-up terminal master keeps reporting POLLHUP, so it isn't watched; the thread rechecks
    // every 5 ms instead of spinning.
    const int timeout = hungUp ? kHangUpRetryMs : pollTimeoutMs();
    lock.unlock();
    ::poll(fds, 2, timeout);
    char drained[64];
    // Every wake byte is drained, so the next poll doesn't return at once.
    while (::read(myWakeFds[0], drained, sizeof drained) > 0) {
    }
    lock.lock();
    hungUp = false;
    // Only one client is taken at a time; further connections wait in the listen backlog until
    // closeLink.
    if (fds[1].revents != 0 && watched == myListenFd && myLinkFd < 0) {
      myLinkFd = ::accept4(myListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      const int on = 1;
      if (myLinkFd >= 0) ::setsockopt(myLinkFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    } else if (fds[1].revents != 0 && watched == myLinkFd) {
      unsigned char buffer[512];
      const ssize_t n = ::read(myLinkFd, buffer, sizeof buffer);
      // A zero read is end of stream; EAGAIN and EINTR are not failures.
      const bool failed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      if (n > 0) {
        takeBytes(buffer, static_cast<size_t>(n));
      } else if (myTerminal) {
        // No program holds the slave open (yet, or any more); the master
        // reports that until one does.
        hungUp = failed || (fds[1].revents & POLLHUP) != 0;
      } else if (failed) {
        closeLink();  // the client left; wait for the next one
      }
    }
    // This runs after every wake, timeout or read, and it sends only when a status is due.
    sendPeriodicPackets();
  }
}

// Returns the wait until the next status, between 0 and 20 ms: 7 ms left gives 7, and an overdue
// status gives 0.
int FakeRobotController::pollTimeoutMs() const {
  if (myLinkFd < 0 || !myOpen || mySilent) return kMaxPollMs;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(myNextStatus - Clock::now());
  return static_cast<int>(std::max<long long>(0, std::min<long long>(kMaxPollMs, left.count())));
}

void FakeRobotController::takeBytes(const unsigned char* bytes, size_t size) {
  // Raw bytes are kept even when they form no frame. Frames are still logged while silent, but
  // they are not answered.
  myReceivedBytes.append(reinterpret_cast<const char*>(bytes), size);
  for (const FakeRobotFrame& frame : myParser.add(bytes, size)) {
    myFrames.push_back(frame);
    myFrameArrived.notify_all();
    if (!mySilent) handleFrame(frame);
  }
}

void FakeRobotController::handleFrame(const FakeRobotFrame& frame) {
  const bool bare = frame.hasNoArgument();
  const bool isInt = frame.hasIntArgument();
  const int argument = frame.intArgument();
  KvRobotPacket packet;
  switch (frame.command) {
    case 0:
    case 1:
      // Synchronisation echoes; while open, 0 is the pulse and 1 with 1 opens.
      if (bare && !myOpen) {
        buildPacket(&packet, static_cast<unsigned char>(frame.command), {});
        sendPacket(&packet);
      } else if (frame.command == 1 && isInt && argument == 1 && !myOpen) {
        // Opening clears the acceleration overrides so the CONFIG values apply, and it holds the
        // first status back by myFirstStatusDelay.
        myOpen = true;
        myTransAccel = myTransDecel = 0;
        myNextStatus = myLastSimulated = Clock::now();
        myNextStatus += myFirstStatusDelay;
      }
      break;
    case 2:
      if (bare && !myOpen) {
        buildIdentityPacket(&packet, myConfig);
        sendPacket(&packet);
      } else if (isInt && argument == 1) {
        // Closing also stops both streams.
        myOpen = myStreamEncoder = myStreamIO = false;
      }
      break;
    case 18:
      if (myAnswerConfig) {
        buildConfigPacket(&packet, myConfig);
        sendPacket(&packet);
      }
      break;
    case 19:
      // Argument 1 asks for one encoder packet; 2 turns the stream on, and any other integer turns
      // it off.
      if (isInt && argument == 1 && myAnswerEncoderRequests) {
        buildEncoderPacket(&packet, myLeftEncoder, myRightEncoder);
        sendPacket(&packet);
      }
      if (isInt) myStreamEncoder = argument == 2;
      break;
    case 40:
      if (isInt) myStreamIO = argument == 2;
      break;
    case 50:
      if (isInt) myBaudIndex = argument;
      break;
    case 42:
      takeAuxBytes(frame);
      break;
    case 43:
      if (isInt) myAuxWanted = argument;
      // Any queued reply bytes are sent now, up to the newly wanted count.
      sendAuxBytes();
      break;
    case kvcommand::SIM_SET_POSE:
      if (mySimulation) jumpTo(frame);
      break;
    default:
      handleMotion(frame);
  }
}

// As a simulator does: the robot stands at the pose (mm, mm, degrees) from
// now on, and its odometry reports that pose, having jumped there. It
// drives on as it was commanded.
void FakeRobotController::jumpTo(const FakeRobotFrame& frame) {
  // A zero byte, then x, y and th.
  if (frame.payload.size() != 13) return;
  const KvPose pose(payloadInt32(frame.payload, 1), payloadInt32(frame.payload, 5),
                    payloadInt32(frame.payload, 9));
  myStatus.x = pose.getX();
  myStatus.y = pose.getY();
  myStatus.th = pose.getTh();
  // Odometry and true pose are both set to pose, so the mapping between them becomes the identity
  // at this pose.
  mySonarWorld.odometryToTrue = odometryToTrueFor(pose, pose);
}

void FakeRobotController::takeAuxBytes(const FakeRobotFrame& frame) {
  const std::string data = frame.dataArgument();
  if (data.empty()) return;
  // The first byte is the length and is not checked against the data's size.
  const std::string bytes = data.substr(1);  // after the length byte
  myAuxCommands.push_back(bytes);
  if (myAuxResponder) myAuxQueue += myAuxResponder(bytes);
  sendAuxBytes();
}

void FakeRobotController::sendAuxBytes() {
  // Sends the smaller of the queued and wanted counts, treating a negative wanted count as 0: 5
  // queued and 3 wanted sends 3, leaving 2 queued and 0 wanted.
  const size_t count = std::min(myAuxQueue.size(), static_cast<size_t>(std::max(myAuxWanted, 0)));
  if (count == 0) return;
  KvRobotPacket packet;
  buildPacket(&packet, 0xB0,
              std::vector<unsigned char>(myAuxQueue.begin(), myAuxQueue.begin() + count));
  sendPacket(&packet);
  myAuxQueue.erase(0, count);
  myAuxWanted -= static_cast<int>(count);
}

void FakeRobotController::handleMotion(const FakeRobotFrame& frame) {
  // Every motion command needs an integer argument.
  if (!frame.hasIntArgument()) return;
  const int argument = frame.intArgument();
  if (frame.command == 11) myCommandedVel = argument;
  if (frame.command == 5) {
    // Negative arguments set the deceleration; neither above the top.
    const int top = myConfig.transAccelTop;
    (argument < 0 ? myTransDecel : myTransAccel) = std::min(std::abs(argument), top);
  }
  if (frame.command == 21) myCommandedRotVel = argument;
  // A rotation velocity or wheel command ends heading mode.
  if (frame.command == 21 || frame.command == 32) myHeadingMode = false;
  if (frame.command == 12) {
    myHeadingMode = true;
    // The argument is read as a signed 16-bit heading.
    myCommandedHeading = static_cast<int16_t>(argument);
  }
  if (frame.command == 55) {
    // The emergency stop halts the drive almost at once.
    if (mySimulation) myStatus.leftVel = myStatus.rightVel = 0;
    myCommandedVel = 0;
    myCommandedRotVel = 0;
    myHeadingMode = false;
  }
  if (frame.command == 32) {
    // Two signed bytes, left wheel high, in units of the divisor.
    const uint16_t bits = static_cast<uint16_t>(argument);
    // Argument 0x05FB gives left 5 and right -5. With a divisor of 4 that is 20 and -20, so the
    // forward velocity is 0 and the turn is clockwise.
    const double left = static_cast<int8_t>(bits >> 8) * myConversions.vel2Divisor;
    const double right = static_cast<int8_t>(bits & 0xFF) * myConversions.vel2Divisor;
    myCommandedVel = (left + right) / 2;
    myCommandedRotVel = KvMath::radToDeg((right - left) / 2 * myConversions.diffConvFactor);
  }
}

void FakeRobotController::sendPeriodicPackets() {
  if (myLinkFd < 0 || !myOpen || mySilent) return;
  const Clock::time_point now = Clock::now();
  if (now < myNextStatus) return;
  // The schedule keeps its grid but skips missed slots: with a period of 100, a due time of 1000
  // and a current time of 1350, the next status is due at 1350, not 1100.
  myNextStatus = std::max(myNextStatus + myStatusPeriod, now);
  // A controller's sonar fire during the period the packet closes, so the
  // readings are those of the pose the previous packet reported (where the
  // robot places them) rather than of the pose this one reports.
  reportSonarWorld();
  // The step covers the real time since the last status, whatever the period.
  if (mySimulation) simulate(std::chrono::duration<double>(now - myLastSimulated).count());
  myLastSimulated = now;
  reportWall();
  KvRobotPacket packet;
  // A gyro packet, when set, goes out just before each status.
  if (!myGyroStream.empty()) {
    buildGyroPacket(&packet, myGyroStream);
    sendPacket(&packet);
  }
  buildStatusPacket(&packet, myStatus, myConversions);
  // Only statuses that were fully written are counted.
  if (sendPacket(&packet)) ++myStatusPacketsSent;
  if (myStreamEncoder) {
    buildEncoderPacket(&packet, myLeftEncoder, myRightEncoder);
    sendPacket(&packet);
  }
  if (myStreamIO) {
    buildIOPacket(&packet, myIO);
    sendPacket(&packet);
  }
}

// The robot drives and turns within the speeds and accelerations its CONFIG
// packet declares, as a controller does.
void FakeRobotController::simulate(double seconds) {
  if (seconds <= 0) return;
  const FakeRobotConfig& c = myConfig;
  const double maxRotVel = c.rotVelMax;
  // Heading mode replaces the commanded rotation velocity with a rate that slows down near the
  // commanded heading.
  double targetRotVel = capped(myCommandedRotVel, maxRotVel);
  if (myHeadingMode)
    targetRotVel = rateTowards(KvMath::subAngle(myCommandedHeading, myStatus.th), maxRotVel,
                               c.rotDecel, seconds);
  const double currentVel = (myStatus.leftVel + myStatus.rightVel) / 2;
  // Overrides set by command 5 take the place of the CONFIG acceleration and deceleration while
  // they are above 0.
  const double vel = approach(currentVel, capped(myCommandedVel, c.transVelMax),
                              myTransAccel > 0 ? myTransAccel : c.transAccel,
                              myTransDecel > 0 ? myTransDecel : c.transDecel, seconds);
  const double rotVel = approach(myStatus.rotVel, targetRotVel, c.rotAccel, c.rotDecel, seconds);
  // The heading is updated first, so the position moves along the new heading.
  myStatus.th = KvMath::fixAngle(myStatus.th + rotVel * seconds);
  myStatus.x += vel * KvMath::cos(myStatus.th) * seconds;
  myStatus.y += vel * KvMath::sin(myStatus.th) * seconds;
  // The wheel speeds from which the robot would work the turn rate back out.
  const double halfDifference = KvMath::degToRad(rotVel) / myConversions.diffConvFactor;
  myStatus.leftVel = vel - halfDifference;
  myStatus.rightVel = vel + halfDifference;
  myStatus.rotVel = rotVel;
}

void FakeRobotController::reportWall() {
  for (int sonar : myWall.sonar)
    myStatus.sonar[sonar] = static_cast<int>(std::max(0.0, myWall.x - myStatus.x - myWall.sonarX));
}

void FakeRobotController::reportSonarWorld() {
  // Without mounts the sonar readings are left as they are.
  if (mySonarWorld.mounts.empty()) return;
  const KvPose odometry(myStatus.x, myStatus.y, myStatus.th);
  for (const auto& range :
       castSonarRanges(mySonarWorld, trueRobotPose(mySonarWorld, odometry), &mySonarNoise))
    myStatus.sonar[range.first] = range.second;
}

// ---- the link -----------------------------------------------------------

bool FakeRobotController::sendPacket(KvRobotPacket* packet) {
  return writeLink(packet->getBuf(), packet->getLength());
}

bool FakeRobotController::writeLink(const char* data, size_t size) {
  if (myLinkFd < 0) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = myTerminal ? ::write(myLinkFd, data + sent, size - sent)
                                 : ::send(myLinkFd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Waits for room for the rest of the 100 ms; on giving up, part of the packet may already have
    // gone out.
    if (left.count() <= 0) return false;
    pollfd p = {myLinkFd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return true;
}

void FakeRobotController::closeLink() {
  // With a terminal, the terminal is released instead of the descriptor being closed here. A later
  // start is refused while the thread runs, so a dropped terminal link stays gone.
  if (myTerminal) {
    myTerminal.reset();
  } else if (myLinkFd >= 0) {
    ::close(myLinkFd);
  }
  myLinkFd = -1;
  // A partial frame from the old link is dropped, so the next link's bytes parse from a clean
  // start.
  myParser.dropPending();
  // A controller that lost its host starts over, closed.
  myOpen = myStreamEncoder = myStreamIO = false;
}

// ---- settings -----------------------------------------------------------

void FakeRobotController::setConfig(const FakeRobotConfig& config) {
  std::lock_guard<std::mutex> lock(myMutex);
  myConfig = config;
}

FakeRobotConfig FakeRobotController::getConfig() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myConfig;
}

void FakeRobotController::setAnswerConfig(bool answer) {
  std::lock_guard<std::mutex> lock(myMutex);
  myAnswerConfig = answer;
}

void FakeRobotController::setAnswerEncoderRequests(bool answer) {
  std::lock_guard<std::mutex> lock(myMutex);
  myAnswerEncoderRequests = answer;
}

void FakeRobotController::setConversions(const FakeRobotConversions& conversions) {
  std::lock_guard<std::mutex> lock(myMutex);
  myConversions = conversions;
}

void FakeRobotController::setStatusPeriod(std::chrono::milliseconds period) {
  {
    std::lock_guard<std::mutex> lock(myMutex);
    myStatusPeriod = period;
    // The first status under the new period is due at once.
    myNextStatus = Clock::now();
  }
  wake();
}

void FakeRobotController::setStatus(const FakeRobotStatus& status) {
  std::lock_guard<std::mutex> lock(myMutex);
  myStatus = status;
}

FakeRobotStatus FakeRobotController::getStatus() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myStatus;
}

void FakeRobotController::setSimulation(bool on) {
  std::lock_guard<std::mutex> lock(myMutex);
  mySimulation = on;
  // The clock restarts so the first simulated step doesn't cover time spent with the simulation
  // off.
  myLastSimulated = Clock::now();
}

void FakeRobotController::setWall(const FakeWall& wall) {
  std::lock_guard<std::mutex> lock(myMutex);
  myWall = wall;
}

void FakeRobotController::setSonarWorld(const FakeSonarWorld& world) {
  std::lock_guard<std::mutex> lock(myMutex);
  // The transducers the new world leaves out report nothing from now on.
  for (const auto& mount : mySonarWorld.mounts)
    if (world.mounts.count(mount.first) == 0) myStatus.sonar.erase(mount.first);
  mySonarWorld = world;
  // Reseeding makes the same world and seed give the same noisy ranges.
  mySonarNoise.seed(world.noiseSeed);
}

void FakeRobotController::placeRobot(const KvPose& truePose) {
  std::lock_guard<std::mutex> lock(myMutex);
  // Only the mapping changes, so odometry still reports the same pose while the true pose becomes
  // truePose.
  mySonarWorld.odometryToTrue =
      odometryToTrueFor(KvPose(myStatus.x, myStatus.y, myStatus.th), truePose);
}

KvPose FakeRobotController::truePose() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return trueRobotPose(mySonarWorld, KvPose(myStatus.x, myStatus.y, myStatus.th));
}

void FakeRobotController::setFirstStatusDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(myMutex);
  myFirstStatusDelay = delay;
}

void FakeRobotController::setEncoders(int32_t left, int32_t right) {
  std::lock_guard<std::mutex> lock(myMutex);
  myLeftEncoder = left;
  myRightEncoder = right;
}

void FakeRobotController::setIO(const FakeRobotIO& io) {
  std::lock_guard<std::mutex> lock(myMutex);
  myIO = io;
}

void FakeRobotController::setGyroStream(const std::vector<FakeGyroReading>& readings) {
  std::lock_guard<std::mutex> lock(myMutex);
  myGyroStream = readings;
}

void FakeRobotController::setOpen(bool open) {
  {
    std::lock_guard<std::mutex> lock(myMutex);
    myOpen = open;
    myNextStatus = myLastSimulated = Clock::now();
  }
  wake();
}

bool FakeRobotController::isOpen() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myOpen;
}

void FakeRobotController::setSilent(bool silent) {
  {
    std::lock_guard<std::mutex> lock(myMutex);
    mySilent = silent;
  }
  wake();
}

void FakeRobotController::dropLink() {
  {
    std::lock_guard<std::mutex> lock(myMutex);
    // Only the flag is set here; the thread closes the link on its next pass, while hasLink
    // already reports false.
    myDropRequested = true;
  }
  wake();
}

bool FakeRobotController::hasLink() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myLinkFd >= 0 && !myDropRequested;
}

void FakeRobotController::setAuxResponder(
    std::function<std::string(const std::string&)> responder) {
  std::lock_guard<std::mutex> lock(myMutex);
  myAuxResponder = std::move(responder);
}

std::vector<std::string> FakeRobotController::auxCommands() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myAuxCommands;
}

int FakeRobotController::baudIndex() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myBaudIndex;
}

// ---- sending on request -------------------------------------------------

bool FakeRobotController::sendFrame(unsigned char id, const std::vector<unsigned char>& payload) {
  // The packet is built outside the lock, and only the write holds it.
  KvRobotPacket packet;
  buildPacket(&packet, id, payload);
  std::lock_guard<std::mutex> lock(myMutex);
  return sendPacket(&packet);
}

bool FakeRobotController::sendSimLaserPacket(unsigned char id, int total, int first,
                                             const std::vector<uint16_t>& ranges,
                                             uint8_t reflectance) {
  return sendFrame(id, simLaserPayload(id, total, first, ranges, reflectance));
}

bool FakeRobotController::sendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(myMutex);
  return writeLink(bytes.data(), bytes.size());
}

bool FakeRobotController::sendEncoderPacket() {
  std::lock_guard<std::mutex> lock(myMutex);
  KvRobotPacket packet;
  buildEncoderPacket(&packet, myLeftEncoder, myRightEncoder);
  return sendPacket(&packet);
}

bool FakeRobotController::sendConfigPacket() {
  std::lock_guard<std::mutex> lock(myMutex);
  KvRobotPacket packet;
  buildConfigPacket(&packet, myConfig);
  return sendPacket(&packet);
}

bool FakeRobotController::sendIOPacket() {
  std::lock_guard<std::mutex> lock(myMutex);
  KvRobotPacket packet;
  buildIOPacket(&packet, myIO);
  return sendPacket(&packet);
}

bool FakeRobotController::sendGyroPacket(const std::vector<FakeGyroReading>& readings) {
  KvRobotPacket packet;
  buildGyroPacket(&packet, readings);
  std::lock_guard<std::mutex> lock(myMutex);
  return sendPacket(&packet);
}

// ---- what was received --------------------------------------------------

std::vector<FakeRobotFrame> FakeRobotController::frames() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myFrames;
}

namespace {

// The predicates are shared by the count and wait methods.
std::function<bool(const FakeRobotFrame&)> commandIs(int command) {
  return [command](const FakeRobotFrame& f) { return f.command == command; };
}

std::function<bool(const FakeRobotFrame&)> intCommandIs(int command, int argument) {
  return [command, argument](const FakeRobotFrame& f) {
    return f.command == command && f.hasIntArgument() && f.intArgument() == argument;
  };
}

}  // namespace

int FakeRobotController::countCommand(int command) const {
  return countFrames(commandIs(command));
}

int FakeRobotController::countCommand(int command, int argument) const {
  return countFrames(intCommandIs(command, argument));
}

bool FakeRobotController::waitForCommand(int command, std::chrono::milliseconds timeout) {
  return waitFor(commandIs(command), timeout);
}

bool FakeRobotController::waitForCommand(int command, int argument,
                                         std::chrono::milliseconds timeout) {
  return waitFor(intCommandIs(command, argument), timeout);
}

int FakeRobotController::countFrames(const FrameMatch& match) const {
  std::lock_guard<std::mutex> lock(myMutex);
  return static_cast<int>(std::count_if(myFrames.begin(), myFrames.end(), match));
}

bool FakeRobotController::waitFor(const FrameMatch& match, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(myMutex);
  // The predicate is checked before waiting and after each arrival, so frames received earlier
  // also satisfy it; clear the frames first to wait for a new one.
  return myFrameArrived.wait_for(
      lock, timeout, [&] { return std::any_of(myFrames.begin(), myFrames.end(), match); });
}

void FakeRobotController::clearFrames() {
  std::lock_guard<std::mutex> lock(myMutex);
  // The parser's pending bytes and its bad-frame count are kept.
  myFrames.clear();
  myReceivedBytes.clear();
}

std::string FakeRobotController::receivedBytes() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myReceivedBytes;
}

int FakeRobotController::badFrames() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myParser.badFrames();
}

int FakeRobotController::statusPacketsSent() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myStatusPacketsSent;
}

}  // namespace kvtest
