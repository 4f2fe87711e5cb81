/*
 * Holds a map's optional origin: a latitude and longitude kept as the x and y of a KvPose, plus an
 * altitude. It reads the origin from the "OriginLatLongAlt:" line of a map file and writes it
 * back. addToFileParser registers handleOriginLatLongAlt for that keyword, and remFromFileParser
 * removes it again. setOriginLatLongAlt changes the origin, stamps the change time and records the
 * old and new lines in the change details. Each copy binds its own callback to itself, so a copy
 * never routes parser calls to the object it was copied from.
 */
#include "Lumo/KvMapSupplement.h"

#include <cmath>

#include "maps/KvMapText.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFileParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapChangeDetails.h"
#include "Lumo/KvMapFileLineSet.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvUtil.h"

namespace {

const char* const kKeyword = "OriginLatLongAlt:";

}  // namespace

KvMapSupplement::KvMapSupplement()
    : myHasOriginLatLongAlt(false),
      myOriginAltitude(0),
      myHandleOriginLatLongAltCB(this, &KvMapSupplement::handleOriginLatLongAlt) {}

// The callback is built anew and bound to this object rather than copied from other; a copied
// callback would still call the original.
KvMapSupplement::KvMapSupplement(const KvMapSupplement& other)
    : myTimeChanged(other.myTimeChanged),
      myHasOriginLatLongAlt(other.myHasOriginLatLongAlt),
      myOriginLatLong(other.myOriginLatLong),
      myOriginAltitude(other.myOriginAltitude),
      myHandleOriginLatLongAltCB(this, &KvMapSupplement::handleOriginLatLongAlt) {}

// myHandleOriginLatLongAltCB is left untouched because it already points at this object.
KvMapSupplement& KvMapSupplement::operator=(const KvMapSupplement& other) {
  myTimeChanged = other.myTimeChanged;
  myHasOriginLatLongAlt = other.myHasOriginLatLongAlt;
  myOriginLatLong = other.myOriginLatLong;
  myOriginAltitude = other.myOriginAltitude;
  return *this;
}

KvMapSupplement::~KvMapSupplement() = default;

void KvMapSupplement::setOrigin(bool hasOriginLatLongAlt, const KvPose& originLatLong,
                                double altitude) {
  myHasOriginLatLongAlt = hasOriginLatLongAlt;
  myOriginLatLong = originLatLong;
  myOriginAltitude = altitude;
}

// Does nothing when the flag is the same, the pose compares equal and the altitude is within
// KvMath::epsilon(). Otherwise the deleted line is written before setOrigin and the added line
// after it, so each line shows the state on its own side of the change.
void KvMapSupplement::setOriginLatLongAlt(bool hasOriginLatLongAlt, const KvPose& originLatLong,
                                          double altitude, KvMapChangeDetails* changeDetails) {
  if (hasOriginLatLongAlt == myHasOriginLatLongAlt && originLatLong == myOriginLatLong &&
      std::fabs(altitude - myOriginAltitude) < KvMath::epsilon())
    return;
  if (changeDetails != nullptr)
    writeChangeLine(changeDetails->getChangedSupplementLines(KvMapChangeDetails::LINES_DELETED));
  setOrigin(hasOriginLatLongAlt, originLatLong, altitude);
  // The map finds its changes by the components' change times.
  myTimeChanged.setToNow();
  if (changeDetails != nullptr)
    writeChangeLine(changeDetails->getChangedSupplementLines(KvMapChangeDetails::LINES_ADDED));
}

// With no origin, the bare keyword is written, so the change record still shows that the origin
// went away; writeSupplementToFunctor would write nothing in that case.
void KvMapSupplement::writeChangeLine(KvMapFileLineSet* lineSet) {
  KvMapFileLineSetWriter writer(lineSet);
  if (myHasOriginLatLongAlt)
    writeSupplementToFunctor(&writer, EOL_CHARS);
  else
    KvUtil::functorPrintf(&writer, "%s%s", kKeyword, EOL_CHARS);
}

// A map without an origin gets no line at all. The values are printed with %f, so six decimals are
// kept, e.g. 45.5 becomes 45.500000.
void KvMapSupplement::writeSupplementToFunctor(KvFunctor1<const char*>* functor,
                                               const char* endOfLineChars) {
  if (!myHasOriginLatLongAlt) return;
  KvUtil::functorPrintf(functor, "%s %f %f %f%s", kKeyword, myOriginLatLong.getX(),
                        myOriginLatLong.getY(), myOriginAltitude, endOfLineChars);
}

// The change time is stamped, but unlike setOriginLatLongAlt no change lines are recorded.
void KvMapSupplement::clear() {
  myTimeChanged.setToNow();
  setOrigin(false, KvPose(0, 0, 0), 0);
}

bool KvMapSupplement::addToFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  if (!parser->addHandler(kKeyword, &myHandleOriginLatLongAltCB)) {
    KvLog::log(KvLog::Terse, "KvMapSupplement::addToFileParser: could not add handlers");
    return false;
  }
  KvLog::log(KvLog::Verbose, "KvMapSupplement::addToFileParser() successfully added handlers");
  return true;
}

bool KvMapSupplement::remFromFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  parser->remHandler(&myHandleOriginLatLongAltCB);
  return true;
}

// A bare keyword clears the origin and succeeds. Otherwise the first three words must each be a
// whole finite double. For example, "OriginLatLongAlt: 45.5 -73.6 30" gives x 45.5, y -73.6 and
// altitude 30. Any words after the third are ignored. A bad line returns false and leaves the
// origin as it was.
bool KvMapSupplement::handleOriginLatLongAlt(KvArgumentBuilder* arg) {
  if (arg == nullptr) return false;
  if (arg->getArgc() == 0) {
    setOrigin(false, KvPose(0, 0, 0), 0);
    return true;
  }
  double values[3];
  bool ok = arg->getArgc() >= 3;
  for (size_t i = 0; ok && i < 3; ++i) ok = kvmaptext::toDouble(arg->getArg(i), &values[i]);
  if (!ok) {
    KvLog::log(KvLog::Verbose,
               "KvMap::handleOriginLatLongAlt: line wrong, should be x, y, altitude point (in lat "
               "long altitude) as doulbles but is %s",
               KvLogText::escape(kvmaptext::joinWords(*arg).c_str()).c_str());
    return false;
  }
  // The pose's third value is 0 because the altitude is kept in its own field.
  setOrigin(true, KvPose(values[0], values[1], 0), values[2]);
  return true;
}
