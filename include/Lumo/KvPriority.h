#pragma once

#include <map>
#include <string>

// How advanced a configuration setting is, as shown to clients.
// The name table is filled once, on the first lookup, from any thread.
class KvPriority {
 public:
  enum Priority { BASIC = 0, INTERMEDIATE = 1, ADVANCED = 2, EXPERT = 3, FACTORY = 4 };

  // "Unknown" for a value outside the enumeration.
  static const char* getPriorityName(Priority priority);

 protected:
  static std::map<Priority, std::string> ourPriorityNames;
  static std::string ourUnknownPriorityName;
  static bool ourStringsInited;
};
