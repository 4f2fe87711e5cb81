#pragma once

#include <list>

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvPoseWithTime.h"

// Appends each reading's global x and y (mm, byte4, rounded) in buffer order;
// the caller holds the device's lock and writes the count itself.
inline void rangeReadingsToPacket(const std::list<KvPoseWithTime*>& readings, KvNetPacket* packet) {
  for (const KvPoseWithTime* reading : readings) {
    packet->byte4ToBuf(KvMath::roundInt(reading->getX()));
    packet->byte4ToBuf(KvMath::roundInt(reading->getY()));
  }
}
