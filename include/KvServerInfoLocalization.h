#pragma once

#include <atomic>

#include "Lumo/KvCallbackList.h"
#include "Lumo/KvFunctor.h"

class KvBaseLocalizationTask;
class KvNetPacket;
class KvRobot;
class KvServerBase;
class KvServerClient;

// Serves the localization's sample cloud, state and score, and turns changes
// of its state into callbacks (lost, localizing, localized, failed).
//
// Threads: the user task runs in the robot cycle with the robot locked; the
// requests run in the server thread and read the state code, an atomic,
// without a lock.
class KvServerInfoLocalization {
 public:
  // The state code clients get.
  enum StateCode { CODE_GOOD = 0, CODE_IDLE = 1, CODE_LOST = 2, CODE_INITIALIZING = 3 };
  // Points in one reply: 2 + 3998 * 8 bytes of data fit one packet.
  enum { MAX_POINTS = 3998 };

  KvServerInfoLocalization(KvServerBase* server, KvRobot* robot, KvBaseLocalizationTask* locTask);
  virtual ~KvServerInfoLocalization();
  KvServerInfoLocalization(const KvServerInfoLocalization&) = delete;
  KvServerInfoLocalization& operator=(const KvServerInfoLocalization&) = delete;

  void getLocPoints(KvServerClient* client, KvNetPacket* packet);
  void getLocState(KvServerClient* client, KvNetPacket* packet);
  void userTask();

  // The code of a task's state and lost flag: idle or not initialised first,
  // then computing the initial localization, then lost.
  static int stateCode(KvBaseLocalizationTask* locTask);

  // Run by the user task in the robot cycle when the state code changes,
  // holding the robot's lock and the list's own lock (KvCallbackList); a
  // callback may not remove from its own list nor wait for a thread that
  // takes the robot's lock.
  void addLostCallback(KvFunctor* functor, int priority = 50) {
    myLostCBList.addCallback(functor, priority);
  }
  void addLocalizingCallback(KvFunctor* functor, int priority = 50) {
    myLocalizingCBList.addCallback(functor, priority);
  }
  void addLocalizedCallback(KvFunctor* functor, int priority = 50) {
    myLocalizedCBList.addCallback(functor, priority);
  }
  void addFailedCallback(KvFunctor* functor, int priority = 50) {
    myFailedCBList.addCallback(functor, priority);
  }

 private:
  KvServerBase* myServer;
  KvRobot* myRobot;
  KvBaseLocalizationTask* myLocTask;
  KvCallbackList myLostCBList;
  KvCallbackList myLocalizingCBList;
  KvCallbackList myLocalizedCBList;
  KvCallbackList myFailedCBList;
  std::atomic<int> myState;
  int myPrevState;
  KvFunctor2C<KvServerInfoLocalization, KvServerClient*, KvNetPacket*> myGetLocPointsCB;
  KvFunctor2C<KvServerInfoLocalization, KvServerClient*, KvNetPacket*> myGetLocStateCB;
  KvFunctorC<KvServerInfoLocalization> myUserTaskCB;
};
