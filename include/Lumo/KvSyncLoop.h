#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "Lumo/KvASyncTask.h"

class KvRobot;

// The robot cycle: runs the robot's task tree once per cycle until stopped.
// The robot's run calls it in the calling thread, runAsync in a new one.
//
// The two flags may be written by any thread; the cycle reads them once per
// cycle.
class KvSyncLoop : public KvASyncTask {
 public:
  KvSyncLoop();
  // Neither stops nor joins: the robot does that first.
  ~KvSyncLoop() override;

  void* runThread(void* arg) override;
  const char* getThreadActivity() override;

  void setRobot(KvRobot* robot) { myRobot = robot; }
  // End the loop after a cycle that finds the robot not connected.
  void setStopRunIfNotConnected(bool stop) { myStopRunIfNotConnected = stop; }
  // From the robot's run until the loop has left its last cycle, which
  // outlasts the running flag: stopping only asks the loop to end.
  void setRunUnderWay(bool underWay) { myRunUnderWay = underWay; }
  bool isRunUnderWay() const { return myRunUnderWay; }
  // Whether the calling thread is the one running the loop.
  bool isLoopThread() const { return myLoopThread.load() == std::this_thread::get_id(); }

 protected:
  std::atomic<bool> myStopRunIfNotConnected;
  KvRobot* myRobot;
  std::atomic<bool> myRunUnderWay{false};
  std::atomic<std::thread::id> myLoopThread;

 private:
  // The text getThreadActivity returns; guarded by the thread's own mutex.
  std::string myActivity;

  void runCycles();
  void finishRun();
  void endRunUnderWay();
};
