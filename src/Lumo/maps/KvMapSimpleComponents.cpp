// KvMapSimple: the component operations, forwarded to the components and
// to the scan of each scan type.

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapInfo.h"
#include "Lumo/KvMapObjects.h"
#include "Lumo/KvMapScan.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvMapSupplement.h"

// ---- Information, objects, supplement ----

int KvMapSimple::getInfoCount() {
  // Each method from here through writeSupplementToFunctor forwards its arguments unchanged to
  // myMapInfo, myMapObjects or myMapSupplement. Results, ownership of returned lists and failure
  // behaviour are whatever that component provides.
  return myMapInfo->getInfoCount();
}

std::list<std::string> KvMapSimple::getInfoNames() {
  return myMapInfo->getInfoNames();
}

std::list<KvArgumentBuilder*>* KvMapSimple::getInfo(const char* infoName) {
  return myMapInfo->getInfo(infoName);
}

std::list<KvArgumentBuilder*>* KvMapSimple::getInfo(int infoType) {
  return myMapInfo->getInfo(infoType);
}

std::list<KvArgumentBuilder*>* KvMapSimple::getMapInfo() {
  // The map's own info is the info entry stored under MAP_INFO_NAME, so getMapInfo and setMapInfo
  // are the name overloads with that fixed name.
  return myMapInfo->getInfo(MAP_INFO_NAME);
}

bool KvMapSimple::setInfo(const char* infoName, const std::list<KvArgumentBuilder*>* infoList,
                          KvMapChangeDetails* changeDetails) {
  return myMapInfo->setInfo(infoName, infoList, changeDetails);
}

bool KvMapSimple::setInfo(int infoType, const std::list<KvArgumentBuilder*>* infoList,
                          KvMapChangeDetails* changeDetails) {
  return myMapInfo->setInfo(infoType, infoList, changeDetails);
}

bool KvMapSimple::setMapInfo(const std::list<KvArgumentBuilder*>* mapInfo,
                             KvMapChangeDetails* changeDetails) {
  return myMapInfo->setInfo(MAP_INFO_NAME, mapInfo, changeDetails);
}

void KvMapSimple::writeInfoToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  myMapInfo->writeInfoToFunctor(functor, endOfLineChars);
}

const char* KvMapSimple::getInfoName(int infoType) {
  return myMapInfo->getInfoName(infoType);
}

KvMapObject* KvMapSimple::findFirstMapObject(const char* name, const char* type,
                                             bool isIncludeWithHeading) {
  return myMapObjects->findFirstMapObject(name, type, isIncludeWithHeading);
}

KvMapObject* KvMapSimple::findMapObject(const char* name, const char* type,
                                        bool isIncludeWithHeading) {
  return myMapObjects->findMapObject(name, type, isIncludeWithHeading);
}

std::list<KvMapObject*> KvMapSimple::findMapObjectsOfType(const char* type,
                                                          bool isIncludeWithHeading) {
  return myMapObjects->findMapObjectsOfType(type, isIncludeWithHeading);
}

std::list<KvMapObject*>* KvMapSimple::getMapObjects() {
  return myMapObjects->getMapObjects();
}

void KvMapSimple::setMapObjects(const std::list<KvMapObject*>* mapObjects, bool isSortedObjects,
                                KvMapChangeDetails* changeDetails) {
  myMapObjects->setMapObjects(mapObjects, isSortedObjects, changeDetails);
}

void KvMapSimple::writeObjectListToFunctor(KvFunctor1<const char*>* functor,
                                           const char* endOfLineChars) {
  myMapObjects->writeObjectListToFunctor(functor, endOfLineChars);
}

bool KvMapSimple::hasOriginLatLongAlt() {
  return myMapSupplement->hasOriginLatLongAlt();
}

KvPose KvMapSimple::getOriginLatLong() {
  return myMapSupplement->getOriginLatLong();
}

double KvMapSimple::getOriginAltitude() {
  return myMapSupplement->getOriginAltitude();
}

void KvMapSimple::setOriginLatLongAlt(bool hasOriginLatLongAlt, const KvPose& originLatLong,
                                      double altitude, KvMapChangeDetails* changeDetails) {
  myMapSupplement->setOriginLatLongAlt(hasOriginLatLongAlt, originLatLong, altitude, changeDetails);
}

void KvMapSimple::writeSupplementToFunctor(KvFunctor1<const char*>* functor,
                                           const char* endOfLineChars) {
  myMapSupplement->writeSupplementToFunctor(functor, endOfLineChars);
}

KvMapInfoInterface* KvMapSimple::getInactiveInfo() {
  // The returned pointer does not own the component; it stays owned by myInactiveInfo and must not
  // be deleted by the caller.
  return myInactiveInfo.get();
}

KvMapObjectsInterface* KvMapSimple::getInactiveObjects() {
  return myInactiveObjects.get();
}

// ---- Scans ----

KvMapScan* KvMapSimple::getScanFromMap(const char* scanType) {
  // Returns nullptr for a type with no scan rather than inserting an entry, so lookups never grow
  // myTypeToScanMap.
  auto found = myTypeToScanMap.find(scanType);
  return found != myTypeToScanMap.end() ? found->second.get() : nullptr;
}

// A null scanType asks for the summary scan, which exists only when there are two or more scan
// types; otherwise it is treated as "". An empty type that has no scan of its own falls back to
// the first listed type. Example: with types {"laser", "sonar"}, getScan(nullptr) gives the
// summary scan and getScan("") gives the "laser" scan. With the single type {"laser"}, both calls
// give the "laser" scan. With the single type {""}, the "" key is found directly.
KvMapScan* KvMapSimple::getScan(const char* scanType) {
  if (scanType == nullptr) {
    if (mySummaryScan) return mySummaryScan.get();
    scanType = "";
  }
  KvMapScan* scan = getScanFromMap(scanType);
  if (scan == nullptr && scanType[0] == '\0' && !myScanTypeList.empty())
    scan = getScanFromMap(myScanTypeList.front().c_str());
  return scan;
}

std::list<std::string> KvMapSimple::getScanTypes() {
  // Returns a copy in creation order, which is also the order used when writing Sources: and the
  // scan blocks.
  return myScanTypeList;
}

bool KvMapSimple::setScanTypes(const std::list<std::string>& scanTypes) {
  // Replacing the types rebuilds every scan through createScans, so any points and lines already
  // held are discarded.
  return createScans(scanTypes);
}

// All checks run before any state changes, so a refused list leaves the existing scans untouched.
// An empty name is checked only when there is more than one type, so a single "" type is accepted.
// Duplicates are detected with KvStrCaseCmpOp keys. Example: {"a", "", "b"} logs the empty-name
// error at the second entry and returns false.
bool KvMapSimple::createScans(const std::list<std::string>& scanTypes) {
  if (scanTypes.empty()) {
    KvLog::log(KvLog::Normal, "KvMapSimple::createScans() scan type list must be non-empty");
    return false;
  }
  if (scanTypes.size() > 1) {
    std::map<std::string, bool, KvStrCaseCmpOp> seen;
    for (const std::string& scanType : scanTypes) {
      if (scanType.empty()) {
        KvLog::log(
            KvLog::Normal,
            "KvMapSimple::createScans() empty scan name is valid only when there is one scan type");
      } else if (seen.count(scanType) != 0) {
        KvLog::log(KvLog::Normal,
                   "KvMapSimple::createScans() duplicate scan names are not allowed (%s)",
                   KvLogText::escape(scanType.c_str()).c_str());
      } else {
        seen[scanType] = true;
        // Only a valid name skips the shared failure log below; both error branches fall through
        // to it and stop.
        continue;
      }
      KvLog::log(KvLog::Terse, "KvMapSimple error setting up map for multiple scan types");
      return false;
    }
  }
  // myLoadingScan points into the scans about to be destroyed, so it is cleared before they go.
  myLoadingScan = nullptr;
  mySummaryScan.reset();
  myTypeToScanMap.clear();
  myScanTypeList.clear();
  for (const std::string& scanType : scanTypes) {
    myScanTypeList.push_back(scanType);
    myTypeToScanMap[scanType].reset(new KvMapScan(scanType.c_str()));
  }
  // The summary scan is created only for two or more types and takes a null type;
  // updateSummaryScan fills it.
  if (scanTypes.size() > 1) mySummaryScan.reset(new KvMapScan(nullptr));
  return true;
}

// The summary is rebuilt from scratch each time, uniting the scans in map iteration order. It must
// be called after scan data changes; readFile calls it after loading.
void KvMapSimple::updateSummaryScan() {
  if (!mySummaryScan) return;
  mySummaryScan->clear();
  for (auto& entry : myTypeToScanMap) mySummaryScan->unite(entry.second.get(), false);
}

// getScan would map a null type to the summary scan, so null is refused here explicitly. Because
// scanType is non-null past this check, getScan never returns the summary scan. getPoints and
// getLines follow the same rule.
const char* KvMapSimple::getDisplayString(const char* scanType) {
  if (scanType == nullptr) {
    KvLog::log(KvLog::Terse, "KvMapSimple::getDisplayString() summary display is not supported");
    return "";
  }
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getDisplayString(scanType) : "";
}

std::vector<KvPose>* KvMapSimple::getPoints(const char* scanType) {
  if (scanType == nullptr) {
    KvLog::log(KvLog::Terse, "KvMapSimple::getPoints() summary of points is not supported");
    return nullptr;
  }
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getPoints(scanType) : nullptr;
}

std::vector<KvLineSegment>* KvMapSimple::getLines(const char* scanType) {
  if (scanType == nullptr) {
    KvLog::log(KvLog::Terse, "KvMapSimple::getLines() summary of lines is not supported");
    return nullptr;
  }
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getLines(scanType) : nullptr;
}

// Unlike the display, points and lines getters, a null type reaches the summary scan here. A
// default KvPose comes back when no scan matches.
KvPose KvMapSimple::getMinPose(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getMinPose(scanType) : KvPose();
}

KvPose KvMapSimple::getMaxPose(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getMaxPose(scanType) : KvPose();
}

int KvMapSimple::getNumPoints(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getNumPoints(scanType) : 0;
}

bool KvMapSimple::isSortedPoints(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr && scan->isSortedPoints(scanType);
}

void KvMapSimple::setPoints(const std::vector<KvPose>* points, const char* scanType,
                            bool isSortedPoints, KvMapChangeDetails* changeDetails) {
  KvMapScan* scan = getScan(scanType);
  // When no scan matches, the points are silently dropped and changeDetails is left untouched.
  // setLines and setResolution behave the same way.
  if (scan != nullptr) scan->setPoints(points, scanType, isSortedPoints, changeDetails);
}

KvPose KvMapSimple::getLineMinPose(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getLineMinPose(scanType) : KvPose();
}

KvPose KvMapSimple::getLineMaxPose(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getLineMaxPose(scanType) : KvPose();
}

int KvMapSimple::getNumLines(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getNumLines(scanType) : 0;
}

bool KvMapSimple::isSortedLines(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr && scan->isSortedLines(scanType);
}

void KvMapSimple::setLines(const std::vector<KvLineSegment>* lines, const char* scanType,
                           bool isSortedLines, KvMapChangeDetails* changeDetails) {
  KvMapScan* scan = getScan(scanType);
  if (scan != nullptr) scan->setLines(lines, scanType, isSortedLines, changeDetails);
}

int KvMapSimple::getResolution(const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  return scan != nullptr ? scan->getResolution(scanType) : 0;
}

void KvMapSimple::setResolution(int resolution, const char* scanType,
                                KvMapChangeDetails* changeDetails) {
  KvMapScan* scan = getScan(scanType);
  if (scan != nullptr) scan->setResolution(resolution, scanType, changeDetails);
}

void KvMapSimple::writeScanToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                                     const char* scanType) {
  KvMapScan* scan = getScan(scanType);
  if (scan != nullptr) scan->writeScanToFunctor(functor, endOfLineChars, scanType);
}

void KvMapSimple::writePointsToFunctor(KvFunctor2<int, std::vector<KvPose>*>* functor,
                                       const char* scanType,
                                       KvFunctor1<const char*>* keywordFunctor) {
  KvMapScan* scan = getScan(scanType);
  if (scan != nullptr) scan->writePointsToFunctor(functor, scanType, keywordFunctor);
}

void KvMapSimple::writeLinesToFunctor(KvFunctor2<int, std::vector<KvLineSegment>*>* functor,
                                      const char* scanType,
                                      KvFunctor1<const char*>* keywordFunctor) {
  KvMapScan* scan = getScan(scanType);
  if (scan != nullptr) scan->writeLinesToFunctor(functor, scanType, keywordFunctor);
}

bool KvMapSimple::addToFileParser(KvFileParser* parser) {
  if (myTypeToScanMap.empty()) {
    KvLog::log(KvLog::Normal, "KvMapSimple::addToFileParser() error: no scans in map");
    return false;
  }
  bool isSuccess = true;
  // Every scan is tried even after one fails, because the call comes before "&& isSuccess". Any
  // failure still makes the result false.
  for (auto& entry : myTypeToScanMap)
    isSuccess = entry.second->addToFileParser(parser) && isSuccess;
  return isSuccess;
}

bool KvMapSimple::remFromFileParser(KvFileParser* parser) {
  // An empty map reports failure without logging, unlike addToFileParser.
  bool isSuccess = !myTypeToScanMap.empty();
  for (auto& entry : myTypeToScanMap)
    isSuccess = entry.second->remFromFileParser(parser) && isSuccess;
  return isSuccess;
}

bool KvMapSimple::readDataPoint(char* line) {
  // Without a loading scan the line is rejected silently, whereas readLineSegment logs it.
  return myLoadingScan != nullptr && myLoadingScan->readDataPoint(line);
}

bool KvMapSimple::readLineSegment(char* line) {
  if (myLoadingScan == nullptr) {
    KvLog::log(KvLog::Normal, "KvMapSimple::readLineSegment() NULL loading scan for '%s'",
               KvLogText::escape(line).c_str());
    return false;
  }
  return myLoadingScan->readLineSegment(line);
}

void KvMapSimple::loadDataPoint(double x, double y) {
  // Points that arrive before a data block has selected a scan are discarded.
  if (myLoadingScan != nullptr) myLoadingScan->loadDataPoint(x, y);
}

void KvMapSimple::loadLineSegment(double x1, double y1, double x2, double y2) {
  if (myLoadingScan != nullptr) myLoadingScan->loadLineSegment(x1, y1, x2, y2);
}
