// The robot's cycle: its task tree, the cycle settings and running the loop.
#include <mutex>

#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

// Deletes any earlier root and builds a fresh tree, so tasks added to the old User Tasks or Sensor
// Interp branches are not part of the new one. The branch names given here are the ones findBranch
// looks up in addUserTask, addSensorInterpTask and the removal and search methods, so renaming a
// branch breaks those calls.
void KvRobot::setUpSyncList() {
  delete mySyncTaskRoot;
  mySyncTaskRoot = new KvSyncTask("SyncTasks");
  // Set before the children are added, so that every node carries them.
  mySyncTaskRoot->setWarningTimeCB(&myGetCycleWarningTimeCB);
  mySyncTaskRoot->setNoTimeWarningCB(&myGetNoTimeWarningThisCycleCB);
  mySyncTaskRoot->addNewLeaf("Packet Handler", 85, &myPacketHandlerCB);
  mySyncTaskRoot->addNewLeaf("Robot Locker", 70, &myRobotLockerCB);
  // This branch has no functor of its own; it only holds the tasks added later through
  // addSensorInterpTask.
  mySyncTaskRoot->addNewBranch("Sensor Interp", 65);
  mySyncTaskRoot->addNewLeaf("Action Handler", 55, &myActionHandlerCB);
  mySyncTaskRoot->addNewLeaf("State Reflector", 45, &myStateReflectorCB);
  mySyncTaskRoot->addNewBranch("User Tasks", 25);
  mySyncTaskRoot->addNewLeaf("Robot Unlocker", 20, &myRobotUnlockerCB);
}

void KvRobot::setCycleTime(unsigned int ms) {
  myCycleTime = ms;
}
unsigned int KvRobot::getCycleTime() const {
  return myCycleTime;
}
void KvRobot::setCycleWarningTime(unsigned int ms) {
  myCycleWarningTime = ms;
}
unsigned int KvRobot::getCycleWarningTime() {
  return myCycleWarningTime;
}
void KvRobot::setConnectionCycleMultiplier(unsigned int multiplier) {
  myConnectionCycleMultiplier = multiplier;
}
unsigned int KvRobot::getConnectionCycleMultiplier() const {
  return myConnectionCycleMultiplier;
}
void KvRobot::setCycleChained(bool cycleChained) {
  myCycleChained = cycleChained;
}
bool KvRobot::isCycleChained() const {
  return myCycleChained;
}
void KvRobot::setNoTimeWarningThisCycle(bool noTimeWarningThisCycle) {
  myNoTimeWarningThisCycle = noTimeWarningThisCycle;
}
bool KvRobot::getNoTimeWarningThisCycle() {
  return myNoTimeWarningThisCycle;
}
void KvRobot::incCounter() {
  ++myCounter;
}
unsigned int KvRobot::getCounter() const {
  return myCounter;
}

// Runs the whole tree once. The counter is increased even when setUpSyncList has not yet built a
// root.
void KvRobot::loopOnce() {
  if (mySyncTaskRoot != NULL) mySyncTaskRoot->run();
  incCounter();
}

// Called through myRobotLockerCB from the Robot Locker leaf; the Robot Unlocker leaf releases the
// lock through robotUnlocker.
void KvRobot::robotLocker() {
  lock();
}
void KvRobot::robotUnlocker() {
  unlock();
}

// ---- Tasks ----

KvSyncTask* KvRobot::getSyncTaskRoot() {
  return mySyncTaskRoot;
}

// Searches only the root's direct children, so a deeper node with the same name is not returned.
// Returns NULL before setUpSyncList has run.
KvSyncTask* KvRobot::findBranch(const char* name) {
  return mySyncTaskRoot != NULL ? mySyncTaskRoot->findNonRecursive(name) : NULL;
}

// Returns false when the User Tasks branch cannot be found, for example before setUpSyncList has
// built the tree.
bool KvRobot::addUserTask(const char* name, int priority, KvFunctor* functor,
                          KvTaskState::State* state) {
  // Services made after the cycle started add their tasks while it runs.
  std::lock_guard<KvMutex> lock(myMutex);
  KvSyncTask* branch = findBranch("User Tasks");
  if (branch == NULL) return false;
  branch->addNewLeaf(name, priority, functor, state);
  return true;
}

bool KvRobot::addSensorInterpTask(const char* name, int priority, KvFunctor* functor,
                                  KvTaskState::State* state) {
  // Services made after the cycle started add their tasks while it runs.
  std::lock_guard<KvMutex> lock(myMutex);
  KvSyncTask* branch = findBranch("Sensor Interp");
  if (branch == NULL) return false;
  branch->addNewLeaf(name, priority, functor, state);
  return true;
}

// Key is either a task name or a functor. Only the branch's direct children are searched, while
// findTaskUnder uses find on the branch.
template <class Key>
void KvRobot::remTaskUnder(const char* branchName, Key key) {
  std::lock_guard<KvMutex> lock(myMutex);
  KvSyncTask* branch = findBranch(branchName);
  // Deleting a task takes it out of its branch.
  if (branch != NULL) delete branch->findNonRecursive(key);
}

template <class Key>
KvSyncTask* KvRobot::findTaskUnder(const char* branchName, Key key) {
  KvSyncTask* branch = findBranch(branchName);
  return branch != NULL ? branch->find(key) : NULL;
}

void KvRobot::remUserTask(const char* name) {
  remTaskUnder("User Tasks", name);
}
void KvRobot::remUserTask(KvFunctor* functor) {
  remTaskUnder("User Tasks", functor);
}
void KvRobot::remSensorInterpTask(const char* name) {
  remTaskUnder("Sensor Interp", name);
}
void KvRobot::remSensorInterpTask(KvFunctor* functor) {
  remTaskUnder("Sensor Interp", functor);
}
KvSyncTask* KvRobot::findUserTask(const char* name) {
  return findTaskUnder("User Tasks", name);
}
KvSyncTask* KvRobot::findUserTask(KvFunctor* functor) {
  return findTaskUnder("User Tasks", functor);
}

// Searches from the root, so a match can come from any branch or leaf in the tree.
KvSyncTask* KvRobot::findTask(const char* name) {
  return mySyncTaskRoot != NULL ? mySyncTaskRoot->find(name) : NULL;
}

KvSyncTask* KvRobot::findTask(KvFunctor* functor) {
  return mySyncTaskRoot != NULL ? mySyncTaskRoot->find(functor) : NULL;
}

void KvRobot::logUserTasks() {
  KvSyncTask* branch = findBranch("User Tasks");
  if (branch != NULL) branch->log(0);
}

void KvRobot::logAllTasks() {
  if (mySyncTaskRoot != NULL) mySyncTaskRoot->log(0);
}

// ---- Running ----

void KvRobot::run(bool stopRunIfNotConnected) {
  // Unlike runAsync, this calls the loop's run directly from the caller's thread.
  if (prepareRun(stopRunIfNotConnected)) mySyncLoop.run();
}

void KvRobot::runAsync(bool stopRunIfNotConnected) {
  if (!prepareRun(stopRunIfNotConnected)) return;
  // create returns 0 on success, so myJoinCycleThread is set only for a thread that was really
  // started. On failure, the under-way flag that prepareRun set is cleared again.
  myJoinCycleThread = mySyncLoop.create(true, false) == 0;
  if (!myJoinCycleThread) mySyncLoop.setRunUnderWay(false);
}

// Both run and runAsync start here. A second start while the loop is running is refused and
// logged, and the loop is left as it was.
bool KvRobot::prepareRun(bool stopRunIfNotConnected) {
  if (isRunning()) {
    KvLog::log(KvLog::Terse, "The robot is already running, cannot run it again.");
    return false;
  }
  // The thread of an earlier run has ended; release it before the next.
  joinCycleThread();
  mySyncLoop.setStopRunIfNotConnected(stopRunIfNotConnected);
  mySyncLoop.setRunUnderWay(true);
  return true;
}

void KvRobot::joinCycleThread() {
  if (!myJoinCycleThread) return;
  // The flag is cleared before joining, so a second call does nothing.
  myJoinCycleThread = false;
  // The library's shutdown may have joined it already.
  if (mySyncLoop.getJoinable()) mySyncLoop.join();
}

bool KvRobot::isRunning() const {
  return mySyncLoop.getRunning();
}

void KvRobot::stopRunning(bool doDisconnect) {
  // The steps run in this order: restore the key handler, stop the loop, clear the
  // blocking-connect flag, and disconnect only when connected or stabilizing. Waiting threads are
  // woken last, so they see the stopped state.
  if (myKeyHandler != NULL) myKeyHandler->restore();
  mySyncLoop.stopRunning();
  myBlockingConnectRun = false;
  if (doDisconnect && (isConnected() || isStabilizing())) disconnect();
  wakeAllWaitingThreads();
}

// Lets the cycle outlive the disconnection the library's exit asks for.
void KvRobot::lumoExitCallback() {
  mySyncLoop.setStopRunIfNotConnected(false);
  disconnect();
}
