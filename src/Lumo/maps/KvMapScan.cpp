/*
 * Holds one scan's data points and line segments together with their summary: counts, min and max
 * extents, sorted flags, resolution and display text. Reading goes through parser handlers bound
 * to this instance, and each keyword carries the scan's keyword prefix. Summary lines set the
 * counts and extents, while data lines arrive through the extra point or line handler and widen
 * the extents as they come. setPoints and setLines share one template path through ScanBlock: it
 * sorts the old and new data, records their differences and the summary changes, then replaces the
 * data. unite merges another scan's summary and, on request, its data.
 */
#include "Lumo/KvMapScan.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFileParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapChangeDetails.h"
#include "Lumo/KvMapFileLineSet.h"
#include "Lumo/KvUtil.h"
#include "maps/KvMapStore.h"
#include "maps/KvMapText.h"

namespace {

// The 32-bit range: inverted extents and the bounds of the fast form.
const double kInt32Min = INT_MIN;
const double kInt32Max = INT_MAX;

// A count read from a file only hints at the size; past this the vectors
// grow as the data arrive instead of reserving memory a file merely claims.
const size_t kMaxReserve = 1u << 20;

template <class T>
void reserveCount(std::vector<T>* items, int count) {
  // A claimed count of 5000000 reserves 1048576 entries; a zero or negative count reserves
  // nothing.
  if (count > 0) kvmapstore::reserve(items, std::min(static_cast<size_t>(count), kMaxReserve));
}

// Stable: comparisons with a tolerance are no strict weak order, which
// std::sort would need.
template <class T>
void sortItems(std::vector<T>* items) {
  std::stable_sort(items->begin(), items->end());
}

// Counts come from files: sums stay in int range instead of overflowing.
int saturatedSum(int a, int b) {
  // The sum is taken in 64 bits and clamped: INT_MAX + 1 gives INT_MAX, and INT_MIN + (-1) gives
  // INT_MIN.
  const long long sum = static_cast<long long>(a) + b;
  return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, sum)));
}

// Each axis is checked on its own, so a min or max corner need not be a real point. The heading is
// left untouched.
void widen(KvPose* min, KvPose* max, double x, double y) {
  if (x > max->getX()) max->setX(x);
  if (y > max->getY()) max->setY(y);
  if (x < min->getX()) min->setX(x);
  if (y < min->getY()) min->setY(y);
}

// Extents no data lie in, so the first point or line sets them.
void invertExtents(KvPose* min, KvPose* max) {
  *max = KvPose(kInt32Min, kInt32Min, 0);
  *min = KvPose(kInt32Max, kInt32Max, 0);
}

// Takes in another scan's extents of one kind of data: theirs while this scan
// counts none of that kind, else the union. Sorted only while both are.
void uniteExtents(KvPose* min, KvPose* max, bool* isSorted, int count, const KvPose& otherMin,
                  const KvPose& otherMax, bool isOtherSorted) {
  // This runs before the caller adds the counts. A scan with no data of this kind therefore takes
  // the other's extents whole rather than widening its own.
  if (count <= 0) {
    *max = otherMax;
    *min = otherMin;
    *isSorted = isOtherSorted;
    return;
  }
  // Own min (0,0) and max (10,10) with the other's min (-5,2) and max (4,20) give min (-5,0) and
  // max (10,20).
  widen(min, max, otherMax.getX(), otherMax.getY());
  widen(min, max, otherMin.getX(), otherMin.getY());
  if (!isOtherSorted) *isSorted = false;
}

// Appends another scan's data, sorting the whole again while it stays flagged sorted.
template <class T>
void appendItems(std::vector<T>* items, int count, const std::vector<T>& otherItems,
                 bool isSorted) {
  // count is already the summed count, so the reserve covers both scans' data, up to the cap.
  reserveCount(items, count);
  items->insert(items->end(), otherItems.begin(), otherItems.end());
  // Appended data may interleave with the old, so the whole vector is sorted again.
  if (isSorted) sortItems(items);
}

// Exactly count words, each an integer.
bool readInts(const KvArgumentBuilder& arg, int* values, size_t count) {
  // A wrong word count fails before any word is read; otherwise reading stops at the first
  // non-integer.
  bool ok = arg.getArgc() == count;
  for (size_t i = 0; i < count && ok; ++i) values[i] = arg.getArgInt(i, &ok);
  return ok;
}

void widenBy(KvPose* min, KvPose* max, const KvPose& point) {
  widen(min, max, point.getX(), point.getY());
}

void widenBy(KvPose* min, KvPose* max, const KvLineSegment& line) {
  widen(min, max, line.getX1(), line.getY1());
  widen(min, max, line.getX2(), line.getY2());
}

// What setPoints and setLines share: the data of one kind, its summary and
// the names for the log and change lines.
template <class T>
struct ScanBlock {
  // Each pointer refers to a member of the KvMapScan that built the block, so the block must not
  // outlive that call.
  std::vector<T>* items;
  int* count;
  KvPose* min;
  KvPose* max;
  bool* isSorted;
  KvTime* timeChanged;
  const char* operation;  // "setPoints" or "setLines"
  const char* noun;       // "point" or "line"
  // countKeyword, minKeyword and maxKeyword name the summary lines without the scan's keyword
  // prefix.
  const char* countKeyword;
  const char* minKeyword;
  const char* maxKeyword;
  bool isChangeTimeLogged;  // only setPoints says how long finding the changes took
  const std::string* logPrefix;
  const char* scanType;
  const char* keywordPrefix;
};

// The unused vector pointer only selects the overload for the item type, so the template can call
// changedItems for either kind.
std::vector<KvPose>* changedItems(KvMapChangeDetails* changeDetails,
                                  KvMapChangeDetails::LineChange change, const char* scanType,
                                  const std::vector<KvPose>*) {
  return changeDetails->getChangedPoints(change, scanType);
}

std::vector<KvLineSegment>* changedItems(KvMapChangeDetails* changeDetails,
                                         KvMapChangeDetails::LineChange change,
                                         const char* scanType, const std::vector<KvLineSegment>*) {
  return changeDetails->getChangedLineSegments(change, scanType);
}

template <class T>
void recordItemChanges(const ScanBlock<T>& block, const std::vector<T>* newItems,
                       KvMapChangeDetails* changeDetails, const KvTime& started) {
  std::vector<T>* deleted =
      changedItems(changeDetails, KvMapChangeDetails::LINES_DELETED, block.scanType, newItems);
  std::vector<T>* added =
      changedItems(changeDetails, KvMapChangeDetails::LINES_ADDED, block.scanType, newItems);
  // With no new data every old item counts as deleted, nothing counts as added, and nothing is
  // logged.
  if (newItems == nullptr) {
    *deleted = *block.items;
    return;
  }
  // Both sequences are sorted, so two linear differences find the changes.
  std::set_difference(block.items->begin(), block.items->end(), newItems->begin(), newItems->end(),
                      std::back_inserter(*deleted));
  // Old {a, b, c} and new {b, c, d} give deleted {a} and added {d}. Duplicates count one by one,
  // so old {a, a} and new {a} delete one a.
  std::set_difference(newItems->begin(), newItems->end(), block.items->begin(), block.items->end(),
                      std::back_inserter(*added));
  const char* logPrefix = block.logPrefix->c_str();
  KvLog::log(KvLog::Normal, "%sKvMapScan::%s() %i %ss were deleted, %i added", logPrefix,
             block.operation, static_cast<int>(deleted->size()), block.noun,
             static_cast<int>(added->size()));
  // started is taken in setItems, so the logged time includes sorting both sides.
  if (block.isChangeTimeLogged)
    KvLog::log(KvLog::Normal, "%sKvMapScan::%s() took %i msecs to find changes in %i %ss for %s",
               logPrefix, block.operation, static_cast<int>(started.mSecSince()), *block.count,
               block.noun, KvLogText::escape(block.scanType).c_str());
}

template <class T>
void replaceItems(const ScanBlock<T>& block, const std::vector<T>* newItems) {
  // Null and empty input both clear the data, invert the extents and zero the count, without any
  // log.
  if (newItems == nullptr || newItems->empty()) {
    block.items->clear();
    invertExtents(block.min, block.max);
    *block.count = 0;
    return;
  }
  KvTime started;
  KvPose max;
  KvPose min;
  // Extents come from the new items alone and start inverted, so the first item sets them.
  invertExtents(&min, &max);
  for (const T& item : *newItems) widenBy(&min, &max, item);
  *block.items = *newItems;
  const int newCount = static_cast<int>(newItems->size());
  const char* logPrefix = block.logPrefix->c_str();
  if (newCount != *block.count)
    KvLog::log(KvLog::Normal, "%sKvMapScan::%s() %s count changed from %i to %i", logPrefix,
               block.operation, block.noun, *block.count, newCount);
  *block.count = newCount;
  *block.max = max;
  *block.min = min;
  KvLog::log(KvLog::Normal, "%sKvMapScan::%s() took %i msecs to find min/max of %i %ss", logPrefix,
             block.operation, static_cast<int>(started.mSecSince()), newCount, block.noun);
}

void writeExtentChange(KvMapFileLineSetWriter* deleted, KvMapFileLineSetWriter* added,
                       const char* keywordPrefix, const char* keyword, const KvPose& oldPose,
                       int oldCount, const KvPose& newPose, int newCount) {
  // Unchanged extents write nothing. The old line is written as deleted only for a nonzero old
  // count, and the new line as added only for a nonzero new count. Going from 0 to 3 points with a
  // new max writes only an added line.
  if (oldPose == newPose) return;
  if (oldCount != 0)
    KvUtil::functorPrintf(deleted, "%s%s %.0f %.0f%s", keywordPrefix, keyword, oldPose.getX(),
                          oldPose.getY(), KvMapScan::EOL_CHARS);
  if (newCount != 0)
    KvUtil::functorPrintf(added, "%s%s %.0f %.0f%s", keywordPrefix, keyword, newPose.getX(),
                          newPose.getY(), KvMapScan::EOL_CHARS);
}

template <class T>
void recordSummaryChanges(const ScanBlock<T>& block, KvMapChangeDetails* changeDetails,
                          int oldCount, const KvPose& oldMin, const KvPose& oldMax) {
  KvMapFileLineSetWriter deleted(
      changeDetails->getChangedSummaryLines(KvMapChangeDetails::LINES_DELETED, block.scanType));
  KvMapFileLineSetWriter added(
      changeDetails->getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, block.scanType));
  const char* prefix = block.keywordPrefix;
  // Count lines appear as a deleted and added pair only when the count changed.
  if (oldCount != *block.count) {
    KvUtil::functorPrintf(&deleted, "%s%s %d%s", prefix, block.countKeyword, oldCount,
                          KvMapScan::EOL_CHARS);
    KvUtil::functorPrintf(&added, "%s%s %d%s", prefix, block.countKeyword, *block.count,
                          KvMapScan::EOL_CHARS);
  }
  writeExtentChange(&deleted, &added, prefix, block.minKeyword, oldMin, oldCount, *block.min,
                    *block.count);
  writeExtentChange(&deleted, &added, prefix, block.maxKeyword, oldMax, oldCount, *block.max,
                    *block.count);
}

// Replaces the data: both sides sorted first, so the changes are found by
// linear differences; the own data stays flagged sorted.
template <class T>
void setItems(const ScanBlock<T>& block, const std::vector<T>* items, bool isSortedItems,
              KvMapChangeDetails* changeDetails) {
  KvTime started;
  // The linear differences need the own data sorted, and it stays sorted because the replacement
  // is sorted too.
  if (!*block.isSorted) {
    sortItems(block.items);
    *block.isSorted = true;
  }
  std::vector<T> sortedCopy;
  const std::vector<T>* newItems = items;
  // Unsorted input is sorted in a copy, leaving the caller's vector untouched. isSortedItems is
  // not checked, so it must be true only for data already in operator< order.
  if (items != nullptr && !isSortedItems) {
    sortedCopy = *items;
    sortItems(&sortedCopy);
    newItems = &sortedCopy;
  }
  // Changes are found before the replace, while the old data are still present.
  if (changeDetails != nullptr) recordItemChanges(block, newItems, changeDetails, started);
  // The old summary is kept so its lines can be written as deleted after the replace.
  const int oldCount = *block.count;
  const KvPose oldMin = *block.min;
  const KvPose oldMax = *block.max;
  block.timeChanged->setToNow();
  replaceItems(block, newItems);
  if (changeDetails != nullptr)
    recordSummaryChanges(block, changeDetails, oldCount, oldMin, oldMax);
}

}  // namespace

// A null type makes a summary scan, and copies of a summary scan keep the counts they were given.
KvMapScan::KvMapScan(const char* scanType)
    : myScanType(scanType != nullptr ? scanType : ""),
      myIsSummaryScan(scanType == nullptr),
      myNumPoints(0),
      myNumLines(0),
      myResolution(0),
      myIsSortedPoints(false),
      myIsSortedLines(false),
      myMinPosCB(this, &KvMapScan::handleMinPos),
      myMaxPosCB(this, &KvMapScan::handleMaxPos),
      myIsSortedPointsCB(this, &KvMapScan::handleIsSortedPoints),
      myNumPointsCB(this, &KvMapScan::handleNumPoints),
      myLineMinPosCB(this, &KvMapScan::handleLineMinPos),
      myLineMaxPosCB(this, &KvMapScan::handleLineMaxPos),
      myIsSortedLinesCB(this, &KvMapScan::handleIsSortedLines),
      myNumLinesCB(this, &KvMapScan::handleNumLines),
      myResolutionCB(this, &KvMapScan::handleResolution),
      myDisplayStringCB(this, &KvMapScan::handleDisplayString),
      myPointCB(this, &KvMapScan::handlePoint),
      myLineCB(this, &KvMapScan::handleLine) {
  // An empty type and the one named type compared here use the bare keywords. Any other type is
  // prefixed to every keyword, and to its data keywords with an underscore. For example, type
  // "Extra" registers "ExtraMinPos:" and gets "Extra_DATA" and "Extra_LINES".
  const bool isDefaultLike = myScanType.empty() || KvUtil::strcasecmp(myScanType, "SickLaser") == 0;
  myKeywordPrefix = isDefaultLike ? "" : myScanType;
  myPointsKeyword = isDefaultLike ? "DATA" : myScanType + "_DATA";
  myLinesKeyword = isDefaultLike ? "LINES" : myScanType + "_LINES";
  // This stays empty for an empty type, so those log lines start directly with the class name.
  if (!myScanType.empty()) myLogPrefix = KvLogText::escape(myScanType.c_str()) + " ";
  myDisplayString = myScanType;
}

// Callbacks are bound to the new instance; copyData sets every other member.
KvMapScan::KvMapScan(const KvMapScan& other)
    : myMinPosCB(this, &KvMapScan::handleMinPos),
      myMaxPosCB(this, &KvMapScan::handleMaxPos),
      myIsSortedPointsCB(this, &KvMapScan::handleIsSortedPoints),
      myNumPointsCB(this, &KvMapScan::handleNumPoints),
      myLineMinPosCB(this, &KvMapScan::handleLineMinPos),
      myLineMaxPosCB(this, &KvMapScan::handleLineMaxPos),
      myIsSortedLinesCB(this, &KvMapScan::handleIsSortedLines),
      myNumLinesCB(this, &KvMapScan::handleNumLines),
      myResolutionCB(this, &KvMapScan::handleResolution),
      myDisplayStringCB(this, &KvMapScan::handleDisplayString),
      myPointCB(this, &KvMapScan::handlePoint),
      myLineCB(this, &KvMapScan::handleLine) {
  copyData(other, "KvMapScan copy constructor");
}

KvMapScan& KvMapScan::operator=(const KvMapScan& other) {
  // Self-assignment is skipped, and the callbacks keep their binding to this instance.
  if (this != &other) copyData(other, "KvMapScan operator=");
  return *this;
}

KvMapScan::~KvMapScan() = default;

void KvMapScan::copyData(const KvMapScan& other, const char* copyName) {
  myScanType = other.myScanType;
  myIsSummaryScan = other.myIsSummaryScan;
  myLogPrefix = other.myLogPrefix;
  myKeywordPrefix = other.myKeywordPrefix;
  myPointsKeyword = other.myPointsKeyword;
  myLinesKeyword = other.myLinesKeyword;
  myTimeChanged = other.myTimeChanged;
  myDisplayString = other.myDisplayString;
  myNumPoints = other.myNumPoints;
  myNumLines = other.myNumLines;
  myResolution = other.myResolution;
  myMax = other.myMax;
  myMin = other.myMin;
  myLineMax = other.myLineMax;
  myLineMin = other.myLineMin;
  myIsSortedPoints = other.myIsSortedPoints;
  myIsSortedLines = other.myIsSortedLines;
  myPoints = other.myPoints;
  myLines = other.myLines;
  // A summary scan keeps the copied counts, which need not match the copied data.
  if (myIsSummaryScan) return;
  // A copy holds what it really has, whatever count a file claimed.
  myNumLines = static_cast<int>(myLines.size());
  // A file that claimed 100 lines but gave 90 yields a copy counting 90, and the change is logged.
  if (myNumLines != other.myNumLines)
    KvLog::log(KvLog::Normal, "%s%s adjusted numLines from %i to %i", myLogPrefix.c_str(), copyName,
               other.myNumLines, myNumLines);
  myNumPoints = static_cast<int>(myPoints.size());
  if (myNumPoints != other.myNumPoints)
    KvLog::log(KvLog::Normal, "%s%s adjusted numPoints from %i to %i", myLogPrefix.c_str(),
               copyName, other.myNumPoints, myNumPoints);
}

// Each getter from here to getResolution ignores its text argument and returns this scan's own
// value.
const char* KvMapScan::getDisplayString(const char*) {
  return myDisplayString.c_str();
}

// Returns the live vector; edits through it change neither the count, the extents nor the sorted
// flag.
std::vector<KvPose>* KvMapScan::getPoints(const char*) {
  return &myPoints;
}

KvPose KvMapScan::getMinPose(const char*) {
  return myMin;
}

KvPose KvMapScan::getMaxPose(const char*) {
  return myMax;
}

int KvMapScan::getNumPoints(const char*) {
  return myNumPoints;
}

bool KvMapScan::isSortedPoints(const char*) {
  return myIsSortedPoints;
}

std::vector<KvLineSegment>* KvMapScan::getLines(const char*) {
  return &myLines;
}

KvPose KvMapScan::getLineMinPose(const char*) {
  return myLineMin;
}

KvPose KvMapScan::getLineMaxPose(const char*) {
  return myLineMax;
}

int KvMapScan::getNumLines(const char*) {
  return myNumLines;
}

bool KvMapScan::isSortedLines(const char*) {
  return myIsSortedLines;
}

int KvMapScan::getResolution(const char*) {
  return myResolution;
}

void KvMapScan::setPoints(const std::vector<KvPose>* points, const char*, bool isSortedPoints,
                          KvMapChangeDetails* changeDetails) {
  // The fields follow ScanBlock's order: data, count, min, max, sorted flag and change time; then
  // the names for logs and change lines; then whether the change time is logged, the log prefix,
  // the scan type and the keyword prefix.
  const ScanBlock<KvPose> block = {
      &myPoints,      &myNumPoints, &myMin,       &myMax,        &myIsSortedPoints,
      &myTimeChanged, "setPoints",  "point",      "NumPoints:",  "MinPos:",
      "MaxPos:",      true,         &myLogPrefix, getScanType(), getKeywordPrefix()};
  setItems(block, points, isSortedPoints, changeDetails);
}

void KvMapScan::setLines(const std::vector<KvLineSegment>* lines, const char*, bool isSortedLines,
                         KvMapChangeDetails* changeDetails) {
  // Same as setPoints, but with the line keywords and without the change-finding time log.
  const ScanBlock<KvLineSegment> block = {
      &myLines,       &myNumLines, &myLineMin,   &myLineMax,    &myIsSortedLines,
      &myTimeChanged, "setLines",  "line",       "NumLines:",   "LineMinPos:",
      "LineMaxPos:",  false,       &myLogPrefix, getScanType(), getKeywordPrefix()};
  setItems(block, lines, isSortedLines, changeDetails);
}

void KvMapScan::setResolution(int resolution, const char*, KvMapChangeDetails* changeDetails) {
  // An unchanged resolution stamps no change time and records nothing.
  if (resolution == myResolution) return;
  if (changeDetails != nullptr) {
    // The old value is written as deleted before it is overwritten, and the new value as added
    // afterwards.
    KvMapFileLineSetWriter deleted(
        changeDetails->getChangedSummaryLines(KvMapChangeDetails::LINES_DELETED, getScanType()));
    KvUtil::functorPrintf(&deleted, "%sResolution: %d%s", getKeywordPrefix(), myResolution,
                          EOL_CHARS);
  }
  myResolution = resolution;
  // The map notices changes by the scans' change times.
  myTimeChanged.setToNow();
  if (changeDetails != nullptr) {
    KvMapFileLineSetWriter added(
        changeDetails->getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, getScanType()));
    KvUtil::functorPrintf(&added, "%sResolution: %d%s", getKeywordPrefix(), myResolution,
                          EOL_CHARS);
  }
}

void KvMapScan::clear() {
  myTimeChanged.setToNow();
  myNumPoints = 0;
  myNumLines = 0;
  myResolution = 0;
  // Extents go back to default poses rather than to inverted ones, while the counts and data go to
  // zero and empty.
  myMax = KvPose();
  myMin = KvPose();
  myLineMax = KvPose();
  myLineMin = KvPose();
  myIsSortedPoints = false;
  myIsSortedLines = false;
  myPoints.clear();
  myLines.clear();
}

bool KvMapScan::unite(KvMapScan* other, bool isIncludeDataPointsAndLines) {
  if (other == nullptr) return false;
  // A scan already holding data keeps the later change time and the larger resolution, ignoring -1
  // from the other. An empty scan takes both from the other.
  if (myNumPoints > 0 || myNumLines > 0) {
    if (other->myTimeChanged.isAfter(myTimeChanged)) myTimeChanged = other->myTimeChanged;
    if (other->myResolution != -1 && other->myResolution > myResolution)
      myResolution = other->myResolution;
  } else {
    myTimeChanged = other->myTimeChanged;
    myResolution = other->myResolution;
  }
  // Extents are united before the counts are summed, because uniteExtents tests this scan's own
  // count.
  uniteExtents(&myMin, &myMax, &myIsSortedPoints, myNumPoints, other->myMin, other->myMax,
               other->myIsSortedPoints);
  // Counts are summed even when the data are not included, so with isIncludeDataPointsAndLines
  // false only the summary grows.
  myNumPoints = saturatedSum(myNumPoints, other->myNumPoints);
  uniteExtents(&myLineMin, &myLineMax, &myIsSortedLines, myNumLines, other->myLineMin,
               other->myLineMax, other->myIsSortedLines);
  myNumLines = saturatedSum(myNumLines, other->myNumLines);
  if (!isIncludeDataPointsAndLines) return true;
  // uniteExtents has already set the sorted flags, so appended data are re-sorted only while both
  // scans were sorted.
  appendItems(&myPoints, myNumPoints, other->myPoints, myIsSortedPoints);
  appendItems(&myLines, myNumLines, other->myLines, myIsSortedLines);
  return true;
}

// ---- Reading ----

bool KvMapScan::addHandlerToFileParser(KvFileParser* parser, const char* keyword,
                                       KvRetFunctor1<bool, KvArgumentBuilder*>* handler) {
  if (parser == nullptr || handler == nullptr) return false;
  // A null keyword goes to the parser as is, without the prefix.
  if (keyword == nullptr) return parser->addHandler(nullptr, handler);
  return parser->addHandler((myKeywordPrefix + keyword).c_str(), handler);
}

bool KvMapScan::addToFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  const struct {
    const char* keyword;
    Handler* handler;
  } handlers[] = {{"MinPos:", &myMinPosCB},         {"MaxPos:", &myMaxPosCB},
                  {"NumPoints:", &myNumPointsCB},   {"PointsAreSorted:", &myIsSortedPointsCB},
                  {"LineMinPos:", &myLineMinPosCB}, {"LineMaxPos:", &myLineMaxPosCB},
                  {"NumLines:", &myNumLinesCB},     {"LinesAreSorted:", &myIsSortedLinesCB},
                  {"Resolution:", &myResolutionCB}, {"Display:", &myDisplayStringCB}};
  // Stops at the first failure; handlers added before it stay registered until remFromFileParser
  // removes them.
  for (const auto& entry : handlers) {
    if (addHandlerToFileParser(parser, entry.keyword, entry.handler)) continue;
    KvLog::log(KvLog::Terse, "%sKvMapScan::addToFileParser: could not add handlers",
               myLogPrefix.c_str());
    return false;
  }
  KvLog::log(KvLog::Verbose, "%sKvMapScan::addToFileParser() successfully added handlers",
             myLogPrefix.c_str());
  return true;
}

bool KvMapScan::remFromFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  // These are the same ten handlers as in addToFileParser; remExtraFromFileParser removes the
  // point and line handlers.
  Handler* handlers[] = {&myMinPosCB,     &myMaxPosCB,       &myNumPointsCB, &myIsSortedPointsCB,
                         &myLineMinPosCB, &myLineMaxPosCB,   &myNumLinesCB,  &myIsSortedLinesCB,
                         &myResolutionCB, &myDisplayStringCB};
  for (Handler* handler : handlers) parser->remHandler(handler);
  return true;
}

bool KvMapScan::addExtraToFileParser(KvFileParser* parser, bool isAddLineHandler) {
  if (parser == nullptr) return false;
  // Each call registers only one of the two data handlers, and with no keyword.
  return addHandlerToFileParser(parser, nullptr, isAddLineHandler ? &myLineCB : &myPointCB);
}

bool KvMapScan::remExtraFromFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  parser->remHandler(&myPointCB);
  parser->remHandler(&myLineCB);
  return true;
}

bool KvMapScan::parsePose(KvArgumentBuilder* arg, const char* keyword, KvPose* pose) {
  if (arg == nullptr || keyword == nullptr || pose == nullptr) {
    KvLog::log(KvLog::Normal, "KvMapScan::parsePose() invalid NULL parameters");
    return false;
  }
  int xy[2];
  if (!readInts(*arg, xy, 2)) {
    KvLog::log(KvLog::Terse, "%sKvMapScan: '%s%s' bad arguments, should be two integers x y",
               myLogPrefix.c_str(), KvLogText::escape(getKeywordPrefix()).c_str(), keyword);
    return false;
  }
  // The file holds integers, and the heading is set to 0.
  pose->setPose(xy[0], xy[1], 0);
  return true;
}

bool KvMapScan::handleMinPos(KvArgumentBuilder* arg) {
  return parsePose(arg, "MinPos:", &myMin);
}

bool KvMapScan::handleMaxPos(KvArgumentBuilder* arg) {
  return parsePose(arg, "MaxPos:", &myMax);
}

bool KvMapScan::handleLineMinPos(KvArgumentBuilder* arg) {
  return parsePose(arg, "LineMinPos:", &myLineMin);
}

bool KvMapScan::handleLineMaxPos(KvArgumentBuilder* arg) {
  return parsePose(arg, "LineMaxPos:", &myLineMax);
}

bool KvMapScan::readCount(KvArgumentBuilder* arg, const char* keyword, int* count) {
  bool ok = false;
  // At least one word is required and only the first is read, so extra words are ignored. An empty
  // line leaves ok false.
  const int value = arg->getArgc() >= 1 ? arg->getArgInt(0, &ok) : 0;
  if (!ok) {
    KvLog::log(KvLog::Terse,
               "%sKvMapScan: '%s%s' bad argument, should be one integer (number of data points)",
               myLogPrefix.c_str(), KvLogText::escape(getKeywordPrefix()).c_str(), keyword);
    return false;
  }
  *count = value;
  return true;
}

bool KvMapScan::handleNumPoints(KvArgumentBuilder* arg) {
  if (!readCount(arg, "NumPoints:", &myNumPoints)) return false;
  KvLog::log(KvLog::Normal, "%sKvMapScan::handleNumPoints() set num points to %i",
             myLogPrefix.c_str(), myNumPoints);
  // A zero or negative count inverts the extents so that the following data set them. A positive
  // count only reserves space, up to the cap, and keeps the current extents.
  if (myNumPoints <= 0)
    invertExtents(&myMin, &myMax);
  else
    reserveCount(&myPoints, myNumPoints);
  return true;
}

bool KvMapScan::handleNumLines(KvArgumentBuilder* arg) {
  if (!readCount(arg, "NumLines:", &myNumLines)) return false;
  if (myNumLines <= 0)
    invertExtents(&myLineMin, &myLineMax);
  else
    reserveCount(&myLines, myNumLines);
  return true;
}

bool KvMapScan::handleIsSortedPoints(KvArgumentBuilder* arg) {
  bool ok = false;
  // With no words getArgBool is never called, so ok stays false and the line is rejected.
  const bool isSorted = arg->getArgc() >= 1 && arg->getArgBool(0, &ok);
  if (!ok) {
    KvLog::log(KvLog::Terse, "KvMapScan: 'PointsAreSorted:' bad arguments, should be a boolean");
    return false;
  }
  myIsSortedPoints = isSorted;
  return true;
}

bool KvMapScan::handleIsSortedLines(KvArgumentBuilder* arg) {
  bool ok = false;
  const bool isSorted = arg->getArgc() >= 1 && arg->getArgBool(0, &ok);
  if (!ok) {
    KvLog::log(KvLog::Terse, "%sKvMapScan: '%sLinesAreSorted' bad arguments, should be a boolean",
               myLogPrefix.c_str(), KvLogText::escape(getKeywordPrefix()).c_str());
    return false;
  }
  myIsSortedLines = isSorted;
  return true;
}

bool KvMapScan::handleResolution(KvArgumentBuilder* arg) {
  bool ok = false;
  // Exactly one word is required here, unlike the count lines.
  const int resolution = arg->getArgc() == 1 ? arg->getArgInt(0, &ok) : 0;
  if (!ok) {
    KvLog::log(KvLog::Terse,
               "KvMapScan: 'Resolution:' bad argument, should be one integer (resolution in mm)");
    return false;
  }
  myResolution = resolution;
  return true;
}

bool KvMapScan::handleDisplayString(KvArgumentBuilder* arg) {
  arg->joinQuoted(false);
  if (arg->getArgc() == 0) {
    KvLog::log(KvLog::Terse, "%sKvMapScan: '%sDisplay:' insufficient args '%s'",
               myLogPrefix.c_str(), KvLogText::escape(getKeywordPrefix()).c_str(),
               KvLogText::escape(kvmaptext::joinWords(*arg).c_str()).c_str());
    return false;
  }
  // Only the first word is used, with its quotes stripped.
  myDisplayString = kvmaptext::stripQuotes(arg->getArg(0));
  KvLog::log(KvLog::Normal, "%sKvMapScan: '%sDisplay' setting display '%s'", myLogPrefix.c_str(),
             KvLogText::escape(getKeywordPrefix()).c_str(),
             KvLogText::escape(myDisplayString.c_str()).c_str());
  return true;
}

bool KvMapScan::handlePoint(KvArgumentBuilder* arg) {
  int xy[2];
  // Exactly two integers. The point is appended without changing the count or the sorted flag.
  if (!readInts(*arg, xy, 2)) {
    KvLog::log(
        KvLog::Terse,
        "KvMapScan::handlePoint: map point wrong, should be x and y int coords (in mm) but is %s",
        KvLogText::escape(kvmaptext::joinWords(*arg).c_str()).c_str());
    return false;
  }
  loadDataPoint(xy[0], xy[1]);
  return true;
}

bool KvMapScan::handleLine(KvArgumentBuilder* arg) {
  int values[4];
  // Exactly four integers: x1 y1 x2 y2. A bad line is logged only at verbose level, unlike a bad
  // point.
  if (!readInts(*arg, values, 4)) {
    KvLog::log(KvLog::Verbose,
               "KvMapScan::handleLine: line wrong, should be 2 x, y points (in mm) but is %s",
               KvLogText::escape(kvmaptext::joinWords(*arg).c_str()).c_str());
    return false;
  }
  loadLineSegment(values[0], values[1], values[2], values[3]);
  return true;
}

void KvMapScan::loadDataPoint(double x, double y) {
  // Extents grow before the append, and the point is stored with heading 0.
  widen(&myMin, &myMax, x, y);
  myPoints.emplace_back(x, y, 0);
}

void KvMapScan::loadLineSegment(double x1, double y1, double x2, double y2) {
  widen(&myLineMin, &myLineMax, x1, y1);
  // Both ends widen the line extents, which are kept separate from the point extents.
  widen(&myLineMin, &myLineMax, x2, y2);
  myLines.emplace_back(x1, y1, x2, y2);
}
