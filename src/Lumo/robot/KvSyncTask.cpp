/*
 * A tree of tasks run on each cycle. Each node may hold a functor and keeps its children in a
 * multimap keyed by priority. run invokes the node's own functor, timing it against the warning
 * callbacks, and then runs the children from the highest priority down. A node in SUSPEND, SUCCESS
 * or FAILURE skips its whole subtree. State is kept in an external variable when a pointer is
 * given, otherwise in the node itself. Nodes own their children: the destructor deletes them, and
 * a child unlinks itself from a parent that is not itself being deleted.
 */
#include "Lumo/KvSyncTask.h"

#include "Lumo/KvLog.h"
#include "Lumo/KvTime.h"

// The parent's callbacks are copied at construction; later setter calls on the parent push new
// values down as well.
KvSyncTask::KvSyncTask(const char* name, KvFunctor* functor, KvTaskState::State* state,
                       KvSyncTask* parent)
    : myStatePointer(state),
      myState(KvTaskState::INIT),
      myFunctor(functor),
      myName(name != NULL ? name : ""),
      myParent(parent),
      myIsDeleting(false),
      myWarningTimeCB(parent != NULL ? parent->getWarningTimeCB() : NULL),
      myNoTimeWarningCB(parent != NULL ? parent->getNoTimeWarningCB() : NULL),
      myInRun(false),
      myRunning(NULL) {
  // With a state pointer this overwrites the external variable with INIT.
  setState(KvTaskState::INIT);
}

KvSyncTask::~KvSyncTask() {
  // Set first so that the children's destructors skip calling remove on this node.
  myIsDeleting = true;
  // While the parent is deleting, it is iterating its own map, so erasing from it here would
  // invalidate that loop.
  if (myParent != NULL && !myParent->isDeleting()) myParent->remove(this);
  // A child's destructor sees this node deleting and leaves the map alone.
  for (auto& entry : myMultiMap) delete entry.second;
  myMultiMap.clear();
}

KvTaskState::State KvSyncTask::getState() {
  // An external state variable takes precedence over the node's own field.
  return myStatePointer != NULL ? *myStatePointer : myState;
}

void KvSyncTask::setState(KvTaskState::State state) {
  if (myStatePointer != NULL)
    *myStatePointer = state;
  else
    myState = state;
}

std::string KvSyncTask::getName() {
  return myName;
}

KvFunctor* KvSyncTask::getFunctor() {
  return myFunctor;
}

void KvSyncTask::insertChild(int priority, KvSyncTask* child) {
  // multimap::insert puts a key after every equal key already there.
  myMultiMap.insert(std::make_pair(priority, child));
}

void KvSyncTask::addNewBranch(const char* name, int priority, KvTaskState::State* state) {
  // A branch has no functor; run only runs its children. The new node is owned by this one.
  insertChild(priority, new KvSyncTask(name, NULL, state, this));
}

void KvSyncTask::addNewLeaf(const char* name, int priority, KvFunctor* functor,
                            KvTaskState::State* state) {
  insertChild(priority, new KvSyncTask(name, functor, state, this));
}

// Erases only the first entry pointing to task and does not delete it.
void KvSyncTask::remove(KvSyncTask* task) {
  for (auto it = myMultiMap.begin(); it != myMultiMap.end(); ++it) {
    if (it->second == task) {
      myMultiMap.erase(it);
      return;
    }
  }
}

// Depth-first search: this node first, then the children in ascending priority, the reverse of
// run's order. A null name never matches.
KvSyncTask* KvSyncTask::find(const char* name) {
  if (name != NULL && myName == name) return this;
  for (auto& entry : myMultiMap) {
    KvSyncTask* found = entry.second->find(name);
    if (found != NULL) return found;
  }
  return NULL;
}

// A null functor matches the first node that has none, which can be this branch itself.
KvSyncTask* KvSyncTask::find(KvFunctor* functor) {
  if (myFunctor == functor) return this;
  for (auto& entry : myMultiMap) {
    KvSyncTask* found = entry.second->find(functor);
    if (found != NULL) return found;
  }
  return NULL;
}

// Searches only the direct children.
KvSyncTask* KvSyncTask::findNonRecursive(const char* name) {
  for (auto& entry : myMultiMap) {
    if (name != NULL && entry.second->myName == name) return entry.second;
  }
  return NULL;
}

KvSyncTask* KvSyncTask::findNonRecursive(KvFunctor* functor) {
  for (auto& entry : myMultiMap) {
    if (entry.second->myFunctor == functor) return entry.second;
  }
  return NULL;
}

// INIT, RESUME and ACTIVE run; the three terminal or paused states skip the node.
bool KvSyncTask::isSkipped() {
  KvTaskState::State state = getState();
  return state == KvTaskState::SUSPEND || state == KvTaskState::SUCCESS ||
         state == KvTaskState::FAILURE;
}

void KvSyncTask::runFunctorTimed() {
  if (myFunctor == NULL) return;
  KvTime started;
  myFunctor->invoke();
  // With no exemption callback set, no warning is ever given.
  if (myNoTimeWarningCB == NULL || myNoTimeWarningCB->invokeR()) return;
  if (myWarningTimeCB == NULL) return;
  unsigned int warningTime = myWarningTimeCB->invokeR();
  long took = started.mSecSince();
  // A warning time of 0 turns the check off.
  if (warningTime > 0 && took > static_cast<long>(warningTime))
    KvLog::log(KvLog::Normal,
               "Warning: Task '%s' took %d ms to run (longer than the %d warning time)",
               myName.c_str(), static_cast<int>(took), static_cast<int>(warningTime));
}

void KvSyncTask::run() {
  myInRun = true;
  // Skipping returns before the children too, so the whole subtree is skipped.
  if (isSkipped()) return;
  runFunctorTimed();
  // Highest priority first; reverse order also runs equal priorities
  // last-added first.
  for (auto it = myMultiMap.rbegin(); it != myMultiMap.rend(); ++it) {
    // Records the child being run so getRunning can follow it down; cleared after the last child.
    myRunning = it->second;
    it->second->run();
  }
  myRunning = NULL;
}

// running is false exactly for the states isSkipped skips; an unknown state returns NULL and
// leaves running true.
const char* KvSyncTask::stateText(KvTaskState::State state, bool* running) {
  *running = true;
  switch (state) {
    case KvTaskState::INIT:
      return "INIT";
    case KvTaskState::RESUME:
      return "RESUME";
    case KvTaskState::ACTIVE:
      return "ACTIVE";
    case KvTaskState::SUSPEND:
      *running = false;
      return "SUSPEND";
    case KvTaskState::SUCCESS:
      *running = false;
      return "SUCCESS";
    case KvTaskState::FAILURE:
      *running = false;
      return "FAILURE";
    default:
      return NULL;
  }
}

void KvSyncTask::log(int depth) {
  // Indents one tab per depth level; children are logged in run order, and an unknown state is
  // printed as its number.
  std::string line(depth > 0 ? depth : 0, '\t');
  line += myName + " (";
  bool running;
  const char* text = stateText(getState(), &running);
  line += text != NULL ? text : std::to_string(static_cast<int>(getState()));
  line += running ? ", running)" : ", NOT running)";
  KvLog::logString(KvLog::Terse, line.c_str());
  for (auto it = myMultiMap.rbegin(); it != myMultiMap.rend(); ++it) it->second->log(depth + 1);
}

// Follows myRunning down the tree; when no child is running, a node with a functor counts as the
// one running.
KvSyncTask* KvSyncTask::getRunning() {
  if (!myInRun) return NULL;
  KvSyncTask* running = myRunning;
  if (running != NULL) return running->getRunning();
  if (myFunctor != NULL) return this;
  KvLog::log(KvLog::Normal,
             "KvSyncTask::getRunning: Tried to get running, but apparently nothing was running");
  return NULL;
}

// Overrides the callback on every descendant, including ones that had their own set.
void KvSyncTask::setWarningTimeCB(KvRetFunctor<unsigned int>* functor) {
  myWarningTimeCB = functor;
  for (auto& entry : myMultiMap) entry.second->setWarningTimeCB(functor);
}

KvRetFunctor<unsigned int>* KvSyncTask::getWarningTimeCB() {
  return myWarningTimeCB;
}

void KvSyncTask::setNoTimeWarningCB(KvRetFunctor<bool>* functor) {
  myNoTimeWarningCB = functor;
  for (auto& entry : myMultiMap) entry.second->setNoTimeWarningCB(functor);
}

KvRetFunctor<bool>* KvSyncTask::getNoTimeWarningCB() {
  return myNoTimeWarningCB;
}
