#pragma once

#include <algorithm>
#include <cstddef>
#include <list>

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvPoseWithTime.h"

// How many of total readings (8 bytes each) fit in one frame after
// usedDataBytes of data. A reply past one frame is refused whole, so a
// larger buffer is cut, logged at Verbose with operation and device.
inline int rangeReadingsThatFit(size_t total, size_t usedDataBytes, const char* operation,
                                const char* device) {
  const size_t data = KvNetPacket::MAX_DATA_LENGTH;
  const size_t room = data - std::min(usedDataBytes, data);
  const size_t fit = std::min(total, room / 8);
  if (fit < total)
    KvLog::log(KvLog::Verbose, "%s: %d of %d readings of %s fit in one packet, the rest left out",
               operation, static_cast<int>(fit), static_cast<int>(total), device);
  return static_cast<int>(fit);
}

// Appends the global x and y (mm, byte4, rounded) of the first count
// readings in buffer order; the caller holds the device's lock and writes
// the count itself.
inline void rangeReadingsToPacket(const std::list<KvPoseWithTime*>& readings, int count,
                                  KvNetPacket* packet) {
  for (const KvPoseWithTime* reading : readings) {
    if (count-- <= 0) return;
    packet->byte4ToBuf(KvMath::roundInt(reading->getX()));
    packet->byte4ToBuf(KvMath::roundInt(reading->getY()));
  }
}
