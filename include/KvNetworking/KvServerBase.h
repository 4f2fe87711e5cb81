#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvNetPacketReceiverUdp.h"
#include "KvNetworking/KvServerClientIdentifier.h"
#include "Lumo/KvASyncTask.h"
#include "Lumo/KvCallbackListGuard.h"
#include "Lumo/KvCondition.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvSocket.h"

class KvServerClient;
class KvServerData;
struct KvServerKeptFailure;
class KvServerReadiness;
class KvServerUserInfo;

// The server: listens on a TCP port and a UDP port, turns each accepted
// connection into a KvServerClient and serves them all from its own thread,
// one short cycle every millisecond. Request types are registered by name
// (addData) and numbered from 256; handlers answer through the client or by
// broadcasts.
//
// Threads: the server thread runs the cycle, UDP dispatch and the handlers;
// the slow/idle thread runs requests flagged SLOW_PACKET or IDLE_PACKET; any
// thread may register, look up, broadcast and call the setters.
// Locks, in this order: myStopThreadMutex (held while the server thread is
// started, joined or waited for), myProcessingSlowIdleMutex, myCycleMutex,
// myClientsMutex, then myAddListMutex or myRemoveSetMutex. The cycle holds
// myCycleMutex and takes myProcessingSlowIdleMutex only by tryLock; open
// and runAsync on the server's own threads, which may hold later locks,
// take myStopThreadMutex only by try_lock. myDataMutex (registry, user
// information, keys, flags) comes after these, and myUdpSocketMutex (one
// send on or one change of the UDP socket) last of all;
// myCycleCallbacksMutex after myCycleMutex; myCloseStateMutex alone or
// right after myStopThreadMutex, and myClientRemovedGuard's mutex (the
// client-removed callbacks) alone. The
// client list changes only on the server thread holding
// myProcessingSlowIdleMutex and myClientsMutex, so the server thread walks
// it without a lock, the slow/idle thread under myProcessingSlowIdleMutex
// and everyone else under myClientsMutex.
class KvServerBase : public KvASyncTask {
 public:
  KvServerBase(bool addLumoExitCB = true, const char* serverName = "",
               bool addBackupTimeoutToConfig = true,
               const char* backupTimeoutName = "RobotToClientTimeoutInMins",
               const char* backupTimeoutDesc =
                   "The amount of time the central server can go without sending a packet to the "
                   "robot successfully (when there are packets to send).  A number less than 0 "
                   "means this won't happen.  The time is in minutes but takes doubles (ie .5) (5 "
                   "seconds is used if the value is positive, but less than that amount)",
               bool masterServer = false, bool slaveServer = false,
               bool logPasswordFailureVerbosely = false, bool allowSlowPackets = true,
               bool allowIdlePackets = true);
  // Waits until no close, open or runAsync is under way on another thread
  // and no close asked for in a pass is pending, then closes; one that
  // comes meanwhile does nothing (open and runAsync refuse with a log
  // line). Not from the server's own threads nor from inside its calls.
  // Throws nothing: a callback's exception in its close is logged.
  ~KvServerBase() override;
  KvServerBase(const KvServerBase&) = delete;
  KvServerBase& operator=(const KvServerBase&) = delete;

  // open and runAsync first wait for a close under way and join a server
  // thread that stops, so they never start what that close would end. On
  // the server's own threads (a handler, a callback, the slow/idle thread,
  // the thread inside a close), which cannot wait for that, they refuse with
  // a log line while a close is under way or the server thread stops. An
  // open server is not opened again: false, with a log line, and it serves
  // on as it was. The caller must not hold a lock a client-removed callback
  // takes.
  bool open(unsigned int port, const char* openOnIP = nullptr, bool tcpOnly = false);
  // Tells every client, removes each through the client-removed callbacks
  // and closes the sockets, once however many threads call it at once. From
  // another thread it first stops the server thread, which closes on its way
  // out, and waits for its end: it joins a thread runAsync started, or waits
  // until the loop of a run() in its caller's thread has ended; it also
  // waits for a cycle a caller of runOnce has under way.
  // From the server's own threads (a handler, a callback, the slow/idle
  // thread) it only asks: it is done when that cycle or slow/idle pass ends.
  // Once the destructor has begun it does nothing. Throws nothing: a
  // client-removed callback's exception in a close carried out here is
  // logged, naming the callback, and the close completes all the same.
  void close();
  void* runThread(void* arg) override;
  // Runs the server in the caller's thread until it is closed; refused (a
  // log line) while a server thread runs and on the server's own threads.
  // A callback's exception ends it and reaches the caller, the server left
  // stopped (not closed) with any close asked for carried out; so does one
  // from the close on the loop's way out, once that close is done. Of
  // several (the cycle's, its close's) the first goes on, each other logged.
  void run() override;
  // Starts no second thread while the server thread runs (a log line). A
  // callback's exception ends that thread as it ends run(), and is logged,
  // naming the callback, since no caller waits for it.
  void runAsync() override;
  // A callback's exception reaches the caller as in run(), the close asked
  // for in the cycle carried out.
  void runOnce();

  // Registry. Handlers run in the server thread, holding myCycleMutex only;
  // those of requests flagged SLOW_PACKET or IDLE_PACKET in the slow/idle
  // thread, holding myProcessingSlowIdleMutex. A handler may close the
  // server (done when the cycle or the pass ends) but may not wait for the
  // server thread, the slow/idle thread or a thread that waits on them or
  // opens or closes the server. An exception from one on the slow/idle
  // thread, where no caller waits for it, is logged and that thread goes on.
  bool addData(const char* name, const char* description,
               KvFunctor2<KvServerClient*, KvNetPacket*>* functor, const char* argumentDescription,
               const char* returnDescription, const char* commandGroup = nullptr,
               const char* dataFlags = nullptr);
  bool addData(const char* name, const char* description,
               KvFunctor2<KvServerClient*, KvNetPacket*>* functor, const char* argumentDescription,
               const char* returnDescription, const char* commandGroup, const char* dataFlags,
               unsigned int advancedCommandNumber,
               KvFunctor2<long, unsigned int>* requestChangedFunctor,
               KvFunctor2<KvServerClient*, KvNetPacket*>* requestOnceFunctor);
  unsigned int findCommandFromName(const char* command);
  bool dataHasFlag(const char* name, const char* dataFlag);
  bool dataHasFlagByCommand(unsigned int command, const char* dataFlag);
  void setAdditionalDataFlags(const char* additionalDataFlags);
  long getFrequency(unsigned int command, bool internalCall = false);
  void setGroupDescription(const char* group, const char* description);
  void logCommandGroups();
  void logCommandGroupsToFile(const char* fileName);
  void logGroupDescriptions();
  void logGroupDescriptionsToFile(const char* fileName);

  // Broadcasts: true when the server is open, false when not or when the
  // name is unknown. A NULL packet sends an empty one.
  bool broadcastPacketTcp(KvNetPacket* packet, const char* name);
  bool broadcastPacketTcpToMatching(KvNetPacket* packet, const char* name,
                                    KvServerClientIdentifier identifier,
                                    bool matchConnectionID = false);
  bool broadcastPacketTcpWithExclusion(
      KvNetPacket* packet, const char* name, KvServerClient* excludeClient, bool match = false,
      KvServerClientIdentifier identifier = KvServerClientIdentifier(),
      bool matchConnectionID = false);
  bool broadcastPacketTcpByCommand(KvNetPacket* packet, unsigned int command);
  bool broadcastPacketTcpByCommandWithExclusion(
      KvNetPacket* packet, unsigned int command, KvServerClient* excludeClient, bool match = false,
      KvServerClientIdentifier identifier = KvServerClientIdentifier(),
      bool matchConnectionID = false);
  bool broadcastPacketUdp(KvNetPacket* packet, const char* name);
  bool broadcastPacketUdpToMatching(KvNetPacket* packet, const char* name,
                                    KvServerClientIdentifier identifier, bool matchConnectionID);
  bool broadcastPacketUdpWithExclusion(
      KvNetPacket* packet, const char* name, KvServerClient* excludeClient, bool match = false,
      KvServerClientIdentifier identifier = KvServerClientIdentifier(),
      bool matchConnectionID = false);
  bool broadcastPacketUdpByCommand(KvNetPacket* packet, unsigned int command);
  bool broadcastPacketUdpByCommandWithExclusion(
      KvNetPacket* packet, unsigned int command, KvServerClient* excludeClient, bool match = false,
      KvServerClientIdentifier identifier = KvServerClientIdentifier(),
      bool matchConnectionID = false);
  void closeConnectionID(unsigned int idNum);

  // The server's own requests.
  void identGetConnectionID(KvServerClient* client, KvNetPacket* packet);
  void identSetConnectionID(KvServerClient* client, KvNetPacket* packet);
  void identSetSelfIdentifier(KvServerClient* client, KvNetPacket* packet);
  void identSetHereGoal(KvServerClient* client, KvNetPacket* packet);
  void netIdleProcessingPending(KvServerClient* client, KvNetPacket* packet);

  // Slow and idle processing.
  void slowIdleCallback();
  // Run once each, in the slow/idle thread while the robot is idle, holding
  // myProcessingSlowIdleMutex (not myIdleCallbacksMutex, so one may add
  // another). A callback may not wait for the server thread, whose close
  // takes that mutex. Its exception is logged; the thread goes on.
  bool addIdleSingleShotCallback(KvFunctor* functor);
  bool idleProcessingPending();
  bool hasSlowPackets() const { return myHaveSlowPackets; }
  bool hasIdlePackets() const { return myHaveIdlePackets; }
  bool hasIdleCallbacks() const { return myHaveIdleCallbacks; }
  bool getIdlePacketsAllowed() const { return myAllowIdlePackets; }

  // Connections.
  KvServerClient* makeNewServerClientFromSocket(KvSocket* socket, bool overrideGeneralReject);
  void processPacket(KvNetPacket* packet, sockaddr_in* sin);
  bool sendUdp(KvNetPacket* packet, sockaddr_in* sin);
  // Run at the end of every cycle in the server thread, holding
  // myCycleMutex and myCycleCallbacksMutex. A callback may not add or remove
  // cycle callbacks (the list is walked as it stands) nor wait for a thread
  // that does.
  void addCycleCallback(KvFunctor* functor);
  void remCycleCallback(KvFunctor* functor);
  // Run for each client the server removes: a dropped one in the cycle, a
  // closed one in the thread that carries out the close (the server thread,
  // the slow/idle thread after its pass, or the thread that called close),
  // holding myProcessingSlowIdleMutex, myCycleMutex and myClientsMutex (not
  // myClientRemovedGuard's mutex). A callback may remove itself or other
  // client-removed callbacks and may close the server (done when the cycle
  // ends, or it is the close under way); open and runAsync refuse there; it
  // may not wait for another thread that uses the server, since the
  // broadcasts and client look-ups take myClientsMutex.
  void addClientRemovedCallback(KvFunctor1<KvServerClient*>* functor);
  // True: removed; the functor runs on no other thread and is never invoked
  // again. It waits while another thread runs that functor, so the caller
  // must not hold myClientsMutex (a broadcast's lock) or a lock a callback
  // takes. False, with a log line, when the thread running it waits for
  // this one: still listed, the caller keeps the functor and may retry once
  // outside its pass, unless the line says another thread's removal took it
  // out (see KvCallbackListGuard).
  bool remClientRemovedCallback(KvFunctor1<KvServerClient*>* functor);
  // Connections past this many are refused when accepted; 0: no limit.
  void setMaxClients(int maxClients);
  // Bytes that may wait to be sent to one client before it is dropped.
  void setClientSendQueueLimit(size_t bytes);

  // Users and keys.
  bool loadUserInfo(const char* fileName, const char* baseDirectory = "");
  void logUserInfo();
  void setUserInfo(const KvServerUserInfo* userInfo);
  const KvServerUserInfo* getUserInfo();
  void setServerKey(const char* serverKey);
  void rejectSinceUsingCentralServer(const char* centralServerIP);

  // Stands until a parse names the configuration's entry.
  void setBackupTimeout(double timeoutInMins);
  // min; what each new client is handed.
  double getBackupTimeout();
  bool processFile();
  void logTracking(bool terse);
  void resetTracking();
  void logConnections(const char* prefix = "");
  void setDebugLogging(bool debugLogging);
  bool getDebugLogging() const { return myDebugLogging; }
  unsigned int getTcpPort() const { return myTcpPort; }
  unsigned int getUdpPort() const { return myUdpPort; }
  const char* getOpenOnIP();
  int getNumClients() const { return myNumClients; }
  int getMostClients() const { return myMostClients; }

  // The thread that runs slow and idle requests.
  class SlowIdleThread : public KvASyncTask {
   public:
    explicit SlowIdleThread(KvServerBase* serverBase);
    void* runThread(void* arg) override;

   private:
    KvServerBase* myServerBase;
  };

 protected:
  KvServerClient* finishAcceptingSocket(KvSocket* socket, bool skipPassword,
                                        bool overrideGeneralReject);

 private:
  class InsideCall;
  enum SendBy { BY_TCP, BY_UDP };

  bool broadcastByName(KvNetPacket* packet, const char* name, SendBy sendBy,
                       KvServerClient* excludeClient, bool match,
                       const KvServerClientIdentifier& identifier, bool matchConnectionID);
  bool broadcastByCommand(KvNetPacket* packet, unsigned int command, SendBy sendBy,
                          KvServerClient* excludeClient, bool match,
                          const KvServerClientIdentifier& identifier, bool matchConnectionID);
  void checkReadiness();
  void acceptClients();
  void mergeAddList();
  void serveClients();
  void removeDeadClients();
  void announceIdleProcessing();
  // The slow/idle thread's work, without the close it may have been asked for.
  void processSlowIdlePass();
  void processQueuedPackets(bool idle);
  void waitForSlowIdleWork();
  void signalSlowIdleWork();
  void runIdleCallbacks();
  void dropClient(KvServerClient* client);
  // Tells the client-removed callbacks of each client, then deletes it;
  // under myProcessingSlowIdleMutex and myClientsMutex. The first
  // exception of a callback goes into failure unless one is there; the
  // others are reported.
  void deleteClients(const std::list<KvServerClient*>& clients, KvServerKeptFailure* failure);
  void tellRemoved(KvFunctor1<KvServerClient*>* callback, KvServerClient* client,
                   KvServerKeptFailure* failure);
  // The cycle's work, without the close it may have been asked for.
  void cycle();
  // runThread's loop and the close on its way out.
  void serve();
  // One cycle and the close it asked for, for runOnce and serve.
  void runCycle();
  // Whether the calling thread runs the cycle or a slow/idle pass.
  bool inOwnPass() const;
  // Also the server thread and the thread inside a close: those a close
  // under way waits for.
  bool onOwnThread() const;
  bool claimCallersThread();
  void releaseServerThread();
  // A close from inside a pass: counted as under way until carried out.
  void requestClose();
  // Carries out a close asked for from inside a pass, if any; called where
  // the pass or the cycle has ended.
  void finishRequestedClose();
  void countClose(int change);
  // A close from outside the passes, counted as under way while it runs.
  void closeCounted();
  // Stops the server thread and waits for its end unless the caller is
  // that thread, then shuts down.
  void closeNow();
  void closeNowAndCount();
  // Closes the clients and sockets, then the registry, once no cycle runs.
  void shutDown();
  // False when the server was not open. A client-removed callback's
  // exception goes into failure (see deleteClients).
  bool closeClients(KvServerKeptFailure* failure);
  // Under myCycleMutex; the UDP socket closed again when it fails.
  bool openUdpSocket(unsigned int port, const char* onIP);
  void closeUdpSocket();
  long drawAuthKey();
  // Stops the server thread and waits for its end (its closing included)
  // unless the caller is that thread.
  void stopServerThread();
  // Under myStopThreadMutex: a thread runAsync started and no one joined.
  bool haveServerThread() const;
  // Under myStopThreadMutex: a server thread, or a run() in its caller's
  // thread, told to stop and not yet ended.
  bool serverThreadStops() const;
  // Under myStopThreadMutex, once the server thread was told to stop: joins
  // a thread runAsync started, or waits until a run() has ended.
  void endStoppedServerThread();
  // For open and runAsync: waits until no close is under way, takes hold
  // (myStopThreadMutex) and joins a server thread that stops. False, with
  // a log line naming operation, where the caller cannot wait for that.
  bool waitForClose(std::unique_lock<std::mutex>* hold, const char* operation);
  // The entry's stored callback: a parse named it.
  void backupTimeoutParsed();
  // fromParse: only when a parse named the entry since the last change, so
  // a setter's value stands until then and a later setter wins over a parse
  // whose pass stopped before handing its value over.
  void changeBackupTimeout(double timeoutInMins, bool fromParse);
  void deleteRegistry();
  void logLines(const std::list<std::string>& lines, const char* fileName);
  void changeIdentifier(KvServerClient* client,
                        void (*change)(KvServerClientIdentifier&, KvNetPacket*),
                        KvNetPacket* packet);
  static bool isRobotIdle();

  std::string myServerName;
  std::string myLogPrefix;
  KvMutex myDataMutex;
  KvMutex myClientsMutex;
  KvMutex myCycleCallbacksMutex;
  bool myTcpOnly;
  bool myDebugLogging;
  KvLog::LogLevel myVerboseLogLevel;
  unsigned int myTcpPort;
  unsigned int myUdpPort;
  std::string myOpenOnIP;
  std::map<unsigned int, KvServerData*> myDataMap;
  unsigned int myNextDataNumber;
  std::string myAdditionalDataFlags;
  std::map<std::string, std::string> myGroupDescription;
  int myRejecting;
  std::string myRejectingString;
  double myBackupTimeout;  // min; under myDataMutex
  // min; the configuration's, written by parses and read on their thread
  // only; processFile hands it over to myBackupTimeout when a parse named
  // it since the last change (myBackupTimeoutParsed, set by the entry's
  // stored callback, cleared by every change; under myDataMutex).
  double myConfigBackupTimeout;
  bool myBackupTimeoutParsed;
  KvFunctorC<KvServerBase> myBackupTimeoutStoredCB;
  std::string myBackupTimeoutName;
  // Written by open and close only, both holding myCycleMutex.
  std::atomic<bool> myOpened;
  std::list<KvServerClient*> myClients;
  KvNetPacketReceiverUdp myUdpReceiver;
  KvFunctor2C<KvServerBase, KvNetPacket*, sockaddr_in*> myProcessPacketCB;
  KvRetFunctor2C<bool, KvServerBase, KvNetPacket*, sockaddr_in*> mySendUdpCB;
  KvSocket myTcpSocket;
  // Changed (opened, closed) under myCycleMutex and myUdpSocketMutex: the
  // cycle reads it under the first, sendUdp sends on it under the second.
  KvSocket myUdpSocket;
  // Taken last, after myDataMutex, for one send or one change of
  // myUdpSocket, so a broadcast never waits for a cycle to send.
  std::mutex myUdpSocketMutex;
  KvSocket myAcceptingSocket;
  std::list<KvFunctor*> myCycleCallbacks;
  // Guards myClientRemovedCallbacks; taken alone and never held while a
  // callback runs. A removal waits while another thread runs the removed
  // functor.
  KvCallbackListGuard myClientRemovedGuard;
  std::list<KvFunctor1<KvServerClient*>*> myClientRemovedCallbacks;
  unsigned int myConnectionNumber;
  std::atomic<int> myMostClients;
  std::atomic<int> myNumClients;
  unsigned int myLoopMSecs;
  // Server thread only: which sockets the cycle reads, in the order the
  // listening socket, the UDP socket, then the client list.
  std::unique_ptr<KvServerReadiness> myReadiness;
  KvMutex myAddListMutex;
  std::list<KvServerClient*> myAddList;
  KvMutex myRemoveSetMutex;
  std::set<KvServerClient*> myRemoveSet;
  const KvServerUserInfo* myUserInfo;
  bool myOwnUserInfo;
  // Earlier user information, kept for the connections made while it was in use.
  std::list<const KvServerUserInfo*> myRetiredUserInfo;
  std::string myServerKey;
  bool myLogPasswordFailureVerbosely;
  int myMaxClients;
  size_t myClientSendQueueLimit;
  KvFunctorC<KvServerBase> myLumoExitCB;
  bool myAddedLumoExitCB;
  KvRetFunctor2C<long, KvServerBase, unsigned int, bool> myGetFrequencyCB;
  KvRetFunctorC<bool, KvServerBase> myProcessFileCB;
  bool myAddedToConfig;
  KvFunctor2C<KvServerBase, KvServerClient*, KvNetPacket*> myIdentGetConnectionIDCB;
  KvFunctor2C<KvServerBase, KvServerClient*, KvNetPacket*> myIdentSetConnectionIDCB;
  KvFunctor2C<KvServerBase, KvServerClient*, KvNetPacket*> myIdentSetSelfIdentifierCB;
  KvFunctor2C<KvServerBase, KvServerClient*, KvNetPacket*> myIdentSetHereGoalCB;
  KvFunctor2C<KvServerBase, KvServerClient*, KvNetPacket*> myIdleProcessingPendingCB;
  bool myAllowSlowPackets;
  bool myAllowIdlePackets;
  KvMutex myProcessingSlowIdleMutex;
  std::atomic<bool> myHaveSlowPackets;
  std::atomic<bool> myHaveIdlePackets;
  KvMutex myIdleCallbacksMutex;
  std::list<KvFunctor*> myIdleCallbacks;
  std::atomic<bool> myHaveIdleCallbacks;
  bool myLastIdleProcessingPending;
  // Wakes the slow/idle thread when work arrives or it is to stop; its
  // mutex guards the stop flag.
  KvCondition mySlowIdleWork;
  bool mySlowIdleStopping = false;
  // Held by the one thread that starts or joins the server thread; guards
  // myThreadStarted.
  std::mutex myStopThreadMutex;
  bool myThreadStarted = false;
  // Held by runOnce for its cycle and by every close and open, so none of
  // them runs while a cycle walks the clients or reads the sockets.
  KvMutex myCycleMutex;
  // Guards the four below and the clearing of myServerThread;
  // myCloseStateChanged is signalled when no close is under way, when no
  // call is inside and when the server thread's loop has ended.
  std::mutex myCloseStateMutex;
  std::condition_variable myCloseStateChanged;
  // Closes asked for from inside a pass and not yet carried out, and closes
  // running on other threads.
  int myClosesUnderWay = 0;
  bool myCloseRequested = false;
  // Calls of close, open and runAsync under way; none enters once myGoing
  // (set by the destructor, which waits for these to end).
  int myCallsInside = 0;
  bool myGoing = false;
  // The thread inside runOnce, the one running runThread and the one inside
  // closeClients, if any.
  std::atomic<std::thread::id> myCycleThread{std::thread::id()};
  std::atomic<std::thread::id> myServerThread{std::thread::id()};
  std::atomic<std::thread::id> myClosingThread{std::thread::id()};
  // Declared last: it uses everything above while it runs.
  SlowIdleThread* mySlowIdleThread;
};
