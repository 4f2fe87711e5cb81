#pragma once

#include <netinet/in.h>

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "KvNetworking/KvNetPacketReceiverTcp.h"
#include "KvNetworking/KvNetPacketSenderTcp.h"
#include "KvNetworking/KvServerClientIdentifier.h"
#include "KvNetworking/KvServerUserInfo.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvSocket.h"
#include "Lumo/KvTime.h"

class KvNetPacket;
class KvServerClientData;
class KvServerData;

// One connected client as the server sees it: logs it in, keeps its standing
// requests, runs its one-shot requests or queues them for the slow/idle
// thread, and is what every request handler answers through.
//
// Threads: the server thread runs tcpCallback, processPacket,
// processAuthPacket and handleRequests; the slow/idle thread runs
// processSlowPackets and processIdlePackets; any thread may send, broadcast
// and ask getCommand. Only the server thread changes the request list, under
// myRequestsMutex, which other threads hold while they walk it.
// myStateMutex guards the state, the UDP address and the IP text; the command and
// force-TCP stacks are kept per thread under myStacksMutex. Each of these,
// and the queue mutexes, is a leaf: nothing is called while one is held.
class KvServerClient {
 public:
  enum State { STATE_SENT_INTRO = 0, STATE_REJECTED = 1, STATE_CONNECTED = 2, STATE_CLOSED = 3 };

  // Traffic counters of one command.
  class Tracker {
   public:
    virtual ~Tracker() = default;
    uint32_t myPacketsTcp = 0;
    uint32_t myBytesTcp = 0;
    uint32_t myPacketsUdp = 0;
    uint32_t myBytesUdp = 0;
  };

  // Queued slow or idle packets past this close the connection.
  enum { MAX_QUEUED_SLOW_IDLE = 1000 };

  KvServerClient(KvSocket* tcpSocket, unsigned int udpPort, long authKey, long introKey,
                 KvRetFunctor2<bool, KvNetPacket*, sockaddr_in*>* sendUdpCallback,
                 std::map<unsigned int, KvServerData*>* dataMap, const char* passwordKey,
                 const char* serverKey, const KvServerUserInfo* userInfo, int rejecting,
                 const char* rejectingString, bool debugLogging, const char* serverClientName,
                 bool logPasswordFailureVerbosely, bool allowSlowPackets, bool allowIdlePackets);
  virtual ~KvServerClient();
  KvServerClient(const KvServerClient&) = delete;
  KvServerClient& operator=(const KvServerClient&) = delete;

  // Called by the server.
  bool tcpCallback();
  // The same, reading the connection only when it has something to read
  // (the server polls every connection once a cycle).
  bool tcpCallback(bool hasData);
  // The connection's descriptor, for that poll; server thread only.
  int getTcpFD() const { return myTcpSocket.getFD(); }
  void handleRequests();
  void processPacket(KvNetPacket* packet, bool tcp = true);
  void processAuthPacket(KvNetPacket* packet, sockaddr_in* sin);
  void broadcastPacketTcp(KvNetPacket* packet);
  void broadcastPacketUdp(KvNetPacket* packet);
  bool processSlowPackets();
  bool processIdlePackets();
  // For a handler of a queued slow or idle packet that must wait for this
  // connection (its send queue to drain): the packet stays first in its
  // queue and runs again in a later pass, so the slow/idle thread serves
  // the other connections meanwhile. False, and nothing changes, when the
  // calling thread is not running one of this connection's queued packets.
  bool runAgainLater();
  bool hasSlowPackets() const { return myHaveSlowPackets; }
  bool hasIdlePackets() const { return myHaveIdlePackets; }
  void forceDisconnect(bool quiet);
  void shutdown();
  void setBackupTimeout(double timeoutInMins);
  // Bytes waiting to be sent past which the connection is closed.
  void setMaxQueuedBytes(size_t maxQueuedBytes) { myTcpSender.setMaxQueuedBytes(maxQueuedBytes); }
  // Bytes waiting in the TCP send queue, for senders that pace themselves.
  size_t getQueuedBytes() { return myTcpSender.getQueuedBytes(); }
  long getAuthKey() const { return myAuthKey; }
  // Server thread only.
  sockaddr_in* getUdpAddress() { return &myUdpSin; }
  void setUdpAddress(const sockaddr_in* sin);
  KvServerClientIdentifier getIdentifier() const;
  void setIdentifier(KvServerClientIdentifier identifier);
  long getFrequency(unsigned int command);
  void logTracking(bool terse);
  void resetTracking();
  int getState() const;
  // When the connection was made.
  KvTime getCreationTime() const { return myCreationTime; }

  // Called by request handlers and the rest of the system.
  bool sendPacketTcp(KvNetPacket* packet);
  bool sendPacketUdp(KvNetPacket* packet);
  const char* getIPString() const { return myIPString.c_str(); }
  // getIPString escaped and capped for a log line: it carries the peer's self
  // identifier. A copy under myStateMutex, as the server thread may change it.
  std::string logIPString() const;
  bool hasGroupAccess(const char* group) const;
  unsigned int getCommand();
  void pushCommand(unsigned int command);
  void popCommand();
  bool getForceTcp();
  void pushForceTcp(bool forceTcp);
  void popForceTcp();
  void pushSlowIdleCommand(unsigned int command);
  void popSlowIdleCommand();
  void pushSlowIdleForceTcp(bool forceTcp);
  void popSlowIdleForceTcp();
  const char* getCommandName(unsigned int command) const;
  unsigned int findCommandFromName(const char* commandName) const;

 protected:
  void setState(int state);
  bool setupPacket(KvNetPacket* packet);
  void sendListPacket();
  void trackPacketSent(KvNetPacket* packet, bool tcp);
  void trackPacketReceived(KvNetPacket* packet, unsigned int command);

 private:
  long secondsInState() const;
  // One thread's command and force-TCP stacks.
  struct Stacks {
    std::vector<unsigned int> commands;
    std::vector<bool> forceTcp;
  };
  using TrackerMap = std::map<unsigned short, Tracker*>;

  KvServerData* findData(unsigned int command) const;
  bool dataAccess(KvServerData* data) const;
  void handleIntroduction(KvNetPacket* packet);
  void acceptLogin(const char* user);
  void handleRequest(KvNetPacket* packet);
  void handleRequestStop(KvNetPacket* packet);
  void handleOneShot(KvNetPacket* packet, bool tcp);
  bool queuePacket(KvNetPacket* packet, bool idle, KvServerData* data);
  bool processQueuedPackets(bool idle);
  void runHandler(KvServerData* data, KvNetPacket* packet, bool forceTcp, bool oneShot);
  // A slow or idle packet's handler, on the slow/idle thread.
  void runQueuedHandler(KvServerData* data, KvNetPacket* packet);
  KvServerClientData* findRequest(unsigned int command);
  void pushOnStack(unsigned int command, bool forceTcp, bool isCommand);
  void popFromStack(bool isCommand, const char* emptyLine);
  void sendBuiltIn(uint16_t command, bool tcp);

  std::string myLogPrefix;
  const KvServerUserInfo* myUserInfo;
  KvServerUserInfo::GroupSet myGroups;
  KvNetPacketSenderTcp myTcpSender;
  std::map<unsigned int, KvServerData*>* myDataMap;
  mutable KvMutex myRequestsMutex;
  std::list<KvServerClientData*> myRequests;
  mutable KvMutex myStateMutex;
  int myState;
  KvTime myStateStart;
  KvTime myCreationTime;
  KvSocket myTcpSocket;
  KvNetPacketReceiverTcp myTcpReader;
  KvFunctor2C<KvServerClient, KvNetPacket*, bool> myProcessPacketCB;
  KvRetFunctor2<bool, KvNetPacket*, sockaddr_in*>* mySendUdpCB;
  sockaddr_in myUdpSin;
  long myAuthKey;
  long myIntroKey;
  std::atomic<bool> myTcpOnly;
  bool mySentTcpOnly;
  std::string myPasswordKey;
  std::string myServerKey;
  bool myDebugLogging;
  KvLog::LogLevel myVerboseLogLevel;
  KvServerClientIdentifier myIdentifier;
  std::string myIPString;
  double myBackupTimeout;
  int myRejecting;
  std::string myRejectingString;
  KvMutex myTrackingMutex;
  KvTime myTrackingStarted;
  TrackerMap myTrackingSentMap;
  TrackerMap myTrackingReceivedMap;
  bool myLogPasswordFailureVerbosely;
  bool myAllowSlowPackets;
  bool myAllowIdlePackets;
  KvMutex myStacksMutex;
  std::map<std::thread::id, Stacks> myStacks;
  std::atomic<bool> myHaveSlowPackets;
  std::atomic<bool> myHaveIdlePackets;
  KvMutex mySlowPacketsMutex;
  std::list<KvNetPacket*> mySlowPackets;
  KvMutex myIdlePacketsMutex;
  std::list<KvNetPacket*> myIdlePackets;
};
