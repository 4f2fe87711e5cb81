#pragma once

#include <list>
#include <set>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvMutex.h"

// The registry where producers of status strings meet their consumers:
// producers add named strings, and every add-string callback registered
// before is told of each one (strings added earlier are not replayed).
// Names are unique within a group. The group neither owns nor deletes the
// callbacks and producers given to it.
//
// Any thread may call any operation; myDataMutex (recursive) guards both
// containers and is held while the add-string callbacks run, in the thread
// that adds the string; a callback may not wait for another thread that
// uses the group.
class KvStringInfoGroup {
 public:
  KvStringInfoGroup();
  virtual ~KvStringInfoGroup();

  // False, and no callback called, when the name was added before.
  bool addString(const char* name, unsigned short maxLength,
                 KvFunctor2<char*, unsigned short>* functor);
  // Adds the name with a new producer that formats the functor's value with
  // format, which must live as long as the producer (a literal does). The
  // producer lives for the rest of the process once the name is accepted.
  bool addStringInt(const char* name, unsigned short maxLength, KvRetFunctor<int>* functor,
                    const char* format);
  bool addStringDouble(const char* name, unsigned short maxLength, KvRetFunctor<double>* functor,
                       const char* format);
  // format takes the text "true" or "false", e.g. "%s".
  bool addStringBool(const char* name, unsigned short maxLength, KvRetFunctor<bool>* functor,
                     const char* format);
  bool addStringString(const char* name, unsigned short maxLength,
                       KvRetFunctor<const char*>* functor, const char* format);
  // position FIRST or LAST; any other value adds nothing.
  void addAddStringCallback(
      KvFunctor3<const char*, unsigned short, KvFunctor2<char*, unsigned short>*>* functor,
      KvListPos::Pos position);

 protected:
  KvMutex myDataMutex;
  std::set<std::string> myAddedStrings;
  std::list<KvFunctor3<const char*, unsigned short, KvFunctor2<char*, unsigned short>*>*>
      myAddStringCBList;
};
