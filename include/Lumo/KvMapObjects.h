#pragma once

#include <list>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMapObjectsInterface.h"
#include "Lumo/KvTime.h"

class KvArgumentBuilder;
class KvFileParser;
class KvMapFileLineSet;

// The objects component of a map: the object lines of one keyword ("Cairn:",
// or "_Cairn:" for the inactive objects), read through the map's file parser,
// written to a line functor, found by name and type and replaced with change
// records. Owns its objects. No lock: reached under the map's mutex.
class KvMapObjects : public KvMapObjectsInterface {
 public:
  // keyword: NULL for "Cairn:".
  explicit KvMapObjects(const char* keyword = nullptr);
  KvMapObjects(const KvMapObjects& other);
  KvMapObjects& operator=(const KvMapObjects& other);
  ~KvMapObjects() override;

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

  virtual void clear();
  virtual bool addToFileParser(KvFileParser* parser);
  virtual bool remFromFileParser(KvFileParser* parser);
  virtual KvTime getTimeChanged() const { return myTimeChanged; }

  // The handler of the keyword: appends the object of a valid line.
  bool handleMapObject(KvArgumentBuilder* arg);

 private:
  void deleteObjects();
  void copyObjects(const KvMapObjects& other);
  void sortObjects();
  // The object lines, each ending in "\n", as change-detection line groups.
  void writeToChangeSet(KvMapFileLineSet* lineSet);

  KvTime myTimeChanged;
  bool myIsSortedObjects;
  std::string myKeyword;
  std::list<KvMapObject*> myMapObjectList;
  KvRetFunctor1C<bool, KvMapObjects, KvArgumentBuilder*> myHandleMapObjectCB;
};
