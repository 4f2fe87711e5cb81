/*
 * Registers named info strings and announces each new name to callbacks, passing along a producer
 * that fills a caller's buffer up to a given length. Typed adds wrap an int, double, bool or
 * string getter and a format into such a producer through the KvStringInfoHolderFunctions
 * wrappers. myDataMutex guards the name set and the callback list. Names must be unique: a
 * duplicate add is logged and refused, and no callback sees it.
 */
#include "Lumo/KvStringInfoGroup.h"

#include <mutex>

#include "Lumo/KvLog.h"
#include "Lumo/KvStringInfoHolder.h"

namespace {

using Producer = KvFunctor2<char*, unsigned short>;

// The signature of the typed wrappers: buffer, buffer length, getter and format.
template <typename T>
using Wrapper = void (*)(char*, unsigned short, KvRetFunctor<T>*, const char*);

// Consumers keep the producers made by the typed adds for the rest of the
// process; holding them here, never freed, keeps them reachable until exit.
void keepForProcess(Producer* producer) {
  // The mutex and the list are made on the first call and never destroyed, so calls from any
  // thread later on still find them.
  static KvMutex* mutex = [] {
    auto* made = new KvMutex(true);
    made->setLogName("KvStringInfoGroup::keepForProcess");
    return made;
  }();
  static std::list<Producer*>* producers = new std::list<Producer*>;
  std::lock_guard<KvMutex> lock(*mutex);
  producers->push_back(producer);
}

template <typename T>
bool addFormatted(KvStringInfoGroup* group, const char* name, unsigned short maxLength,
                  KvRetFunctor<T>* functor, const char* format, Wrapper<T> wrapper) {
  // The consumer passes buffer and length; functor and format are stored.
  auto* producer = new KvGlobalFunctor4<char*, unsigned short, KvRetFunctor<T>*, const char*>(
      wrapper, nullptr, 0, functor, format);
  if (!group->addString(name, maxLength, producer)) {
    delete producer;  // refused names are never handed out
    return false;
  }
  keepForProcess(producer);
  return true;
}

}  // namespace

KvStringInfoGroup::KvStringInfoGroup() {
  myDataMutex.setLogName("KvStringInfoGroup::myDataMutex");
}

KvStringInfoGroup::~KvStringInfoGroup() = default;

bool KvStringInfoGroup::addString(const char* name, unsigned short maxLength,
                                  KvFunctor2<char*, unsigned short>* functor) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // insert reports false in .second when the name is already present, and then nothing is added.
  if (!myAddedStrings.insert(name).second) {
    KvLog::log(KvLog::Normal, "KvStringInfoGroups: Cannot add info '%s', duplicate", name);
    return false;
  }
  KvLog::log(KvLog::Verbose, "KvStringInfoGroups: Adding info '%s'", name);
  // Called under the lock by design: a callback may add further strings, and
  // consumers see the strings in the order they were added.
  for (auto* callback : myAddStringCBList) callback->invoke(name, maxLength, functor);
  KvLog::log(KvLog::Verbose, "KvStringInfoGroups: Added info '%s'", name);
  return true;
}

// The typed adds differ only in the getter type and in the wrapper that formats its value.
bool KvStringInfoGroup::addStringInt(const char* name, unsigned short maxLength,
                                     KvRetFunctor<int>* functor, const char* format) {
  return addFormatted(this, name, maxLength, functor, format,
                      &KvStringInfoHolderFunctions::intWrapper);
}

bool KvStringInfoGroup::addStringDouble(const char* name, unsigned short maxLength,
                                        KvRetFunctor<double>* functor, const char* format) {
  return addFormatted(this, name, maxLength, functor, format,
                      &KvStringInfoHolderFunctions::doubleWrapper);
}

bool KvStringInfoGroup::addStringBool(const char* name, unsigned short maxLength,
                                      KvRetFunctor<bool>* functor, const char* format) {
  return addFormatted(this, name, maxLength, functor, format,
                      &KvStringInfoHolderFunctions::boolWrapper);
}

bool KvStringInfoGroup::addStringString(const char* name, unsigned short maxLength,
                                        KvRetFunctor<const char*>* functor, const char* format) {
  return addFormatted(this, name, maxLength, functor, format,
                      &KvStringInfoHolderFunctions::stringWrapper);
}

// Callbacks only see names added after they register; earlier names are not replayed. FIRST puts
// the new callback ahead of the ones already in the list.
void KvStringInfoGroup::addAddStringCallback(
    KvFunctor3<const char*, unsigned short, KvFunctor2<char*, unsigned short>*>* functor,
    KvListPos::Pos position) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  if (position == KvListPos::FIRST) {
    myAddStringCBList.push_front(functor);
  } else if (position == KvListPos::LAST) {
    myAddStringCBList.push_back(functor);
  } else {
    KvLog::log(KvLog::Terse, "KvStringInfoGroup::addAddStringCallback: Invalid position.");
  }
}
