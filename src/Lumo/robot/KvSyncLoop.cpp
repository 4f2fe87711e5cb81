/*
 * Runs the robot's synchronous task tree on its own thread in fixed-length cycles. Each cycle
 * takes the robot lock to bump the counter and clear the per-cycle warning exemption, then
 * releases it and runs the task root. It then sleeps for the rest of the cycle, unless the cycle
 * is chained and the robot is connected. Time warnings cover both slow tasks and time spent
 * waiting for the lock. When the loop ends, the running flags are cleared, threads waiting for the
 * run to exit are woken, and the robot's exit callbacks are invoked.
 */
#include "Lumo/KvSyncLoop.h"

#include <memory>

#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvUtil.h"

namespace {

// Whether a time warning may be given now: the cycle is not exempt and
// warnings are on.
bool warningsOn(KvRobot* robot) {
  return !robot->getNoTimeWarningThisCycle() && robot->getCycleWarningTime() != 0;
}

// Stores the ms elapsed since `since` in took; only a strictly greater value counts.
bool tookTooLong(KvRobot* robot, const KvTime& since, long* took) {
  *took = since.mSecSince();
  return *took > static_cast<long>(robot->getCycleWarningTime());
}

}  // namespace

KvSyncLoop::KvSyncLoop() : myStopRunIfNotConnected(false), myRobot(NULL) {
  setThreadName("KvSyncLoop");
}

KvSyncLoop::~KvSyncLoop() = default;

void* KvSyncLoop::runThread(void* /*arg*/) {
  threadStarted();
  myLoopThread = std::this_thread::get_id();
  if (myRobot == NULL) {
    KvLog::log(KvLog::Terse,
               "KvSyncLoop::runThread: Trying to run the synchronous loop without a robot.");
    setRunning(false);
    // The flag is cleared directly because endRunUnderWay locks the robot, and there is no robot
    // here.
    myRunUnderWay = false;
  } else if (myRobot->getSyncTaskRoot() == NULL) {
    KvLog::log(KvLog::Terse,
               "KvSyncLoop::runThread: Can not run the synchronous loop without a task tree");
    setRunning(false);
    endRunUnderWay();
  } else {
    runCycles();
    finishRun();
  }
  threadFinished();
  return NULL;
}

void KvSyncLoop::runCycles() {
  KvTime cycleStart;
  bool firstCycle = true;
  bool warned = false;
  long took = 0;
  while (getRunning()) {
    myRobot->lock();
    // Measured from the previous start once the lock is held, so it covers the last cycle's tasks,
    // its sleep and the lock wait. It is skipped on the first cycle and after a task warning was
    // already given.
    if (!firstCycle && !warned && warningsOn(myRobot) && tookTooLong(myRobot, cycleStart, &took)) {
      KvLog::log(KvLog::Normal,
                 "Warning: KvRobot cycle took too long because the loop was waiting for lock.");
      KvLog::log(KvLog::Normal, "\tThe cycle took %u ms, (%u ms normal %u ms warning)",
                 static_cast<unsigned int>(took), myRobot->getCycleTime(),
                 myRobot->getCycleWarningTime());
    }
    myRobot->setNoTimeWarningThisCycle(false);
    firstCycle = false;
    warned = false;
    // The cycle is timed from when the lock was acquired, e.g. with a 100 ms cycle and 30 ms of
    // tasks the loop sleeps 70 ms.
    cycleStart.setToNow();
    KvTime cycleEnd = cycleStart;
    cycleEnd.addMSec(myRobot->getCycleTime());
    myRobot->incCounter();
    // The lock is released first so the tasks run without the loop holding it.
    myRobot->unlock();

    myRobot->getSyncTaskRoot()->run();

    // The break skips the sleep; finishRun then clears the running flags.
    if (myStopRunIfNotConnected && !myRobot->isConnected()) {
      if (getRunning()) KvLog::log(KvLog::Normal, "Exiting robot run because of lost connection.");
      break;
    }
    // A chained cycle already waited for the controller's status packet.
    long timeToSleep = cycleEnd.mSecTo();
    if (myRobot->isCycleChained() && myRobot->isConnected()) timeToSleep = 0;
    if (warningsOn(myRobot) && tookTooLong(myRobot, cycleStart, &took)) {
      KvLog::log(KvLog::Normal,
                 "Warning: KvRobot sync tasks too long at %u ms, (%u ms normal %u ms warning)",
                 static_cast<unsigned int>(took), myRobot->getCycleTime(),
                 myRobot->getCycleWarningTime());
      warned = true;
    }
    // An overrun cycle gives a negative time, so there is no sleep.
    if (timeToSleep > 0) KvUtil::sleep(static_cast<unsigned int>(timeToSleep));
  }
}

void KvSyncLoop::finishRun() {
  // Cleared here too when the loop ended on a lost connection, so isRunning
  // tells the truth and the cycle can be started again.
  setRunning(false);
  endRunUnderWay();
  myRobot->lock();
  // The list is copied under the lock and invoked after unlocking, so callbacks may take the robot
  // lock; the copy is freed by unique_ptr.
  std::unique_ptr<KvRobot::CallbackList> callbacks(myRobot->getRunExitListCopy());
  myRobot->unlock();
  for (KvFunctor* functor : *callbacks) functor->invoke();
}

// The flag is cleared before waiking waiters so that woken threads see the run as ended.
void KvSyncLoop::endRunUnderWay() {
  myRunUnderWay = false;
  myRobot->lock();
  myRobot->wakeAllRunExitWaitingThreads();
  myRobot->unlock();
}

// Gives the name of the deepest running task. It is copied into myActivity under this object's
// lock, so the returned pointer stays valid only until the next call.
const char* KvSyncLoop::getThreadActivity() {
  if (!getRunning()) return "Unknown";
  KvSyncTask* root = myRobot != NULL ? myRobot->getSyncTaskRoot() : NULL;
  KvSyncTask* running = root != NULL ? root->getRunning() : NULL;
  if (running == NULL) return "Unknown running";
  lock();
  myActivity = running->getName();
  unlock();
  return myActivity.c_str();
}
