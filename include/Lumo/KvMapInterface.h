#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <list>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInfoInterface.h"
#include "Lumo/KvMapObjectsInterface.h"
#include "Lumo/KvMapScanInterface.h"
#include "Lumo/KvMapSupplementInterface.h"

class KvArgumentBuilder;
class KvMapChangeDetails;
class KvMapId;

// The map as all its users see it: information lines, objects, scan data and
// supplement, plus the operations on the whole map (copying, clearing, scan
// types, lock, change and write callbacks, files, identity, checksum, names,
// inactive lines, object parameters, incremental loading).
//
// Locking: the component readers take no lock. A thread that reads while
// another may load or change the map holds lock()/unlock() around the whole
// use of what it reads. Whole-map operations take the lock themselves (those
// with isInternalCall only when it is false). Change callbacks run in the
// thread that changed the map, with its lock held; the lock is recursive. A
// change callback may not wait for another thread that takes the map's lock.
class KvMapInterface : public KvMapInfoInterface,
                       public KvMapObjectsInterface,
                       public KvMapScanInterface,
                       public KvMapSupplementInterface {
 public:
  // Only the default scan and no extended information.
  static constexpr const char* MAP_CATEGORY_2D = "2D-Map";
  // More than one scan type, or one that is not a default one.
  static constexpr const char* MAP_CATEGORY_2D_MULTI_SOURCES = "2D-Map-Ex";
  // Also extended information lines.
  static constexpr const char* MAP_CATEGORY_2D_EXTENDED = "2D-Map-Ex2";

  ~KvMapInterface() override {}

  // Empties the whole map, then runs the change detection.
  virtual void clear() = 0;
  // A copy of the other map read through its interface; false for NULL or a
  // different number of information types. Runs no change detection.
  virtual bool set(KvMapInterface* other) = 0;
  // A new simple map with a copy of the content; the caller owns it.
  virtual KvMapInterface* clone() = 0;
  virtual std::list<std::string> getScanTypes() = 0;
  virtual bool setScanTypes(const std::list<std::string>& scanTypes) = 0;
  // 0 on success, else a KvMutex code.
  virtual int lock() = 0;
  virtual int tryLock() = 0;
  virtual int unlock() = 0;
  // When a component changed since the last call: the pre-map-changed, then
  // the map-changed callbacks. The caller holds the lock.
  virtual void mapChanged() = 0;
  // Callbacks stay the caller's; remove them before destroying them.
  virtual void addMapChangedCB(KvFunctor* functor, KvListPos::Pos position) = 0;
  virtual void remMapChangedCB(KvFunctor* functor) = 0;
  virtual void addPreMapChangedCB(KvFunctor* functor, KvListPos::Pos position) = 0;
  virtual void remPreMapChangedCB(KvFunctor* functor) = 0;
  // Of the callback invocations and the load timings; Verbose by default.
  virtual void setMapChangedLogLevel(KvLog::LogLevel level) = 0;
  virtual KvLog::LogLevel getMapChangedLogLevel() = 0;
  // The whole map, line by line in file order, each line ending in endOfLineChars.
  virtual void writeToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) = 0;
  // The header only (no inactive lines, remainder or data blocks), in the
  // most featured category maxCategory allows (NULL: the map's own).
  virtual void writeObjectsToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                                     bool isOverrideAsSingleScan, const char* maxCategory) = 0;
  virtual void addPreWriteFileCB(KvFunctor* functor, KvListPos::Pos position) = 0;
  virtual void remPreWriteFileCB(KvFunctor* functor) = 0;
  virtual void addPostWriteFileCB(KvFunctor* functor, KvListPos::Pos position) = 0;
  virtual void remPostWriteFileCB(KvFunctor* functor) = 0;
  // fileName is taken under the base directory. On failure the reason goes
  // to errorBuffer when given; the digest of the file's bytes goes to
  // md5DigestBuffer when given (cut to its length).
  virtual bool readFile(const char* fileName, char* errorBuffer, size_t errorBufferLen,
                        unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) = 0;
  // Replaces the file crash-safely; fileTimestamp -1 leaves its time alone.
  // isInternalCall: the caller already holds the lock.
  virtual bool writeFile(const char* fileName, bool isInternalCall, unsigned char* md5DigestBuffer,
                         size_t md5DigestBufferLen, time_t fileTimestamp) = 0;
  // Of the file last read or written.
  virtual struct stat getReadFileStat() = 0;
  // False when mapIdOut is NULL.
  virtual bool getMapId(KvMapId* mapIdOut, bool isInternalCall) = 0;
  // The digest of writeToFunctor's text with "\n" line ends; false for a
  // NULL buffer or one shorter than 16 bytes.
  virtual bool calculateChecksum(unsigned char* md5DigestBuffer, size_t md5DigestBufferLen) = 0;
  virtual const char* getBaseDirectory() = 0;
  // NULL as empty.
  virtual void setBaseDirectory(const char* baseDirectory) = 0;
  // Where files are first written; NULL when none is set.
  virtual const char* getTempDirectory() = 0;
  virtual void setTempDirectory(const char* tempDirectory) = 0;
  virtual std::string createRealFileName(const char* fileName) = 0;
  // As given to the last successful read or write; empty when none.
  virtual const char* getFileName() = 0;
  // A file name that begins with the base directory is stored without it.
  virtual void setSourceFileName(const char* sourceName, const char* fileName,
                                 bool isInternalCall) = 0;
  // Reads the map's file again when it changed on disk.
  virtual bool refresh() = 0;
  // An empty configured file name means an empty map rather than an error.
  virtual void setIgnoreEmptyFileName(bool ignore) = 0;
  virtual bool getIgnoreEmptyFileName() = 0;
  // File and directory names matched without regard to case.
  virtual void setIgnoreCase(bool ignoreCase) = 0;
  virtual bool getIgnoreCase() = 0;
  // The "_"-prefixed information lines and "_Cairn:" objects; the map's.
  virtual KvMapInfoInterface* getInactiveInfo() = 0;
  virtual KvMapObjectsInterface* getInactiveObjects() = 0;
  // The "Params" line of a "CairnInfo:" entry, without its first two words;
  // NULL when there is none. The map keeps it.
  virtual KvArgumentBuilder* findMapObjectParams(const char* mapObjectName) = 0;
  // Replaces the object's "Params" line; NULL params removes it.
  virtual bool setMapObjectParams(const char* mapObjectName, KvArgumentBuilder* params,
                                  KvMapChangeDetails* changeDetails) = 0;
  // Unrecognised header lines, kept so that they are written back.
  virtual std::list<KvArgumentBuilder*>* getRemainder() = 0;
  virtual void setQuiet(bool isQuiet) = 0;
  // Line-by-line loading: header lines here, then data lines to
  // readDataPoint/readLineSegment, then parsingComplete.
  virtual bool parseLine(char* line) = 0;
  virtual void parsingComplete() = 0;
  virtual bool isLoadingDataStarted() = 0;
  virtual bool isLoadingLinesStarted() = 0;

  // True exactly for NULL: the summary of all scans.
  static bool isSummaryScanType(const char* scanType);
  // True exactly for "": the default scan.
  static bool isDefaultScanType(const char* scanType);
  // The name under which a map file is opened: fileName under baseDirectory
  // (unless absolute), with existing directories and file matched without
  // regard to case when isIgnoreCase. Empty on failure.
  static std::string createRealFileName(const char* baseDirectory, const char* fileName,
                                        bool isIgnoreCase);
};
