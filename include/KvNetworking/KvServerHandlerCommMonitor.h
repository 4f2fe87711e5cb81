#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvTime.h"

class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Heartbeats by TCP and UDP at a fixed interval, the interval on request, and
// acknowledgements that prove two-way communication on either channel.
//
// Threads: everything runs in the server thread; nothing is locked.
class KvServerHandlerCommMonitor {
 public:
  static const char* HEARTBEAT_TCP_PACKET_NAME;
  static const char* HEARTBEAT_UDP_PACKET_NAME;
  static const char* GET_HEARTBEAT_INTERVAL_PACKET_NAME;
  static const char* ACK_COMM_TCP_PACKET_NAME;
  static const char* ACK_COMM_UDP_PACKET_NAME;
  static const char* COMMAND_GROUP;
  static const char* NO_ARGS;

  // heartbeatInterval: ms; below 100 it becomes 500.
  KvServerHandlerCommMonitor(KvServerBase* server, int heartbeatInterval);
  virtual ~KvServerHandlerCommMonitor();
  KvServerHandlerCommMonitor(const KvServerHandlerCommMonitor&) = delete;
  KvServerHandlerCommMonitor& operator=(const KvServerHandlerCommMonitor&) = delete;

  void handleGetHeartbeatInterval(KvServerClient* client, KvNetPacket* packet);
  void handleAckCommTcp(KvServerClient* client, KvNetPacket* packet);
  void handleAckCommUdp(KvServerClient* client, KvNetPacket* packet);
  void cycleCallback();

 private:
  KvServerBase* myServer;
  int myHeartbeatInterval;
  KvTime myLastHeartbeatTime;
  KvFunctor2C<KvServerHandlerCommMonitor, KvServerClient*, KvNetPacket*> myGetHeartbeatIntervalCB;
  KvFunctor2C<KvServerHandlerCommMonitor, KvServerClient*, KvNetPacket*> myAckCommUdpCB;
  KvFunctor2C<KvServerHandlerCommMonitor, KvServerClient*, KvNetPacket*> myAckCommTcpCB;
  KvFunctorC<KvServerHandlerCommMonitor> myCycleCB;
};
