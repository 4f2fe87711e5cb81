#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvTime.h"

namespace kvtest {

inline long msSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// A connection that cannot stamp its reads gives the clock at the call as
// the time of any read.
inline void expectReadTimeIsNow(const KvDeviceConnection& conn, int index) {
  EXPECT_FALSE(conn.isTimeStamping());
  const KvTime before;
  const KvTime readTime = conn.getTimeRead(index);
  const KvTime after;
  EXPECT_GE(before.mSecSince(readTime), 0);
  EXPECT_GE(readTime.mSecSince(after), 0);
}

}  // namespace kvtest
