#include "Lumo/KvCallbackList.h"

#include <cstdarg>
#include <cstdio>

#include "Lumo/KvFunctor.h"

KvCallbackList::KvCallbackList(const char* name, KvLog::LogLevel logLevel, bool singleShot)
    : myDataMutex(true),
      myLogLevel(logLevel),
      myName(name != nullptr ? name : ""),
      mySingleShot(singleShot) {
  myDataMutex.setLogNameVar("KvCallbackList::%s::myDataMutex", myName.c_str());
}

void KvCallbackList::addCallback(KvFunctor* functor, int priority) {
  myDataMutex.lock();
  // multimap inserts after every equal key, which keeps equal priorities in
  // the order added.
  myList.insert(std::make_pair(-priority, functor));
  myDataMutex.unlock();
}

void KvCallbackList::remCallback(KvFunctor* functor) {
  myDataMutex.lock();
  for (auto it = myList.begin(); it != myList.end();) {
    if (it->second == functor)
      it = myList.erase(it);
    else
      ++it;
  }
  myDataMutex.unlock();
}

void KvCallbackList::setName(const char* name) {
  myDataMutex.lock();
  myName = name != nullptr ? name : "";
  myDataMutex.unlock();
}

void KvCallbackList::setNameVar(const char* format, ...) {
  char name[2048];
  name[0] = '\0';
  va_list args;
  va_start(args, format);
  vsnprintf(name, sizeof(name), format, args);
  va_end(args);
  name[sizeof(name) - 1] = '\0';
  setName(name);
}

void KvCallbackList::setSingleShot(bool singleShot) {
  myDataMutex.lock();
  mySingleShot = singleShot;
  myDataMutex.unlock();
}

void KvCallbackList::setLogLevel(KvLog::LogLevel level) {
  myDataMutex.lock();
  myLogLevel = level;
  myDataMutex.unlock();
}

void KvCallbackList::invoke() {
  // The lock stays held through the calls, so adds from other threads wait
  // until the list has run; it is recursive, so a callback may add.
  myDataMutex.lock();
  KvLog::log(myLogLevel, "%s: Starting calls", myName.c_str());
  for (const auto& entry : myList) {
    KvFunctor* functor = entry.second;
    if (functor == nullptr) continue;
    const char* name = functor->getName();
    if (name != nullptr && name[0] != '\0')
      KvLog::log(myLogLevel, "%s: Calling functor '%s' at %d", myName.c_str(), name, -entry.first);
    else
      KvLog::log(myLogLevel, "%s: Calling unnamed functor at %d", myName.c_str(), -entry.first);
    functor->invoke();
  }
  KvLog::log(myLogLevel, "%s: Ended calls", myName.c_str());
  // An already empty list has nothing to clear and says so by silence.
  if (mySingleShot && !myList.empty()) {
    KvLog::log(myLogLevel, "%s: Clearing callbacks", myName.c_str());
    myList.clear();
  }
  myDataMutex.unlock();
}
