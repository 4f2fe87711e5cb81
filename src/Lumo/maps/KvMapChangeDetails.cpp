/*
 * Records what differs between two versions of a map: the map ids before and after, and for the
 * deleted and added sides the changed points, line segments and summary lines per scan type, plus
 * changed supplement, object and named info lines. Getters hand out pointers into this storage,
 * creating per-scan or per-info entries on first use, so callers fill the record in place. A fixed
 * table marks which first arguments make an info line a child of the one before it, and log prints
 * both sides.
 */
#include "Lumo/KvMapChangeDetails.h"

#include <set>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"

namespace {

// First arguments that make an information line a child of the line before.
struct ChildArgs {
  const char* infoName;
  std::vector<const char*> args;
};

// Example: under "RouteInfo:" a line starting with "Task" is a child, while under "SchedInfo:"
// only "Route" and "SchedTask" are.
const ChildArgs kChildArgs[] = {
    {"MapInfo:", {"ArgDesc"}},
    {"TaskInfo:", {"ArgDesc"}},
    {"RouteInfo:",
     {"Task", "GoalTask", "MacroTask", "_goto", "_goalBefore", "_goalAfter", "_everyBefore",
      "_everyAfter"}},
    {"SchedTaskInfo:", {"ArgDesc"}},
    {"SchedInfo:", {"Route", "SchedTask"}},
};

// Indexed by LineChange in logSide, one heading per change kind.
const char* const kSideHeadings[KvMapChangeDetails::NUM_CHANGES] = {
    "---- DELETED MAP LINES --------------", "---- ADDED MAP LINES ----------------"};

void logIfAny(const KvMapFileLineSet& lines, const std::string& prefix) {
  if (!lines.empty()) lines.log(prefix.c_str());
}

}  // namespace

KvMapChangeDetails::KvMapChangeDetails() : myMutex(true) {
  myMutex.setLogName("KvMapChangeDetails");
  createChildArgMap();
}

// Delegating to the default constructor sets up the mutex name and child-argument table before the
// changes are copied.
KvMapChangeDetails::KvMapChangeDetails(const KvMapChangeDetails& other) : KvMapChangeDetails() {
  copyChanges(other);
}

KvMapChangeDetails& KvMapChangeDetails::operator=(const KvMapChangeDetails& other) {
  // Only the recorded changes are replaced; the mutex and the child-argument table stay as they
  // are.
  if (this != &other) copyChanges(other);
  return *this;
}

KvMapChangeDetails::~KvMapChangeDetails() = default;

void KvMapChangeDetails::createChildArgMap() {
  for (const ChildArgs& entry : kChildArgs)
    for (const char* arg : entry.args) myInfoNameToMapOfChildArgsMap[entry.infoName][arg] = true;
}

void KvMapChangeDetails::copyChanges(const KvMapChangeDetails& other) {
  myOrigMapId = other.myOrigMapId;
  myNewMapId = other.myNewMapId;
  myScanTypeList = other.myScanTypeList;
  myScanTypeToChangesMap.clear();
  for (const auto& entry : other.myScanTypeToChangesMap)
    myScanTypeToChangesMap[entry.first].reset(new KvMapScanChangeDetails(*entry.second));
  mySummaryScanChanges = other.mySummaryScanChanges;
  for (int change = 0; change < NUM_CHANGES; ++change) {
    myChangedSupplementLines[change] = other.myChangedSupplementLines[change];
    myChangedObjectLines[change] = other.myChangedObjectLines[change];
    myInfoToChangeMaps[change] = other.myInfoToChangeMaps[change];
  }
}

bool KvMapChangeDetails::getOrigMapId(KvMapId* mapIdOut) {
  if (mapIdOut == nullptr) return false;
  *mapIdOut = myOrigMapId;
  return true;
}

bool KvMapChangeDetails::getNewMapId(KvMapId* mapIdOut) {
  if (mapIdOut == nullptr) return false;
  *mapIdOut = myNewMapId;
  return true;
}

void KvMapChangeDetails::setOrigMapId(const KvMapId& mapId) {
  myOrigMapId = mapId;
  myOrigMapId.log("KvMapChangeDetails::setOrigMapId");
}

void KvMapChangeDetails::setNewMapId(const KvMapId& mapId) {
  myNewMapId = mapId;
  myNewMapId.log("KvMapChangeDetails::setNewMapId");
}

KvMapChangeDetails::KvMapScanChangeDetails* KvMapChangeDetails::getScanChangeDetails(
    const char* scanType) {
  // A null scan type selects the summary details, which are not in the scan list and so are not
  // logged.
  if (scanType == nullptr) return &mySummaryScanChanges;
  auto found = myScanTypeToChangesMap.find(scanType);
  if (found != myScanTypeToChangesMap.end()) return found->second.get();
  if (scanType[0] == '\0')
    KvLog::log(KvLog::Verbose, "KvMapChangeDetails::getScanChangeDetails() adding empty scan type%s",
               scanType);
  // An unknown scan type, empty included, gets new details and joins the scan list, so logging
  // follows first-use order.
  KvMapScanChangeDetails* details = new KvMapScanChangeDetails();
  myScanTypeToChangesMap[scanType].reset(details);
  myScanTypeList.push_back(scanType);
  return details;
}

std::vector<KvPose>* KvMapChangeDetails::getChangedPoints(LineChange change, const char* scanType) {
  // copyChanges clears the per-scan map, so per-scan pointers from earlier calls do not survive an
  // assignment.
  return &getScanChangeDetails(scanType)->myChangedPoints[change];
}

std::vector<KvLineSegment>* KvMapChangeDetails::getChangedLineSegments(LineChange change,
                                                                     const char* scanType) {
  return &getScanChangeDetails(scanType)->myChangedLineSegments[change];
}

KvMapFileLineSet* KvMapChangeDetails::getChangedSummaryLines(LineChange change,
                                                            const char* scanType) {
  return &getScanChangeDetails(scanType)->myChangedSummaryLines[change];
}

KvMapFileLineSet* KvMapChangeDetails::getChangedSupplementLines(LineChange change) {
  return &myChangedSupplementLines[change];
}

KvMapFileLineSet* KvMapChangeDetails::getChangedObjectLines(LineChange change) {
  return &myChangedObjectLines[change];
}

KvMapFileLineSet* KvMapChangeDetails::getChangedInfoLines(const char* infoName, LineChange change) {
  // A null info name is filed under the empty name; operator[] creates the set on first use.
  return &myInfoToChangeMaps[change][infoName != nullptr ? infoName : ""];
}

std::list<std::string> KvMapChangeDetails::findChangedInfoNames() const {
  // The set merges names from both sides, so each appears once, in sorted order, and only if at
  // least one of its sets is nonempty.
  std::set<std::string> names;
  for (const auto& side : myInfoToChangeMaps)
    for (const auto& entry : side)
      if (!entry.second.empty()) names.insert(entry.first);
  return std::list<std::string>(names.begin(), names.end());
}

bool KvMapChangeDetails::isChildArg(const char* infoName, KvArgumentBuilder* args) const {
  // Only the first argument decides; an empty or null builder is never a child.
  if (args == nullptr || args->getArgc() == 0) return false;
  return isChildArg(infoName, args->getArg(0));
}

bool KvMapChangeDetails::isChildArg(const char* infoName, const char* argText) const {
  // Null or empty names and arguments are never children; unknown info names are not either.
  if (infoName == nullptr || infoName[0] == '\0' || argText == nullptr || argText[0] == '\0')
    return false;
  auto info = myInfoNameToMapOfChildArgsMap.find(infoName);
  if (info == myInfoNameToMapOfChildArgsMap.end()) return false;
  auto arg = info->second.find(argText);
  return arg != info->second.end() && arg->second;
}

void KvMapChangeDetails::log() {
  KvLog::log(KvLog::Normal, "%s", "");
  logSide(LINES_DELETED);
  logSide(LINES_ADDED);
}

void KvMapChangeDetails::logSide(LineChange change) {
  KvLog::log(KvLog::Normal, "%s", kSideHeadings[change]);
  for (const std::string& scanType : myScanTypeList) {
    // Every listed scan type has an entry, since getScanChangeDetails and copyChanges add both
    // together.
    const KvMapScanChangeDetails* scan = myScanTypeToChangesMap[scanType].get();
    const std::string name = KvLogText::escape(scanType.c_str());
    KvLog::log(KvLog::Normal, "%s Point Count:  %i", name.c_str(),
               static_cast<int>(scan->myChangedPoints[change].size()));
    KvLog::log(KvLog::Normal, "%s Line Segment Count:  %i", name.c_str(),
               static_cast<int>(scan->myChangedLineSegments[change].size()));
    KvLog::log(KvLog::Normal, "%s", "");
    logIfAny(scan->myChangedSummaryLines[change], name + " Summary Lines");
  }
  logIfAny(myChangedSupplementLines[change], "Map Supplement Lines");
  logIfAny(myChangedObjectLines[change], "Map Object Lines");
  for (const auto& entry : myInfoToChangeMaps[change])
    logIfAny(entry.second, "      " + KvLogText::escape(entry.first.c_str()));
}
