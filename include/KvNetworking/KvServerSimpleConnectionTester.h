#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvTime.h"

class KvRobot;
class KvRobotPacket;
class KvServerHandlerCommands;

// Tests the link to the robot's controller: once started it asks for an
// encoder packet (0x90) every robot cycle and counts the answers that arrive
// and the ones missed, reporting every 14 s and when stopped.
//
// Start and stop take the robot's lock; the packet handler and the user task
// run in the robot cycle, which holds it, so the counts need no other lock.
class KvServerSimpleConnectionTester {
 public:
  // With NULL handlerCommands no command is registered; call the operations.
  KvServerSimpleConnectionTester(KvServerHandlerCommands* handlerCommands, KvRobot* robot);
  virtual ~KvServerSimpleConnectionTester();
  KvServerSimpleConnectionTester(const KvServerSimpleConnectionTester&) = delete;
  KvServerSimpleConnectionTester& operator=(const KvServerSimpleConnectionTester&) = delete;

  void connectionTestStart();
  void connectionTestStop();
  bool packetHandler(KvRobotPacket* packet);
  void userTask();

 private:
  void logResults();

  KvRobot* myRobot;
  KvServerHandlerCommands* myHandlerCommands;
  bool myFirst;
  int myReceivedPackets;
  int myMissedPackets;
  int myPacketsThisCycle;
  int myCyclesWithoutPackets;
  KvTime myLastPacketTime;
  KvTime myLastLog;
  KvFunctorC<KvServerSimpleConnectionTester> myConnectionTestStartCB;
  KvFunctorC<KvServerSimpleConnectionTester> myConnectionTestStopCB;
  KvRetFunctor1C<bool, KvServerSimpleConnectionTester, KvRobotPacket*> myPacketHandlerCB;
  KvFunctorC<KvServerSimpleConnectionTester> myUserTaskCB;
};
