/*
 * Holds named sections of map information, each a list of parsed argument lines stored under a
 * keyword made of a prefix and the section name. A KvMapInfo owns one KvMapInfoData record per
 * section, found by name, by type number or by keyword; each record owns copies of its lines and a
 * callback that a file parser invokes through handleInfo to append lines. setInfo replaces a
 * section's lines with copies and, when change details are given, renders the old and new lines as
 * line sets and records which groups were deleted and added. Copying an object deep-copies every
 * record and its lines.
 */
#include "Lumo/KvMapInfo.h"

#include "maps/KvMapText.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFileParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapChangeDetails.h"
#include "Lumo/KvMapFileLineSet.h"

namespace {

// A name's position in this array is its section's type number: position 0 is MAP_INFO_NAME.
const char* const kDefaultInfoNames[] = {
    KvMapInfoInterface::MAP_INFO_NAME,        KvMapInfoInterface::META_INFO_NAME,
    KvMapInfoInterface::TASK_INFO_NAME,       KvMapInfoInterface::ROUTE_INFO_NAME,
    KvMapInfoInterface::SCHED_TASK_INFO_NAME, KvMapInfoInterface::SCHED_INFO_NAME,
    KvMapInfoInterface::CAIRN_INFO_NAME,      KvMapInfoInterface::CUSTOM_INFO_NAME};
const int kNumDefaultInfos = sizeof(kDefaultInfoNames) / sizeof(kDefaultInfoNames[0]);

}  // namespace

// ---- KvMapInfoData ----

KvMapInfo::KvMapInfoData::KvMapInfoData(KvMapInfo* owner, const char* keyword, int type)
    : myOwner(owner),
      myType(type),
      myKeyword(keyword != nullptr ? keyword : ""),
      myInfoCB(owner != nullptr
                   ? new KvRetFunctor1C<bool, KvMapInfo, KvArgumentBuilder*>(owner, &KvMapInfo::handleInfo)
                   : nullptr) {}

// Builds a new callback bound to the new owner instead of sharing the other record's, then
// deep-copies the lines.
KvMapInfo::KvMapInfoData::KvMapInfoData(KvMapInfo* owner, const KvMapInfoData& other)
    : KvMapInfoData(owner, other.myKeyword.c_str(), other.myType) {
  copyLines(other);
}

// Keeps this record's owner and callback; only type, keyword and lines are replaced.
KvMapInfo::KvMapInfoData& KvMapInfo::KvMapInfoData::operator=(const KvMapInfoData& other) {
  if (this == &other) return *this;
  myType = other.myType;
  myKeyword = other.myKeyword;
  deleteLines();
  copyLines(other);
  return *this;
}

// The record owns both its lines and its callback.
KvMapInfo::KvMapInfoData::~KvMapInfoData() {
  deleteLines();
  delete myInfoCB;
}

void KvMapInfo::KvMapInfoData::deleteLines() {
  for (KvArgumentBuilder* line : myInfoList) delete line;
  myInfoList.clear();
}

// Appends to the current list and skips null entries.
void KvMapInfo::KvMapInfoData::copyLines(const KvMapInfoData& other) {
  for (const KvArgumentBuilder* line : other.myInfoList)
    if (line != nullptr) myInfoList.push_back(new KvArgumentBuilder(*line));
}

// ---- KvMapInfo ----

KvMapInfo::KvMapInfo(const char** infoNameList, size_t infoNameCount, const char* keywordPrefix)
    : myNumInfos(0), myPrefix(keywordPrefix != nullptr ? keywordPrefix : "") {
  // Type numbers map to the default names even when a custom list is given, so getInfo(int) then
  // finds a section only if a custom name equals that default name.
  for (int type = 0; type < kNumDefaultInfos; ++type)
    myInfoTypeToNameMap[type] = kDefaultInfoNames[type];
  // Without a list, every default section exists, with its array position as its type.
  if (infoNameList == nullptr) {
    for (int type = 0; type < kNumDefaultInfos; ++type) addType(kDefaultInfoNames[type], type);
    return;
  }
  // Null and empty names are skipped; custom sections get type -1.
  for (size_t i = 0; i < infoNameCount; ++i)
    if (!KvUtil::isStrEmpty(infoNameList[i])) addType(infoNameList[i], -1);
}

// Starts with no records, so copyTypes only adds.
KvMapInfo::KvMapInfo(const KvMapInfo& other) : myNumInfos(0) { copyTypes(other); }

KvMapInfo& KvMapInfo::operator=(const KvMapInfo& other) {
  if (this == &other) return *this;
  deleteTypes();
  copyTypes(other);
  return *this;
}

KvMapInfo::~KvMapInfo() { deleteTypes(); }

void KvMapInfo::addType(const char* name, int type) {
  // A name given twice would orphan its first record.
  if (myInfoNameToDataMap.count(name) > 0) return;
  // No separator is inserted: prefix "x" and name "y" give keyword "xy".
  const std::string keyword = myPrefix + name;
  myInfoNameToDataMap[name] = new KvMapInfoData(this, keyword.c_str(), type);
  // Keyword lookup goes back through the name, so handleInfo resolves keyword to name to record.
  myKeywordToInfoNameMap[keyword] = name;
  ++myNumInfos;
}

void KvMapInfo::copyTypes(const KvMapInfo& other) {
  // Only called on an object with no records: from the copy constructor, or after deleteTypes in
  // assignment.
  myTimeChanged = other.myTimeChanged;
  myNumInfos = other.myNumInfos;
  myPrefix = other.myPrefix;
  myInfoTypeToNameMap = other.myInfoTypeToNameMap;
  myKeywordToInfoNameMap = other.myKeywordToInfoNameMap;
  for (const auto& entry : other.myInfoNameToDataMap)
    myInfoNameToDataMap[entry.first] = new KvMapInfoData(this, *entry.second);
}

void KvMapInfo::deleteTypes() {
  // The other maps keep their entries; in assignment, copyTypes overwrites them next.
  for (auto& entry : myInfoNameToDataMap) delete entry.second;
  myInfoNameToDataMap.clear();
}

// Number of sections added, not of lines.
int KvMapInfo::getInfoCount() { return myNumInfos; }

std::list<std::string> KvMapInfo::getInfoNames() {
  std::list<std::string> names;
  for (const auto& entry : myInfoNameToDataMap) names.push_back(entry.first);
  return names;
}

KvMapInfo::InfoDataMap::iterator KvMapInfo::findType(const char* infoName) {
  // Null or empty names find nothing instead of being looked up.
  if (KvUtil::isStrEmpty(infoName)) return myInfoNameToDataMap.end();
  return myInfoNameToDataMap.find(infoName);
}

KvMapInfo::KvMapInfoData* KvMapInfo::getInfoData(const char* infoName) {
  auto found = findType(infoName);
  return found != myInfoNameToDataMap.end() ? found->second : nullptr;
}

KvMapInfo::KvMapInfoData* KvMapInfo::findInfoDataByKeyword(const char* keyword) {
  if (keyword == nullptr) return nullptr;
  auto found = myKeywordToInfoNameMap.find(keyword);
  return found != myKeywordToInfoNameMap.end() ? getInfoData(found->second.c_str()) : nullptr;
}

std::list<KvArgumentBuilder*>* KvMapInfo::getInfo(const char* infoName) {
  KvMapInfoData* data = getInfoData(infoName);
  // Points into the record's own list; the record still owns and later deletes these entries.
  return data != nullptr ? &data->myInfoList : nullptr;
}

std::list<KvArgumentBuilder*>* KvMapInfo::getInfo(int infoType) {
  const char* name = getInfoName(infoType);
  // An unknown type becomes the empty name, which findType rejects, so the result is null.
  return getInfo(name != nullptr ? name : "");
}

std::list<KvArgumentBuilder*>* KvMapInfo::getMapInfo() { return getInfo(MAP_INFO_NAME); }

const char* KvMapInfo::getInfoName(int infoType) {
  auto found = myInfoTypeToNameMap.find(infoType);
  return found != myInfoTypeToNameMap.end() ? found->second.c_str() : nullptr;
}

bool KvMapInfo::setInfo(const char* infoName, const std::list<KvArgumentBuilder*>* infoList,
                        KvMapChangeDetails* changeDetails) {
  auto found = findType(infoName);
  if (found == myInfoNameToDataMap.end()) return false;
  // Change records and child tables use the type's own spelling.
  const char* name = found->first.c_str();
  KvMapInfoData* data = found->second;
  KvMapFileLineSet oldLines;
  // Rendered before the swap, while these are still the section's lines.
  if (changeDetails != nullptr) writeInfoToLineSet(name, &oldLines, changeDetails);
  if (infoList == &data->myInfoList) {
    KvLog::log(KvLog::Terse, "KvMapInfo::setInfo() cannot set to original list");
    return false;
  }
  // Copied before the old lines go, as the new list may hold some of them;
  // the handler-less record deletes the old lines after the swap.
  KvMapInfoData replacement(nullptr, data->myKeyword.c_str(), data->myType);
  // A null list leaves the section empty.
  if (infoList != nullptr)
    for (const KvArgumentBuilder* line : *infoList)
      if (line != nullptr) replacement.myInfoList.push_back(new KvArgumentBuilder(*line));
  data->myInfoList.swap(replacement.myInfoList);
  // Any successful set marks the time changed, even when the new lines equal the old ones.
  myTimeChanged.setToNow();

  if (changeDetails != nullptr) {
    KvMapFileLineSet newLines;
    writeInfoToLineSet(name, &newLines, changeDetails);
    // Passing true also compares children, so a kept parent line whose child lines changed shows
    // up as deleted and added. A failure here is only logged; the new lines stay and true is
    // returned.
    if (!KvMapFileLineSet::calculateChanges(
            oldLines, newLines,
            changeDetails->getChangedInfoLines(name, KvMapChangeDetails::LINES_DELETED),
            changeDetails->getChangedInfoLines(name, KvMapChangeDetails::LINES_ADDED), true))
      KvLog::log(KvLog::Normal, "KvMapInfo::setInfo() error calculating changes");
  }
  return true;
}

bool KvMapInfo::setInfo(int infoType, const std::list<KvArgumentBuilder*>* infoList,
                        KvMapChangeDetails* changeDetails) {
  const char* name = getInfoName(infoType);
  return name != nullptr && setInfo(name, infoList, changeDetails);
}

bool KvMapInfo::setMapInfo(const std::list<KvArgumentBuilder*>* mapInfo,
                           KvMapChangeDetails* changeDetails) {
  return setInfo(MAP_INFO_NAME, mapInfo, changeDetails);
}

// Each line is rendered as the keyword, a space and the joined words; the change details decide
// for each line whether it is a child of the last parent line.
void KvMapInfo::writeInfoToLineSet(const char* infoName, KvMapFileLineSet* lineSet,
                                   KvMapChangeDetails* changeDetails) {
  auto found = findType(infoName);
  if (found == myInfoNameToDataMap.end()) return;
  const char* name = found->first.c_str();
  const KvMapInfoData* data = found->second;
  KvMapFileLineSetWriter writer(lineSet);
  for (KvArgumentBuilder* line : data->myInfoList) {
    // Switching from parent to child lines restarts child numbering, so each run of children under
    // a parent counts from 1.
    writer.setAddingChildren(changeDetails != nullptr && changeDetails->isChildArg(name, line));
    // The trailing empty string leaves no line ending in the text that is compared.
    KvUtil::functorPrintf(&writer, "%s %s%s", data->myKeyword.c_str(),
                          kvmaptext::joinWords(*line).c_str(), "");
  }
}

// Unlike writeInfoToLineSet, this covers every section and ends each line with endOfLineChars.
void KvMapInfo::writeInfoToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars) {
  for (const auto& entry : myInfoNameToDataMap)
    for (const KvArgumentBuilder* line : entry.second->myInfoList)
      KvUtil::functorPrintf(functor, "%s %s%s", entry.second->myKeyword.c_str(),
                            kvmaptext::joinWords(*line).c_str(), endOfLineChars);
}

// Empties the lines of every section but keeps the sections, keywords and callbacks.
void KvMapInfo::clear() {
  myTimeChanged.setToNow();
  for (auto& entry : myInfoNameToDataMap) entry.second->deleteLines();
}

// Stops at the first keyword the parser refuses; handlers added before it stay registered.
bool KvMapInfo::addToFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  for (const auto& entry : myInfoNameToDataMap) {
    if (parser->addHandler(entry.second->myKeyword.c_str(), entry.second->myInfoCB)) continue;
    KvLog::log(KvLog::Terse, "KvMapInfo::addToFileParser: could not add handler for %s",
               entry.second->myKeyword.c_str());
    return false;
  }
  return true;
}

bool KvMapInfo::remFromFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  // Removal results are not checked; true whenever a parser is given.
  for (const auto& entry : myInfoNameToDataMap) parser->remHandler(entry.second->myInfoCB);
  return true;
}

bool KvMapInfo::handleInfo(KvArgumentBuilder* arg) {
  if (arg == nullptr) return false;
  arg->joinQuoted(false);
  KvMapInfoData* data = findInfoDataByKeyword(arg->getKeyword());
  if (data == nullptr) {
    KvLog::log(KvLog::Normal, "KvMapInfo::handleInfo cannot process %s",
               KvLogText::escape(arg->getKeyword()).c_str());
    return false;
  }
  // Stores a copy; arg itself is not kept.
  data->myInfoList.push_back(new KvArgumentBuilder(*arg));
  return true;
}
