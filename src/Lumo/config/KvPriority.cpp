/*
 * Maps each priority to a display name, filling the shared table once on first lookup and
 * answering "Unknown" for any value not in it.
 */
#include "Lumo/KvPriority.h"

#include <mutex>

std::map<KvPriority::Priority, std::string> KvPriority::ourPriorityNames;
std::string KvPriority::ourUnknownPriorityName = "Unknown";
bool KvPriority::ourStringsInited = false;

const char* KvPriority::getPriorityName(Priority priority) {
  // Guards the first fill, which two threads may race to do.
  static std::once_flag filled;
  std::call_once(filled, [] {
    ourPriorityNames[BASIC] = "Basic";
    ourPriorityNames[INTERMEDIATE] = "Intermediate";
    ourPriorityNames[ADVANCED] = "Advanced";
    ourPriorityNames[EXPERT] = "Expert";
    ourPriorityNames[FACTORY] = "Factory";
    ourStringsInited = true;
  });
  auto it = ourPriorityNames.find(priority);
  // Values outside the five filled entries get the shared "Unknown" name rather than null.
  if (it == ourPriorityNames.end()) return ourUnknownPriorityName.c_str();
  return it->second.c_str();
}
