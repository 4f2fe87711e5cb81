/*
 * Keeps a whole map in memory: info sections, objects, a supplement, one scan per scan type plus a
 * summary scan, inactive info and objects, and the remainder lines, with a lock that the changing
 * methods here take unless told the caller already holds it. Copying (copy constructor, operator=,
 * set) deep-copies each part, drops the parameter cache and rebuilds derived state. Changes are
 * found by comparing each component's change time with the time stored at the last mapChanged; a
 * difference refreshes the category and summary scan and then fires the registered callbacks,
 * after which the stored times are taken anew. Object parameters live as Params lines in the Cairn
 * info section, with parsed copies cached by object name.
 */
#include "Lumo/KvMapSimple.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "maps/KvMapText.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFileParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMD5Calculator.h"
#include "Lumo/KvMapChangeDetails.h"
#include "Lumo/KvMapChangedHelper.h"
#include "Lumo/KvMapFileLineSet.h"
#include "Lumo/KvMapInfo.h"
#include "Lumo/KvMapObjects.h"
#include "Lumo/KvMapScan.h"
#include "Lumo/KvMapSupplement.h"

int KvMapSimple::ourTempFileNumber = 0;
KvMutex KvMapSimple::ourTempFileNumberMutex(true);

namespace {

const char* const kCairnInfo = KvMapInfoInterface::CAIRN_INFO_NAME;

// The empty type and the one named default type, compared without regard to case, count as a plain
// single-source map in the category decisions.
bool isDefaultLikeType(const std::string& scanType) {
  return scanType.empty() || KvUtil::strcasecmp(scanType, "SickLaser") == 0;
}

// Returns b when a.isAfter(b) holds, else a; mapChanged treats stored.isAfter(current) as a later
// change, so this picks the later of the two, and on equal times returns a.
KvTime latest(const KvTime& a, const KvTime& b) {
  return a.isAfter(b) ? b : a;
}

// Change times have a resolution of 1 ms: a component changed later in the
// same millisecond as the times just stored would look unchanged to the next
// mapChanged, so this returns only once the clock has passed them (< 1 ms).
void waitForClockPast(const KvTime& time) {
  while (!time.isAfter(KvTime())) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// The absolute difference in ms, for the change log line.
int msecsApart(const KvTime& a, const KvTime& b) {
  // labs makes the order of the arguments irrelevant; the cast matches the %i in the change log
  // line.
  return static_cast<int>(std::labs(a.mSecSince(b)));
}

}  // namespace

// A new map starts with the single default scan type "" and its empty scan, so front() in the
// category code has an element.
KvMapSimple::KvMapSimple(const char* baseDirectory, const char* tempDirectory,
                         const char* overrideMutexName)
    : myMutex(true),
      myMapCategoryList{MAP_CATEGORY_2D, MAP_CATEGORY_2D_MULTI_SOURCES, MAP_CATEGORY_2D_EXTENDED},
      myMapCategory(MAP_CATEGORY_2D),
      myChecksumCalculator(new KvMD5Calculator()),
      myBaseDirectory(baseDirectory != nullptr ? baseDirectory : ""),
      myReadFileStat(),
      myIsWriteToTempFile(false),
      myLoadingParser(nullptr),
      myIgnoreEmptyFileName(false),
      myIgnoreCase(false),
      myMapChangedHelper(new KvMapChangedHelper()),
      myLoadingGotMapCategory(false),
      myLoadingDataStarted(false),
      myLoadingLinesStarted(false),
      myMapInfo(new KvMapInfo()),
      myMapObjects(new KvMapObjects()),
      myMapSupplement(new KvMapSupplement()),
      myLoadingScan(nullptr),
      myInactiveInfo(new KvMapInfo(nullptr, 0, "_")),
      myInactiveObjects(new KvMapObjects("_Cairn:")),
      myMapCategoryCB(this, &KvMapSimple::handleMapCategory),
      mySourcesCB(this, &KvMapSimple::handleSources),
      myDataIntroCB(this, &KvMapSimple::handleDataIntro),
      myRemainderCB(this, &KvMapSimple::handleRemainder),
      myIsQuiet(false) {
  // Also sets myIsWriteToTempFile: a null directory turns temp-file writing off.
  setTempDirectory(tempDirectory);
  myMutex.setLogName(overrideMutexName != nullptr ? overrideMutexName : "KvMapSimple::myMutex");
  myScanTypeList.push_back("");
  myTypeToScanMap[""].reset(new KvMapScan(""));
  reset();
  // Moves the clock past the stored times, so the first change made after construction gets a
  // later millisecond than they have.
  waitPastStoredTimes();
}

// Content is deep-copied, but the lock, checksum calculator, change helper (and with it the
// map-changed callbacks), loading state and the pre/post write lists start fresh; the handler
// functors are bound to the new object, and an override mutex name is not carried over.
KvMapSimple::KvMapSimple(const KvMapSimple& other)
    : myMutex(true),
      myMapCategoryList(other.myMapCategoryList),
      myMapCategory(other.myMapCategory),
      myChecksumCalculator(new KvMD5Calculator()),
      myBaseDirectory(other.myBaseDirectory),
      myFileName(other.myFileName),
      myReadFileStat(other.myReadFileStat),
      myIsWriteToTempFile(other.myIsWriteToTempFile),
      myTempDirectory(other.myTempDirectory),
      myMapId(other.myMapId),
      myLoadingParser(nullptr),
      myIgnoreEmptyFileName(other.myIgnoreEmptyFileName),
      myIgnoreCase(other.myIgnoreCase),
      myMapChangedHelper(new KvMapChangedHelper()),
      myLoadingGotMapCategory(false),
      myLoadingDataStarted(false),
      myLoadingLinesStarted(false),
      myMapInfo(new KvMapInfo(*other.myMapInfo)),
      myMapObjects(new KvMapObjects(*other.myMapObjects)),
      myMapSupplement(new KvMapSupplement(*other.myMapSupplement)),
      myLoadingScan(nullptr),
      myInactiveInfo(new KvMapInfo(*other.myInactiveInfo)),
      myInactiveObjects(new KvMapObjects(*other.myInactiveObjects)),
      myTimeMapInfoChanged(other.myTimeMapInfoChanged),
      myTimeMapObjectsChanged(other.myTimeMapObjectsChanged),
      myTimeMapScanChanged(other.myTimeMapScanChanged),
      myTimeMapSupplementChanged(other.myTimeMapSupplementChanged),
      myMapCategoryCB(this, &KvMapSimple::handleMapCategory),
      mySourcesCB(this, &KvMapSimple::handleSources),
      myDataIntroCB(this, &KvMapSimple::handleDataIntro),
      myRemainderCB(this, &KvMapSimple::handleRemainder),
      myIsQuiet(other.myIsQuiet) {
  myMutex.setLogName("KvMapSimple::myMutex");
  // Copies the summary scan and the scan type list along with the per-type scans, keeping the list
  // in step with the map's keys.
  copyScans(other);
  copyRemainder(other.myRemainderList);
  myMapId.log("KvMapSimple::copy_ctor");
  reset();
}

KvMapSimple& KvMapSimple::operator=(const KvMapSimple& other) {
  // Self-assignment must return early: copyRemainder deletes this list before reading other's,
  // which would be the same list.
  if (this == &other) return *this;
  // Only this map's lock is held during the copy; other's is not taken.
  lock();
  myMapCategoryList = other.myMapCategoryList;
  myMapCategory = other.myMapCategory;
  // A fresh calculator rather than a copy, as in the copy constructor.
  myChecksumCalculator.reset(new KvMD5Calculator());
  myBaseDirectory = other.myBaseDirectory;
  myFileName = other.myFileName;
  myReadFileStat = other.myReadFileStat;
  myIsWriteToTempFile = other.myIsWriteToTempFile;
  myTempDirectory = other.myTempDirectory;
  myMapId = other.myMapId;
  myMapId.log("KvMapSimple::operator=");
  myIgnoreEmptyFileName = other.myIgnoreEmptyFileName;
  myIgnoreCase = other.myIgnoreCase;
  *myMapInfo = *other.myMapInfo;
  *myMapObjects = *other.myMapObjects;
  *myMapSupplement = *other.myMapSupplement;
  copyScans(other);
  myLoadingDataTag = other.myLoadingDataTag;
  // other's loading scan points into other's scan map, so it is looked up again by type among the
  // scans just copied; this needs copyScans to have run first.
  myLoadingScan =
      other.myLoadingScan != nullptr ? getScanFromMap(other.myLoadingScan->getScanType()) : nullptr;
  *myInactiveInfo = *other.myInactiveInfo;
  *myInactiveObjects = *other.myInactiveObjects;
  // Cached parameter copies came from the old info, so they are dropped and rebuilt on demand by
  // findMapObjectParams.
  myMapObjectNameToParamsMap.clear();
  copyRemainder(other.myRemainderList);
  myIsQuiet = other.myIsQuiet;
  reset();
  unlock();
  return *this;
}

KvMapSimple::~KvMapSimple() {
  // The remainder list holds owning raw pointers, so its lines are deleted here.
  deleteRemainder();
}

void KvMapSimple::copyScans(const KvMapSimple& other) {
  // Clearing first drops scan types that this map had and other lacks; each scan is a new copy, so
  // the two maps never share scan objects.
  myTypeToScanMap.clear();
  for (const auto& entry : other.myTypeToScanMap)
    myTypeToScanMap[entry.first].reset(new KvMapScan(*entry.second));
  mySummaryScan.reset(other.mySummaryScan ? new KvMapScan(*other.mySummaryScan) : nullptr);
  myScanTypeList = other.myScanTypeList;
}

void KvMapSimple::deleteRemainder() {
  // The list owns its lines: each one is deleted before the list is emptied.
  for (KvArgumentBuilder* line : myRemainderList) delete line;
  myRemainderList.clear();
}

void KvMapSimple::copyRemainder(const std::list<KvArgumentBuilder*>& other) {
  deleteRemainder();
  // Null entries of other are left out of the copy.
  for (const KvArgumentBuilder* line : other)
    if (line != nullptr) myRemainderList.push_back(new KvArgumentBuilder(*line));
}

void KvMapSimple::emptyContent() {
  myMapInfo->clear();
  myMapObjects->clear();
  myMapSupplement->clear();
  // Scans are emptied but kept, so the scan type list still matches the map; file name and map id
  // are left to the caller.
  for (auto& entry : myTypeToScanMap) entry.second->clear();
  myInactiveInfo->clear();
  myInactiveObjects->clear();
  myMapObjectNameToParamsMap.clear();
  deleteRemainder();
}

KvMapInterface* KvMapSimple::clone() {
  return new KvMapSimple(*this);
}

void KvMapSimple::clear() {
  lock();
  myFileName.clear();
  myMapId = KvMapId();
  myMapId.log("KvMapSimple::clear");
  emptyContent();
  reset();
  // Runs after the content is emptied, so the callbacks fire if the clears moved any component's
  // change time.
  mapChanged();
  unlock();
}

bool KvMapSimple::set(KvMapInterface* other) {
  // A map with a different info count is refused before the lock is taken.
  if (other == nullptr || other->getInfoCount() != getInfoCount()) return false;
  lock();
  const char* baseDirectory = other->getBaseDirectory();
  myBaseDirectory = baseDirectory != nullptr ? baseDirectory : "";
  const char* fileName = other->getFileName();
  myFileName = fileName != nullptr ? fileName : "";
  myReadFileStat = other->getReadFileStat();
  setTempDirectory(other->getTempDirectory());
  other->getMapId(&myMapId, false);
  myMapId.log("KvMapSimple::set");
  for (const std::string& name : other->getInfoNames())
    setInfo(name.c_str(), other->getInfo(name.c_str()), nullptr);
  setMapObjects(other->getMapObjects(), false, nullptr);
  createScans(other->getScanTypes());
  // Iterated after createScans, so the loop covers the types it set up from other's list.
  for (const std::string& scanType : myScanTypeList) {
    const char* type = scanType.c_str();
    setPoints(other->getPoints(type), type, other->isSortedPoints(type), nullptr);
    setLines(other->getLines(type), type, other->isSortedLines(type), nullptr);
    setResolution(other->getResolution(type), type, nullptr);
  }
  setOriginLatLongAlt(other->hasOriginLatLongAlt(), other->getOriginLatLong(),
                      other->getOriginAltitude(), nullptr);
  KvMapInfoInterface* otherInactiveInfo = other->getInactiveInfo();
  for (const std::string& name : otherInactiveInfo->getInfoNames())
    myInactiveInfo->setInfo(name.c_str(), otherInactiveInfo->getInfo(name.c_str()), nullptr);
  myInactiveObjects->setMapObjects(other->getInactiveObjects()->getMapObjects(), false, nullptr);
  updateSummaryScan();
  myMapObjectNameToParamsMap.clear();
  copyRemainder(*other->getRemainder());
  // nullptr makes updateMapCategory check every info section as well as the scan types.
  updateMapCategory(nullptr);
  reset();
  unlock();
  return true;
}

// ---- Category ----

void KvMapSimple::updateMapCategory(const char* updatedInfoName) {
  // EXTENDED is sticky: nothing in this method moves a map out of it; only copying another
  // category in can.
  if (KvUtil::strcasecmp(myMapCategory, MAP_CATEGORY_2D_EXTENDED) == 0) return;
  const std::string oldCategory = myMapCategory;
  const auto changeTo = [&](const char* category, const char* reason) {
    myMapCategory = category;
    KvLog::log(KvLog::Normal,
               "KvMapSimple::updateMapCategory() changing category to %s from %s because %s",
               category, KvLogText::escape(oldCategory.c_str()).c_str(), reason);
  };
  // A null name asks for a full check; a name restricts the info checks to that section, while the
  // scan-type checks below always run.
  const auto isAsked = [&](const char* infoName) {
    return updatedInfoName == nullptr || KvUtil::strcasecmp(updatedInfoName, infoName) == 0;
  };
  // A Custom or Cairn section holding at least one line is enough for EXTENDED.
  for (const char* infoName : {CUSTOM_INFO_NAME, CAIRN_INFO_NAME}) {
    std::list<KvArgumentBuilder*>* lines = myMapInfo->getInfo(infoName);
    if (!isAsked(infoName) || lines == nullptr || lines->empty()) continue;
    changeTo(MAP_CATEGORY_2D_EXTENDED, (std::string(infoName) + " found").c_str());
    return;
  }
  std::list<KvArgumentBuilder*>* mapInfo = myMapInfo->getInfo(MAP_INFO_NAME);
  if (isAsked(MAP_INFO_NAME) && mapInfo != nullptr) {
    for (const KvArgumentBuilder* line : *mapInfo) {
      // Only a line whose first word is ArgDesc, in any letter case, counts.
      if (line->getArgc() < 1 || KvUtil::strcasecmp(line->getArg(0), "ArgDesc") != 0) continue;
      changeTo(MAP_CATEGORY_2D_EXTENDED, "ArgDesc found");
      return;
    }
  }
  // MULTI_SOURCES is never lowered here; getMapCategory does that once the types shrink back to
  // one default-like type.
  if (KvUtil::strcasecmp(myMapCategory, MAP_CATEGORY_2D_MULTI_SOURCES) == 0) return;
  // Example: types {"", "Front"} give size 2 and the reason "2 scan types"; a single type "Front"
  // gives "scan type is Front".
  if (myScanTypeList.size() > 1) {
    changeTo(MAP_CATEGORY_2D_MULTI_SOURCES,
             (std::to_string(myScanTypeList.size()) + " scan types").c_str());
  } else if (!isDefaultLikeType(myScanTypeList.front())) {
    changeTo(MAP_CATEGORY_2D_MULTI_SOURCES,
             ("scan type is " + KvLogText::escape(myScanTypeList.front().c_str())).c_str());
  } else if (KvUtil::strcasecmp(myMapCategory, MAP_CATEGORY_2D) != 0) {
    // Reached with one default-like type, so any category other than 2D and the two handled above
    // is reset to 2D.
    changeTo(MAP_CATEGORY_2D, "no special cases found");
  }
}

const char* KvMapSimple::getMapCategory() {
  // The only path from MULTI_SOURCES back to 2D; it runs on read, so asking for the category can
  // change the stored one.
  if (KvUtil::strcasecmp(myMapCategory, MAP_CATEGORY_2D_MULTI_SOURCES) == 0 &&
      myScanTypeList.size() == 1 && isDefaultLikeType(myScanTypeList.front()))
    myMapCategory = MAP_CATEGORY_2D;
  return myMapCategory.c_str();
}

// ---- Change detection and callbacks ----

void KvMapSimple::mapChanged() {
  // Newest change time over all scans; with no scans it yields a default KvTime.
  const auto scansChanged = [this]() {
    if (myTypeToScanMap.empty()) return KvTime();
    KvTime newest = myTypeToScanMap.begin()->second->getTimeChanged();
    for (auto& entry : myTypeToScanMap) newest = latest(newest, entry.second->getTimeChanged());
    return newest;
  };
  const KvTime infoTime = myMapInfo->getTimeChanged();
  const KvTime objectsTime = myMapObjects->getTimeChanged();
  const KvTime supplementTime = myMapSupplement->getTimeChanged();
  const KvTime scanTime = scansChanged();
  // A component counts as changed when its stored time isAfter its current one, the same test
  // waitForClockPast waits on.
  const bool isChanged =
      myTimeMapInfoChanged.isAfter(infoTime) || myTimeMapObjectsChanged.isAfter(objectsTime) ||
      myTimeMapSupplementChanged.isAfter(supplementTime) || myTimeMapScanChanged.isAfter(scanTime);
  if (isChanged) {
    const KvLog::LogLevel level = myMapChangedHelper->getMapChangedLogLevel();
    KvLog::log(level,
               "KvMapSimple::mapChanged() msecs-objects: %i, msecs-points: %i, msecs-mapInfo: %i "
               "msecs-supplement: %i",
               msecsApart(objectsTime, myTimeMapObjectsChanged),
               msecsApart(scanTime, myTimeMapScanChanged),
               msecsApart(infoTime, myTimeMapInfoChanged),
               msecsApart(supplementTime, myTimeMapSupplementChanged));
    // The category depends on info only, so it is recomputed only when the info time moved.
    if (myTimeMapInfoChanged.isAfter(infoTime)) updateMapCategory(nullptr);
    // The scans use an exact-time test rather than isAfter, so any difference in scan time
    // rebuilds the summary scan.
    if (!scanTime.isAt(myTimeMapScanChanged)) updateSummaryScan();
    myMapChangedHelper->invokeMapChangedCallbacks();
    KvLog::log(level, "KvMapSimple: Done calling mapChanged callbacks");
  } else {
    KvLog::log(KvLog::Verbose, "KvMapSimple::mapChanged(): Map was not changed");
  }
  // The stored times are refreshed whether or not anything changed; the wait then ensures a
  // following change lands in a later millisecond.
  myTimeMapObjectsChanged = myMapObjects->getTimeChanged();
  myTimeMapSupplementChanged = myMapSupplement->getTimeChanged();
  myTimeMapInfoChanged = myMapInfo->getTimeChanged();
  myTimeMapScanChanged = scansChanged();
  waitPastStoredTimes();
}

void KvMapSimple::waitPastStoredTimes() {
  // Waits past the newest of the four stored times, checking every 50 microseconds.
  waitForClockPast(latest(latest(myTimeMapObjectsChanged, myTimeMapSupplementChanged),
                          latest(myTimeMapInfoChanged, myTimeMapScanChanged)));
}

void KvMapSimple::addMapChangedCB(KvFunctor* functor, KvListPos::Pos position) {
  myMapChangedHelper->addMapChangedCB(functor, position);
}

void KvMapSimple::remMapChangedCB(KvFunctor* functor) {
  myMapChangedHelper->remMapChangedCB(functor);
}

void KvMapSimple::addPreMapChangedCB(KvFunctor* functor, KvListPos::Pos position) {
  myMapChangedHelper->addPreMapChangedCB(functor, position);
}

void KvMapSimple::remPreMapChangedCB(KvFunctor* functor) {
  myMapChangedHelper->remPreMapChangedCB(functor);
}

void KvMapSimple::setMapChangedLogLevel(KvLog::LogLevel level) {
  myMapChangedHelper->setMapChangedLogLevel(level);
}

KvLog::LogLevel KvMapSimple::getMapChangedLogLevel() {
  return myMapChangedHelper->getMapChangedLogLevel();
}

bool KvMapSimple::addToCallbackList(std::list<KvFunctor*>* callbacks, KvFunctor* functor,
                                    KvListPos::Pos position) {
  // Only FIRST and LAST are accepted; a null functor or any other position is logged and refused
  // with false. The same functor may be added more than once.
  if (functor == nullptr) {
    KvLog::log(KvLog::Terse, "KvMapSimple::addToCallbackList cannot add null functor");
    return false;
  }
  if (position == KvListPos::FIRST) {
    callbacks->push_front(functor);
  } else if (position == KvListPos::LAST) {
    callbacks->push_back(functor);
  } else {
    KvLog::log(KvLog::Terse, "KvMapSimple::addToCallbackList invalid position (%i)",
               static_cast<int>(position));
    return false;
  }
  return true;
}

void KvMapSimple::remFromCallbackList(std::list<KvFunctor*>* callbacks, KvFunctor* functor) {
  if (functor == nullptr) {
    KvLog::log(KvLog::Terse, "KvMapSimple::remFromCallbackList cannot remove null functor");
    return;
  }
  // std::list::remove drops every copy of the functor, so one call undoes repeated adds.
  callbacks->remove(functor);
}

void KvMapSimple::runCallbacks(const std::list<KvFunctor*>& callbacks) {
  // Runs in list order; null entries are skipped.
  for (KvFunctor* functor : callbacks)
    if (functor != nullptr) functor->invoke();
}

void KvMapSimple::addPreWriteFileCB(KvFunctor* functor, KvListPos::Pos position) {
  // The bool from addToCallbackList is dropped; a refusal shows only in the log.
  addToCallbackList(&myPreWriteCBList, functor, position);
}

void KvMapSimple::remPreWriteFileCB(KvFunctor* functor) {
  remFromCallbackList(&myPreWriteCBList, functor);
}

void KvMapSimple::addPostWriteFileCB(KvFunctor* functor, KvListPos::Pos position) {
  addToCallbackList(&myPostWriteCBList, functor, position);
}

void KvMapSimple::remPostWriteFileCB(KvFunctor* functor) {
  remFromCallbackList(&myPostWriteCBList, functor);
}

// ---- Names and identity ----

bool KvMapSimple::getMapId(KvMapId* mapIdOut, bool isInternalCall) {
  if (mapIdOut == nullptr) {
    KvLog::log(KvLog::Normal, "KvMapSimple::getMapId() null map ID param");
    return false;
  }
  // isInternalCall true means the caller already holds the lock, so it is not taken again.
  if (!isInternalCall) lock();
  *mapIdOut = myMapId;
  if (!isInternalCall) unlock();
  return true;
}

void KvMapSimple::setSourceFileName(const char* sourceName, const char* fileName,
                                    bool isInternalCall) {
  if (!isInternalCall) lock();
  myMapId.setSourceName(sourceName);
  std::string name = fileName != nullptr ? fileName : "";
  // Example: base "/maps" and name "/maps/a.map": 's' is no separator, so cut = 5 + 1 = 6 and
  // "a.map" is stored; base "/maps/" also gives cut 6. min keeps a name equal to the base, such as
  // "/maps", from cutting past its end: it becomes "".
  if (!myBaseDirectory.empty() && name.compare(0, myBaseDirectory.size(), myBaseDirectory) == 0) {
    const char last = myBaseDirectory.back();
    const size_t cut = myBaseDirectory.size() + (last != '/' && last != '\\' ? 1 : 0);
    const std::string stripped = name.substr(std::min(cut, name.size()));
    KvLog::log(KvLog::Normal, "KvMapSimple::setSourceFileName(%s, %s) stripped base dir = %s",
               KvLogText::escape(sourceName).c_str(), KvLogText::escape(name.c_str()).c_str(),
               KvLogText::escape(stripped.c_str()).c_str());
    name = stripped;
  }
  myMapId.setFileName(name.c_str());
  if (!isInternalCall) unlock();
}

void KvMapSimple::setBaseDirectory(const char* baseDirectory) {
  // Takes no lock, unlike setSourceFileName.
  myBaseDirectory = baseDirectory != nullptr ? baseDirectory : "";
}

const char* KvMapSimple::getTempDirectory() {
  // nullptr rather than an empty string signals that temp-file writing is off.
  return myIsWriteToTempFile ? myTempDirectory.c_str() : nullptr;
}

void KvMapSimple::setTempDirectory(const char* tempDirectory) {
  myIsWriteToTempFile = tempDirectory != nullptr;
  myTempDirectory = tempDirectory != nullptr ? tempDirectory : "";
  if (!myIsWriteToTempFile) return;
  // Adds a trailing separator before convertBackslashes runs; example: "tmp" becomes "tmp/", while
  // a name already ending in '\\' keeps its ending.
  const char last = myTempDirectory.empty() ? '\0' : myTempDirectory.back();
  if (last != '/' && last != '\\') myTempDirectory += '/';
  KvUtil::convertBackslashes(myTempDirectory);
}

std::string KvMapSimple::createRealFileName(const char* fileName) {
  return KvMapInterface::createRealFileName(myBaseDirectory.c_str(), fileName, myIgnoreCase);
}

bool KvMapSimple::refresh() {
  // Does nothing and still reports success.
  KvLog::log(KvLog::Terse, "KvMapSimple::refresh() not implemented");
  return true;
}

// ---- Object parameters ----

KvArgumentBuilder* KvMapSimple::findMapObjectParamInfo(const char* mapObjectName,
                                                       std::list<KvArgumentBuilder*>* cairnInfo) {
  if (KvUtil::isStrEmpty(mapObjectName)) {
    KvLog::log(KvLog::Normal,
               "KvMapSimple::findMapObjectParamInfo() cannot find empty map object name");
    return nullptr;
  }
  // Skips null lines, lines of fewer than two words and lines with an empty name, logging each;
  // returns the first line whose second word matches, quotes ignored, and that line still belongs
  // to cairnInfo.
  for (KvArgumentBuilder* line : *cairnInfo) {
    if (line == nullptr || line->getArgc() < 2 || line->getArg(1)[0] == '\0') {
      KvLog::log(KvLog::Normal, "TrovikMapInfoMinder::findObjectParams() skipping: %s",
                 line != nullptr ? KvLogText::escape(kvmaptext::joinWords(*line).c_str()).c_str()
                                 : "NULL");
      continue;
    }
    if (KvUtil::strcmpIgnoringQuotes(line->getArg(1), mapObjectName) == 0) return line;
  }
  return nullptr;
}

KvArgumentBuilder* KvMapSimple::findMapObjectParams(const char* mapObjectName) {
  if (KvUtil::isStrEmpty(mapObjectName)) return nullptr;
  // A cached copy wins; the cache owns it, so the pointer returned stays valid only until
  // setMapObjectParams, clear or a copy into this map drops the entry.
  auto cached = myMapObjectNameToParamsMap.find(mapObjectName);
  if (cached != myMapObjectNameToParamsMap.end()) return cached->second.get();
  std::list<KvArgumentBuilder*>* cairnInfo = myMapInfo->getInfo(kCairnInfo);
  if (cairnInfo == nullptr) return nullptr;
  const KvArgumentBuilder* line = findMapObjectParamInfo(mapObjectName, cairnInfo);
  // Names not found are not cached, so each such lookup scans the section again.
  if (line == nullptr) return nullptr;
  KvArgumentBuilder* params = new KvArgumentBuilder(*line);
  params->joinQuoted(false);
  // Drops the keyword and the name: Params "Dock" speed 200 leaves speed 200; with a single word
  // nothing is removed.
  if (params->getArgc() > 1) {
    params->removeArg(0, true);
    params->removeArg(0, true);
  }
  myMapObjectNameToParamsMap[mapObjectName].reset(params);
  return params;
}

bool KvMapSimple::setMapObjectParams(const char* mapObjectName, KvArgumentBuilder* params,
                                     KvMapChangeDetails* changeDetails) {
  if (KvUtil::isStrEmpty(mapObjectName)) return false;
  std::list<KvArgumentBuilder*>* cairnInfo = myMapInfo->getInfo(kCairnInfo);
  // Needs an existing Cairn section: without one nothing changes and false is returned.
  if (cairnInfo == nullptr) return false;
  KvMapFileLineSet oldLines;
  // The section as text before the edit, to diff against afterwards.
  if (changeDetails != nullptr) myMapInfo->writeInfoToLineSet(kCairnInfo, &oldLines, changeDetails);

  myMapObjectNameToParamsMap.erase(mapObjectName);
  // The cache gets its own copy, so the caller keeps ownership of params; null leaves no entry.
  if (params != nullptr)
    myMapObjectNameToParamsMap[mapObjectName].reset(new KvArgumentBuilder(*params));
  KvArgumentBuilder* oldLine = findMapObjectParamInfo(mapObjectName, cairnInfo);
  if (oldLine != nullptr) {
    cairnInfo->remove(oldLine);
    // The section list owns its lines, so the old one is deleted once unlinked.
    delete oldLine;
  }
  if (params != nullptr) {
    KvArgumentBuilder* newLine = new KvArgumentBuilder(512);
    newLine->addPlain("Params");
    newLine->addPlain(("\"" + std::string(mapObjectName) + "\"").c_str());
    newLine->addPlain(kvmaptext::joinWords(*params).c_str());
    // Inserted before the first line whose name sorts at or after this one, quotes ignored, so a
    // list sorted by name stays sorted; lines of fewer than two words are passed over, and with no
    // such line it goes at the end.
    auto before = std::find_if(cairnInfo->begin(), cairnInfo->end(), [&](KvArgumentBuilder* line) {
      return line->getArgc() >= 2 &&
             KvUtil::strcmpIgnoringQuotes(line->getArg(1), mapObjectName) >= 0;
    });
    cairnInfo->insert(before, newLine);
  }
  // Marks the info as changed so the next mapChanged sees a new time; this method does not call
  // mapChanged.
  myMapInfo->setChanged();

  if (changeDetails != nullptr) {
    KvMapFileLineSet newLines;
    myMapInfo->writeInfoToLineSet(kCairnInfo, &newLines, changeDetails);
    // A failed diff is only logged; the edit stands and true is still returned.
    if (!KvMapFileLineSet::calculateChanges(
            oldLines, newLines,
            changeDetails->getChangedInfoLines(kCairnInfo, KvMapChangeDetails::LINES_DELETED),
            changeDetails->getChangedInfoLines(kCairnInfo, KvMapChangeDetails::LINES_ADDED), true))
      KvLog::log(KvLog::Normal, "KvMapInfo::setInfo() error calculating changes");
  }
  return true;
}
