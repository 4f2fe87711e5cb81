// The server's registry of request types, its user information and keys.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerData.h"
#include "KvNetworking/KvServerUserInfo.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

// Forwards with an advanced command number of 0 and no request-changed or request-once functor, so
// the registry picks the number itself.
bool KvServerBase::addData(const char* name, const char* description,
                           KvFunctor2<KvServerClient*, KvNetPacket*>* functor,
                           const char* argumentDescription, const char* returnDescription,
                           const char* commandGroup, const char* dataFlags) {
  return addData(name, description, functor, argumentDescription, returnDescription, commandGroup,
                 dataFlags, 0, nullptr, nullptr);
}

// Picks the number in two ways. Example: myNextDataNumber is 10 and 10 and 11 are held by fixed
// numbers. The while loop moves it to 12. With advancedCommandNumber 0 the entry gets 12 and the
// counter goes to 13. With advancedCommandNumber 300 the entry gets 300 and the counter stays at
// 12.
bool KvServerBase::addData(const char* name, const char* description,
                           KvFunctor2<KvServerClient*, KvNetPacket*>* functor,
                           const char* argumentDescription, const char* returnDescription,
                           const char* commandGroup, const char* dataFlags,
                           unsigned int advancedCommandNumber,
                           KvFunctor2<long, unsigned int>* requestChangedFunctor,
                           KvFunctor2<KvServerClient*, KvNetPacket*>* requestOnceFunctor) {
  // A null name is refused before the lock is taken, and nothing is logged.
  if (name == nullptr) return false;
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Names must be unique in the whole map. The check is a linear scan under myDataMutex. A
  // duplicate returns false and changes nothing, including the counter.
  for (const auto& entry : myDataMap) {
    if (std::strcmp(entry.second->getName(), name) == 0) {
      KvLog::log(KvLog::Verbose,
                 "KvServerBase::addData: already have data for name \"%s\", could not add it.",
                 name);
      return false;
    }
  }
  // Numbers handed out automatically skip any taken by a fixed number.
  while (myDataMap.count(myNextDataNumber) != 0) ++myNextDataNumber;
  KvLog::log(KvLog::Verbose, "KvServerBase::addData: name \"%s\" mapped to number %u", name,
             myNextDataNumber);
  unsigned int number = myNextDataNumber;
  if (advancedCommandNumber != 0) {
    // A fixed number that any entry already holds, automatic or fixed, refuses the whole add. The
    // counter has already been moved past taken numbers but is not used up.
    if (myDataMap.count(advancedCommandNumber) != 0) {
      KvLog::log(KvLog::Normal,
                 "KvServerBase::addData: Advanced command number given for %s is already used, it "
                 "wasn't added",
                 name);
      return false;
    }
    number = advancedCommandNumber;
  } else {
    ++myNextDataNumber;
  }
  // Every entry gets the same pointer to myGetFrequencyCB plus its own two optional functors. The
  // new object is reachable only through myDataMap.
  KvServerData* data = new KvServerData(
      name, description, number, functor, argumentDescription, returnDescription, commandGroup,
      dataFlags, &myGetFrequencyCB, requestChangedFunctor, requestOnceFunctor);
  // Server-wide flags are appended only at registration, so entries added before a later
  // setAdditionalDataFlags call keep their old flags.
  if (!myAdditionalDataFlags.empty()) data->addDataFlags(myAdditionalDataFlags.c_str());
  myDataMap[number] = data;
  return true;
}

// Returns the entry's number. A null, empty or unknown name falls through to the log line and
// gives 0, so callers must treat 0 as not found.
unsigned int KvServerBase::findCommandFromName(const char* command) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  if (command != nullptr && command[0] != '\0')
    for (const auto& entry : myDataMap)
      if (std::strcmp(entry.second->getName(), command) == 0) return entry.first;
  KvLog::log(myVerboseLogLevel, "KvServerBase::findCommandFromName: no command by name of \"%s\"",
             KvLogText::escape(command).c_str());
  return 0;
}

// An unknown or null name returns false, just as a known entry without the flag does. Only the log
// line tells the two cases apart.
bool KvServerBase::dataHasFlag(const char* name, const char* dataFlag) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  for (const auto& entry : myDataMap)
    if (name != nullptr && std::strcmp(entry.second->getName(), name) == 0)
      return entry.second->hasDataFlag(dataFlag);
  KvLog::log(KvLog::Verbose, "KvServerBase::dataHasFlag: %s is not data that is on the server",
             KvLogText::escape(name).c_str());
  return false;
}

// Looks up by number, so no name scan is needed. An unknown number gives false.
bool KvServerBase::dataHasFlagByCommand(unsigned int command, const char* dataFlag) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  const auto found = myDataMap.find(command);
  return found != myDataMap.end() && found->second->hasDataFlag(dataFlag);
}

void KvServerBase::setAdditionalDataFlags(const char* additionalDataFlags) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Null clears the extra flags. The change affects only later addData calls.
  myAdditionalDataFlags = additionalDataFlags != nullptr ? additionalDataFlags : "";
}

// Merges every client's answer: -2 means no request, -1 means requested with a negative interval,
// and a value from 0 up is an interval. The smallest interval wins, -1 wins only over -2, and the
// result starts at -2. Example: answers -2, 500, -1, 200 give -2, then 500, then 500 kept, then
// 200.
long KvServerBase::getFrequency(unsigned int command, bool internalCall) {
  std::unique_lock<KvMutex> lock(myClientsMutex, std::defer_lock);
  // With internalCall the caller already holds myClientsMutex, so the lock is not taken a second
  // time.
  if (!internalCall) lock.lock();
  long frequency = -2;
  for (KvServerClient* client : myClients) {
    const long clientFrequency = client->getFrequency(command);
    if (clientFrequency >= 0 && (frequency < 0 || clientFrequency < frequency))
      frequency = clientFrequency;
    else if (clientFrequency == -1 && frequency == -2)
      frequency = -1;
  }
  return frequency;
}

void KvServerBase::setGroupDescription(const char* group, const char* description) {
  if (group == nullptr) return;
  std::lock_guard<KvMutex> lock(myDataMutex);
  // emplace leaves an existing key untouched, so a second description for the same group is
  // ignored. A null description is stored as empty.
  myGroupDescription.emplace(group, description != nullptr ? description : "");
}

// A null file name sends each line to the log at Terse. Otherwise the file is overwritten with one
// line each. If the file cannot be opened, the lines are dropped after one log line.
void KvServerBase::logLines(const std::list<std::string>& lines, const char* fileName) {
  if (fileName == nullptr) {
    for (const std::string& line : lines) KvLog::log(KvLog::Terse, "%s", line.c_str());
    return;
  }
  FILE* file = KvUtil::fopen(fileName, "w");
  if (file == nullptr) {
    KvLog::log(KvLog::Normal, "%sCould not open %s for writing", myLogPrefix.c_str(), fileName);
    return;
  }
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

void KvServerBase::logCommandGroups() {
  logCommandGroupsToFile(nullptr);
}

void KvServerBase::logCommandGroupsToFile(const char* fileName) {
  // The lines are built under myDataMutex and written only after it is released, so the file I/O
  // never holds the registry lock.
  std::list<std::string> lines;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : myDataMap)
      pairs.emplace_back(entry.second->getCommandGroup(), entry.second->getName());
    // stable_sort keeps the map's number order inside each group. Example: 1 "a" in "motion", 2
    // "b" with no group, 3 "c" in "motion" give "None is b", "motion has no description", "motion
    // is a c", then "Groups None motion".
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string groups = "Groups";
    // i is advanced only by the inner loop, so each run of one group yields one line. A group
    // without a name gets no description line and is shown as None.
    for (size_t i = 0; i < pairs.size();) {
      const std::string& group = pairs[i].first;
      if (!group.empty()) {
        const auto described = myGroupDescription.find(group);
        lines.push_back(described != myGroupDescription.end()
                            ? "CommandGroup " + group + " has description " + described->second
                            : "CommandGroup " + group + " has no description");
      }
      std::string line = "CommandGroup " + (group.empty() ? std::string("None") : group) + " is";
      for (; i < pairs.size() && pairs[i].first == group; ++i) line += " " + pairs[i].second;
      lines.push_back(line);
      groups += " " + (group.empty() ? std::string("None") : group);
    }
    lines.push_back(groups);
  }
  logLines(lines, fileName);
}

void KvServerBase::logGroupDescriptions() {
  logGroupDescriptionsToFile(nullptr);
}

void KvServerBase::logGroupDescriptionsToFile(const char* fileName) {
  std::list<std::string> lines;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    for (const auto& described : myGroupDescription) {
      // %-29s pads the group name to 29 columns. snprintf cuts a longer pair at 1023 characters.
      char line[1024];
      std::snprintf(line, sizeof line, "%-29s %s", described.first.c_str(),
                    described.second.c_str());
      lines.push_back(line);
    }
  }
  logLines(lines, fileName);
}

bool KvServerBase::loadUserInfo(const char* fileName, const char* baseDirectory) {
  // The file is read before any lock is taken, so a slow read does not block the registry.
  KvServerUserInfo* userInfo = new KvServerUserInfo();
  userInfo->setBaseDirectory(baseDirectory);
  if (!userInfo->readFile(fileName)) {
    // The users in use stay: a reload that failed changes nothing.
    KvLog::log(KvLog::Terse, "%sloadUserInfo: Could not load user info for %s", myLogPrefix.c_str(),
               KvLogText::escape(fileName).c_str());
    delete userInfo;
    return false;
  }
  // A file marked not for use removes user checking entirely, through setUserInfo(nullptr).
  if (userInfo->getDoNotUse()) {
    KvLog::log(KvLog::Normal, "%sLoaded user information but not using it", myLogPrefix.c_str());
    delete userInfo;
    setUserInfo(nullptr);
    return true;
  }
  KvLog::log(KvLog::Normal, "%sLoaded user information", myLogPrefix.c_str());
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Replaced info that the server owns is kept in myRetiredUserInfo instead of being deleted. Each
  // KvServerClient keeps the pointer it was given when it was constructed.
  if (myOwnUserInfo) myRetiredUserInfo.push_back(myUserInfo);
  myUserInfo = userInfo;
  myOwnUserInfo = true;
  return true;
}

void KvServerBase::setUserInfo(const KvServerUserInfo* userInfo) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // The info passed in stays the caller's. myOwnUserInfo false means a later replacement will not
  // retire it.
  if (myOwnUserInfo) myRetiredUserInfo.push_back(myUserInfo);
  myUserInfo = userInfo;
  myOwnUserInfo = false;
}

const KvServerUserInfo* KvServerBase::getUserInfo() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // The pointer is returned after the lock is released. A later load retires the old info rather
  // than deleting it.
  return myUserInfo;
}

// Holds myDataMutex while logging, so a reload cannot swap myUserInfo halfway through.
void KvServerBase::logUserInfo() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  if (myUserInfo != nullptr)
    myUserInfo->logUsers();
  else
    KvLog::log(KvLog::Terse, "%sNo user name or password needed to connect", myLogPrefix.c_str());
}

void KvServerBase::setServerKey(const char* serverKey) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Null or empty clears the key. "Clearing" is logged only when a key was set before.
  const bool empty = KvUtil::isStrEmpty(serverKey);
  if (!myServerKey.empty() && empty) KvLog::log(KvLog::Normal, "Clearing server key");
  if (!empty) KvLog::log(KvLog::Normal, "Setting new server key");
  myServerKey = empty ? "" : serverKey;
}

// Sets rejection code 2 with the address text. KvServerClient copies both at construction and
// sends them in its refusal, so only clients created afterwards are turned away.
void KvServerBase::rejectSinceUsingCentralServer(const char* centralServerIP) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myRejecting = 2;
  myRejectingString = centralServerIP != nullptr ? centralServerIP : "";
}
