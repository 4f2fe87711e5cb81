// Broadcasts, identifier requests, and the slow/idle thread of the server.
#include <cstring>
#include <mutex>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerData.h"
#include "KvNetworking/KvServerMode.h"
#include "KvServerCallbackFailure.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

// Resolves a command name to its number under the data mutex, then hands off to
// broadcastByCommand. The whole map is scanned and the last entry whose name equals name wins. A
// null name or an unknown name leaves command at 0, which is logged and returns false without
// sending anything.
bool KvServerBase::broadcastByName(KvNetPacket* packet, const char* name, SendBy sendBy,
                                   KvServerClient* excludeClient, bool match,
                                   const KvServerClientIdentifier& identifier,
                                   bool matchConnectionID) {
  unsigned int command = 0;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    for (const auto& entry : myDataMap)
      if (name != nullptr && std::strcmp(entry.second->getName(), name) == 0) command = entry.first;
  }
  // Zero doubles as "not found", so a command numbered 0 can never be broadcast by name.
  if (command == 0) {
    KvLog::log(myVerboseLogLevel, "KvServerBase::broadcastPacket: no command by name of \"%s\"",
               KvLogText::escape(name).c_str());
    return false;
  }
  return broadcastByCommand(packet, command, sendBy, excludeClient, match, identifier,
                            matchConnectionID);
}

// Holds the clients mutex for the whole send, so the client list cannot change mid-broadcast.
// Returns false only when the server is not open. It returns true even when no client was sent
// anything. A client is skipped if it is excludeClient or, when match is set, if its identifier
// fails matches(identifier, matchConnectionID).
bool KvServerBase::broadcastByCommand(KvNetPacket* packet, unsigned int command, SendBy sendBy,
                                      KvServerClient* excludeClient, bool match,
                                      const KvServerClientIdentifier& identifier,
                                      bool matchConnectionID) {
  std::lock_guard<KvMutex> lock(myClientsMutex);
  if (!myOpened) {
    KvLog::log(KvLog::Verbose, "KvServerBase::broadcastPacket: server not open to send packet.");
    return false;
  }
  // Broadcasts come from many threads, so an empty packet is a local one.
  KvNetPacket emptyPacket(KvNetPacket::MIN_LENGTH + 8);
  // A null packet becomes the local empty packet, so a bare command with no payload can still be
  // broadcast.
  if (packet == nullptr) packet = &emptyPacket;
  // The command is cut to 16 bits, so 0x10005 is sent as 5. The caller's packet keeps this command
  // afterwards.
  packet->setCommand(static_cast<uint16_t>(command));
  for (KvServerClient* client : myClients) {
    if (client == excludeClient) continue;
    if (match && !client->getIdentifier().matches(identifier, matchConnectionID)) continue;
    // Every sendBy other than BY_TCP goes by UDP.
    if (sendBy == BY_TCP)
      client->broadcastPacketTcp(packet);
    else
      client->broadcastPacketUdp(packet);
  }
  return true;
}

// match is false here, so the default-constructed identifier is never consulted.
bool KvServerBase::broadcastPacketTcp(KvNetPacket* packet, const char* name) {
  return broadcastByName(packet, name, BY_TCP, nullptr, false, KvServerClientIdentifier(), false);
}

// Matching is forced on and nothing is excluded, so only clients whose identifier matches get the
// packet.
bool KvServerBase::broadcastPacketTcpToMatching(KvNetPacket* packet, const char* name,
                                                KvServerClientIdentifier identifier,
                                                bool matchConnectionID) {
  return broadcastByName(packet, name, BY_TCP, nullptr, true, identifier, matchConnectionID);
}

// Leaves both exclusion and matching to the caller. A null excludeClient excludes nothing, since
// client pointers in the list are compared to it.
bool KvServerBase::broadcastPacketTcpWithExclusion(KvNetPacket* packet, const char* name,
                                                   KvServerClient* excludeClient, bool match,
                                                   KvServerClientIdentifier identifier,
                                                   bool matchConnectionID) {
  return broadcastByName(packet, name, BY_TCP, excludeClient, match, identifier, matchConnectionID);
}

// Skips the name lookup, so command 0 is sent as given rather than refused.
bool KvServerBase::broadcastPacketTcpByCommand(KvNetPacket* packet, unsigned int command) {
  return broadcastByCommand(packet, command, BY_TCP, nullptr, false, KvServerClientIdentifier(),
                            false);
}

bool KvServerBase::broadcastPacketTcpByCommandWithExclusion(
    KvNetPacket* packet, unsigned int command, KvServerClient* excludeClient, bool match,
    KvServerClientIdentifier identifier, bool matchConnectionID) {
  return broadcastByCommand(packet, command, BY_TCP, excludeClient, match, identifier,
                            matchConnectionID);
}

// UDP counterpart of broadcastPacketTcp with the same defaults.
bool KvServerBase::broadcastPacketUdp(KvNetPacket* packet, const char* name) {
  return broadcastByName(packet, name, BY_UDP, nullptr, false, KvServerClientIdentifier(), false);
}

bool KvServerBase::broadcastPacketUdpToMatching(KvNetPacket* packet, const char* name,
                                                KvServerClientIdentifier identifier,
                                                bool matchConnectionID) {
  return broadcastByName(packet, name, BY_UDP, nullptr, true, identifier, matchConnectionID);
}

bool KvServerBase::broadcastPacketUdpWithExclusion(KvNetPacket* packet, const char* name,
                                                   KvServerClient* excludeClient, bool match,
                                                   KvServerClientIdentifier identifier,
                                                   bool matchConnectionID) {
  return broadcastByName(packet, name, BY_UDP, excludeClient, match, identifier, matchConnectionID);
}

bool KvServerBase::broadcastPacketUdpByCommand(KvNetPacket* packet, unsigned int command) {
  return broadcastByCommand(packet, command, BY_UDP, nullptr, false, KvServerClientIdentifier(),
                            false);
}

bool KvServerBase::broadcastPacketUdpByCommandWithExclusion(
    KvNetPacket* packet, unsigned int command, KvServerClient* excludeClient, bool match,
    KvServerClientIdentifier identifier, bool matchConnectionID) {
  return broadcastByCommand(packet, command, BY_UDP, excludeClient, match, identifier,
                            matchConnectionID);
}

// Drops every client whose connection ID equals idNum. The clients mutex is held throughout.
void KvServerBase::closeConnectionID(unsigned int idNum) {
  // Zero is the ID of clients that identGetConnectionID has not yet assigned one, so closing 0
  // would hit every unassigned client.
  if (idNum == 0) {
    KvLog::log(KvLog::Verbose, "%s: Cannot close connection to id 0", myLogPrefix.c_str());
    return;
  }
  std::lock_guard<KvMutex> lock(myClientsMutex);
  for (KvServerClient* client : myClients)
    if (client->getIdentifier().getConnectionID() == idNum) dropClient(client);
}

// Gives an unassigned client the next nonzero connection ID that no other client holds, then
// replies over TCP with the 4-byte ID. The counter is post-incremented, so successive assignments
// rise and an ID found taken is just passed over.
void KvServerBase::identGetConnectionID(KvServerClient* client, KvNetPacket*) {
  KvServerClientIdentifier identifier = client->getIdentifier();
  // A client that has an ID keeps it.
  if (identifier.getConnectionID() == 0) {
    bool wrapped = false;
    while (true) {
      const unsigned int id = myConnectionNumber++;
      // Zero is only reached when the counter overflows. The first time, it is skipped and the
      // search continues. A second zero means every value was tried, and the function returns
      // without sending any reply.
      if (id == 0) {
        if (wrapped) {
          KvLog::log(KvLog::Terse, "ConnectionID hit zero again, giving up");
          return;
        }
        wrapped = true;
        KvLog::log(KvLog::Terse, "ConnectionID lookup wrapped");
        continue;
      }
      bool taken = false;
      {
        // The lock is taken per candidate and released before setIdentifier.
        std::lock_guard<KvMutex> lock(myClientsMutex);
        for (KvServerClient* other : myClients)
          taken = taken || other->getIdentifier().getConnectionID() == id;
      }
      if (taken) continue;
      identifier.setConnectionID(id);
      client->setIdentifier(identifier);
      break;
    }
  }
  KvNetPacket reply;
  reply.uByte4ToBuf(identifier.getConnectionID());
  client->sendPacketTcp(&reply);
}

// Copy, edit, store: change edits a copy of the client's identifier using packet, and the copy
// replaces the original. The captureless lambdas below convert to this function-pointer type.
void KvServerBase::changeIdentifier(KvServerClient* client,
                                    void (*change)(KvServerClientIdentifier&, KvNetPacket*),
                                    KvNetPacket* packet) {
  KvServerClientIdentifier identifier = client->getIdentifier();
  change(identifier, packet);
  client->setIdentifier(identifier);
}

// Unlike identGetConnectionID, takes the 4-byte value exactly as sent, including 0 or an ID
// another client holds.
void KvServerBase::identSetConnectionID(KvServerClient* client, KvNetPacket* packet) {
  changeIdentifier(
      client,
      [](KvServerClientIdentifier& identifier, KvNetPacket* request) {
        identifier.setConnectionID(request->bufToUByte4());
      },
      packet);
}

namespace {
// Reads at most 32000 bytes into a zero-filled buffer. Assigning through c_str keeps only the text
// before the first NUL, dropping the padding.
void readText(KvNetPacket* packet, std::string* text) {
  std::string buffer(32000, '\0');
  packet->bufToStr(&buffer[0], static_cast<int>(buffer.size()));
  *text = buffer.c_str();
}
}  // namespace

void KvServerBase::identSetSelfIdentifier(KvServerClient* client, KvNetPacket* packet) {
  changeIdentifier(
      client,
      [](KvServerClientIdentifier& identifier, KvNetPacket* request) {
        std::string text;
        readText(request, &text);
        identifier.setSelfIdentifier(text.c_str());
      },
      packet);
}

void KvServerBase::identSetHereGoal(KvServerClient* client, KvNetPacket* packet) {
  changeIdentifier(
      client,
      [](KvServerClientIdentifier& identifier, KvNetPacket* request) {
        std::string text;
        readText(request, &text);
        identifier.setHereGoal(text.c_str());
      },
      packet);
}

// Slow packets do not count here; only queued idle callbacks or idle packets make this true.
bool KvServerBase::idleProcessingPending() {
  return myHaveIdleCallbacks || myHaveIdlePackets;
}

// Replies with a single byte: 1 if idle work is pending, 0 if not.
void KvServerBase::netIdleProcessingPending(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  reply.byteToBuf(idleProcessingPending() ? 1 : 0);
  client->sendPacketTcp(&reply);
}

// Broadcasts only on a change from the last announced state. The state is recorded even if the
// broadcast returned false because the server was closed or the name was unknown, so that change
// is never resent.
void KvServerBase::announceIdleProcessing() {
  const bool pending = idleProcessingPending();
  if (pending == myLastIdleProcessingPending) return;
  KvNetPacket packet;
  packet.byteToBuf(pending ? 1 : 0);
  broadcastPacketTcp(&packet, "idleProcessingPending");
  myLastIdleProcessingPending = pending;
}

// Refused with false when idle packets are not allowed, in which case the functor is not queued.
// The flag is set under the same mutex runIdleCallbacks uses to recompute it. The signal then
// wakes a sleeping slow/idle thread.
bool KvServerBase::addIdleSingleShotCallback(KvFunctor* functor) {
  if (!myAllowIdlePackets) return false;
  {
    std::lock_guard<KvMutex> lock(myIdleCallbacksMutex);
    myIdleCallbacks.push_back(functor);
    myHaveIdleCallbacks = true;
    if (KvUtil::isStrEmpty(functor->getName()))
      KvLog::log(myVerboseLogLevel, "Adding anonymous idle singleshot callback functor");
    else
      KvLog::log(myVerboseLogLevel, "Adding idle singleshot callback functor %s",
                 functor->getName());
  }
  signalSlowIdleWork();
  return true;
}

// Integer seconds since the active mode's last activity. 0 or 1 counts as busy, 2 or more as idle,
// and a negative value is also treated as idle.
bool KvServerBase::isRobotIdle() {
  const int seconds = KvServerMode::getActiveModeActivityTimeSecSince();
  return seconds < 0 || seconds > 1;
}

// Each client handles one queue per call; a client that returns false is dropped.
void KvServerBase::processQueuedPackets(bool idle) {
  for (KvServerClient* client : myClients) {
    const bool served = idle ? client->processIdlePackets() : client->processSlowPackets();
    if (!served) dropClient(client);
  }
}

// Runs queued functors in FIFO order, one per loop turn. Because the queue is rechecked after
// relocking, a functor added by a callback runs in this same pass.
void KvServerBase::runIdleCallbacks() {
  std::unique_lock<KvMutex> lock(myIdleCallbacksMutex);
  // However the pass ends (a callback's exception ends it), the flag then
  // says whether callbacks wait.
  struct Settle {
    KvServerBase* server;
    std::unique_lock<KvMutex>* lock;
    // Relocks first, because an exception from a callback leaves the lock released before the
    // queue is read.
    ~Settle() {
      if (!lock->owns_lock()) lock->lock();
      server->myHaveIdleCallbacks = !server->myIdleCallbacks.empty();
    }
  } settle{this, &lock};
  while (!myIdleCallbacks.empty()) {
    KvFunctor* functor = myIdleCallbacks.front();
    myIdleCallbacks.pop_front();
    // Released while it runs, so a callback may add another.
    lock.unlock();
    if (KvUtil::isStrEmpty(functor->getName()))
      KvLog::log(myVerboseLogLevel, "Calling anonymous idle callback functor");
    else
      KvLog::log(myVerboseLogLevel, "Calling idle callback functor %s", functor->getName());
    KvServerCallbackFailure::invoke("idle callback", functor->getName(),
                                    [functor] { functor->invoke(); });
    // Retaken before the loop tests the queue again.
    lock.lock();
  }
}

// No caller waits for this thread: a callback's exception is reported and
// the thread goes on, a close asked for in the pass carried out all the same.
void KvServerBase::slowIdleCallback() {
  // While closed, just waits so the thread does not spin.
  if (!myOpened) {
    waitForSlowIdleWork();
    return;
  }
  const char* const where = "KvServerBase::slowIdleCallback";
  // The two steps are contained separately, so a failure in the pass cannot skip the requested
  // close.
  KvServerCallbackFailure::contain(where, "the slow/idle thread goes on",
                                   [this] { processSlowIdlePass(); });
  // A close asked for in this pass, now that it walks the clients no more.
  KvServerCallbackFailure::contain(where, "the close asked for completed",
                                   [this] { finishRequestedClose(); });
  waitForSlowIdleWork();
}

void KvServerBase::processSlowIdlePass() {
  // Slow packets run whenever allowed. Idle work also needs the robot idle. The processing mutex
  // is released between the two phases.
  if (myAllowSlowPackets) {
    std::lock_guard<KvMutex> lock(myProcessingSlowIdleMutex);
    processQueuedPackets(false);
  }
  if (myAllowIdlePackets && isRobotIdle()) {
    std::lock_guard<KvMutex> lock(myProcessingSlowIdleMutex);
    // Idle callbacks run before idle packets.
    if (myHaveIdleCallbacks) runIdleCallbacks();
    processQueuedPackets(true);
  }
}

// While work is queued each pass waits 1 ms: idle work waits for the robot
// to become idle. With nothing queued the thread sleeps until the server
// cycle reports work (or a stop) instead of waking a thousand times a
// second; the bounded wait only guards against a missed report.
void KvServerBase::waitForSlowIdleWork() {
  if (myHaveSlowPackets || myHaveIdlePackets || myHaveIdleCallbacks) {
    KvUtil::sleep(1);
    return;
  }
  const unsigned int kLongestWaitMs = 100;
  // signalSlowIdleWork takes this mutex too, so its signal cannot slip between this recheck and
  // the wait. A pending stop skips the wait.
  std::lock_guard<KvMutex> lock(*mySlowIdleWork.getMutex());
  if (!mySlowIdleStopping && !myHaveSlowPackets && !myHaveIdlePackets && !myHaveIdleCallbacks)
    mySlowIdleWork.timedWait(kLongestWaitMs);
}

void KvServerBase::signalSlowIdleWork() {
  std::lock_guard<KvMutex> lock(*mySlowIdleWork.getMutex());
  mySlowIdleWork.signal();
}

// runAsync starts the thread during construction, so serverBase must already be ready for
// slowIdleCallback.
KvServerBase::SlowIdleThread::SlowIdleThread(KvServerBase* serverBase) : myServerBase(serverBase) {
  setThreadName("KvServerBase::SlowIdleThread");
  runAsync();
}

// Each slowIdleCallback ends in a wait of at most 1 ms or 100 ms, so a cleared running flag is
// noticed after at most one wait and one pass.
void* KvServerBase::SlowIdleThread::runThread(void*) {
  threadStarted();
  while (getRunning()) myServerBase->slowIdleCallback();
  threadFinished();
  return nullptr;
}
