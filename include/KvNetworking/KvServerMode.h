#pragma once

#include <atomic>
#include <list>
#include <map>
#include <string>

#include "Lumo/KvCallbackList.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvActionGroup;
class KvNetPacket;
class KvRobot;
class KvServerBase;
class KvServerClient;

// The exclusive robot behaviours that clients select. At most one mode is
// active; activating one deactivates the active one and stops the robot.
// The class-wide state switches between modes: a lock that keeps a mode in,
// the modes waiting to activate, the default modes that take over when none
// is active, and the idle mode that goes in front of a mode while the server
// holds work for an idle robot. Modes live as long as the process.
//
// Threads: the class-wide switching state is guarded by the robot's lock,
// which the robot cycle holds; every other caller of activate, deactivate,
// lockMode and unlockMode takes it around the call. The active mode, the
// lock flags and the busy flag are atomic because the server's threads read
// them without that lock. myActivityTimeMutex guards the activity time;
// ourModeDataMapMutex the mode data map; the status and mode texts are
// written and read under the robot's lock.
class KvServerMode {
 public:
  KvServerMode(KvRobot* robot, KvServerBase* server, const char* name);
  // Destroys the members only: a mode stays in every list it joined.
  virtual ~KvServerMode();
  KvServerMode(const KvServerMode&) = delete;
  KvServerMode& operator=(const KvServerMode&) = delete;

  virtual KvActionGroup* getActionGroup() { return nullptr; }
  // An override calls baseActivate first and sets itself up only when it
  // returns true.
  virtual void activate() = 0;
  // An override undoes its own setup and ends with baseDeactivate.
  virtual void deactivate() = 0;
  virtual void requestActivateCancelled() {}
  // Once a robot cycle while the mode is active.
  virtual void userTask() {}
  virtual void requestUnlock() {}
  virtual void forceUnlock();
  // Asked of a default mode while no mode is active.
  virtual void checkDefault() {}
  virtual bool hasOngoingTask() { return false; }

  const char* getName() const { return myName.c_str(); }
  const char* getMode() const { return myMode.c_str(); }
  const char* getStatus() const { return myStatus.c_str(); }
  // Marks the text as this cycle's, so a per-cycle status update leaves it.
  void setStatus(const char* status);
  bool isActive() const { return myIsActive; }
  KvTime getActivityTime();
  void setActivityTimeToNow();
  void lockMode(bool willUnlockIfRequested = false);
  void unlockMode();
  void addAsDefaultMode(KvListPos::Pos pos = KvListPos::LAST);
  bool addModeData(const char* name, const char* description,
                   KvFunctor2<KvServerClient*, KvNetPacket*>* functor,
                   const char* argumentDescription, const char* returnDescription,
                   const char* commandGroup = nullptr, const char* dataFlags = nullptr);
  // Run by baseActivate and baseDeactivate in the thread that switches the
  // mode (the server thread or the robot cycle), holding the robot's lock
  // and the list's own lock (KvCallbackList). A callback may not switch
  // modes on another thread and wait for it, nor remove from its own list.
  void addActivateCallback(KvFunctor* functor, int priority = 50);
  void remActivateCallback(KvFunctor* functor);
  void addDeactivateCallback(KvFunctor* functor, int priority = 50);
  void remDeactivateCallback(KvFunctor* functor);
  void addSingleShotDeactivateCallback(KvFunctor* functor, int priority = 50);

  static void modeUserTask();
  static KvServerMode* getActiveMode() { return ourActiveMode.load(); }
  static KvServerMode* getLastActiveMode() { return ourLastActiveMode; }
  static KvServerMode* getIdleMode() { return ourIdleMode; }
  static std::list<KvServerMode*>* getRequestedActivateModes() {
    return &ourRequestedActivateModes;
  }
  // -1 when no mode is active, else whole seconds since the active mode's
  // last activity.
  static int getActiveModeActivityTimeSecSince();
  static bool mayAnotherModeActivate();
  static void getModeDataList(KvServerClient* client, KvNetPacket* packet);
  static void getModeInfo(KvServerClient* client, KvNetPacket* packet);
  static void getModeBusy(KvServerClient* client, KvNetPacket* packet);

 protected:
  bool baseActivate();
  void baseDeactivate();
  // For a deactivate: whether the mode is left for another (rather than
  // deactivated on its way to being activated again by a request of its
  // own), and whether for the idle mode, which activates a mode waiting
  // behind it once the idle work is done.
  bool isLeftForAnotherMode() const { return ourNextActiveMode != this; }
  bool isLeftForIdleMode() const {
    return ourNextActiveMode != nullptr && ourNextActiveMode == ourIdleMode;
  }
  void setMode(const char* mode) { myMode = mode; }
  // Takes the flag set by setStatus in this cycle and clears it.
  bool takeStatusSetThisCycle();

  KvCallbackList myActivateCallbacks;
  KvCallbackList myDeactivateCallbacks;
  KvCallbackList mySingleShotDeactivateCallbacks;
  bool myIsActive;
  KvRobot* myRobot;
  KvServerBase* myServer;
  std::string myName;
  std::string myMode;
  std::string myStatus;
  bool myStatusSetThisCycle;
  KvTime myActivityTime;
  KvMutex myActivityTimeMutex;
  KvLog::LogLevel myVerboseLogLevel;

  static std::atomic<KvServerMode*> ourActiveMode;
  static std::atomic<bool> ourActiveModeLocked;
  static std::atomic<bool> ourActiveModeWillUnlockIfRequested;
  static KvServerMode* ourNextActiveMode;
  static KvServerMode* ourLastActiveMode;
  static std::list<KvServerMode*> ourRequestedActivateModes;
  static std::list<KvServerMode*> ourDefaultModes;
  static KvServerMode* ourIdleMode;
  static bool ourIdleModeCreated;
  static KvMutex ourIdleModeMutex;
  static bool ourUserTaskAdded;
  // Never destroyed: the robot cycle may still call it while the process exits.
  static KvGlobalFunctor* const ourUserTaskCB;
  static std::multimap<std::string, std::string> ourModeDataMap;
  static KvMutex ourModeDataMapMutex;
  static KvGlobalFunctor2<KvServerClient*, KvNetPacket*> ourGetModeDataListCB;
  static KvGlobalFunctor2<KvServerClient*, KvNetPacket*> ourGetModeInfoCB;
  static KvGlobalFunctor2<KvServerClient*, KvNetPacket*> ourGetModeBusyCB;
  static KvServerMode* ourBroadcastActiveMode;
  static bool ourBroadcastActiveModeLocked;
  static bool ourBroadcastActiveModeWillUnlockIfRequested;
  static std::atomic<bool> ourIsBusy;
  static KvServerBase* ourServerBase;

 private:
  void registerModeRequests();
  void createIdleMode();
  bool idleWorkPending() const;
  void activateNow();
  void deferBehindIdle();
  // Puts this mode first among those waiting to activate.
  void waitBehindIdle();
  void tryRequestedModes();
  void activateDefaultModes();
  void broadcastModeInfo();
  static void removeRequested(KvServerMode* mode);
  static void cancelRequested();
  static void buildModeInfo(KvNetPacket* packet);
  static void updateBusy();
};
