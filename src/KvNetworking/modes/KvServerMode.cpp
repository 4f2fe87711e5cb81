/*
 * Decides which server mode is active, all through static state shared by every mode. That state
 * holds the active mode and its lock, a list of modes waiting to activate, the default modes, and
 * an idle mode that takes over while the server has idle work pending. A request goes through
 * baseActivate, which either refuses while another mode holds the lock, switches at once through
 * activateNow, or defers behind the idle mode. Each deactivation then hands over to the next mode,
 * a waiting one, or a default. modeUserTask runs on the robot cycle, driving the active mode or
 * checking defaults and broadcasting busy changes, while mode changes go out as getModeInfo.
 */
#include "KvNetworking/KvServerMode.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerModeIdle.h"
#include "Lumo/KvRobot.h"

std::atomic<KvServerMode*> KvServerMode::ourActiveMode(nullptr);
std::atomic<bool> KvServerMode::ourActiveModeLocked(false);
std::atomic<bool> KvServerMode::ourActiveModeWillUnlockIfRequested(false);
// Set for the length of a switch so the old mode's baseDeactivate knows a successor is coming and
// leaves the waiting list alone.
KvServerMode* KvServerMode::ourNextActiveMode = nullptr;
KvServerMode* KvServerMode::ourLastActiveMode = nullptr;
std::list<KvServerMode*> KvServerMode::ourRequestedActivateModes;
std::list<KvServerMode*> KvServerMode::ourDefaultModes;
KvServerMode* KvServerMode::ourIdleMode = nullptr;
// Set before the idle mode is built, so the idle mode's own construction does not build another.
bool KvServerMode::ourIdleModeCreated = false;
KvMutex KvServerMode::ourIdleModeMutex;
bool KvServerMode::ourUserTaskAdded = false;
// Made once for all modes and added to at most one robot's user tasks.
KvGlobalFunctor* const KvServerMode::ourUserTaskCB =
    new KvGlobalFunctor(&KvServerMode::modeUserTask);
std::multimap<std::string, std::string> KvServerMode::ourModeDataMap;
KvMutex KvServerMode::ourModeDataMapMutex;

namespace {

// Switches from one mode to another under way: each passes through no active
// mode between the old one's deactivation and the new one's activation.
std::atomic<int> ourSwitchesUnderWay(0);

// Marks a switch for as long as it lives.
struct ModeSwitch {
  ModeSwitch() { ++ourSwitchesUnderWay; }
  ~ModeSwitch() { --ourSwitchesUnderWay; }
  ModeSwitch(const ModeSwitch&) = delete;
  ModeSwitch& operator=(const ModeSwitch&) = delete;
};

}  // namespace
KvGlobalFunctor2<KvServerClient*, KvNetPacket*> KvServerMode::ourGetModeDataListCB(
    &KvServerMode::getModeDataList);
KvGlobalFunctor2<KvServerClient*, KvNetPacket*> KvServerMode::ourGetModeInfoCB(
    &KvServerMode::getModeInfo);
KvGlobalFunctor2<KvServerClient*, KvNetPacket*> KvServerMode::ourGetModeBusyCB(
    &KvServerMode::getModeBusy);
// The last mode info broadcast; broadcastModeInfo sends only when the live values differ from
// these.
KvServerMode* KvServerMode::ourBroadcastActiveMode = nullptr;
bool KvServerMode::ourBroadcastActiveModeLocked = false;
bool KvServerMode::ourBroadcastActiveModeWillUnlockIfRequested = false;
// Whether, at the last check, the active mode's activity time gave 0 seconds since;
// modeBusyChanged reports its changes.
std::atomic<bool> KvServerMode::ourIsBusy(false);
// The first server any mode was given; updateBusy is static and broadcasts through it.
KvServerBase* KvServerMode::ourServerBase = nullptr;

namespace {
constexpr uint16_t REPLY_SIZE = 32005;
}

KvServerMode::KvServerMode(KvRobot* robot, KvServerBase* server, const char* name)
    : myIsActive(false),
      myRobot(robot),
      myServer(server),
      myName(name != nullptr ? name : ""),
      myStatusSetThisCycle(false),
      myVerboseLogLevel(KvLog::Verbose) {
  ourModeDataMapMutex.setLogName("KvServerMode::ourModeDataMapMutex");
  myActivityTimeMutex.setLogName(("KvServerMode::" + myName + "::myActivityTimeMutex").c_str());
  myActivateCallbacks.setNameVar("KvServerMode::%s::myActivateCallbacks", myName.c_str());
  myDeactivateCallbacks.setNameVar("KvServerMode::%s::myDeactivateCallbacks", myName.c_str());
  mySingleShotDeactivateCallbacks.setNameVar("KvServerMode::%s::mySingleShotDeactivateCallbacks",
                                             myName.c_str());
  mySingleShotDeactivateCallbacks.setSingleShot(true);
  // The machinery runs from the robot cycle, so it waits for a mode with a robot.
  if (!ourUserTaskAdded && myRobot != nullptr) {
    // Only the first mode with a robot adds the task and registers the requests, so they exist
    // once however many modes are made.
    ourUserTaskAdded = true;
    myRobot->addUserTask("server mode", 50, ourUserTaskCB, nullptr);
    if (myServer != nullptr) registerModeRequests();
  }
  if (ourServerBase == nullptr) ourServerBase = myServer;
  createIdleMode();
}

KvServerMode::~KvServerMode() = default;

void KvServerMode::registerModeRequests() {
  myServer->addData("getModeDataList", "Gets the list of commands associated with modes.",
                    &ourGetModeDataListCB, "none",
                    "ubyte4: numData;  repeating numData times, string: mode; string: data",
                    "RobotInfo", "RETURN_SINGLE");
  myServer->addData("getModeInfo",
                    "Gets the current mode active and if its locked and will or won't unlock (for "
                    "lists of which commands are with which modes use getModeDataList) commands "
                    "associated with modes.",
                    &ourGetModeInfoCB, "none",
                    "string: mode; uByte: locked (1 == locked, 0 == unlocked); uByte: "
                    "willUnlockIfRequested (1 == will, 0 == won't)",
                    "RobotInfo", "RETURN_SINGLE");
  myServer->addData("modeBusyChanged",
                    "Broadcast when the busy state (non-zero idle time) of the active mode changes",
                    &ourGetModeBusyCB, "None", "byte: 1 if busy, 0 if idle", "RobotInfo",
                    "RETURN_SINGLE");
}

// The check and the flag are both under the mutex, so two modes made at once on different threads
// cannot both build an idle mode.
void KvServerMode::createIdleMode() {
  ourIdleModeMutex.lock();
  if (ourIdleMode != nullptr || ourIdleModeCreated) {
    ourIdleModeMutex.unlock();
    return;
  }
  ourIdleModeCreated = true;
  ourIdleModeMutex.unlock();
  // The idle mode's own construction comes back here and finds it marked.
  ourIdleMode = new KvServerModeIdle(myServer, myRobot);
}

void KvServerMode::forceUnlock() {
  KvLog::log(KvLog::Terse, "Mode %s being forcibly unlocked", myName.c_str());
  unlockMode();
}

void KvServerMode::setStatus(const char* status) {
  myStatus = status != nullptr ? status : "";
  myStatusSetThisCycle = true;
}

// Reads and clears in one call, so each setStatus is reported once.
bool KvServerMode::takeStatusSetThisCycle() {
  const bool wasSet = myStatusSetThisCycle;
  myStatusSetThisCycle = false;
  return wasSet;
}

KvTime KvServerMode::getActivityTime() {
  std::lock_guard<KvMutex> lock(myActivityTimeMutex);
  return myActivityTime;
}

void KvServerMode::setActivityTimeToNow() {
  std::lock_guard<KvMutex> lock(myActivityTimeMutex);
  myActivityTime.setToNow();
}

void KvServerMode::addActivateCallback(KvFunctor* functor, int priority) {
  myActivateCallbacks.addCallback(functor, priority);
}

void KvServerMode::remActivateCallback(KvFunctor* functor) {
  myActivateCallbacks.remCallback(functor);
}

void KvServerMode::addDeactivateCallback(KvFunctor* functor, int priority) {
  myDeactivateCallbacks.addCallback(functor, priority);
}

void KvServerMode::remDeactivateCallback(KvFunctor* functor) {
  myDeactivateCallbacks.remCallback(functor);
}

void KvServerMode::addSingleShotDeactivateCallback(KvFunctor* functor, int priority) {
  mySingleShotDeactivateCallbacks.addCallback(functor, priority);
}

// Without a server there is never idle work, so modes activate directly.
bool KvServerMode::idleWorkPending() const {
  return myServer != nullptr && myServer->idleProcessingPending();
}

bool KvServerMode::baseActivate() {
  KvServerMode* active = ourActiveMode.load();
  // A mode that is itself active and locked is not held back by its own lock.
  if (active != nullptr && active != this && ourActiveModeLocked) {
    KvLog::log(myVerboseLogLevel, "Could not switch to %s mode because of lock.", myName.c_str());
    KvLog::log(myVerboseLogLevel, "Removing this (%s) from requested activate modes",
               myName.c_str());
    // Removed first so the mode is listed once however often it asks, then put at the front so it
    // is tried first.
    removeRequested(this);
    KvLog::log(myVerboseLogLevel,
               "Mode %s wants to be activated, adding to requested activate modes.",
               myName.c_str());
    ourRequestedActivateModes.push_front(this);
    // The active mode is asked to unlock; this request still returns false and is tried again from
    // the list when the active mode deactivates.
    active->requestUnlock();
    return false;
  }
  // The idle mode never waits behind itself.
  if (this == ourIdleMode || !idleWorkPending()) {
    activateNow();
    return true;
  }
  deferBehindIdle();
  return false;
}

void KvServerMode::activateNow() {
  KvServerMode* active = ourActiveMode.load();
  // Set before the old mode deactivates, so its baseDeactivate returns without activating a
  // waiting or default mode.
  ourNextActiveMode = this;
  if (active != nullptr)
    KvLog::log(myVerboseLogLevel, "Setting nextActiveMode to mode %s (ourActiveMode %s)",
               myName.c_str(), active->getName());
  else
    KvLog::log(myVerboseLogLevel, "Setting nextActiveMode to mode %s (ourActiveMode NULL)",
               myName.c_str());
  {
    // Between active->deactivate() and the store below, ourActiveMode is null; the ModeSwitch
    // makes getActiveModeActivityTimeSecSince report 0 then, not -1.
    const ModeSwitch modeSwitch;
    if (active != nullptr) active->deactivate();
    myIsActive = true;
    // A fresh activity time makes the new mode count as busy from its first cycle.
    setActivityTimeToNow();
    ourActiveMode = this;
  }
  ourNextActiveMode = nullptr;
  KvLog::log(myVerboseLogLevel, "Setting nextActiveMode to NULL");
  if (myRobot != nullptr) {
    // The robot is stopped and direct motion cleared before the activate callbacks, so the new
    // mode does not start with the old one's motion.
    myRobot->stop();
    myRobot->clearDirectMotion();
  }
  myActivateCallbacks.invoke();
  KvLog::log(myVerboseLogLevel, "Activated %s mode", myName.c_str());
  broadcastModeInfo();
}

// A request made while the idle mode is already active waits behind it too,
// in front of those made before: dropped, a stop would leave a goal asked
// for earlier to drive once the idle work is done.
void KvServerMode::deferBehindIdle() {
  if (ourIdleMode->isActive()) {
    KvLog::log(myVerboseLogLevel,
               "Since idle already active didn't set nextActiveMode when mode %s tried to "
               "activate, just returning",
               myName.c_str());
    waitBehindIdle();
    return;
  }
  // From the old mode's deactivation to the idle mode's activation.
  const ModeSwitch toIdle;
  KvServerMode* active = ourActiveMode.load();
  ourNextActiveMode = ourIdleMode;
  if (active != nullptr) {
    KvLog::log(myVerboseLogLevel,
               "Setting nextActiveMode explicitly to idle mode from mode %s trying to activate "
               "while %s is active",
               myName.c_str(), active->getName());
    // The idle mode is told which mode it interrupted before that mode deactivates.
    static_cast<KvServerModeIdle*>(ourIdleMode)->setModeInterrupted(active);
    active->deactivate();
  } else {
    KvLog::log(myVerboseLogLevel,
               "Setting nextActiveMode explicitly to idle mode from mode %s trying to activate "
               "while no mode is active",
               myName.c_str());
  }
  // Listed before the idle mode activates, so the request is waiting when the idle mode later
  // deactivates and baseDeactivate tries the list.
  waitBehindIdle();
  ourIdleMode->activate();
}

void KvServerMode::waitBehindIdle() {
  KvLog::log(myVerboseLogLevel, "Removing this (%s) from requested activate modes", myName.c_str());
  removeRequested(this);
  KvLog::log(myVerboseLogLevel,
             "Mode %s wants to be activated, denying for now because of idle, but adding to "
             "requested activate modes",
             myName.c_str());
  ourRequestedActivateModes.push_front(this);
}

void KvServerMode::baseDeactivate() {
  // A lock held by this mode is released before it leaves.
  if (ourActiveMode.load() == this && ourActiveModeLocked) unlockMode();
  myIsActive = false;
  if (ourActiveMode.load() == this) {
    // Records the mode that left.
    ourLastActiveMode = this;
    ourActiveMode = nullptr;
  }
  myDeactivateCallbacks.invoke();
  // Single-shot callbacks run after the lasting ones.
  mySingleShotDeactivateCallbacks.invoke();
  KvLog::log(myVerboseLogLevel, "Deactivated %s mode", myName.c_str());
  // A switch is under way: the successor is only taken off the waiting list, as it is activating
  // already.
  if (ourNextActiveMode != nullptr) {
    KvLog::log(myVerboseLogLevel,
               "Our next active mode %s, removing it from requested activate modes",
               ourNextActiveMode->getName());
    removeRequested(ourNextActiveMode);
    KvLog::log(myVerboseLogLevel, "Deactivate %s mode returns (3)", myName.c_str());
    return;
  }
  tryRequestedModes();
}

void KvServerMode::tryRequestedModes() {
  while (!ourRequestedActivateModes.empty()) {
    // The front is tried first, which is the latest request, since requests are pushed to the
    // front.
    KvServerMode* waiting = ourRequestedActivateModes.front();
    KvLog::log(myVerboseLogLevel, "Trying to activate %s", waiting->getName());
    waiting->activate();
    // A tried mode that deferred behind idle has moved itself back to the front of the list, so
    // popping now would drop it.
    if (ourIdleMode != nullptr && ourIdleMode->isActive()) {
      KvLog::log(myVerboseLogLevel,
                 "Idle mode activated instead, so leaving the requestedActivateModes alone");
      return;
    }
    KvLog::log(myVerboseLogLevel, "Popping front of requested activate modes (%s)",
               waiting->getName());
    ourRequestedActivateModes.pop_front();
    // Once any mode is active, the remaining requests are cancelled, each told through
    // requestActivateCancelled.
    if (ourActiveMode.load() != nullptr) {
      KvLog::log(myVerboseLogLevel, "and did, clearing requested activate modes (size = %i)",
                 static_cast<int>(ourRequestedActivateModes.size()));
      cancelRequested();
      KvLog::log(myVerboseLogLevel, "Deactivate %s mode returns (1)", myName.c_str());
      return;
    }
  }
  KvLog::log(myVerboseLogLevel,
             "Deactivate did not activate any modes, clearing requested activate modes (size = "
             "%i)",
             static_cast<int>(ourRequestedActivateModes.size()));
  cancelRequested();
  // With no waiting mode taking over, the default modes get their chance in list order.
  activateDefaultModes();
}

void KvServerMode::activateDefaultModes() {
  // The first default whose checkDefault makes a mode active ends the search.
  for (KvServerMode* mode : ourDefaultModes) {
    if (ourActiveMode.load() != nullptr) break;
    KvLog::log(KvLog::Normal, "Checking default on %s mode", mode->getName());
    mode->checkDefault();
    if (ourActiveMode.load() != nullptr) {
      KvLog::log(myVerboseLogLevel, "Deactivate %s mode returns (2)", myName.c_str());
      return;
    }
  }
  KvLog::log(myVerboseLogLevel, "Deactivate %s mode returns (3)", myName.c_str());
}

void KvServerMode::removeRequested(KvServerMode* mode) {
  // Removes every entry of mode from the list.
  ourRequestedActivateModes.remove(mode);
}

void KvServerMode::cancelRequested() {
  // Copied first: a cancelled mode may ask to activate again.
  std::list<KvServerMode*> cancelled;
  cancelled.swap(ourRequestedActivateModes);
  for (KvServerMode* mode : cancelled) mode->requestActivateCancelled();
}

void KvServerMode::lockMode(bool willUnlockIfRequested) {
  // Only the active mode may lock; the lock is shared state, not per mode.
  if (!myIsActive || ourActiveMode.load() != this) {
    KvLog::log(KvLog::Normal,
               "KvServerMode::lockMode: mode %s could not lock because it is not active",
               myName.c_str());
    return;
  }
  ourActiveModeLocked = true;
  // Read by mayAnotherModeActivate: a lock that will unlock if asked still lets others try.
  ourActiveModeWillUnlockIfRequested = willUnlockIfRequested;
  KvLog::log(myVerboseLogLevel, "Locked into %s mode, will unlock %s", myName.c_str(),
             willUnlockIfRequested ? "true" : "false");
  broadcastModeInfo();
}

void KvServerMode::unlockMode() {
  if (!myIsActive || ourActiveMode.load() != this) {
    KvLog::log(KvLog::Normal,
               "KvServerMode::unlockMode: mode %s could not unlock because it is not locked",
               myName.c_str());
    return;
  }
  ourActiveModeLocked = false;
  ourActiveModeWillUnlockIfRequested = false;
  KvLog::log(myVerboseLogLevel, "Unlocked from %s mode", myName.c_str());
  broadcastModeInfo();
}

void KvServerMode::addAsDefaultMode(KvListPos::Pos pos) {
  KvLog::log(KvLog::Normal, "Mode %s added as default mode", myName.c_str());
  // Anything other than LAST, FIRST included, goes to the front, and a position that is neither is
  // logged.
  if (pos == KvListPos::LAST) {
    ourDefaultModes.push_back(this);
    return;
  }
  if (pos != KvListPos::FIRST)
    KvLog::log(KvLog::Terse, "KvServerMode::addAsDefaultMode: bad list position.");
  ourDefaultModes.push_front(this);
}

bool KvServerMode::addModeData(const char* name, const char* description,
                               KvFunctor2<KvServerClient*, KvNetPacket*>* functor,
                               const char* argumentDescription, const char* returnDescription,
                               const char* commandGroup, const char* dataFlags) {
  // Recorded in ourModeDataMap only when the server accepted it, so getModeDataList names only
  // data a client can ask for; the multimap keeps every data name of a mode.
  if (myServer == nullptr || !myServer->addData(name, description, functor, argumentDescription,
                                                returnDescription, commandGroup, dataFlags)) {
    KvLog::log(KvLog::Normal, "KvServerMode %s: Could not add mode data %s", myName.c_str(), name);
    return false;
  }
  std::lock_guard<KvMutex> lock(ourModeDataMapMutex);
  ourModeDataMap.insert(std::make_pair(myName, std::string(name)));
  return true;
}

void KvServerMode::buildModeInfo(KvNetPacket* packet) {
  KvServerMode* active = ourActiveMode.load();
  // The packet holds the active name ("" when none), a locked flag and a will-unlock flag; both
  // flags are 0 without an active mode, and the last is also 0 unless locked.
  packet->strToBuf(active != nullptr ? active->getName() : "");
  const bool locked = active != nullptr && ourActiveModeLocked;
  packet->uByteToBuf(locked ? 1 : 0);
  packet->uByteToBuf(locked && ourActiveModeWillUnlockIfRequested ? 1 : 0);
}

void KvServerMode::broadcastModeInfo() {
  KvServerMode* active = ourActiveMode.load();
  const bool locked = ourActiveModeLocked;
  const bool willUnlock = ourActiveModeWillUnlockIfRequested;
  // Example: lockMode(true) called twice leaves all three values as the first call set them, so
  // the second sends nothing.
  if (active == ourBroadcastActiveMode && locked == ourBroadcastActiveModeLocked &&
      willUnlock == ourBroadcastActiveModeWillUnlockIfRequested)
    return;
  // Updated before the server check, so even a mode without a server moves the cached values on.
  ourBroadcastActiveMode = active;
  ourBroadcastActiveModeLocked = locked;
  ourBroadcastActiveModeWillUnlockIfRequested = willUnlock;
  if (myServer == nullptr) return;
  KvNetPacket packet(REPLY_SIZE);
  buildModeInfo(&packet);
  myServer->broadcastPacketTcp(&packet, "getModeInfo");
}

void KvServerMode::modeUserTask() {
  KvServerMode* active = ourActiveMode.load();
  if (active != nullptr) {
    // With a mode active, only its userTask runs; defaults are checked only while none is.
    active->userTask();
  } else {
    for (KvServerMode* mode : ourDefaultModes) {
      KvLog::log(KvLog::Terse, "Checking default on %s mode", mode->getName());
      mode->checkDefault();
      // Stops at the first default that made a mode active.
      if (ourActiveMode.load() != nullptr) {
        KvLog::log(KvLog::Normal, "Activated %s mode as default", mode->getName());
        break;
      }
    }
  }
  // Busy is checked every cycle, after the mode has had its turn.
  updateBusy();
}

void KvServerMode::updateBusy() {
  // No active mode, even in the middle of a switch, counts as idle here. Example: a mode that set
  // its activity time now is busy; once secSince gives 1 with no new activity, it is idle and the
  // change is broadcast.
  const bool busy = ourActiveMode.load() != nullptr && getActiveModeActivityTimeSecSince() == 0;
  if (busy == ourIsBusy) return;
  ourIsBusy = busy;
  if (ourServerBase == nullptr) return;
  KvNetPacket packet(REPLY_SIZE);
  packet.byteToBuf(busy ? 1 : 0);
  ourServerBase->broadcastPacketTcp(&packet, "modeBusyChanged");
}

// No mode between two of a switch is activity, not idleness: idle work must
// not start in that moment. The switches are looked at before and after the
// mode, so a switch that began or ended between the two reads is seen.
int KvServerMode::getActiveModeActivityTimeSecSince() {
  const bool switching = ourSwitchesUnderWay.load() > 0;
  KvServerMode* active = ourActiveMode.load();
  if (active == nullptr) return switching || ourSwitchesUnderWay.load() > 0 ? 0 : -1;
  // 0 while the activity time is under a second old as secSince counts it, which updateBusy reads
  // as busy.
  return static_cast<int>(active->getActivityTime().secSince());
}

bool KvServerMode::mayAnotherModeActivate() {
  // True when no mode is active, the active one is unlocked, or it is locked but will unlock if
  // asked.
  return ourActiveMode.load() == nullptr || !ourActiveModeLocked ||
         ourActiveModeWillUnlockIfRequested;
}

void KvServerMode::getModeDataList(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  {
    // The count and the pairs are written under one lock, so a mode adding data meanwhile cannot
    // make them disagree.
    std::lock_guard<KvMutex> lock(ourModeDataMapMutex);
    // The pairs follow the multimap's order, sorted by mode name.
    reply.uByte4ToBuf(static_cast<uint32_t>(ourModeDataMap.size()));
    for (const auto& entry : ourModeDataMap) {
      reply.strToBuf(entry.first.c_str());
      reply.strToBuf(entry.second.c_str());
    }
  }
  client->sendPacketTcp(&reply);
}

// The same layout that broadcastModeInfo sends, given to one client on request.
void KvServerMode::getModeInfo(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  buildModeInfo(&reply);
  client->sendPacketTcp(&reply);
}

void KvServerMode::getModeBusy(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply(REPLY_SIZE);
  // Reports the state last computed by updateBusy, not a fresh one.
  reply.byteToBuf(ourIsBusy ? 1 : 0);
  client->sendPacketTcp(&reply);
}
