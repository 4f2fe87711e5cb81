#pragma once

#include <cstddef>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvFunctorASyncTask.h"
#include "Lumo/KvRangeDevice.h"

// A range device that owns a worker thread running its runThread. The device
// lock is the thread's own recursive mutex, so the robot cycle, the drawing
// services and the driver's thread guard the buffers with the same lock.
//
// Neither the constructor nor the destructor starts or stops the thread: the
// driver stops and joins it before it goes.
class KvRangeDeviceThreaded : public KvRangeDevice {
 public:
  KvRangeDeviceThreaded(size_t currentBufferSize, size_t cumulativeBufferSize, const char* name,
                        unsigned int maxRange, int maxSecondsToKeepCurrent,
                        int maxSecondsToKeepCumulative, double maxDistToKeepCumulative,
                        bool locationDependent);
  ~KvRangeDeviceThreaded() override;

  int lockDevice() override { return myTask.lock(); }
  int tryLockDevice() override { return myTask.tryLock(); }
  int unlockDevice() override { return myTask.unlock(); }

  // The thread body; it loops while getRunning is true.
  virtual void* runThread(void* arg) = 0;
  // Runs the body in the calling thread.
  virtual void run() { myTask.run(); }
  virtual void runAsync() { myTask.runAsync(); }
  virtual void stopRunning() { myTask.stopRunning(); }
  virtual bool getRunning() { return myTask.getRunning(); }
  virtual bool getRunningWithLock() { return myTask.getRunningWithLock(); }

 protected:
  // Stops the thread and waits for it; for the drivers' destructors, which
  // must end the thread before their members go.
  void stopAndJoin();
  KvThread* getTask() { return &myTask; }

  KvRetFunctor1C<void*, KvRangeDeviceThreaded, void*> myRunThreadCB;
  KvFunctorASyncTask myTask;
};
