#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvPose.h"

class KvMapChangeDetails;

// The geographic position of a map's origin: latitude, longitude, altitude.
class KvMapSupplementInterface {
 public:
  virtual ~KvMapSupplementInterface() {}

  virtual bool hasOriginLatLongAlt() = 0;
  // x the latitude, y the longitude.
  virtual KvPose getOriginLatLong() = 0;
  virtual double getOriginAltitude() = 0;
  virtual void setOriginLatLongAlt(bool hasOriginLatLongAlt, const KvPose& originLatLong,
                                   double altitude, KvMapChangeDetails* changeDetails) = 0;
  // The "OriginLatLongAlt:" line, only when there is an origin.
  virtual void writeSupplementToFunctor(KvFunctor1<const char*>* functor,
                                        const char* endOfLineChars) = 0;
};
