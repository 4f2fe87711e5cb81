#include "KvNetworking/KvServerBase.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KvNetKeys.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerData.h"
#include "KvNetworking/KvServerUserInfo.h"
#include "KvServerCallbackFailure.h"
#include "KvServerReadiness.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigSection.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {
const char* const BACKUP_TIMEOUT_SECTION = "Connection timeouts";
// Positions in the readiness check.
const size_t kListeningSocket = 0;
const size_t kUdpSocket = 1;
const size_t kFirstClient = 2;

// Records the calling thread in thread while it lives, however its scope
// ends: after a callback's exception the thread is in no pass or close.
class ThreadMark {
 public:
  explicit ThreadMark(std::atomic<std::thread::id>* thread) : myThread(thread) {
    *thread = std::this_thread::get_id();
  }
  ~ThreadMark() { *myThread = std::thread::id(); }
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;

 private:
  std::atomic<std::thread::id>* myThread;
};
}  // namespace

KvServerBase::KvServerBase(bool addLumoExitCB, const char* serverName,
                           bool addBackupTimeoutToConfig, const char* backupTimeoutName,
                           const char* backupTimeoutDesc, bool masterServer, bool slaveServer,
                           bool logPasswordFailureVerbosely, bool allowSlowPackets,
                           bool allowIdlePackets)
    : myServerName(KvUtil::isStrEmpty(serverName) ? "KvServer" : serverName),
      myLogPrefix(myServerName + "Base: "),
      myTcpOnly(false),
      myDebugLogging(false),
      myVerboseLogLevel(KvLog::Verbose),
      myTcpPort(0),
      myUdpPort(0),
      myNextDataNumber(slaveServer ? 40000 : 256),
      myRejecting(0),
      myBackupTimeout(-1),
      myConfigBackupTimeout(-1),
      myBackupTimeoutParsed(false),
      myBackupTimeoutStoredCB(this, &KvServerBase::backupTimeoutParsed),
      myOpened(false),
      myProcessPacketCB(this, &KvServerBase::processPacket),
      mySendUdpCB(this, &KvServerBase::sendUdp),
      myClientRemovedGuard("KvServerBase::remClientRemovedCallback"),
      myConnectionNumber(1),
      myMostClients(0),
      myNumClients(0),
      myLoopMSecs(1),
      myReadiness(new KvServerReadiness),
      myUserInfo(nullptr),
      myOwnUserInfo(false),
      myLogPasswordFailureVerbosely(logPasswordFailureVerbosely),
      myMaxClients(0),
      myClientSendQueueLimit(KvNetPacketSenderTcp::DEFAULT_MAX_QUEUED_BYTES),
      myLumoExitCB(this, &KvServerBase::close),
      myAddedLumoExitCB(addLumoExitCB),
      myGetFrequencyCB(this, &KvServerBase::getFrequency, 0, true),
      myProcessFileCB(this, &KvServerBase::processFile),
      myAddedToConfig(addBackupTimeoutToConfig),
      myIdentGetConnectionIDCB(this, &KvServerBase::identGetConnectionID),
      myIdentSetConnectionIDCB(this, &KvServerBase::identSetConnectionID),
      myIdentSetSelfIdentifierCB(this, &KvServerBase::identSetSelfIdentifier),
      myIdentSetHereGoalCB(this, &KvServerBase::identSetHereGoal),
      myIdleProcessingPendingCB(this, &KvServerBase::netIdleProcessingPending),
      myAllowSlowPackets(!slaveServer && allowSlowPackets),
      myAllowIdlePackets(!slaveServer && allowIdlePackets),
      myHaveSlowPackets(false),
      myHaveIdlePackets(false),
      myHaveIdleCallbacks(false),
      myLastIdleProcessingPending(false),
      mySlowIdleThread(nullptr) {
  myDataMutex.setLogName("KvServerBase::myDataMutex");
  myClientsMutex.setLogName("KvServerBase::myClientsMutex");
  myCycleCallbacksMutex.setLogName("KvServerBase::myCycleCallbacksMutex");
  myAddListMutex.setLogName("KvServerBase::myAddListMutex");
  myRemoveSetMutex.setLogName("KvServerBase::myRemoveSetMutex");
  myProcessingSlowIdleMutex.setLogName("KvServerBase::myProcessingSlowIdleMutex");
  myIdleCallbacksMutex.setLogName("KvServerBase::myIdleCallbacksMutex");
  myCycleMutex.setLogName("KvServerBase::myCycleMutex");
  setThreadName(myServerName.c_str());
  myUdpReceiver.setProcessPacketCB(&myProcessPacketCB);

  myLumoExitCB.setName("KvServerBaseExit");
  if (addLumoExitCB) Lumo::addExitCallback(&myLumoExitCB, 20);

  if (addBackupTimeoutToConfig) {
    myBackupTimeout = myConfigBackupTimeout = 10;
    myBackupTimeoutName = backupTimeoutName != nullptr ? backupTimeoutName : "";
    KvConfigArg entry(myBackupTimeoutName.c_str(), &myConfigBackupTimeout, backupTimeoutDesc, -1,
                      DBL_MAX);
    entry.setStoredCB(&myBackupTimeoutStoredCB);
    Lumo::getConfig()->addParam(entry, BACKUP_TIMEOUT_SECTION, KvPriority::ADVANCED);
    myProcessFileCB.setName("KvServerBase");
    Lumo::getConfig()->addProcessFileCB(&myProcessFileCB, -100);
  }

  if (masterServer)
    addData("identGetConnectionID",
            "gets an id for this connection, this id should then be set on any connections to the "
            "other servers associated with this one (ie the ones for individual robots) so that "
            "all the connections to one client can be tied together",
            &myIdentGetConnectionIDCB, "none", "ubyte4: id", "RobotInfo", "RETURN_SINGLE");
  if (slaveServer)
    addData("identSetConnectionID",
            "Sets an id for this connection, this id should then be from the getID on the main "
            "connection for this server, this is so that all the connections to one client can "
            "be tied together",
            &myIdentSetConnectionIDCB, "ubyte4: id", "none", "RobotInfo", "RETURN_SINGLE");
  addData("identSetSelfIdentifier",
          "Sets an arbitrary self identifier for this connection, this can be used by programs to "
          "send information back to the same client (if this and the identSetHereGoal)",
          &myIdentSetSelfIdentifierCB, "string: selfID", "none", "RobotInfo", "RETURN_SINGLE");
  addData("identSetHereGoal",
          "Sets an string for the here goal for this connection, this can be used by programs to "
          "send information back to the same client (if this and the identSetSelfID match)",
          &myIdentSetHereGoalCB, "string: hereGoal", "none", "RobotInfo", "RETURN_SINGLE");
  // Its presence in the list is the whole message.
  addData("requestOnceReturnIsAlwaysTcp",
          "The presence of this command means that any requestOnce commands will have the data "
          "sent back to them as tcp... any requestOnceUdp will be returned either as tcp or udp "
          "(that is up to the callback sending the data)",
          nullptr, "none", "none", "RobotInfo", "RETURN_NONE");
  if (myAllowIdlePackets)
    addData("idleProcessingPending",
            "The presence of this command means that the server will process packets flagged "
            "IDLE_PACKET only when the robot is idle.  This packet will be broadcast when the "
            "state of idle processing changes.",
            &myIdleProcessingPendingCB, "none",
            "byte: 1 for idle processing pending, 0 for idle processing not pending", "RobotInfo",
            "RETURN_SINGLE");

  if (myAllowSlowPackets || myAllowIdlePackets) mySlowIdleThread = new SlowIdleThread(this);
}

// Counts a call of close, open or runAsync as inside while it lasts, so
// that destruction waits for it; none enters once destruction has begun.
class KvServerBase::InsideCall {
 public:
  // refused: the operation named in the log line when it does not enter;
  // NULL for none.
  InsideCall(KvServerBase* server, const char* refused) : myServer(server) {
    {
      std::lock_guard<std::mutex> lock(server->myCloseStateMutex);
      myEntered = !server->myGoing;
      if (myEntered) ++server->myCallsInside;
    }
    if (!myEntered && refused != nullptr)
      KvLog::log(KvLog::Normal, "KvServerBase::%s: refused: the server is being destroyed",
                 refused);
  }
  ~InsideCall() {
    if (!myEntered) return;
    std::lock_guard<std::mutex> lock(myServer->myCloseStateMutex);
    if (--myServer->myCallsInside == 0) myServer->myCloseStateChanged.notify_all();
  }
  InsideCall(const InsideCall&) = delete;
  InsideCall& operator=(const InsideCall&) = delete;
  bool entered() const { return myEntered; }

 private:
  KvServerBase* myServer;
  bool myEntered;
};

KvServerBase::~KvServerBase() {
  {
    std::unique_lock<std::mutex> lock(myCloseStateMutex);
    myGoing = true;
    myCloseStateChanged.wait(lock, [this] { return myCallsInside == 0 && myClosesUnderWay == 0; });
  }
  closeCounted();
  if (mySlowIdleThread != nullptr) {
    mySlowIdleThread->stopRunning();
    {
      std::lock_guard<KvMutex> lock(*mySlowIdleWork.getMutex());
      mySlowIdleStopping = true;
      mySlowIdleWork.signal();
    }
    mySlowIdleThread->join();
    delete mySlowIdleThread;
  }
  if (myAddedLumoExitCB) Lumo::remExitCallback(&myLumoExitCB);
  if (myAddedToConfig) {
    Lumo::getConfig()->remProcessFileCB(&myProcessFileCB);
    KvConfigSection* section = Lumo::getConfig()->findSection(BACKUP_TIMEOUT_SECTION);
    if (section != nullptr)
      section->getParams()->remove_if(
          [this](const KvConfigArg& arg) { return myBackupTimeoutName == arg.getName(); });
  }
  if (myOwnUserInfo) delete myUserInfo;
  for (const KvServerUserInfo* userInfo : myRetiredUserInfo) delete userInfo;
  deleteRegistry();
}

bool KvServerBase::open(unsigned int port, const char* openOnIP, bool tcpOnly) {
  const InsideCall inside(this, "open");
  if (!inside.entered()) return false;
  std::unique_lock<std::mutex> hold(myStopThreadMutex, std::defer_lock);
  if (!waitForClose(&hold, "open")) return false;
  std::lock_guard<KvMutex> cycleLock(myCycleMutex);
  // A new socket over the live ones would lose them and their clients.
  if (myOpened) {
    KvLog::log(KvLog::Normal,
               "KvServerBase::open: refused on port %u: already open on tcp port %u; close it "
               "first",
               port, myTcpPort);
    return false;
  }
  std::lock_guard<KvMutex> lock(myDataMutex);
  myTcpPort = port;
  myTcpOnly = tcpOnly;
  myOpenOnIP = openOnIP != nullptr ? openOnIP : "";
  const char* onIP = myOpenOnIP.empty() ? nullptr : myOpenOnIP.c_str();
  if (!myTcpSocket.open(static_cast<int>(port), KvSocket::TCP, onIP)) return false;
  myTcpSocket.setNonBlock();
  if (myUserInfo == nullptr)
    KvLog::log(KvLog::Normal,
               "%sNo user information loaded: every client may log in and use every request",
               myLogPrefix.c_str());
  if (tcpOnly) {
    if (onIP != nullptr)
      KvLog::log(KvLog::Normal, "%sStarted on tcp port %u on ip %s.", myLogPrefix.c_str(), port,
                 onIP);
    else
      KvLog::log(KvLog::Normal, "%sStarted on tcp port %u.", myLogPrefix.c_str(), port);
    myUdpPort = 0;
    myOpened = true;
    return true;
  }
  if (!openUdpSocket(port, onIP)) {
    myTcpSocket.close();
    return false;
  }
  myUdpPort = ntohs(myUdpSocket.inPort());
  myUdpReceiver.setSocket(&myUdpSocket);
  if (onIP != nullptr)
    KvLog::log(KvLog::Normal, "%sStarted on tcp port %u and udp port %u on ip %s.",
               myLogPrefix.c_str(), port, myUdpPort, onIP);
  else
    KvLog::log(KvLog::Normal, "%sStarted on tcp port %u and udp port %u.", myLogPrefix.c_str(),
               port, myUdpPort);
  myOpened = true;
  return true;
}

bool KvServerBase::openUdpSocket(unsigned int port, const char* onIP) {
  std::lock_guard<std::mutex> lock(myUdpSocketMutex);
  if (myUdpSocket.create(KvSocket::UDP) &&
      myUdpSocket.findValidPort(static_cast<int>(port), onIP) && myUdpSocket.setNonBlock())
    return true;
  myUdpSocket.close();
  return false;
}

void KvServerBase::closeUdpSocket() {
  std::lock_guard<std::mutex> lock(myUdpSocketMutex);
  myUdpSocket.close();
}

bool KvServerBase::onOwnThread() const {
  const std::thread::id self = std::this_thread::get_id();
  return inOwnPass() || myServerThread.load() == self || myClosingThread.load() == self;
}

bool KvServerBase::waitForClose(std::unique_lock<std::mutex>* hold, const char* operation) {
  if (onOwnThread()) {
    // Never blocks here: the close it would wait for runs on this thread or
    // waits for it.
    bool closing;
    {
      std::lock_guard<std::mutex> lock(myCloseStateMutex);
      closing = myClosesUnderWay > 0;
    }
    if (!closing && hold->try_lock() && !serverThreadStops()) return true;
    KvLog::log(KvLog::Normal,
               "KvServerBase::%s: refused on the server's own thread while the server closes or "
               "its thread stops",
               operation);
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(myCloseStateMutex);
    myCloseStateChanged.wait(lock, [this] { return myClosesUnderWay == 0; });
  }
  hold->lock();
  // A stopping thread still closes on its way out.
  if (serverThreadStops()) endStoppedServerThread();
  return true;
}

bool KvServerBase::haveServerThread() const {
  // Lumo's shutdown may have joined it already.
  return myThreadStarted && getJoinable();
}

bool KvServerBase::serverThreadStops() const {
  return !getRunning() && (haveServerThread() || myServerThread.load() != std::thread::id());
}

void KvServerBase::endStoppedServerThread() {
  if (haveServerThread()) {
    join();
    myThreadStarted = false;
    return;
  }
  // A run() in its caller's thread, which is the caller's to join.
  std::unique_lock<std::mutex> lock(myCloseStateMutex);
  myCloseStateChanged.wait(lock, [this] { return myServerThread.load() == std::thread::id(); });
}

void KvServerBase::stopServerThread() {
  stopRunning();
  if (myServerThread.load() == std::this_thread::get_id()) return;
  // One thread waits for the end; a second close waits here until that
  // has happened instead of joining a thread that is gone.
  std::lock_guard<std::mutex> hold(myStopThreadMutex);
  endStoppedServerThread();
}

bool KvServerBase::inOwnPass() const {
  return myCycleThread.load() == std::this_thread::get_id() ||
         (mySlowIdleThread != nullptr &&
          pthread_equal(mySlowIdleThread->getOSThread(), pthread_self()));
}

void KvServerBase::close() {
  // Destruction closes; a close from a client-removed callback of the close
  // this thread carries out is that close.
  const InsideCall inside(this, nullptr);
  if (!inside.entered() || myClosingThread.load() == std::this_thread::get_id()) return;
  // The cycle and the slow/idle pass walk the clients that a close deletes:
  // from inside them it is only asked for, and done when they end.
  if (inOwnPass()) {
    requestClose();
    return;
  }
  closeCounted();
}

// No caller receives a client-removed callback's exception here (close
// and the destructor throw nothing): it is reported.
void KvServerBase::closeCounted() {
  countClose(1);
  KvServerCallbackFailure::contain("KvServerBase::close", "the close completed",
                                   [this] { closeNowAndCount(); });
}

void KvServerBase::requestClose() {
  {
    std::lock_guard<std::mutex> lock(myCloseStateMutex);
    if (!myCloseRequested) ++myClosesUnderWay;
    myCloseRequested = true;
  }
  stopRunning();
}

void KvServerBase::finishRequestedClose() {
  {
    std::lock_guard<std::mutex> lock(myCloseStateMutex);
    if (!myCloseRequested) return;
    myCloseRequested = false;
  }
  closeNowAndCount();
}

// The close is no longer under way however it ends: a client-removed
// callback's exception must not leave open, runAsync and the destructor
// waiting for it.
void KvServerBase::closeNowAndCount() {
  struct Counted {
    KvServerBase* server;
    ~Counted() { server->countClose(-1); }
  } counted{this};
  closeNow();
}

void KvServerBase::countClose(int change) {
  std::lock_guard<std::mutex> lock(myCloseStateMutex);
  myClosesUnderWay += change;
  if (myClosesUnderWay == 0) myCloseStateChanged.notify_all();
}

// From another thread the cycle is stopped first (it closes on its way
// out), so it never runs over clients being deleted.
void KvServerBase::closeNow() {
  stopServerThread();
  shutDown();
}

void KvServerBase::shutDown() {
  std::lock_guard<KvMutex> slowIdleLock(myProcessingSlowIdleMutex);
  std::lock_guard<KvMutex> cycleLock(myCycleMutex);
  KvServerKeptFailure failure;
  if (closeClients(&failure)) deleteRegistry();
  KvServerCallbackFailure::rethrow(failure);
}

// A client-removed callback's exception stops neither the removal of the
// clients nor the close.
bool KvServerBase::closeClients(KvServerKeptFailure* failure) {
  std::lock_guard<KvMutex> lock(myClientsMutex);
  if (!myOpened) return false;
  const ThreadMark closing(&myClosingThread);
  KvLog::log(KvLog::Normal, "Server shutting down.");
  // Out of the list before they go: a deleted client's requests are taken
  // out of the combined frequencies, which walk the list.
  std::list<KvServerClient*> all;
  all.swap(myClients);
  {
    std::lock_guard<KvMutex> addLock(myAddListMutex);
    all.insert(all.end(), myAddList.begin(), myAddList.end());
    myAddList.clear();
  }
  for (KvServerClient* client : all) {
    client->shutdown();
    std::printf("Sending shutdown\n");
  }
  KvUtil::sleep(10);
  {
    std::lock_guard<KvMutex> removeLock(myRemoveSetMutex);
    myRemoveSet.clear();
  }
  // Removed as a dropped client is, so what a service holds for it ends.
  deleteClients(all, failure);
  myTcpSocket.close();
  if (!myTcpOnly) closeUdpSocket();
  // Not open only once the sockets are closed.
  myOpened = false;
  return true;
}

void KvServerBase::deleteRegistry() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  for (auto& entry : myDataMap) delete entry.second;
  myDataMap.clear();
}

// A callback's exception goes on to run()'s caller; the thread runAsync
// started has none, so there it is reported and goes no further. run()
// records its caller's thread as the server thread before the body starts;
// the thread runAsync started records itself in serve.
void* KvServerBase::runThread(void*) {
  if (myServerThread.load() == std::this_thread::get_id())
    KvServerCallbackFailure::passOn([this] { serve(); });
  else
    KvServerCallbackFailure::contain("KvServerBase::runThread", "the server thread ended",
                                     [this] { serve(); });
  return nullptr;
}

// A callback's exception ends the loop and goes on, the server left stopped
// (not closed) with a close asked for carried out (runCycle does), so it can
// be closed, opened and run again. The thread is released however it ends.
void KvServerBase::serve() {
  threadStarted();
  struct Release {
    KvServerBase* server;
    ~Release() {
      server->threadFinished();
      server->releaseServerThread();
    }
  } release{this};
  {
    std::lock_guard<std::mutex> lock(myCloseStateMutex);
    myServerThread = std::this_thread::get_id();
    // A close under way may have stopped the server before a run() set it
    // running again; that close waits for this loop to end.
    if (myClosesUnderWay > 0) stopRunning();
  }
  try {
    while (getRunning()) {
      runCycle();
      KvUtil::sleep(myLoopMSecs);
    }
  } catch (...) {
    stopRunning();
    throw;
  }
  shutDown();
}

// Last: a close waiting for a run() in its caller's thread may then let the
// server be destroyed.
void KvServerBase::releaseServerThread() {
  std::lock_guard<std::mutex> lock(myCloseStateMutex);
  myServerThread = std::thread::id();
  myCloseStateChanged.notify_all();
}

void KvServerBase::run() {
  if (claimCallersThread()) KvASyncTask::run();
}

// The caller's thread is recorded as the server thread and the loop set
// running together, so a close that comes meanwhile waits for the loop
// (which stops at once while a close is under way), and an open or
// runAsync never takes a loop about to start for one that stops. Refused on
// the server's own threads, while a server thread runs or starts, and while
// the server is being destroyed.
// As for runAsync, a close under way completes first and a server thread
// that stopped (one a callback's exception ended) is joined; the claim is
// made in the hold that ends them.
bool KvServerBase::claimCallersThread() {
  const char* refusal = nullptr;
  if (onOwnThread()) {
    refusal = "on the server's own thread";
  } else {
    const InsideCall inside(this, nullptr);
    std::unique_lock<std::mutex> started(myStopThreadMutex, std::defer_lock);
    if (!inside.entered() || !waitForClose(&started, "run")) {
      refusal = "the server is being destroyed";
    } else {
      std::lock_guard<std::mutex> lock(myCloseStateMutex);
      if (myGoing)
        refusal = "the server is being destroyed";
      else if (haveServerThread() || myServerThread.load() != std::thread::id())
        refusal = "the server thread runs";
      else {
        myServerThread = std::this_thread::get_id();
        setRunning(true);
      }
    }
  }
  if (refusal != nullptr) KvLog::log(KvLog::Normal, "KvServerBase::run: refused: %s", refusal);
  return refusal == nullptr;
}

void KvServerBase::runAsync() {
  const InsideCall inside(this, "runAsync");
  if (!inside.entered()) return;
  std::unique_lock<std::mutex> hold(myStopThreadMutex, std::defer_lock);
  if (!waitForClose(&hold, "runAsync")) return;
  if (haveServerThread() || myServerThread.load() != std::thread::id()) {
    KvLog::log(KvLog::Normal,
               "KvServerBase::runAsync: the server thread runs; no second one started");
    return;
  }
  myThreadStarted = create(true, true) == 0;
}

// A close asked for in the cycle is carried out however the cycle ends; of
// its exception and the cycle's, the cycle's goes on to the caller and the
// close's is reported.
void KvServerBase::runCycle() {
  try {
    std::lock_guard<KvMutex> lock(myCycleMutex);
    const ThreadMark inCycle(&myCycleThread);
    cycle();
  } catch (...) {
    KvServerCallbackFailure::contain("KvServerBase::runOnce", "the close asked for completed",
                                     [this] { finishRequestedClose(); });
    throw;
  }
  finishRequestedClose();
}

// Here an exception leaves the server for the caller.
void KvServerBase::runOnce() {
  KvServerCallbackFailure::passOn([this] { runCycle(); });
}

void KvServerBase::cycle() {
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    if (!myOpened) return;
  }
  checkReadiness();
  if (myReadiness->isReady(kListeningSocket)) acceptClients();
  if (!myTcpOnly && myReadiness->isReady(kUdpSocket)) myUdpReceiver.receivePacket();
  mergeAddList();
  announceIdleProcessing();
  serveClients();
  removeDeadClients();
  for (KvServerClient* client : myClients) client->handleRequests();
  std::lock_guard<KvMutex> lock(myCycleCallbacksMutex);
  for (KvFunctor* functor : myCycleCallbacks)
    if (functor != nullptr)
      KvServerCallbackFailure::invoke("cycle callback", functor->getName(),
                                      [functor] { functor->invoke(); });
}

void KvServerBase::checkReadiness() {
  myReadiness->clear();
  myReadiness->add(myTcpSocket.getFD());
  myReadiness->add(myTcpOnly ? -1 : myUdpSocket.getFD());
  for (KvServerClient* client : myClients) myReadiness->add(client->getTcpFD());
  myReadiness->check();
}

void KvServerBase::acceptClients() {
  while (myTcpSocket.accept(&myAcceptingSocket) && myAcceptingSocket.getFD() >= 0) {
    int count;
    int maxClients;
    {
      std::lock_guard<KvMutex> lock(myDataMutex);
      maxClients = myMaxClients;
    }
    {
      std::lock_guard<KvMutex> lock(myAddListMutex);
      count = static_cast<int>(myClients.size() + myAddList.size());
    }
    if (maxClients > 0 && count >= maxClients) {
      KvLog::log(KvLog::Normal, "%sRefused connection from %s: already %d connections",
                 myLogPrefix.c_str(), myAcceptingSocket.getIPString(), count);
      // A socket handed to an earlier client no longer closes its descriptor.
      myAcceptingSocket.setDoClose(true);
      myAcceptingSocket.close();
      continue;
    }
    finishAcceptingSocket(&myAcceptingSocket, false, false);
  }
}

void KvServerBase::mergeAddList() {
  if (myProcessingSlowIdleMutex.tryLock() != 0) return;
  std::lock_guard<KvMutex> slowIdleLock(myProcessingSlowIdleMutex, std::adopt_lock);
  std::lock_guard<KvMutex> clientsLock(myClientsMutex);
  std::lock_guard<KvMutex> addLock(myAddListMutex);
  myClients.splice(myClients.end(), myAddList);
}

void KvServerBase::serveClients() {
  int count = 0;
  bool haveSlow = false;
  bool haveIdle = false;
  size_t position = kFirstClient;
  for (KvServerClient* client : myClients) {
    ++count;
    if (client->tcpCallback(myReadiness->isReady(position++))) {
      haveSlow = haveSlow || client->hasSlowPackets();
      haveIdle = haveIdle || client->hasIdlePackets();
    } else {
      dropClient(client);
    }
  }
  myHaveSlowPackets = haveSlow;
  myHaveIdlePackets = haveIdle;
  if (haveSlow || haveIdle) signalSlowIdleWork();
  myNumClients = count;
  if (count > myMostClients) myMostClients = count;
}

void KvServerBase::dropClient(KvServerClient* client) {
  client->forceDisconnect(true);
  std::lock_guard<KvMutex> lock(myRemoveSetMutex);
  myRemoveSet.insert(client);
}

// A client-removed callback's exception goes on to the cycle's caller once
// every dead client is deleted and the locks are released.
void KvServerBase::removeDeadClients() {
  if (myProcessingSlowIdleMutex.tryLock() != 0) return;
  std::lock_guard<KvMutex> slowIdleLock(myProcessingSlowIdleMutex, std::adopt_lock);
  std::lock_guard<KvMutex> clientsLock(myClientsMutex);
  // Taken whole and out of the list first: a callback may drop another
  // client (it waits for the next cycle) or walk the list.
  std::list<KvServerClient*> dead;
  {
    std::lock_guard<KvMutex> removeLock(myRemoveSetMutex);
    dead.assign(myRemoveSet.begin(), myRemoveSet.end());
    myRemoveSet.clear();
  }
  for (KvServerClient* client : dead) myClients.remove(client);
  KvServerKeptFailure failure;
  deleteClients(dead, &failure);
  KvServerCallbackFailure::rethrow(failure);
}

// Every callback hears of every client and every client is deleted,
// whatever a callback throws, so no service keeps a deleted client.
void KvServerBase::deleteClients(const std::list<KvServerClient*>& clients,
                                 KvServerKeptFailure* failure) {
  for (KvServerClient* client : clients) {
    const std::unique_ptr<KvServerClient> owned(client);
    myClientRemovedGuard.runWith(
        myClientRemovedCallbacks,
        [&](KvFunctor1<KvServerClient*>* callback) { tellRemoved(callback, client, failure); });
  }
}

void KvServerBase::tellRemoved(KvFunctor1<KvServerClient*>* callback, KvServerClient* client,
                               KvServerKeptFailure* failure) {
  const auto tell = [&] {
    KvServerCallbackFailure::invoke("client-removed callback", callback->getName(),
                                    [&] { callback->invoke(client); });
  };
  KvServerCallbackFailure::keepFirst(failure, "KvServerBase::deleteClients",
                                     "the removals went on; an earlier exception goes on", tell);
}

long KvServerBase::drawAuthKey() {
  for (int tries = 0; tries < 10000; ++tries) {
    const long key = KvNetKeys::randomKey();
    bool taken = false;
    for (KvServerClient* client : myClients) taken = taken || client->getAuthKey() == key;
    if (!taken) return key;
  }
  return 0;
}

KvServerClient* KvServerBase::finishAcceptingSocket(KvSocket* socket, bool skipPassword,
                                                    bool overrideGeneralReject) {
  KvLog::log(KvLog::Normal, "%sNew connection from %s", myLogPrefix.c_str(), socket->getIPString());
  long authKey;
  {
    std::lock_guard<KvMutex> lock(myClientsMutex);
    authKey = drawAuthKey();
  }
  const long introKey = KvNetKeys::randomKey();
  const std::string passwordKey = skipPassword ? "" : KvNetKeys::passwordKey();
  const std::string clientName = myServerName + "Client_" + socket->getIPString();
  KvLog::log(myVerboseLogLevel, "%sHanding off connection to %s to %s", myLogPrefix.c_str(),
             socket->getIPString(), clientName.c_str());
  KvServerClient* client;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    const bool reject = !(skipPassword && overrideGeneralReject);
    client = new KvServerClient(socket, myUdpPort, authKey, introKey, &mySendUdpCB, &myDataMap,
                                passwordKey.c_str(), myServerKey.c_str(), myUserInfo,
                                reject ? myRejecting : 0, reject ? myRejectingString.c_str() : "",
                                myDebugLogging, clientName.c_str(), myLogPasswordFailureVerbosely,
                                myAllowSlowPackets, myAllowIdlePackets);
    client->setBackupTimeout(myBackupTimeout);
    client->setMaxQueuedBytes(myClientSendQueueLimit);
  }
  std::lock_guard<KvMutex> lock(myAddListMutex);
  myAddList.push_back(client);
  return client;
}

KvServerClient* KvServerBase::makeNewServerClientFromSocket(KvSocket* socket,
                                                            bool overrideGeneralReject) {
  return finishAcceptingSocket(socket, true, overrideGeneralReject);
}

void KvServerBase::processPacket(KvNetPacket* packet, sockaddr_in* sin) {
  // Runs on the server thread, the only one that deletes clients, so a
  // client found under the lock stays valid after it is released.
  KvServerClient* target = nullptr;
  if (packet->getCommand() == 3) {
    const long authKey = static_cast<long>(packet->bufToUByte4());
    std::list<KvServerClient*> matching;
    {
      std::lock_guard<KvMutex> lock(myClientsMutex);
      for (KvServerClient* client : myClients)
        if (client->getAuthKey() == authKey) matching.push_back(client);
    }
    for (KvServerClient* client : matching) {
      packet->resetRead();
      client->processAuthPacket(packet, sin);
    }
    return;
  }
  {
    std::lock_guard<KvMutex> lock(myClientsMutex);
    for (KvServerClient* client : myClients) {
      const sockaddr_in* udp = client->getUdpAddress();
      if (udp->sin_port == sin->sin_port && udp->sin_addr.s_addr == sin->sin_addr.s_addr) {
        target = client;
        break;
      }
    }
  }
  if (target != nullptr) {
    target->processPacket(packet, false);
    return;
  }
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
  std::string name;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    const auto found = myDataMap.find(packet->getCommand());
    if (found != myDataMap.end()) name = found->second->getName();
  }
  if (!name.empty())
    KvLog::log(KvLog::Normal, "UDP Packet %s from bogus source %d.%d.%d.%d %d\n", name.c_str(),
               ip[0], ip[1], ip[2], ip[3], ntohs(sin->sin_port));
  else
    KvLog::log(KvLog::Normal, "UDP Packet unknown from bogus source %d.%d.%d.%d %d\n", ip[0], ip[1],
               ip[2], ip[3], ntohs(sin->sin_port));
}

bool KvServerBase::sendUdp(KvNetPacket* packet, sockaddr_in* sin) {
  std::lock_guard<std::mutex> lock(myUdpSocketMutex);
  return myUdpSocket.sendTo(packet->getBuf(), packet->getLength(), sin) > 0;
}

void KvServerBase::addCycleCallback(KvFunctor* functor) {
  std::lock_guard<KvMutex> lock(myCycleCallbacksMutex);
  myCycleCallbacks.push_back(functor);
}

void KvServerBase::remCycleCallback(KvFunctor* functor) {
  std::lock_guard<KvMutex> lock(myCycleCallbacksMutex);
  myCycleCallbacks.remove(functor);
}

void KvServerBase::addClientRemovedCallback(KvFunctor1<KvServerClient*>* functor) {
  myClientRemovedGuard.add(&myClientRemovedCallbacks, functor);
}

// A pass of the removing thread itself is not waited for: a callback may
// remove itself or others. So the remover must not hold a lock the callbacks
// take.
bool KvServerBase::remClientRemovedCallback(KvFunctor1<KvServerClient*>* functor) {
  return myClientRemovedGuard.remove(&myClientRemovedCallbacks, functor);
}

void KvServerBase::setBackupTimeout(double timeoutInMins) {
  changeBackupTimeout(timeoutInMins, false);
}

void KvServerBase::changeBackupTimeout(double timeoutInMins, bool fromParse) {
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    if (fromParse && !myBackupTimeoutParsed) return;
    myBackupTimeoutParsed = false;
    myBackupTimeout = timeoutInMins;
  }
  std::lock_guard<KvMutex> lock(myClientsMutex);
  // The latest value, not this change's: of two changes at once, the
  // clients end with the one that won.
  const double latest = getBackupTimeout();
  for (KvServerClient* client : myClients) client->setBackupTimeout(latest);
}

void KvServerBase::backupTimeoutParsed() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myBackupTimeoutParsed = true;
}

double KvServerBase::getBackupTimeout() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myBackupTimeout;
}

bool KvServerBase::processFile() {
  changeBackupTimeout(myConfigBackupTimeout, true);
  return true;
}

void KvServerBase::setMaxClients(int maxClients) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myMaxClients = maxClients;
}

void KvServerBase::setClientSendQueueLimit(size_t bytes) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myClientSendQueueLimit = bytes;
}

void KvServerBase::setDebugLogging(bool debugLogging) {
  myDebugLogging = debugLogging;
  myVerboseLogLevel = debugLogging ? KvLog::Normal : KvLog::Verbose;
}

const char* KvServerBase::getOpenOnIP() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myOpenOnIP.empty() ? nullptr : myOpenOnIP.c_str();
}

void KvServerBase::logTracking(bool terse) {
  std::lock_guard<KvMutex> lock(myClientsMutex);
  for (KvServerClient* client : myClients) client->logTracking(terse);
  KvLog::log(KvLog::Terse, "%s", "");
  if (terse) return;
  KvLog::log(KvLog::Terse, "%-85s %7ld udp rcvs %10ld udp B", "Low Level UDP Received (all conns)",
             myUdpSocket.getRecvs(), myUdpSocket.getBytesRecvd());
  KvLog::log(KvLog::Terse, "%-85s %7ld udp snds %10ld udp B", "Low Level UDP Sent (all conns)",
             myUdpSocket.getSends(), myUdpSocket.getBytesSent());
  KvLog::log(KvLog::Terse, "%s", "");
}

void KvServerBase::resetTracking() {
  {
    std::lock_guard<KvMutex> lock(myClientsMutex);
    for (KvServerClient* client : myClients) client->resetTracking();
  }
  std::lock_guard<KvMutex> lock(myDataMutex);
  myUdpSocket.resetTracking();
}

void KvServerBase::logConnections(const char* prefix) {
  std::lock_guard<KvMutex> lock(myClientsMutex);
  KvLog::log(KvLog::Normal, "%sConnections for %s (%d now, %d max)", prefix, myServerName.c_str(),
             static_cast<int>(myClients.size()), myMostClients.load());
  for (KvServerClient* client : myClients)
    KvLog::log(KvLog::Normal, "%s\t%s", prefix, client->logIPString().c_str());
}
