#pragma once

#include <atomic>
#include <map>
#include <string>

#include "Lumo/KvFunctor.h"

// The state of a task of the robot cycle. A task in SUSPEND, SUCCESS or
// FAILURE is skipped with everything below it; every other value runs.
class KvTaskState {
 public:
  enum State {
    INIT = 0,
    RESUME = 1,
    ACTIVE = 2,
    SUSPEND = 3,
    SUCCESS = 4,
    FAILURE = 5,
    USER_START = 20
  };
};

// One named node of the robot cycle's task tree: a leaf when it has a
// functor, a branch otherwise. Children run from the highest priority down,
// equal priorities last-added first.
//
// No lock of its own: only the cycle thread runs the tree; other threads add
// and remove tasks under "Sensor Interp" and "User Tasks" with the robot's
// lock held, which the cycle holds while it runs those branches.
class KvSyncTask {
 public:
  // functor, state and parent may be NULL; the functor and the state stay
  // the caller's.
  KvSyncTask(const char* name, KvFunctor* functor = NULL, KvTaskState::State* state = NULL,
             KvSyncTask* parent = NULL);
  KvSyncTask(const KvSyncTask&) = delete;
  KvSyncTask& operator=(const KvSyncTask&) = delete;
  // Takes itself out of its parent and deletes its subtree.
  virtual ~KvSyncTask();

  void run();
  // One Terse line per node, depth tabs deep, in run order.
  void log(int depth = 0);

  KvTaskState::State getState();
  void setState(KvTaskState::State state);
  std::string getName();
  KvFunctor* getFunctor();

  // Owned by this node from then on.
  void addNewBranch(const char* name, int priority, KvTaskState::State* state = NULL);
  void addNewLeaf(const char* name, int priority, KvFunctor* functor,
                  KvTaskState::State* state = NULL);
  // Takes the first entry of task out of the children; does not delete it.
  void remove(KvSyncTask* task);

  // This node or the first match below it, children in ascending priority.
  KvSyncTask* find(const char* name);
  KvSyncTask* find(KvFunctor* functor);
  // The first child, in ascending priority, that matches.
  KvSyncTask* findNonRecursive(const char* name);
  KvSyncTask* findNonRecursive(KvFunctor* functor);

  // The leaf whose functor runs now; NULL between cycles.
  KvSyncTask* getRunning();

  // Set in this node and every node below it; not owned.
  void setWarningTimeCB(KvRetFunctor<unsigned int>* functor);
  KvRetFunctor<unsigned int>* getWarningTimeCB();
  void setNoTimeWarningCB(KvRetFunctor<bool>* functor);
  KvRetFunctor<bool>* getNoTimeWarningCB();

  bool isDeleting() const { return myIsDeleting; }

 protected:
  std::multimap<int, KvSyncTask*> myMultiMap;
  KvTaskState::State* myStatePointer;
  KvTaskState::State myState;
  KvFunctor* myFunctor;
  std::string myName;
  KvSyncTask* myParent;
  bool myIsDeleting;
  KvRetFunctor<unsigned int>* myWarningTimeCB;
  KvRetFunctor<bool>* myNoTimeWarningCB;
  // Atomic: getThreadActivity reads them from other threads.
  std::atomic<bool> myInRun;
  std::atomic<KvSyncTask*> myRunning;

 private:
  bool isSkipped();
  void runFunctorTimed();
  void insertChild(int priority, KvSyncTask* child);
  static const char* stateText(KvTaskState::State state, bool* running);
};
