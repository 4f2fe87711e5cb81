/*
 * Serves robot status to network clients: position, velocities, battery, temperature, server-mode
 * status and mode, battery thresholds, physical size and mode activity time. Each handler packs
 * its reply while holding the robot lock and sends it after unlocking; the number updates go over
 * UDP and the rest over TCP. A robot user task polls the active server mode and caches its status
 * and mode in myStatus and myMode, which updateStrings sends back. The task also broadcasts the
 * pair to updateStrings clients whenever it changes. The constructor dereferences both the server
 * and the robot.
 */
#include "KvNetworking/KvServerInfoRobot.h"

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotConfigPacketReader.h"

namespace {

// Passed as the size argument to every reply packet in this file.
constexpr uint16_t REPLY_SIZE = 32005;

// The robot's own values go out truncated toward zero; a byte2 keeps the
// low 16 bits.
int16_t truncated2(double value) {
  // Example: -3.9 becomes -3, and 70000.7 becomes 70000, which keeps the low 16 bits as 4464.
  return static_cast<int16_t>(static_cast<int32_t>(value));
}

// State of charge when the robot has one, else its real battery voltage
// when above 0, else its averaged voltage.
double batteryFigure(const KvRobot* robot) {
  if (robot->haveStateOfCharge()) return robot->getStateOfCharge();
  if (robot->getRealBatteryVoltage() > 0) return robot->getRealBatteryVoltage();
  return robot->getBatteryVoltage();
}

}  // namespace

KvServerInfoRobot::KvServerInfoRobot(KvServerBase* server, KvRobot* robot)
    : myServer(server),
      myRobot(robot),
      myUpdateCB(this, &KvServerInfoRobot::update),
      myUpdateNumbersCB(this, &KvServerInfoRobot::updateNumbers),
      myUpdateStringsCB(this, &KvServerInfoRobot::updateStrings),
      myBatteryInfoCB(this, &KvServerInfoRobot::batteryInfo),
      myPhysicalInfoCB(this, &KvServerInfoRobot::physicalInfo),
      myActivityTimeInfoCB(this, &KvServerInfoRobot::activityTimeInfo),
      myUserTaskCB(this, &KvServerInfoRobot::userTask) {
  myServer->addData("update",
                    "gets an update about the important robot status (you should request this at "
                    "an interval)... for bandwidth savings this is deprecated in favor of "
                    "updateNumbers and updateStrings",
                    &myUpdateCB, "none",
                    "string: status; string: mode; byte2: 10 * battery; byte4: x; byte4: y; "
                    "byte2: th; byte2: transVel; byte2: rotVel, byte2: latVel, byte: temperature "
                    "(deg c, -128 means unknown)",
                    "RobotInfo", "RETURN_SINGLE");
  myServer->addData("updateNumbers",
                    "gets an update about the important robot status (you should request this at "
                    "an interval)",
                    &myUpdateNumbersCB, "none",
                    "byte2: 10 * battery; byte4: x; byte4: y; byte2: th; byte2: transVel; byte2: "
                    "rotVel, byte2: latVel, byte: temperature (deg c, -128 means unknown)",
                    "RobotInfo", "RETURN_SINGLE");
  myServer->addData("updateStrings",
                    "gets an update about the important robot status (you should ask for this at "
                    "-1 interval since it is broadcast when the strings change)",
                    &myUpdateStringsCB, "none", "string: status; string: mode; ", "RobotInfo",
                    "RETURN_SINGLE");
  myServer->addData("batteryInfo",
                    "gets the low battery voltage and shutdown voltage (you only need to request "
                    "this once)",
                    &myBatteryInfoCB, "none",
                    "double: low battery voltage, double: shutdown battery voltage: ubyte: "
                    "voltageIsStateOfCharge, if 0 voltage (including update voltage) is really "
                    "voltage, if 1 voltage (including update voltage) is state of charge",
                    "RobotInfo", "RETURN_SINGLE");
  myServer->addData("physicalInfo",
                    "gets the information about the physical robot (you only need to request this "
                    "once)",
                    &myPhysicalInfoCB, "none",
                    "string: robotType; string: robotSubType; byte2: robotWidth; byte2: "
                    "robotLengthFront; byte2: robotLengthRear; byte: 0 means no lateral control, "
                    "1 means lateral control",
                    "RobotInfo", "RETURN_SINGLE");
  myServer->addData(
      "activityTimeInfo", "Returns information about the active server mode's last activity time",
      &myActivityTimeInfoCB, "none", "byte4: seconds since", "RobotInfo", "RETURN_SINGLE");
  myUserTaskCB.setName("KvServerInfoRobot");
  // Registers userTask with the robot at priority 50 under the same name as the functor.
  myRobot->addUserTask("KvServerInfoRobot", 50, &myUserTaskCB, nullptr);
}

KvServerInfoRobot::~KvServerInfoRobot() = default;

void KvServerInfoRobot::numbersToBuf(KvNetPacket* packet) {
  // The battery figure is scaled by 10 and rounded. For example, 12.34 V becomes 123, and a state
  // of charge of 87.5 becomes 875.
  packet->byte2ToBuf(static_cast<int16_t>(KvMath::roundInt(batteryFigure(myRobot) * 10)));
  // x and y go out as byte4 values truncated toward zero, so they do not wrap at 16 bits the way
  // the byte2 fields do.
  packet->byte4ToBuf(static_cast<int32_t>(myRobot->getX()));
  packet->byte4ToBuf(static_cast<int32_t>(myRobot->getY()));
  packet->byte2ToBuf(truncated2(myRobot->getTh()));
  packet->byte2ToBuf(truncated2(myRobot->getVel()));
  packet->byte2ToBuf(truncated2(myRobot->getRotVel()));
  packet->byte2ToBuf(truncated2(myRobot->getLatVel()));
  // Sent as a signed byte; the command description gives -128 as "unknown".
  packet->byteToBuf(static_cast<int8_t>(myRobot->getTemperature()));
}

// Falls back to the same placeholder strings as userTask when no server mode is active.
void KvServerInfoRobot::modeTextsToBuf(KvNetPacket* packet) {
  KvServerMode* active = KvServerMode::getActiveMode();
  packet->strToBuf(active != nullptr ? active->getStatus() : "Unknown status");
  packet->strToBuf(active != nullptr ? active->getMode() : "Unknown mode");
}

// Writes status and mode first, then the numbers, matching the layout of the deprecated "update"
// command.
void KvServerInfoRobot::update(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  myRobot->lock();
  modeTextsToBuf(&reply);
  numbersToBuf(&reply);
  myRobot->unlock();
  client->sendPacketUdp(&reply);
}

void KvServerInfoRobot::updateNumbers(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  myRobot->lock();
  numbersToBuf(&reply);
  myRobot->unlock();
  client->sendPacketUdp(&reply);
}

// Sends the strings cached by userTask, not the active mode's current strings.
void KvServerInfoRobot::updateStrings(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  myRobot->lock();
  reply.strToBuf(myStatus.c_str());
  reply.strToBuf(myMode.c_str());
  myRobot->unlock();
  client->sendPacketTcp(&reply);
}

// With state of charge, sends its low and shutdown levels with flag 1. Otherwise it sends voltages
// with flag 0.
void KvServerInfoRobot::batteryInfo(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  myRobot->lock();
  if (myRobot->haveStateOfCharge()) {
    reply.doubleToBuf(myRobot->getStateOfChargeLow());
    reply.doubleToBuf(myRobot->getStateOfChargeShutdown());
    reply.uByteToBuf(1);
  } else {
    const KvRobotConfigPacketReader* config = myRobot->getOrigRobotConfig();
    // Values are read only if a config packet has arrived. Without one, both values are 0 and the
    // defaults below are used.
    const bool arrived = config != nullptr && config->hasPacketArrived();
    const int low = arrived ? config->getLowBattery() : 0;
    const int shutdown = arrived ? config->getShutdownVoltage() : 0;
    // The controller reports tenths of a volt; 0 means it set none.
    reply.doubleToBuf(low != 0 ? low * 0.1 : 11.5);
    reply.doubleToBuf(shutdown != 0 ? shutdown * 0.1 : 11.0);
    reply.uByteToBuf(0);
  }
  myRobot->unlock();
  client->sendPacketTcp(&reply);
}

void KvServerInfoRobot::physicalInfo(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  myRobot->lock();
  reply.strToBuf(myRobot->getRobotType());
  reply.strToBuf(myRobot->getRobotSubType());
  reply.byte2ToBuf(truncated2(myRobot->getRobotWidth()));
  reply.byte2ToBuf(truncated2(myRobot->getRobotLengthFront()));
  reply.byte2ToBuf(truncated2(myRobot->getRobotLengthRear()));
  // Sends 1 when the robot supports lateral velocity, else 0.
  reply.byteToBuf(myRobot->hasLatVel() ? 1 : 0);
  myRobot->unlock();
  client->sendPacketTcp(&reply);
}

void KvServerInfoRobot::activityTimeInfo(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  myRobot->lock();
  reply.byte4ToBuf(KvServerMode::getActiveModeActivityTimeSecSince());
  myRobot->unlock();
  client->sendPacketTcp(&reply);
}

// Recomputes status and mode on every run but broadcasts only when either one differs from the
// previous run. The old values are updated on every run.
void KvServerInfoRobot::userTask() {
  KvServerMode* active = KvServerMode::getActiveMode();
  myStatus = active != nullptr ? active->getStatus() : "Unknown status";
  myMode = active != nullptr ? active->getMode() : "Unknown mode";
  if (myStatus != myOldStatus || myMode != myOldMode) {
    KvNetPacket packet(REPLY_SIZE);
    packet.strToBuf(myStatus.c_str());
    packet.strToBuf(myMode.c_str());
    myServer->broadcastPacketTcp(&packet, "updateStrings");
  }
  myOldStatus = myStatus;
  myOldMode = myMode;
}
