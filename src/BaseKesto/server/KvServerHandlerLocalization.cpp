#include "KvServerHandlerLocalization.h"

#include <cstdio>

#include "KvBaseLocalizationTask.h"
#include "KvFiniteArgs.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvSimulatorRobot.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"

namespace {
// Robot cycles the simulator is given to follow a simulator pose.
constexpr unsigned int SIM_FOLLOW_CYCLES = 5;
// Status packets among which the simulator's odometry jumps to it.
constexpr unsigned int SIM_JUMP_PACKETS = 5;
}  // namespace

KvServerHandlerLocalization::KvServerHandlerLocalization(KvServerBase* server, KvRobot* robot,
                                                         KvBaseLocalizationTask* task,
                                                         bool addResetToHome, bool setSimPose)
    : myServer(server),
      myRobot(robot),
      myTask(task),
      mySetSimPose(setSimPose),
      mySimWaitMark(0),
      myNetResetToHomeCB(this, &KvServerHandlerLocalization::netResetToHome),
      myNetLocalizeToPoseCB(this, &KvServerHandlerLocalization::netLocalizeToPose),
      myUserTaskCB(this, &KvServerHandlerLocalization::userTask),
      myRelativeLocalizeToPoseCB(this, &KvServerHandlerLocalization::relativeLocalizeToPose),
      myRelativeLocalizeHeadingCB(this, &KvServerHandlerLocalization::relativeLocalizeHeading) {
  if (myServer != nullptr) {
    if (addResetToHome)
      myServer->addData("resetToHome", "relocalizes the robot to home", &myNetResetToHomeCB, "none",
                        "none", "Localize", "RETURN_NONE");
    myServer->addData("localizeToPose",
                      "localizes the robot to given pose (with the option it can control the xy "
                      "spread and th spread (both must be given if either is))",
                      &myNetLocalizeToPoseCB,
                      "byte4:x, byte4:y, byte4:th, <optional uByte4:xy_spread uByte4:th_spread>",
                      "none", "Localize", "RETURN_NONE");
  }
  myUserTaskCB.setName("KvServerHandlerLocalization");
  myRobot->lock();
  myRobot->addUserTask("KvServerHandlerLocalization", 50, &myUserTaskCB, nullptr);
  myRobot->unlock();
}

// The robot cycle runs userTask until it is taken back; a wait under way
// lets the localization go on, as it would have after the wait.
KvServerHandlerLocalization::~KvServerHandlerLocalization() {
  myRobot->lock();
  myRobot->remUserTask(&myUserTaskCB);
  if (mySimWaitMark != 0) endSimWait();
  myRobot->unlock();
}

void KvServerHandlerLocalization::netResetToHome(KvServerClient*, KvNetPacket*) {
  if (myTask != nullptr) localizeToPose(myTask->getRobotHome(), true, -1, -1);
}

void KvServerHandlerLocalization::netLocalizeToPose(KvServerClient* client, KvNetPacket* packet) {
  const double x = packet->bufToByte4();
  const double y = packet->bufToByte4();
  const double th = packet->bufToByte4();
  // A request without its three fields would move the robot to a made-up pose.
  if (!packet->isValid()) {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerLocalization::netLocalizeToPose: request from %s too short (%d "
               "bytes), ignored",
               client->logIPString().c_str(), packet->getDataLength());
    return;
  }
  auto optionalSpread = [packet]() -> double {
    if (packet->getDataReadLength() >= packet->getDataLength()) return -1;
    return packet->bufToUByte4();
  };
  const double xySpread = optionalSpread();
  const double thSpread = optionalSpread();
  KvLog::log(KvLog::Normal, "Localizing from KvNetworking connection %s",
             client->logIPString().c_str());
  localizeToPose(KvPose(x, y, th), true, xySpread, thSpread);
}

void KvServerHandlerLocalization::localizeToPose(KvPose pose, bool lockRobot, double xySpread,
                                                 double thSpread) {
  if (myTask == nullptr) {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerLocalization::localizeToPose: Localization task is NULL, returning");
    return;
  }
  if (lockRobot) myRobot->lock();
  myLocalizePose = pose;
  std::printf("Localizing to pose %.0f %.0f %.1f\n", pose.getX(), pose.getY(), pose.getTh());
  myRobot->moveTo(myLocalizePose, true);
  // Asked for with the move, under the robot's lock: a localization step
  // that ends meanwhile finds the request pending and leaves the robot where
  // this put it, and from here on the localization counts as relocalizing.
  if (mySetSimPose && kvIsSimulatorRobot(myRobot)) {
    // Until the simulated robot has followed, its readings are from where it
    // was: the localization is held idle, the request waiting, until then.
    if (mySimWaitMark == 0) {
      myResumeAfterWait = !myTask->checkLocalizationIdle();
      myTask->setLocalizationIdle(true);
    }
    setSimPose(myLocalizePose, false);
    mySimWaitMark = myRobot->getCounter();
    // The simulator is where it was put, and its motion since is counted.
    myTask->setRobotPose(pose, KvPose(0, 0, 0), -1);
  } else {
    myTask->setRobotPose(pose, KvPose(xySpread, xySpread, thSpread), -1);
  }
  if (lockRobot) myRobot->unlock();
}

void KvServerHandlerLocalization::setSimPose(KvPose pose, bool lockRobot) {
  const KvPose sent(KvMath::roundInt(pose.getX()), KvMath::roundInt(pose.getY()),
                    KvMath::roundInt(pose.getTh()));
  KvRobotPacket packet;
  packet.setID(kvcommand::SIM_SET_POSE);
  packet.uByteToBuf(0);
  packet.byte4ToBuf(static_cast<int>(sent.getX()));
  packet.byte4ToBuf(static_cast<int>(sent.getY()));
  packet.byte4ToBuf(static_cast<int>(sent.getTh()));
  packet.finalizePacket();
  if (lockRobot) myRobot->lock();
  KvDeviceConnection* connection = myRobot->getDeviceConnection();
  if (connection == nullptr || connection->write(packet.getBuf(), packet.getLength()) < 0)
    KvLog::log(KvLog::Normal,
               "KvServerHandlerLocalization::setSimPose: could not send the simulator pose");
  // The simulator moves its odometry with the robot: that step is no motion.
  myRobot->expectOdometryJump(sent, SIM_JUMP_PACKETS);
  if (lockRobot) myRobot->unlock();
}

// Once the robot has taken the simulator's jump (or the packets it may come
// in have passed), its pose is where the simulator stands: the waiting
// relocalization is made there.
void KvServerHandlerLocalization::userTask() {
  if (mySimWaitMark == 0 || myRobot->getCounter() - mySimWaitMark < SIM_FOLLOW_CYCLES) return;
  if (myRobot->isConnected() && myRobot->isExpectingOdometryJump()) return;
  endSimWait();
}

void KvServerHandlerLocalization::endSimWait() {
  mySimWaitMark = 0;
  if (myResumeAfterWait) myTask->setLocalizationIdle(false);
}

void KvServerHandlerLocalization::addRelativeCommands(KvServerHandlerCommands* commands) {
  commands->addStringCommand(
      "RelativeLocalizeToPose",
      "Localized the robot to this offset from the current pose, input is '<x> <y> <heading>'",
      &myRelativeLocalizeToPoseCB);
  commands->addStringCommand(
      "RelativeLocalizeHeading",
      "Localized the robot to this offset from the current pose, input is '<heading>l",
      &myRelativeLocalizeHeadingCB);
}

void KvServerHandlerLocalization::relativeLocalizeToPose(KvArgumentBuilder* args) {
  if (!areFiniteNumbers(*args, 0, 3)) {
    KvLog::log(KvLog::Normal, "Bad argument to relativeLocalizeToPose of %s",
               KvLogText::escape(args->getJoinedString()).c_str());
    return;
  }
  const double dx = args->getArgDouble(0);
  const double dy = args->getArgDouble(1);
  const double dth = args->getArgDouble(2);
  myRobot->lock();
  const KvPose pose(myRobot->getX() + dx, myRobot->getY() + dy,
                    KvMath::addAngle(myRobot->getTh(), dth));
  KvLog::log(KvLog::Normal, "Localizing from relativeLocalizeToPose %.0f %.0f %.0f", dx, dy, dth);
  myRobot->unlock();
  localizeToPose(pose, true, -1, -1);
}

void KvServerHandlerLocalization::relativeLocalizeHeading(KvArgumentBuilder* args) {
  if (!areFiniteNumbers(*args, 0, 1)) {
    KvLog::log(KvLog::Normal, "Bad argument to relativeLocalizeHeading of %s",
               KvLogText::escape(args->getJoinedString()).c_str());
    return;
  }
  const double dth = args->getArgDouble(0);
  myRobot->lock();
  const KvPose pose(myRobot->getX(), myRobot->getY(), KvMath::addAngle(myRobot->getTh(), dth));
  KvLog::log(KvLog::Normal, "Localizing from relativeLocalizeHeading %.0f", dth);
  myRobot->unlock();
  localizeToPose(pose, true, -1, -1);
}
