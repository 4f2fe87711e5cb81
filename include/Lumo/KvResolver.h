#pragma once

#include <map>
#include <string>

class KvAction;
class KvActionDesired;
class KvRobot;

// Combines what a robot's active actions want into one desired motion, once
// per robot cycle, in the cycle thread under the robot's lock.
class KvResolver {
 public:
  KvResolver(const char* name, const char* description);
  virtual ~KvResolver();

  // actions: the robot's action map, priority to action, equal priorities
  // in the order added. The result belongs to the resolver and stays valid
  // until the next call; NULL when actions is NULL.
  virtual KvActionDesired* resolve(std::multimap<int, KvAction*>* actions, KvRobot* robot,
                                   bool logActions) = 0;
  virtual const char* getName() const;
  virtual const char* getDescription() const;

 protected:
  std::string myName;
  std::string myDescription;
};
