/*
 * Keeps a list of map objects that this class owns. The objects are read from lines starting with
 * one keyword and are written back under that keyword. A parser handler bound to this instance
 * creates one object per line and appends it. Copies and setMapObjects take deep copies of the
 * objects. getMapObjects and findFirstMapObject sort the list lazily, guarded by a sorted flag.
 * setMapObjects can report the old and new object lines as deleted and added lines.
 */
#include "Lumo/KvMapObjects.h"

#include <algorithm>
#include <vector>

#include "Lumo/KvFileParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapChangeDetails.h"
#include "Lumo/KvMapFileLineSet.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvUtil.h"

namespace {

const char* const kDefaultKeyword = "Cairn:";

// Object order with NULL first. A stable sort: poses compare with a
// tolerance, which is not a strict weak order that std::sort may rely on.
std::list<KvMapObject*> sortedPointers(const std::list<KvMapObject*>& objects) {
  std::vector<KvMapObject*> sorted(objects.begin(), objects.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const KvMapObject* a, const KvMapObject* b) {
    // Null sorts before any object and two nulls compare equal, so the comparison stays
    // asymmetric.
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    return *a < *b;
  });
  return std::list<KvMapObject*>(sorted.begin(), sorted.end());
}

bool matches(KvMapObject* object, const char* name, const char* type, bool isIncludeWithHeading) {
  if (object == nullptr) return false;
  // With isIncludeWithHeading, an object whose type carries the heading suffix also matches its
  // base type. Type and name match regardless of case, and a null type or name matches anything.
  const char* objectType = isIncludeWithHeading ? object->getBaseType() : object->getType();
  if (type != nullptr && KvUtil::strcasecmp(objectType, type) != 0) return false;
  return name == nullptr || KvUtil::strcasecmp(object->getName(), name) == 0;
}

}  // namespace

KvMapObjects::KvMapObjects(const char* keyword)
    : myIsSortedObjects(false),
      myKeyword(keyword != nullptr ? keyword : kDefaultKeyword),
      myHandleMapObjectCB(this, &KvMapObjects::handleMapObject) {}

KvMapObjects::KvMapObjects(const KvMapObjects& other)
    : myTimeChanged(other.myTimeChanged),
      myIsSortedObjects(other.myIsSortedObjects),
      myKeyword(other.myKeyword),
      myHandleMapObjectCB(this, &KvMapObjects::handleMapObject) {
  copyObjects(other);
}

KvMapObjects& KvMapObjects::operator=(const KvMapObjects& other) {
  if (this == &other) return *this;
  // The self check matters because the objects are deleted here before being copied from.
  deleteObjects();
  myTimeChanged = other.myTimeChanged;
  myIsSortedObjects = other.myIsSortedObjects;
  myKeyword = other.myKeyword;
  copyObjects(other);
  return *this;
}

KvMapObjects::~KvMapObjects() { deleteObjects(); }

void KvMapObjects::deleteObjects() {
  for (KvMapObject* object : myMapObjectList) delete object;
  myMapObjectList.clear();
}

void KvMapObjects::copyObjects(const KvMapObjects& other) {
  for (const KvMapObject* object : other.myMapObjectList)
    if (object != nullptr) myMapObjectList.push_back(new KvMapObject(*object));
}

void KvMapObjects::sortObjects() {
  if (myIsSortedObjects) return;
  myMapObjectList = sortedPointers(myMapObjectList);
  myIsSortedObjects = true;
}

KvMapObject* KvMapObjects::findFirstMapObject(const char* name, const char* type,
                                              bool isIncludeWithHeading) {
  // Sorts first, so the match returned is the first in object order.
  for (KvMapObject* object : *getMapObjects())
    if (matches(object, name, type, isIncludeWithHeading)) return object;
  return nullptr;
}

KvMapObject* KvMapObjects::findMapObject(const char* name, const char* type,
                                         bool isIncludeWithHeading) {
  return findFirstMapObject(name, type, isIncludeWithHeading);
}

std::list<KvMapObject*> KvMapObjects::findMapObjectsOfType(const char* type,
                                                           bool isIncludeWithHeading) {
  std::list<KvMapObject*> found;
  // Walks the list as it stands, sorted or not, and returns pointers that this map still owns.
  for (KvMapObject* object : myMapObjectList)
    if (matches(object, nullptr, type, isIncludeWithHeading)) found.push_back(object);
  return found;
}

// Sorting here means callers see object order; the pointer gives direct access to the owned list.
std::list<KvMapObject*>* KvMapObjects::getMapObjects() {
  sortObjects();
  return &myMapObjectList;
}

void KvMapObjects::setMapObjects(const std::list<KvMapObject*>* mapObjects, bool isSortedObjects,
                                 KvMapChangeDetails* changeDetails) {
  myTimeChanged.setToNow();
  sortObjects();
  // A sorted copy also keeps the caller's list intact when it is our own.
  std::list<KvMapObject*> sortedCopy;
  const std::list<KvMapObject*>* newObjects = mapObjects;
  // A list flagged sorted is used as given unless it is this map's own list.
  if (mapObjects != nullptr && (!isSortedObjects || mapObjects == &myMapObjectList)) {
    sortedCopy = sortedPointers(*mapObjects);
    newObjects = &sortedCopy;
  }
  KvMapFileLineSet oldLines;
  // The old lines must be written while the old objects are still listed.
  if (changeDetails != nullptr) writeToChangeSet(&oldLines);

  std::list<KvMapObject*> oldObjects;
  // New objects are copied into the emptied list, so the caller keeps its own pointers.
  oldObjects.swap(myMapObjectList);
  if (newObjects != nullptr)
    for (const KvMapObject* object : *newObjects)
      if (object != nullptr) myMapObjectList.push_back(new KvMapObject(*object));

  if (changeDetails != nullptr) {
    KvMapFileLineSet newLines;
    writeToChangeSet(&newLines);
    // A failed calculation is only logged; the objects are replaced either way.
    if (!KvMapFileLineSet::calculateChanges(
            oldLines, newLines, changeDetails->getChangedObjectLines(KvMapChangeDetails::LINES_DELETED),
            changeDetails->getChangedObjectLines(KvMapChangeDetails::LINES_ADDED), false))
      KvLog::log(KvLog::Normal, "KvMapObjects::setMapObjects() error calculating changes");
  }
  // Every old object has been copied where it was wanted, so none is kept:
  // one the caller passed back from this map is no longer listed anywhere.
  for (KvMapObject* object : oldObjects) delete object;
  // The new list came from a sorted source, so it needs no further sort.
  myIsSortedObjects = true;
}

void KvMapObjects::writeToChangeSet(KvMapFileLineSet* lineSet) {
  KvMapFileLineSetWriter writer(lineSet);
  // Lines written to a change set end in a bare newline, whatever the caller's file uses.
  writeObjectListToFunctor(&writer, "\n");
}

void KvMapObjects::writeObjectListToFunctor(KvFunctor1<const char*>* functor,
                                            const char* endOfLineChars) {
  // Each line is the keyword, a space and the object's cached text.
  for (KvMapObject* object : myMapObjectList)
    KvUtil::functorPrintf(functor, "%s %s%s", myKeyword.c_str(), object->toString(), endOfLineChars);
}

void KvMapObjects::clear() {
  myTimeChanged.setToNow();
  // The change time is stamped even when the list was already empty.
  deleteObjects();
}

bool KvMapObjects::addToFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  if (!parser->addHandler(myKeyword.c_str(), &myHandleMapObjectCB)) {
    KvLog::log(KvLog::Terse, "KvMapObjects::addToFileParser: could not add handlers");
    return false;
  }
  return true;
}

bool KvMapObjects::remFromFileParser(KvFileParser* parser) {
  if (parser == nullptr) return false;
  parser->remHandler(&myHandleMapObjectCB);
  return true;
}

bool KvMapObjects::handleMapObject(KvArgumentBuilder* arg) {
  KvMapObject* object = KvMapObject::createMapObject(arg);
  if (object == nullptr) return false;
  // Appended at the end, in read order.
  myMapObjectList.push_back(object);
  return true;
}
