#pragma once

#include <sys/stat.h>

#include <bitset>
#include <cstddef>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMapId.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvUtil.h"

class KvArgumentBuilder;
class KvFileParser;
class KvMD5Calculator;
class KvMapChangedHelper;
class KvMapInfo;
class KvMapObjects;
class KvMapScan;
class KvMapSupplement;

// A map held in memory: information lines, objects, supplement, one scan per
// scan type, inactive lines and objects and the retained unrecognised lines,
// with file reading and writing, checksum, identity, category, change
// detection and the callbacks around changes and writes.
//
// Locking: myMutex (recursive) guards everything. readFile, clear, set,
// operator=, calculateChecksum and parsingComplete take it themselves, and
// writeFile, getMapId and setSourceFileName when isInternalCall is false.
// Every other operation expects the caller to hold it when other threads
// may use the map. Callbacks run in the calling thread with the lock held.
// ourTempFileNumberMutex guards the temporary-file counter of all maps.
class KvMapSimple : public KvMapInterface {
 public:
  // baseDirectory: NULL as empty; a tempDirectory turns on writing through
  // a temporary file there (otherwise one beside the target is used).
  explicit KvMapSimple(const char* baseDirectory = nullptr, const char* tempDirectory = nullptr,
                       const char* overrideMutexName = nullptr);
  // Copies the content; callbacks, parameter cache and parser state stay behind.
  KvMapSimple(const KvMapSimple& other);
  // Keeps this map's callbacks and change times, so that the next
  // mapChanged reports what the assignment changed.
  KvMapSimple& operator=(const KvMapSimple& other);
  ~KvMapSimple() override;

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
  bool readFile(const char* fileName, char* errorBuffer, size_t errorBufferLen,
                unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) override;
  bool writeFile(const char* fileName, bool isInternalCall, unsigned char* md5DigestBuffer,
                 size_t md5DigestBufferLen, time_t fileTimestamp) override;
  struct stat getReadFileStat() override {
    return myReadFileStat;
  }
  bool getMapId(KvMapId* mapIdOut, bool isInternalCall) override;
  bool calculateChecksum(unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) override;
  const char* getBaseDirectory() override { return myBaseDirectory.c_str(); }
  void setBaseDirectory(const char* baseDirectory) override;
  const char* getTempDirectory() override;
  void setTempDirectory(const char* tempDirectory) override;
  std::string createRealFileName(const char* fileName) override;
  const char* getFileName() override { return myFileName.c_str(); }
  void setSourceFileName(const char* sourceName, const char* fileName,
                         bool isInternalCall) override;
  // A simple map cannot tell that its file changed: logs and returns true.
  bool refresh() override;
  void setIgnoreEmptyFileName(bool ignore) override { myIgnoreEmptyFileName = ignore; }
  bool getIgnoreEmptyFileName() override { return myIgnoreEmptyFileName; }
  void setIgnoreCase(bool ignoreCase) override { myIgnoreCase = ignoreCase; }
  bool getIgnoreCase() override { return myIgnoreCase; }
  KvMapInfoInterface* getInactiveInfo() override;
  KvMapObjectsInterface* getInactiveObjects() override;
  KvArgumentBuilder* findMapObjectParams(const char* mapObjectName) override;
  bool setMapObjectParams(const char* mapObjectName, KvArgumentBuilder* params,
                          KvMapChangeDetails* changeDetails) override;
  std::list<KvArgumentBuilder*>* getRemainder() override { return &myRemainderList; }
  // Reaches the parser at the next reset.
  void setQuiet(bool isQuiet) override { myIsQuiet = isQuiet; }
  bool parseLine(char* line) override;
  void parsingComplete() override;
  bool isLoadingDataStarted() override { return myLoadingDataStarted; }
  bool isLoadingLinesStarted() override { return myLoadingLinesStarted; }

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

  // NULL (the summary) is refused by the three operations that hand out data.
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
  // On every scan.
  bool addToFileParser(KvFileParser* parser) override;
  bool remFromFileParser(KvFileParser* parser) override;
  // On the scan whose block is being loaded.
  bool readDataPoint(char* line) override;
  bool readLineSegment(char* line) override;
  void loadDataPoint(double x, double y) override;
  void loadLineSegment(double x1, double y1, double x2, double y2) override;

  // NULL: the summary scan when there is one; "": the default scan, else the
  // first. NULL when there is no such scan.
  virtual KvMapScan* getScan(const char* scanType);
  // Leaves "2D-Map-Ex" for "2D-Map" when one default scan is left.
  virtual const char* getMapCategory();
  // Raises the category as the content asks; NULL checks every reason.
  virtual void updateMapCategory(const char* updatedInfoName);

  // Replaces the scans, one per type in order; false, changing nothing, for
  // an empty list, or with two or more types an empty or repeated name.
  bool createScans(const std::list<std::string>& scanTypes);

  // The temporary-file counter of the process; 1 for the first file.
  static int ourTempFileNumber;
  static KvMutex ourTempFileNumberMutex;

 private:
  using Handler = KvRetFunctor1C<bool, KvMapSimple, KvArgumentBuilder*>;
  using ScanMap = std::map<std::string, std::unique_ptr<KvMapScan>, KvStrCaseCmpOp>;

  // A new parser that knows only the category keywords; loading flags cleared.
  void reset();
  void emptyContent();
  void deleteRemainder();
  void copyRemainder(const std::list<KvArgumentBuilder*>& other);
  void copyScans(const KvMapSimple& other);
  void updateSummaryScan();
  // Returns once a change made now would be later than the stored change times.
  void waitPastStoredTimes();
  // The scan of exactly that type (case ignored); NULL when none.
  KvMapScan* getScanFromMap(const char* scanType);
  KvArgumentBuilder* findMapObjectParamInfo(const char* mapObjectName,
                                            std::list<KvArgumentBuilder*>* cairnInfo);
  void setTempDirectoryText(const char* tempDirectory);
  void runCallbacks(const std::list<KvFunctor*>& callbacks);
  bool addToCallbackList(std::list<KvFunctor*>* callbacks, KvFunctor* functor,
                         KvListPos::Pos position);
  void remFromCallbackList(std::list<KvFunctor*>* callbacks, KvFunctor* functor);

  // Loading and saving.
  bool handleMapCategory(KvArgumentBuilder* arg);
  bool handleSources(KvArgumentBuilder* arg);
  bool handleDataIntro(KvArgumentBuilder* arg);
  bool handleRemainder(KvArgumentBuilder* arg);
  bool addScansToParser();
  bool remScansFromParser(bool isRemoveDataTags);
  bool addComponentsToParser();
  void remComponentsFromParser();
  void setDataTagType(const std::string& tag, const std::string& scanType);
  // The table's entry matching text over the shorter length; NULL when none.
  const std::pair<std::string, std::string>* findDataTag(const char* text) const;
  bool isDataTag(const char* line);
  // The first characters a line can start with when it is a data tag.
  std::bitset<256> dataTagStarts() const;
  KvMapScan* findScanWithDataKeyword(const char* tag, bool* isLineDataOut);
  bool readHeader(FILE* file, const char* fileName, const std::string& realFileName,
                  char* errorBuffer, size_t errorBufferLen);
  bool readData(FILE* file, bool isLineData);
  void updateMapFileInfo(const char* fileName);
  void copyDigest(unsigned char* md5DigestBuffer, size_t md5DigestBufferLen);
  // The file's text with "\n" line ends, handed over in large blocks.
  void writeBlocksToFunctor(KvFunctor1<const char*>* functor);
  void writeSources(KvFunctor1<const char*>* functor, const char* endOfLineChars);
  void writeScanSummaries(KvFunctor1<const char*>* functor, const char* endOfLineChars);
  void writeCommonHeader(KvFunctor1<const char*>* functor, const char* endOfLineChars);
  // Writes the file crash-safely; false (target untouched) on any failure.
  bool writeToNewFile(const char* fileName, const std::string& realFileName);

  KvMutex myMutex;
  std::list<std::string> myMapCategoryList;
  std::string myMapCategory;
  std::unique_ptr<KvMD5Calculator> myChecksumCalculator;
  std::string myBaseDirectory;
  std::string myFileName;
  struct stat myReadFileStat;
  std::list<KvFunctor*> myPreWriteCBList;
  std::list<KvFunctor*> myPostWriteCBList;
  bool myIsWriteToTempFile;
  std::string myTempDirectory;  // ends in "/", forward slashes only
  KvMapId myMapId;
  std::unique_ptr<KvFileParser> myLoadingParser;
  bool myIgnoreEmptyFileName;
  bool myIgnoreCase;
  std::unique_ptr<KvMapChangedHelper> myMapChangedHelper;
  bool myLoadingGotMapCategory;
  bool myLoadingDataStarted;
  bool myLoadingLinesStarted;
  std::unique_ptr<KvMapInfo> myMapInfo;
  std::unique_ptr<KvMapObjects> myMapObjects;
  std::unique_ptr<KvMapSupplement> myMapSupplement;
  std::list<std::string> myScanTypeList;
  ScanMap myTypeToScanMap;
  std::unique_ptr<KvMapScan> mySummaryScan;
  // Data tag and its scan type; every tag ever registered. Tags match
  // without regard to case over the shorter length, which is no strict
  // ordering, so the table is searched in order rather than kept sorted.
  std::vector<std::pair<std::string, std::string>> myDataTagToScanTypeMap;
  std::string myLoadingDataTag;
  KvMapScan* myLoadingScan;
  std::unique_ptr<KvMapInfo> myInactiveInfo;
  std::unique_ptr<KvMapObjects> myInactiveObjects;
  std::map<std::string, std::unique_ptr<KvArgumentBuilder>, KvStrCaseCmpOp>
      myMapObjectNameToParamsMap;
  std::list<KvArgumentBuilder*> myRemainderList;  // owned
  KvTime myTimeMapInfoChanged;
  KvTime myTimeMapObjectsChanged;
  KvTime myTimeMapScanChanged;
  KvTime myTimeMapSupplementChanged;
  Handler myMapCategoryCB;
  Handler mySourcesCB;
  Handler myDataIntroCB;
  Handler myRemainderCB;
  bool myIsQuiet;
};
