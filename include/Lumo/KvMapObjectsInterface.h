#pragma once

#include <list>

#include "Lumo/KvFunctor.h"

class KvMapChangeDetails;
class KvMapObject;

// The objects of a map as its users see them. Objects handed out stay the
// map's: read them under the map's lock, never delete them.
class KvMapObjectsInterface {
 public:
  virtual ~KvMapObjectsInterface() {}

  // The first object in object order whose type (the base type with
  // isIncludeWithHeading) and name match, case ignored; NULL matches any.
  virtual KvMapObject* findFirstMapObject(const char* name, const char* type,
                                          bool isIncludeWithHeading) = 0;
  virtual KvMapObject* findMapObject(const char* name, const char* type,
                                     bool isIncludeWithHeading) = 0;
  // Every object of the type, in the list's present order; NULL: all.
  virtual std::list<KvMapObject*> findMapObjectsOfType(const char* type,
                                                       bool isIncludeWithHeading) = 0;
  // The list itself, sorted.
  virtual std::list<KvMapObject*>* getMapObjects() = 0;
  // Replaces the objects with copies of the given ones; NULL removes all.
  virtual void setMapObjects(const std::list<KvMapObject*>* mapObjects,
                             bool isSortedObjects,
                             KvMapChangeDetails* changeDetails) = 0;
  virtual void writeObjectListToFunctor(KvFunctor1<const char*>* functor,
                                        const char* endOfLineChars) = 0;
};
