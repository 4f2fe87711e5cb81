/*
 * Registers heartbeat and acknowledgement packets with a server. From a server cycle callback, it
 * broadcasts an empty heartbeat over TCP and UDP each time the interval has passed. The
 * get-interval and ack handlers answer only the asking client. The heartbeat entries have no
 * handler and are only sent out. The destructor removes the cycle callback.
 */
#include "KvNetworking/KvServerHandlerCommMonitor.h"

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"

const char* KvServerHandlerCommMonitor::HEARTBEAT_TCP_PACKET_NAME = "heartbeatTcp";
const char* KvServerHandlerCommMonitor::HEARTBEAT_UDP_PACKET_NAME = "heartbeatUdp";
const char* KvServerHandlerCommMonitor::GET_HEARTBEAT_INTERVAL_PACKET_NAME = "getHeartbeatInterval";
const char* KvServerHandlerCommMonitor::ACK_COMM_TCP_PACKET_NAME = "ackCommTcp";
const char* KvServerHandlerCommMonitor::ACK_COMM_UDP_PACKET_NAME = "ackCommUdp";
const char* KvServerHandlerCommMonitor::COMMAND_GROUP = "RobotInfo";
const char* KvServerHandlerCommMonitor::NO_ARGS = "None";

KvServerHandlerCommMonitor::KvServerHandlerCommMonitor(KvServerBase* server, int heartbeatInterval)
    : myServer(server),
      myHeartbeatInterval(heartbeatInterval < 100 ? 500 : heartbeatInterval),
      myGetHeartbeatIntervalCB(this, &KvServerHandlerCommMonitor::handleGetHeartbeatInterval),
      myAckCommUdpCB(this, &KvServerHandlerCommMonitor::handleAckCommUdp),
      myAckCommTcpCB(this, &KvServerHandlerCommMonitor::handleAckCommTcp),
      myCycleCB(this, &KvServerHandlerCommMonitor::cycleCallback) {
  // With a null callback, the server has nothing to run for this name; it is only used for
  // broadcasts.
  myServer->addData(
      HEARTBEAT_TCP_PACKET_NAME,
      "Packet is broadcast (TCP) at regular intervals to confirm that server is alive.", nullptr,
      NO_ARGS, NO_ARGS, COMMAND_GROUP, "RETURN_SINGLE");
  myServer->addData(
      HEARTBEAT_UDP_PACKET_NAME,
      "Packet is broadcast (UDP) at regular intervals to confirm that server is alive.", nullptr,
      NO_ARGS, NO_ARGS, COMMAND_GROUP, "RETURN_SINGLE");
  myServer->addData(GET_HEARTBEAT_INTERVAL_PACKET_NAME,
                    "Gets the expected heartbeat interval (msecs); this is an approximate value "
                    "depending on the server cycle time.",
                    &myGetHeartbeatIntervalCB, NO_ARGS,
                    "uByte4: expected heartbeat interval (msecs)", COMMAND_GROUP, "RETURN_SINGLE");
  myServer->addData(ACK_COMM_TCP_PACKET_NAME, "Acknowledges two-way communication over TCP",
                    &myAckCommTcpCB, NO_ARGS, NO_ARGS, COMMAND_GROUP, "RETURN_SINGLE");
  myServer->addData(ACK_COMM_UDP_PACKET_NAME, "Acknowledges two-way communication over UDP",
                    &myAckCommUdpCB, NO_ARGS, NO_ARGS, COMMAND_GROUP, "RETURN_SINGLE");
  myServer->addCycleCallback(&myCycleCB);
}

// The server may outlive this object: it must not call the cycle callback then.
KvServerHandlerCommMonitor::~KvServerHandlerCommMonitor() {
  myServer->remCycleCallback(&myCycleCB);
}

void KvServerHandlerCommMonitor::cycleCallback() {
  // The check runs once per server cycle, so heartbeats go out at the interval rounded up to the
  // next cycle.
  if (myLastHeartbeatTime.mSecSince() < myHeartbeatInterval) return;
  KvNetPacket heartbeat;
  // The same empty packet goes out under both names, one per transport.
  myServer->broadcastPacketTcp(&heartbeat, HEARTBEAT_TCP_PACKET_NAME);
  myServer->broadcastPacketUdp(&heartbeat, HEARTBEAT_UDP_PACKET_NAME);
  myLastHeartbeatTime.setToNow();
}

void KvServerHandlerCommMonitor::handleGetHeartbeatInterval(KvServerClient* client, KvNetPacket*) {
  // There is no client to answer, so nothing is sent.
  if (client == nullptr) return;
  KvNetPacket reply;
  reply.uByte4ToBuf(static_cast<uint32_t>(myHeartbeatInterval));
  client->sendPacketTcp(&reply);
}

void KvServerHandlerCommMonitor::handleAckCommTcp(KvServerClient* client, KvNetPacket*) {
  if (client == nullptr) return;
  KvNetPacket reply;
  client->sendPacketTcp(&reply);
}

void KvServerHandlerCommMonitor::handleAckCommUdp(KvServerClient* client, KvNetPacket*) {
  if (client == nullptr) return;
  KvNetPacket reply;
  // The empty reply goes over UDP, so the client hears back only if UDP reaches it.
  client->sendPacketUdp(&reply);
}
