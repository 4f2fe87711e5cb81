/*
 * Runs a range device's work on its own thread. The constructor binds runThread into a functor,
 * the task runs that functor, and the thread is named after the device. stopAndJoin asks the task
 * to stop, then waits for it only when getJoinable reports it can be joined.
 */
#include "Lumo/KvRangeDeviceThreaded.h"

KvRangeDeviceThreaded::KvRangeDeviceThreaded(size_t currentBufferSize, size_t cumulativeBufferSize,
                                             const char* name, unsigned int maxRange,
                                             int maxSecondsToKeepCurrent,
                                             int maxSecondsToKeepCumulative,
                                             double maxDistToKeepCumulative, bool locationDependent)
    : KvRangeDevice(currentBufferSize, cumulativeBufferSize, name, maxRange,
                    maxSecondsToKeepCurrent, maxSecondsToKeepCumulative, maxDistToKeepCumulative,
                    locationDependent),
      myRunThreadCB(this, &KvRangeDeviceThreaded::runThread, nullptr),
      myTask(&myRunThreadCB) {
  myTask.setThreadName(getName());
}

KvRangeDeviceThreaded::~KvRangeDeviceThreaded() = default;

void KvRangeDeviceThreaded::stopAndJoin() {
  myTask.stopRunning();
  if (myTask.getJoinable()) myTask.join();
}
