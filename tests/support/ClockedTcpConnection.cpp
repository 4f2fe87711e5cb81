/*
 * Stamps reads with this host's time shifted by an offset, or with a frozen instant; the mutex
 * lets the robot's reader thread read the settings while a test changes them.
 */
#include "ClockedTcpConnection.h"

namespace kvtest {

void ClockedTcpConnection::setClockOffset(long offsetMs) {
  std::lock_guard<std::mutex> hold(myMutex);
  myOffsetMs = offsetMs;
  // Setting an offset also restarts a stopped clock.
  myStopped = false;
}

void ClockedTcpConnection::stopClock() {
  std::lock_guard<std::mutex> hold(myMutex);
  myStoppedAt.setToNow();
  myStoppedAt.addMSec(myOffsetMs);
  myStopped = true;
}

KvTime ClockedTcpConnection::getTimeRead(int) const {
  std::lock_guard<std::mutex> hold(myMutex);
  if (myStopped) return myStoppedAt;
  KvTime now;
  now.addMSec(myOffsetMs);
  return now;
}

}  // namespace kvtest
