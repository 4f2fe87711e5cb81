/*
 * Measures how reliably the robot answers encoder requests. Starting installs a packet handler at
 * the front of the robot's handler list and adds a user task. On its first run the task resets the
 * counters and sends a request. After that, every answer triggers the next request, and long
 * silences are counted as misses and re-requested. The counts are logged every 14 seconds and when
 * the test stops. Stopping removes both the handler and the task.
 */
#include "KvNetworking/KvServerSimpleConnectionTester.h"

#include <mutex>

#include "KvNetworking/KvServerHandlerCommands.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"

namespace {

// Only packets with this id are counted as answers.
const uint8_t ENCODER_PACKET_ID = 0x90;
// An answer is missed once this many ms passed since the last one...
const long MISSED_AFTER_MSECS = 200;
// ...and more than this many cycles went by without one since the start.
const int QUIET_CYCLES = 2;
// Seconds between reports while the test runs.
const long REPORT_SECS = 14;

}  // namespace

using Self = KvServerSimpleConnectionTester;

KvServerSimpleConnectionTester::KvServerSimpleConnectionTester(
    KvServerHandlerCommands* handlerCommands, KvRobot* robot)
    : myRobot(robot),
      myHandlerCommands(handlerCommands),
      myFirst(false),
      myReceivedPackets(0),
      myMissedPackets(0),
      myPacketsThisCycle(0),
      myCyclesWithoutPackets(0),
      myConnectionTestStartCB(this, &Self::connectionTestStart),
      myConnectionTestStopCB(this, &Self::connectionTestStop),
      myPacketHandlerCB(this, &Self::packetHandler),
      myUserTaskCB(this, &Self::userTask) {
  myPacketHandlerCB.setName("KvServerSimpleConnectionTester::packetHandler");
  myUserTaskCB.setName("KvServerSimpleConnectionTester::userTask");
  // Without a command handler no commands are registered, so the test cannot be started through a
  // command.
  if (myHandlerCommands == nullptr) return;
  myHandlerCommands->addCommand("ConnectionTesterStart",
                                "Starts testing the connection to the robot",
                                &myConnectionTestStartCB);
  myHandlerCommands->addCommand("ConnectionTesterStop", "Stops testing the connection to the robot",
                                &myConnectionTestStopCB);
}

KvServerSimpleConnectionTester::~KvServerSimpleConnectionTester() {
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->remPacketHandler(&myPacketHandlerCB);
  myRobot->remUserTask(&myUserTaskCB);
}

void KvServerSimpleConnectionTester::connectionTestStart() {
  KvLog::log(KvLog::Normal, "ConnectionTester: Starting test");
  std::lock_guard<KvRobot> lock(*myRobot);
  myFirst = true;
  // In front of every other handler, so that it sees the answers first.
  myRobot->remPacketHandler(&myPacketHandlerCB);
  myRobot->addPacketHandler(&myPacketHandlerCB, KvListPos::FIRST);
  myRobot->remUserTask(&myUserTaskCB);
  myRobot->addUserTask("connectionTester", 50, &myUserTaskCB, nullptr);
}

void KvServerSimpleConnectionTester::connectionTestStop() {
  KvLog::log(KvLog::Normal, "ConnectionTester: Stopping test");
  std::lock_guard<KvRobot> lock(*myRobot);
  logResults();
  myRobot->remPacketHandler(&myPacketHandlerCB);
  myRobot->remUserTask(&myUserTaskCB);
}

bool KvServerSimpleConnectionTester::packetHandler(KvRobotPacket* packet) {
  // Other packets return false so the remaining handlers still get them. Encoder answers are
  // consumed.
  if (packet->getID() != ENCODER_PACKET_ID) return false;
  ++myReceivedPackets;
  ++myPacketsThisCycle;
  myLastPacketTime.setToNow();
  return true;
}

void KvServerSimpleConnectionTester::userTask() {
  // The actual reset and first request happen on the task's first run, not in connectionTestStart.
  if (myFirst) {
    myRobot->comInt(kvcommand::ENCODER, 1);
    myFirst = false;
    myReceivedPackets = 0;
    myMissedPackets = 0;
    myPacketsThisCycle = 0;
    myCyclesWithoutPackets = 0;
    myLastPacketTime.setToNow();
    myLastLog.setToNow();
    logResults();
    return;
  }
  // myCyclesWithoutPackets is reset only on the first run, so it counts empty cycles since the
  // start. Once it is past 2, every cycle in which the last answer is over 200 ms old counts one
  // miss and sends a fresh request.
  if (myCyclesWithoutPackets > QUIET_CYCLES && myLastPacketTime.mSecSince() > MISSED_AFTER_MSECS) {
    ++myMissedPackets;
    logResults();
    myRobot->comInt(kvcommand::ENCODER, 1);
  }
  if (myPacketsThisCycle == 0) ++myCyclesWithoutPackets;
  // Asking again only after an answer keeps at most one regular request outstanding.
  if (myPacketsThisCycle > 0) myRobot->comInt(kvcommand::ENCODER, 1);
  if (myLastLog.secSince() > REPORT_SECS) {
    logResults();
    myLastLog.setToNow();
  }
  myPacketsThisCycle = 0;
}

void KvServerSimpleConnectionTester::logResults() {
  KvLog::log(KvLog::Normal, "ConnectionTester: Received %d packets, missed %d packets, mpacs %d",
             myReceivedPackets, myMissedPackets, myRobot->getMotorPacCount());
}
