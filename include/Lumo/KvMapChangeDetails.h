#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvMapFileLineSet.h"
#include "Lumo/KvMapId.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"

class KvArgumentBuilder;

// What a map's set operations deleted and added: points and line segments
// per scan, and the text lines of the scan summaries, the supplement, the
// objects and each information type, with the map's identity before and
// after. Only ever added to.
//
// The operations take no lock; a caller that shares a record between threads
// holds lock()/unlock() around its use. All keys compare case-sensitively.
class KvMapChangeDetails {
 public:
  enum LineChange {
    LINES_DELETED = 0,  // in the old version only
    LINES_ADDED = 1     // in the new version only
  };
  enum { NUM_CHANGES = 2 };

  // The changes of one scan, each indexed by LineChange.
  class KvMapScanChangeDetails {
   public:
    std::vector<KvPose> myChangedPoints[NUM_CHANGES];
    std::vector<KvLineSegment> myChangedLineSegments[NUM_CHANGES];
    KvMapFileLineSet myChangedSummaryLines[NUM_CHANGES];
  };

  KvMapChangeDetails();
  // Copies everything but the lock and the child-argument table, which a
  // copy builds for itself.
  KvMapChangeDetails(const KvMapChangeDetails& other);
  KvMapChangeDetails& operator=(const KvMapChangeDetails& other);
  ~KvMapChangeDetails();

  // False when out is NULL.
  bool getOrigMapId(KvMapId* mapIdOut);
  bool getNewMapId(KvMapId* mapIdOut);
  void setOrigMapId(const KvMapId& mapId);
  void setNewMapId(const KvMapId& mapId);

  // Scan types in the order first asked for.
  std::list<std::string>* getScanTypes() { return &myScanTypeList; }
  // NULL gives the summary scan's record; other types are created on demand.
  KvMapScanChangeDetails* getScanChangeDetails(const char* scanType);
  std::vector<KvPose>* getChangedPoints(LineChange change, const char* scanType);
  std::vector<KvLineSegment>* getChangedLineSegments(LineChange change, const char* scanType);
  KvMapFileLineSet* getChangedSummaryLines(LineChange change, const char* scanType);
  KvMapFileLineSet* getChangedSupplementLines(LineChange change);
  KvMapFileLineSet* getChangedObjectLines(LineChange change);
  // Created empty on first request.
  KvMapFileLineSet* getChangedInfoLines(const char* infoName, LineChange change);
  // Information types with any deleted or added line, ascending byte order.
  std::list<std::string> findChangedInfoNames() const;

  // Whether the line's first word makes it a child line of its type.
  bool isChildArg(const char* infoName, KvArgumentBuilder* args) const;
  bool isChildArg(const char* infoName, const char* argText) const;

  int lock() { return myMutex.lock(); }
  int unlock() { return myMutex.unlock(); }
  // Every change at Normal.
  void log();

 private:
  void createChildArgMap();
  void copyChanges(const KvMapChangeDetails& other);
  void logSide(LineChange change);

  KvMutex myMutex;
  KvMapId myOrigMapId;
  KvMapId myNewMapId;
  std::map<std::string, std::map<std::string, bool>> myInfoNameToMapOfChildArgsMap;
  std::list<std::string> myScanTypeList;
  std::map<std::string, std::unique_ptr<KvMapScanChangeDetails>> myScanTypeToChangesMap;
  KvMapScanChangeDetails mySummaryScanChanges;
  KvMapFileLineSet myChangedSupplementLines[NUM_CHANGES];
  KvMapFileLineSet myChangedObjectLines[NUM_CHANGES];
  std::map<std::string, KvMapFileLineSet> myInfoToChangeMaps[NUM_CHANGES];
};
