#pragma once

#include <list>
#include <string>

#include "Lumo/KvFunctor.h"

class KvArgumentBuilder;
class KvMapChangeDetails;

// The information lines of a map, by type, as its users see them. Each line
// is kept as the list of its words after the keyword. Names are compared
// with case ignored.
class KvMapInfoInterface {
 public:
  // The default types, numbered 0 to 7 in this order.
  static constexpr const char* MAP_INFO_NAME = "MapInfo:";
  static constexpr const char* META_INFO_NAME = "MetaInfo:";
  static constexpr const char* TASK_INFO_NAME = "TaskInfo:";
  static constexpr const char* ROUTE_INFO_NAME = "RouteInfo:";
  static constexpr const char* SCHED_TASK_INFO_NAME = "SchedTaskInfo:";
  static constexpr const char* SCHED_INFO_NAME = "SchedInfo:";
  static constexpr const char* CAIRN_INFO_NAME = "CairnInfo:";
  static constexpr const char* CUSTOM_INFO_NAME = "CustomInfo:";

  virtual ~KvMapInfoInterface() {}

  virtual int getInfoCount() = 0;
  // In name order.
  virtual std::list<std::string> getInfoNames() = 0;
  // NULL for a type the map does not hold.
  virtual std::list<KvArgumentBuilder*>* getInfo(const char* infoName) = 0;
  virtual std::list<KvArgumentBuilder*>* getInfo(int infoType) = 0;
  virtual std::list<KvArgumentBuilder*>* getMapInfo() = 0;
  // Replaces the lines of a type with copies of the given ones.
  virtual bool setInfo(const char* infoName, const std::list<KvArgumentBuilder*>* infoList,
                       KvMapChangeDetails* changeDetails) = 0;
  virtual bool setInfo(int infoType, const std::list<KvArgumentBuilder*>* infoList,
                       KvMapChangeDetails* changeDetails) = 0;
  virtual bool setMapInfo(const std::list<KvArgumentBuilder*>* mapInfo,
                          KvMapChangeDetails* changeDetails) = 0;
  // One line per information line, types in name order.
  virtual void writeInfoToFunctor(KvFunctor1<const char*>* functor,
                                  const char* endOfLineChars) = 0;
  // NULL for a number that is not a default type.
  virtual const char* getInfoName(int infoType) = 0;
};
