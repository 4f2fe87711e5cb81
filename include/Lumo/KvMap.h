#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPriority.h"

class KvMapSimple;

// The program's map: a KvMapInterface that owns the current KvMapSimple and
// forwards to it, named by a parameter of the global configuration and
// loaded when the configuration is processed. A file is read into a fresh
// simple map and copied into the current one only when the read succeeded,
// so a failed load keeps the old map (and every callback registered).
//
// Locking: users take the facade's lock (myMutex, recursive), which is not
// the current map's. Lock order: the facade's lock before the current or
// loading map's own lock. readFile, parsingComplete, the empty-map path of
// processFile, and writeFile, getMapId and setSourceFileName unless
// isInternalCall take the facade's lock themselves; the change callbacks run
// with it held, in the loading thread.
class KvMap : public KvMapInterface {
 public:
  // With addToGlobalConfig the map file name becomes the string parameter
  // configParam of configSection in Lumo::getConfig(), and the map is loaded
  // by the configuration's process-file callbacks (priority 100).
  KvMap(const char* baseDirectory, bool addToGlobalConfig, const char* configSection,
        const char* configParam, const char* configDesc, bool ignoreEmptyFileName,
        KvPriority::Priority priority, const char* tempDirectory);
  // A copy of the content, not bound to the configuration.
  KvMap(const KvMap& other);
  KvMap& operator=(const KvMap& other);
  // Takes its parameter and callback out of the configuration.
  ~KvMap() override;

  int getInfoCount() override;
  std::list<std::string> getInfoNames() override;
  std::list<KvArgumentBuilder*>* getInfo(const char* infoName) override;
  std::list<KvArgumentBuilder*>* getInfo(int infoType) override;
  std::list<KvArgumentBuilder*>* getMapInfo() override;
  bool setInfo(const char* infoName, const std::list<KvArgumentBuilder*>* infoList,
               KvMapChangeDetails* changeDetails) override;
  bool setInfo(int infoType, const std::list<KvArgumentBuilder*>* infoList,
               KvMapChangeDetails* changeDetails) override;
  bool setMapInfo(const std::list<KvArgumentBuilder*>* mapInfo,
                  KvMapChangeDetails* changeDetails) override;
  void writeInfoToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) override;
  const char* getInfoName(int infoType) override;

  void clear() override;
  bool set(KvMapInterface* other) override;
  // A copy of the current simple map, not a facade.
  KvMapInterface* clone() override;
  std::list<std::string> getScanTypes() override;
  bool setScanTypes(const std::list<std::string>& scanTypes) override;
  int lock() override { return myMutex.lock(); }
  int tryLock() override { return myMutex.tryLock(); }
  int unlock() override { return myMutex.unlock(); }
  void mapChanged() override;
  void addMapChangedCB(KvFunctor* functor, KvListPos::Pos position) override;
  void remMapChangedCB(KvFunctor* functor) override;
  void addPreMapChangedCB(KvFunctor* functor, KvListPos::Pos position) override;
  void remPreMapChangedCB(KvFunctor* functor) override;
  void setMapChangedLogLevel(KvLog::LogLevel level) override;
  KvLog::LogLevel getMapChangedLogLevel() override;
  void writeToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) override;
  void writeObjectsToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                             bool isOverrideAsSingleScan, const char* maxCategory) override;
  void addPreWriteFileCB(KvFunctor* functor, KvListPos::Pos position) override;
  void remPreWriteFileCB(KvFunctor* functor) override;
  void addPostWriteFileCB(KvFunctor* functor, KvListPos::Pos position) override;
  void remPostWriteFileCB(KvFunctor* functor) override;
  // Into a fresh map; the current content changes only on success.
  bool readFile(const char* fileName, char* errorBuffer, size_t errorBufferLen,
                unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) override;
  bool readFile(const char* fileName);
  bool readFile(const char* fileName, char* errorBuffer, size_t errorBufferLen);
  bool writeFile(const char* fileName, bool isInternalCall, unsigned char* md5DigestBuffer,
                 size_t md5DigestBufferLen, time_t fileTimestamp) override;
  // The current map's record.
  struct stat getReadFileStat() override;
  bool getMapId(KvMapId* mapIdOut, bool isInternalCall) override;
  bool calculateChecksum(unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) override;
  const char* getBaseDirectory() override { return myBaseDirectory.c_str(); }
  void setBaseDirectory(const char* baseDirectory) override;
  const char* getTempDirectory() override;
  void setTempDirectory(const char* tempDirectory) override;
  std::string createRealFileName(const char* fileName) override;
  // The name last read successfully through the facade.
  const char* getFileName() override { return myFileName.c_str(); }
  void setSourceFileName(const char* sourceName, const char* fileName,
                         bool isInternalCall) override;
  // Loads the configured file again when its name or time changed.
  bool refresh() override;
  void setIgnoreEmptyFileName(bool ignore) override;
  bool getIgnoreEmptyFileName() override { return myIgnoreEmptyFileName; }
  void setIgnoreCase(bool ignoreCase) override;
  bool getIgnoreCase() override { return myIgnoreCase; }
  KvMapInfoInterface* getInactiveInfo() override;
  KvMapObjectsInterface* getInactiveObjects() override;
  KvArgumentBuilder* findMapObjectParams(const char* mapObjectName) override;
  bool setMapObjectParams(const char* mapObjectName, KvArgumentBuilder* params,
                          KvMapChangeDetails* changeDetails) override;
  std::list<KvArgumentBuilder*>* getRemainder() override;
  void setQuiet(bool isQuiet) override;
  // The line-by-line operations act on the map a failed read left loading.
  bool parseLine(char* line) override;
  void parsingComplete() override;
  bool isLoadingDataStarted() override;
  bool isLoadingLinesStarted() override;

  const char* getDisplayString(const char* scanType) override;
  std::vector<KvPose>* getPoints(const char* scanType) override;
  KvPose getMinPose(const char* scanType) override;
  KvPose getMaxPose(const char* scanType) override;
  int getNumPoints(const char* scanType) override;
  bool isSortedPoints(const char* scanType) override;
  void setPoints(const std::vector<KvPose>* points, const char* scanType, bool isSortedPoints,
                 KvMapChangeDetails* changeDetails) override;
  std::vector<KvLineSegment>* getLines(const char* scanType) override;
  KvPose getLineMinPose(const char* scanType) override;
  KvPose getLineMaxPose(const char* scanType) override;
  int getNumLines(const char* scanType) override;
  bool isSortedLines(const char* scanType) override;
  void setLines(const std::vector<KvLineSegment>* lines, const char* scanType, bool isSortedLines,
                KvMapChangeDetails* changeDetails) override;
  int getResolution(const char* scanType) override;
  void setResolution(int resolution, const char* scanType,
                     KvMapChangeDetails* changeDetails) override;
  void writeScanToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                          const char* scanType) override;
  void writePointsToFunctor(KvFunctor2<int, std::vector<KvPose>*>* functor, const char* scanType,
                            KvFunctor1<const char*>* keywordFunctor) override;
  void writeLinesToFunctor(KvFunctor2<int, std::vector<KvLineSegment>*>* functor,
                           const char* scanType, KvFunctor1<const char*>* keywordFunctor) override;
  bool addToFileParser(KvFileParser* parser) override;
  bool remFromFileParser(KvFileParser* parser) override;
  bool readDataPoint(char* line) override;
  bool readLineSegment(char* line) override;
  void loadDataPoint(double x, double y) override;
  void loadLineSegment(double x1, double y1, double x2, double y2) override;

  KvMapObject* findFirstMapObject(const char* name, const char* type,
                                  bool isIncludeWithHeading) override;
  KvMapObject* findMapObject(const char* name, const char* type,
                             bool isIncludeWithHeading) override;
  std::list<KvMapObject*> findMapObjectsOfType(const char* type,
                                               bool isIncludeWithHeading) override;
  std::list<KvMapObject*>* getMapObjects() override;
  void setMapObjects(const std::list<KvMapObject*>* mapObjects, bool isSortedObjects,
                     KvMapChangeDetails* changeDetails) override;
  void writeObjectListToFunctor(KvFunctor1<const char*>* functor,
                                const char* endOfLineChars) override;

  bool hasOriginLatLongAlt() override;
  KvPose getOriginLatLong() override;
  double getOriginAltitude() override;
  void setOriginLatLongAlt(bool hasOriginLatLongAlt, const KvPose& originLatLong, double altitude,
                           KvMapChangeDetails* changeDetails) override;
  void writeSupplementToFunctor(KvFunctor1<const char*>* functor,
                                const char* endOfLineChars) override;

  // Locks, writes without a digest, leaves the file's time alone.
  virtual bool writeFile(const char* fileName);

  // The configuration's process-file callback: loads the configured file
  // when it was never loaded, its name differs or its time changed.
  bool processFile(char* errorBuffer, size_t errorBufferLen);
  // The configured name, as plain text cut to 511 characters; NULL empties it.
  void setConfigMapName(const char* fileName);
  // The same, then processFile.
  bool changeConfigMapName(const char* fileName);

 private:
  enum { CONFIG_NAME_SIZE = 512 };

  void removeFromConfig();

  KvMutex myMutex;
  std::string myBaseDirectory;
  std::string myFileName;
  struct stat myReadFileStat;
  bool myIgnoreEmptyFileName;
  bool myIgnoreCase;
  bool myConfigProcessedBefore;
  char myConfigMapName[CONFIG_NAME_SIZE];
  std::unique_ptr<KvMapSimple> myCurrentMap;  // never NULL
  std::unique_ptr<KvMapSimple> myLoadingMap;  // a read under way or one that failed
  bool myIsQuiet;
  KvRetFunctor2C<bool, KvMap, char*, size_t> myProcessFileCB;
  // Where the parameter was added; empty when not in the configuration.
  std::string myConfigSection;
};
