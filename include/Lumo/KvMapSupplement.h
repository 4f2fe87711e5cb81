#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMapSupplementInterface.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"

class KvArgumentBuilder;
class KvFileParser;
class KvMapFileLineSet;

// The supplement component of a map: the geographic origin from its
// "OriginLatLongAlt:" line. No lock: reached under the map's mutex.
class KvMapSupplement : public KvMapSupplementInterface {
 public:
  // The line end of the supplement lines written into change details.
  static constexpr const char* EOL_CHARS = "";

  KvMapSupplement();
  KvMapSupplement(const KvMapSupplement& other);
  KvMapSupplement& operator=(const KvMapSupplement& other);
  ~KvMapSupplement() override;

  bool hasOriginLatLongAlt() override { return myHasOriginLatLongAlt; }
  KvPose getOriginLatLong() override { return myOriginLatLong; }
  double getOriginAltitude() override { return myOriginAltitude; }
  // Moves the change time only when a value changes.
  void setOriginLatLongAlt(bool hasOriginLatLongAlt, const KvPose& originLatLong, double altitude,
                           KvMapChangeDetails* changeDetails) override;
  void writeSupplementToFunctor(KvFunctor1<const char*>* functor,
                                const char* endOfLineChars) override;

  virtual void clear();
  virtual bool addToFileParser(KvFileParser* parser);
  virtual bool remFromFileParser(KvFileParser* parser);
  virtual KvTime getTimeChanged() const { return myTimeChanged; }

  // Three numbers set the origin, no word removes it; anything else is refused.
  bool handleOriginLatLongAlt(KvArgumentBuilder* arg);

 private:
  void setOrigin(bool hasOriginLatLongAlt, const KvPose& originLatLong, double altitude);
  // The line as change details keep it: the bare keyword without an origin.
  void writeChangeLine(KvMapFileLineSet* lineSet);

  KvTime myTimeChanged;
  bool myHasOriginLatLongAlt;
  KvPose myOriginLatLong;
  double myOriginAltitude;
  KvRetFunctor1C<bool, KvMapSupplement, KvArgumentBuilder*> myHandleOriginLatLongAltCB;
};
