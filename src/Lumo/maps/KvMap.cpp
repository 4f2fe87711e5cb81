/*
 * Wraps a current in-memory map behind a lock and can tie its file name to a configuration
 * parameter. Almost every query and edit is forwarded unchanged to the current map. Reading a file
 * builds a fresh loading map, and only a successful read replaces the current map's content, after
 * which map-changed callbacks run under the lock; parsingComplete commits a loading map fed line
 * by line the same way. When registered with the configuration, processFile reloads the map
 * whenever the configured name or the file's modification time differs from what was last
 * recorded.
 */
#include "Lumo/KvMap.h"

#include <cstring>

#include "base/KvErrorBuffer.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

// Shortens escaping of text for log messages.
std::string escaped(const char* text) {
  return KvLogText::escape(text);
}

}  // namespace

// The base directory is kept as an empty string when null. Only with addToGlobalConfig is the name
// buffer exposed as a configuration parameter and processFile registered as the callback run when
// configuration is processed; myConfigSection is set only then, which is what makes
// removeFromConfig act.
KvMap::KvMap(const char* baseDirectory, bool addToGlobalConfig, const char* configSection,
             const char* configParam, const char* configDesc, bool ignoreEmptyFileName,
             KvPriority::Priority priority, const char* tempDirectory)
    : myMutex(true),
      myBaseDirectory(baseDirectory != nullptr ? baseDirectory : ""),
      myReadFileStat(),
      myIgnoreEmptyFileName(ignoreEmptyFileName),
      myIgnoreCase(false),
      myConfigProcessedBefore(false),
      myConfigMapName(),
      myCurrentMap(new KvMapSimple(myBaseDirectory.c_str(), tempDirectory)),
      myIsQuiet(false),
      myProcessFileCB(this, &KvMap::processFile) {
  myMutex.setLogName("KvMap::myMutex");
  myProcessFileCB.setName("KvMap");
  if (!addToGlobalConfig) return;
  KvLog::log(KvLog::Normal, "KvMap: adding parameter \"%s\" to KvConfig section \"%s\"",
             configParam, configSection);
  KvConfig* config = Lumo::getConfig();
  // The parameter is given the name buffer and its size, so configured names land in
  // myConfigMapName.
  config->addParam(KvConfigArg(configParam, myConfigMapName, configDesc, sizeof(myConfigMapName)),
                   configSection, priority, "RobotFile:Map Files (*.map)|*.map");
  config->addProcessFileWithErrorCB(&myProcessFileCB, 100);
  myConfigSection = configSection != nullptr ? configSection : "";
}

// Copies the other's current map, file name and read stat, but not its loading map or
// configuration tie, and resets the ignore and quiet flags to false; the copy keeps an empty
// section and so never unregisters anything.
KvMap::KvMap(const KvMap& other)
    : KvMapInterface(),
      myMutex(true),
      myBaseDirectory(other.myBaseDirectory),
      myFileName(other.myFileName),
      myReadFileStat(other.myCurrentMap->getReadFileStat()),
      myIgnoreEmptyFileName(false),
      myIgnoreCase(false),
      myConfigProcessedBefore(false),
      myConfigMapName(),
      myCurrentMap(new KvMapSimple(*other.myCurrentMap)),
      myIsQuiet(false),
      myProcessFileCB(this, &KvMap::processFile) {
  myMutex.setLogName("KvMap::myMutex");
  myProcessFileCB.setName("KvMap");
}

// Only this map's lock is taken, not the other's. The configuration tie and the ignore and quiet
// flags stay as they were; the loading map is deep-copied or cleared.
KvMap& KvMap::operator=(const KvMap& other) {
  if (this == &other) return *this;
  lock();
  myBaseDirectory = other.myBaseDirectory;
  myFileName = other.myFileName;
  myReadFileStat = other.myCurrentMap->getReadFileStat();
  *myCurrentMap = *other.myCurrentMap;
  myLoadingMap.reset(other.myLoadingMap ? new KvMapSimple(*other.myLoadingMap) : nullptr);
  unlock();
  return *this;
}

KvMap::~KvMap() {
  removeFromConfig();
}

// The configuration keeps pointers to the name buffer and the callback, which
// must not outlive this map.
void KvMap::removeFromConfig() {
  // Maps built without a configuration tie have an empty section and skip everything.
  if (myConfigSection.empty()) return;
  KvConfig* config = Lumo::getConfig();
  config->remProcessFileCB(&myProcessFileCB);
  KvConfigSection* section = config->findSection(myConfigSection.c_str());
  if (section == nullptr) return;
  // Drops each parameter of the section whose reported string equals this map's name buffer.
  section->getParams()->remove_if(
      [this](const KvConfigArg& param) { return param.getString() == myConfigMapName; });
}

// ---- Forwarded to the current map ----

int KvMap::getInfoCount() {
  // Queries and edits from here on run on the current map without taking the facade lock.
  return myCurrentMap->getInfoCount();
}

std::list<std::string> KvMap::getInfoNames() {
  return myCurrentMap->getInfoNames();
}

std::list<KvArgumentBuilder*>* KvMap::getInfo(const char* infoName) {
  return myCurrentMap->getInfo(infoName);
}

std::list<KvArgumentBuilder*>* KvMap::getInfo(int infoType) {
  return myCurrentMap->getInfo(infoType);
}

std::list<KvArgumentBuilder*>* KvMap::getMapInfo() {
  // Same as getInfo with MAP_INFO_NAME.
  return myCurrentMap->getInfo(MAP_INFO_NAME);
}

bool KvMap::setInfo(const char* infoName, const std::list<KvArgumentBuilder*>* infoList,
                    KvMapChangeDetails* changeDetails) {
  return myCurrentMap->setInfo(infoName, infoList, changeDetails);
}

bool KvMap::setInfo(int infoType, const std::list<KvArgumentBuilder*>* infoList,
                    KvMapChangeDetails* changeDetails) {
  return myCurrentMap->setInfo(infoType, infoList, changeDetails);
}

bool KvMap::setMapInfo(const std::list<KvArgumentBuilder*>* mapInfo,
                       KvMapChangeDetails* changeDetails) {
  return myCurrentMap->setInfo(MAP_INFO_NAME, mapInfo, changeDetails);
}

void KvMap::writeInfoToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  myCurrentMap->writeInfoToFunctor(functor, endOfLineChars);
}

const char* KvMap::getInfoName(int infoType) {
  return myCurrentMap->getInfoName(infoType);
}

void KvMap::clear() {
  myCurrentMap->clear();
}

bool KvMap::set(KvMapInterface* other) {
  // A null source is refused without touching the current map.
  return other != nullptr && myCurrentMap->set(other);
}

KvMapInterface* KvMap::clone() {
  // Returns a newly allocated copy of the current map only, not a KvMap, so it carries no lock or
  // configuration tie.
  return new KvMapSimple(*myCurrentMap);
}

std::list<std::string> KvMap::getScanTypes() {
  return myCurrentMap->getScanTypes();
}

bool KvMap::setScanTypes(const std::list<std::string>& scanTypes) {
  return myCurrentMap->setScanTypes(scanTypes);
}

// Runs the current map's change callbacks; readFile and parsingComplete call this while holding
// the lock.
void KvMap::mapChanged() {
  myCurrentMap->mapChanged();
}

void KvMap::addMapChangedCB(KvFunctor* functor, KvListPos::Pos position) {
  myCurrentMap->addMapChangedCB(functor, position);
}

void KvMap::remMapChangedCB(KvFunctor* functor) {
  myCurrentMap->remMapChangedCB(functor);
}

void KvMap::addPreMapChangedCB(KvFunctor* functor, KvListPos::Pos position) {
  myCurrentMap->addPreMapChangedCB(functor, position);
}

void KvMap::remPreMapChangedCB(KvFunctor* functor) {
  myCurrentMap->remPreMapChangedCB(functor);
}

void KvMap::setMapChangedLogLevel(KvLog::LogLevel level) {
  myCurrentMap->setMapChangedLogLevel(level);
}

KvLog::LogLevel KvMap::getMapChangedLogLevel() {
  return myCurrentMap->getMapChangedLogLevel();
}

void KvMap::writeToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  myCurrentMap->writeToFunctor(functor, endOfLineChars);
}

void KvMap::writeObjectsToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                                  bool isOverrideAsSingleScan, const char* maxCategory) {
  myCurrentMap->writeObjectsToFunctor(functor, endOfLineChars, isOverrideAsSingleScan, maxCategory);
}

void KvMap::addPreWriteFileCB(KvFunctor* functor, KvListPos::Pos position) {
  myCurrentMap->addPreWriteFileCB(functor, position);
}

void KvMap::remPreWriteFileCB(KvFunctor* functor) {
  myCurrentMap->remPreWriteFileCB(functor);
}

void KvMap::addPostWriteFileCB(KvFunctor* functor, KvListPos::Pos position) {
  myCurrentMap->addPostWriteFileCB(functor, position);
}

void KvMap::remPostWriteFileCB(KvFunctor* functor) {
  myCurrentMap->remPostWriteFileCB(functor);
}

struct stat KvMap::getReadFileStat() {
  return myCurrentMap->getReadFileStat();
}

bool KvMap::calculateChecksum(unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) {
  return myCurrentMap->calculateChecksum(md5DigestBuffer, md5DigestBufferLen);
}

const char* KvMap::getTempDirectory() {
  return myCurrentMap->getTempDirectory();
}

void KvMap::setTempDirectory(const char* tempDirectory) {
  myCurrentMap->setTempDirectory(tempDirectory);
}

std::string KvMap::createRealFileName(const char* fileName) {
  return myCurrentMap->createRealFileName(fileName);
}

KvMapInfoInterface* KvMap::getInactiveInfo() {
  return myCurrentMap->getInactiveInfo();
}

KvMapObjectsInterface* KvMap::getInactiveObjects() {
  return myCurrentMap->getInactiveObjects();
}

KvArgumentBuilder* KvMap::findMapObjectParams(const char* mapObjectName) {
  return myCurrentMap->findMapObjectParams(mapObjectName);
}

bool KvMap::setMapObjectParams(const char* mapObjectName, KvArgumentBuilder* params,
                               KvMapChangeDetails* changeDetails) {
  return myCurrentMap->setMapObjectParams(mapObjectName, params, changeDetails);
}

std::list<KvArgumentBuilder*>* KvMap::getRemainder() {
  return myCurrentMap->getRemainder();
}

const char* KvMap::getDisplayString(const char* scanType) {
  return myCurrentMap->getDisplayString(scanType);
}

std::vector<KvPose>* KvMap::getPoints(const char* scanType) {
  return myCurrentMap->getPoints(scanType);
}

KvPose KvMap::getMinPose(const char* scanType) {
  return myCurrentMap->getMinPose(scanType);
}

KvPose KvMap::getMaxPose(const char* scanType) {
  return myCurrentMap->getMaxPose(scanType);
}

int KvMap::getNumPoints(const char* scanType) {
  return myCurrentMap->getNumPoints(scanType);
}

bool KvMap::isSortedPoints(const char* scanType) {
  return myCurrentMap->isSortedPoints(scanType);
}

void KvMap::setPoints(const std::vector<KvPose>* points, const char* scanType, bool isSortedPoints,
                      KvMapChangeDetails* changeDetails) {
  myCurrentMap->setPoints(points, scanType, isSortedPoints, changeDetails);
}

std::vector<KvLineSegment>* KvMap::getLines(const char* scanType) {
  return myCurrentMap->getLines(scanType);
}

KvPose KvMap::getLineMinPose(const char* scanType) {
  return myCurrentMap->getLineMinPose(scanType);
}

KvPose KvMap::getLineMaxPose(const char* scanType) {
  return myCurrentMap->getLineMaxPose(scanType);
}

int KvMap::getNumLines(const char* scanType) {
  return myCurrentMap->getNumLines(scanType);
}

bool KvMap::isSortedLines(const char* scanType) {
  return myCurrentMap->isSortedLines(scanType);
}

void KvMap::setLines(const std::vector<KvLineSegment>* lines, const char* scanType,
                     bool isSortedLines, KvMapChangeDetails* changeDetails) {
  myCurrentMap->setLines(lines, scanType, isSortedLines, changeDetails);
}

int KvMap::getResolution(const char* scanType) {
  return myCurrentMap->getResolution(scanType);
}

void KvMap::setResolution(int resolution, const char* scanType, KvMapChangeDetails* changeDetails) {
  myCurrentMap->setResolution(resolution, scanType, changeDetails);
}

void KvMap::writeScanToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                               const char* scanType) {
  myCurrentMap->writeScanToFunctor(functor, endOfLineChars, scanType);
}

void KvMap::writePointsToFunctor(KvFunctor2<int, std::vector<KvPose>*>* functor,
                                 const char* scanType, KvFunctor1<const char*>* keywordFunctor) {
  myCurrentMap->writePointsToFunctor(functor, scanType, keywordFunctor);
}

void KvMap::writeLinesToFunctor(KvFunctor2<int, std::vector<KvLineSegment>*>* functor,
                                const char* scanType, KvFunctor1<const char*>* keywordFunctor) {
  myCurrentMap->writeLinesToFunctor(functor, scanType, keywordFunctor);
}

KvMapObject* KvMap::findFirstMapObject(const char* name, const char* type,
                                       bool isIncludeWithHeading) {
  return myCurrentMap->findFirstMapObject(name, type, isIncludeWithHeading);
}

KvMapObject* KvMap::findMapObject(const char* name, const char* type, bool isIncludeWithHeading) {
  return myCurrentMap->findMapObject(name, type, isIncludeWithHeading);
}

std::list<KvMapObject*> KvMap::findMapObjectsOfType(const char* type, bool isIncludeWithHeading) {
  return myCurrentMap->findMapObjectsOfType(type, isIncludeWithHeading);
}

std::list<KvMapObject*>* KvMap::getMapObjects() {
  return myCurrentMap->getMapObjects();
}

void KvMap::setMapObjects(const std::list<KvMapObject*>* mapObjects, bool isSortedObjects,
                          KvMapChangeDetails* changeDetails) {
  myCurrentMap->setMapObjects(mapObjects, isSortedObjects, changeDetails);
}

void KvMap::writeObjectListToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  myCurrentMap->writeObjectListToFunctor(functor, endOfLineChars);
}

bool KvMap::hasOriginLatLongAlt() {
  return myCurrentMap->hasOriginLatLongAlt();
}

KvPose KvMap::getOriginLatLong() {
  return myCurrentMap->getOriginLatLong();
}

double KvMap::getOriginAltitude() {
  return myCurrentMap->getOriginAltitude();
}

void KvMap::setOriginLatLongAlt(bool hasOriginLatLongAlt, const KvPose& originLatLong,
                                double altitude, KvMapChangeDetails* changeDetails) {
  myCurrentMap->setOriginLatLongAlt(hasOriginLatLongAlt, originLatLong, altitude, changeDetails);
}

void KvMap::writeSupplementToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  myCurrentMap->writeSupplementToFunctor(functor, endOfLineChars);
}

// ---- The facade's own state ----

void KvMap::setBaseDirectory(const char* baseDirectory) {
  // The facade keeps an empty string for null, while the inner map receives the pointer as given.
  myBaseDirectory = baseDirectory != nullptr ? baseDirectory : "";
  myCurrentMap->setBaseDirectory(baseDirectory);
}

void KvMap::setIgnoreEmptyFileName(bool ignore) {
  // Stored here for processFile's empty-name check and passed on to the current map.
  myIgnoreEmptyFileName = ignore;
  myCurrentMap->setIgnoreEmptyFileName(ignore);
}

void KvMap::setIgnoreCase(bool ignoreCase) {
  // Kept here because readFile applies it to each new loading map and to resolving the file name.
  myIgnoreCase = ignoreCase;
  myCurrentMap->setIgnoreCase(ignoreCase);
}

void KvMap::setQuiet(bool isQuiet) {
  // Kept here because readFile applies it to each new loading map.
  myIsQuiet = isQuiet;
  myCurrentMap->setQuiet(isQuiet);
}

// ---- The loading map ----

bool KvMap::parseLine(char* line) {
  // Each loading-map call below returns false, or does nothing, when no loading map exists; a
  // successful readFile or parsingComplete discards it.
  return myLoadingMap && myLoadingMap->parseLine(line);
}

bool KvMap::isLoadingDataStarted() {
  return myLoadingMap && myLoadingMap->isLoadingDataStarted();
}

bool KvMap::isLoadingLinesStarted() {
  return myLoadingMap && myLoadingMap->isLoadingLinesStarted();
}

bool KvMap::addToFileParser(KvFileParser* parser) {
  return myLoadingMap && myLoadingMap->addToFileParser(parser);
}

bool KvMap::remFromFileParser(KvFileParser* parser) {
  return myLoadingMap && myLoadingMap->remFromFileParser(parser);
}

bool KvMap::readDataPoint(char* line) {
  return myLoadingMap && myLoadingMap->readDataPoint(line);
}

bool KvMap::readLineSegment(char* line) {
  return myLoadingMap && myLoadingMap->readLineSegment(line);
}

void KvMap::loadDataPoint(double x, double y) {
  if (myLoadingMap) myLoadingMap->loadDataPoint(x, y);
}

void KvMap::loadLineSegment(double x1, double y1, double x2, double y2) {
  if (myLoadingMap) myLoadingMap->loadLineSegment(x1, y1, x2, y2);
}

// ---- Files ----

bool KvMap::readFile(const char* fileName) {
  // Neither an error message nor a digest is returned.
  return readFile(fileName, nullptr, 0, nullptr, 0);
}

bool KvMap::readFile(const char* fileName, char* errorBuffer, size_t errorBufferLen) {
  return readFile(fileName, errorBuffer, errorBufferLen, nullptr, 0);
}

bool KvMap::readFile(const char* fileName, char* errorBuffer, size_t errorBufferLen,
                     unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) {
  KvLog::log(KvLog::Normal, "KvMap::readFile() %s", escaped(fileName).c_str());
  // The lock is held across the whole read, the commit and the change callbacks, so other locked
  // calls wait until all are done.
  lock();
  // Each read starts from an empty map carrying the current base and temp directories, so a failed
  // read leaves the current map's content as it was.
  myLoadingMap.reset(new KvMapSimple(myBaseDirectory.c_str(), myCurrentMap->getTempDirectory(),
                                     "KvMapLoading::myMutex"));
  myLoadingMap->setQuiet(myIsQuiet);
  // The loading map resolves the name itself, so it needs the facade's case rule.
  myLoadingMap->setIgnoreCase(myIgnoreCase);
  // The source is recorded as the resolved path, with no source name, before reading starts.
  myLoadingMap->setSourceFileName(
      nullptr,
      KvMapInterface::createRealFileName(myBaseDirectory.c_str(), fileName, myIgnoreCase).c_str(),
      false);
  const bool isRead = myLoadingMap->readFile(fileName, errorBuffer, errorBufferLen, md5DigestBuffer,
                                             md5DigestBufferLen);
  if (isRead) {
    KvTime started;
    *myCurrentMap = *myLoadingMap;
    KvLog::log(KvLog::Normal, "KvMap::readFile() took %i msecs to copy loading map",
               static_cast<int>(started.mSecSince()));
    myFileName = fileName != nullptr ? fileName : "";
    // The stored stat mirrors the file just read so later processFile passes can compare times.
    myReadFileStat = myCurrentMap->getReadFileStat();
    myLoadingMap.reset();
  }
  const KvLog::LogLevel level = myCurrentMap->getMapChangedLogLevel();
  KvLog::log(level, "KvMap::readFile() Calling mapChanged()");
  // Callbacks run whether or not the read succeeded, still under the lock.
  mapChanged();
  KvLog::log(level, "KvMap::readFile() Finished mapChanged()");
  unlock();
  return isRead;
}

bool KvMap::writeFile(const char* fileName) {
  // Takes the lock, with no digest requested.
  return writeFile(fileName, false, nullptr, 0, -1);
}

bool KvMap::writeFile(const char* fileName, bool isInternalCall, unsigned char* md5DigestBuffer,
                      size_t md5DigestBufferLen, time_t fileTimestamp) {
  // With isInternalCall set, the lock is left to the caller.
  if (!isInternalCall) {
    KvLog::log(KvLog::Normal, "KvMap::writeFile(%s) about to lock", escaped(fileName).c_str());
    lock();
    KvLog::log(KvLog::Normal, "KvMap::writeFile(%s) locked", escaped(fileName).c_str());
  }
  const bool isWritten =
      myCurrentMap->writeFile(fileName, true, md5DigestBuffer, md5DigestBufferLen, fileTimestamp);
  // After a successful write the stored stat is taken from the current map, which processFile
  // compares against the file's modification time.
  if (isWritten) myReadFileStat = myCurrentMap->getReadFileStat();
  if (!isInternalCall) unlock();
  return isWritten;
}

bool KvMap::getMapId(KvMapId* mapIdOut, bool isInternalCall) {
  if (!isInternalCall) lock();
  const bool isCopied = myCurrentMap->getMapId(mapIdOut, true);
  if (!isInternalCall) unlock();
  return isCopied;
}

void KvMap::setSourceFileName(const char* sourceName, const char* fileName, bool isInternalCall) {
  if (!isInternalCall) lock();
  myCurrentMap->setSourceFileName(sourceName, fileName, true);
  if (!isInternalCall) unlock();
}

void KvMap::parsingComplete() {
  lock();
  // Commits a loading map filled through parseLine, as readFile does on success, then runs change
  // callbacks; the file name is left unchanged.
  if (myLoadingMap) {
    *myCurrentMap = *myLoadingMap;
    myReadFileStat = myCurrentMap->getReadFileStat();
    myLoadingMap.reset();
    mapChanged();
  } else {
    KvLog::log(KvLog::Terse, "KvMap::parsingComplete() no map is loading");
  }
  unlock();
}

// ---- Configuration ----

bool KvMap::processFile(char* errorBuffer, size_t errorBufferLen) {
  KvLog::log(KvLog::Normal, "KvMap::processFile() %s", escaped(myConfigMapName).c_str());
  // fixSlashes edits the configured name in place before it is resolved and compared.
  KvUtil::fixSlashes(myConfigMapName, sizeof(myConfigMapName));
  struct stat fileStat;
  const std::string realFileName = createRealFileName(myConfigMapName);
  // A file that stat cannot read gives a modification time of 0.
  const time_t mapFileTime = stat(realFileName.c_str(), &fileStat) == 0 ? fileStat.st_mtime : 0;

  // With empty names allowed, an empty configured name clears the current map and forgets the file
  // name instead of reading anything.
  if (myIgnoreEmptyFileName && myConfigMapName[0] == '\0') {
    KvLog::log(KvLog::Normal, "Using an empty map since empty map file name");
    lock();
    myFileName.clear();
    clear();
    unlock();
    return true;
  }
  const time_t readFileTime = myReadFileStat.st_mtime;
  // Skips the reload only after an earlier pass, when the name is unchanged and the file's time
  // matches the last recorded stat. Example: a file read at time 1000 and processed again with the
  // same name and time 1000 returns true at once; touching it to 1005 reloads it.
  if (myConfigProcessedBefore && myFileName == myConfigMapName && mapFileTime == readFileTime)
    return true;
  KvLog::log(myCurrentMap->getMapChangedLogLevel(),
             "KvMap::processFile Loading map because configProcessedBefore %d myFileName \"%s\" "
             "configFileName \"%s\" mapFileTime %lu readFileTime %lu (Diff %ld)",
             myConfigProcessedBefore ? 1 : 0, escaped(myFileName.c_str()).c_str(),
             escaped(myConfigMapName).c_str(), static_cast<unsigned long>(mapFileTime),
             static_cast<unsigned long>(readFileTime),
             static_cast<long>(mapFileTime - readFileTime));
  // Set before reading, so it is true even when the read fails.
  myConfigProcessedBefore = true;
  if (readFile(myConfigMapName, errorBuffer, errorBufferLen)) return true;
  KvLog::log(KvLog::Terse, "KvMap: failed to read new map file \"%s\": %s.",
             escaped(myConfigMapName).c_str(),
             kverror::usable(errorBuffer, errorBufferLen) ? escaped(errorBuffer).c_str() : "");
  return false;
}

bool KvMap::refresh() {
  KvLog::log(KvLog::Normal, "KvMap::refresh()");
  // Re-runs the configuration check with no error buffer, so a changed file or name is reloaded
  // and an unchanged one is kept.
  return processFile(nullptr, 0);
}

void KvMap::setConfigMapName(const char* fileName) {
  // The name is truncated to fit the buffer and always ends in a NUL; null leaves it empty.
  memset(myConfigMapName, 0, sizeof(myConfigMapName));
  if (fileName != nullptr) snprintf(myConfigMapName, sizeof(myConfigMapName), "%s", fileName);
}

bool KvMap::changeConfigMapName(const char* fileName) {
  // Applies the new name at once through processFile; error text stays in a local buffer and only
  // reaches the log.
  setConfigMapName(fileName);
  char errorBuffer[1024] = "";
  return processFile(errorBuffer, sizeof(errorBuffer));
}
