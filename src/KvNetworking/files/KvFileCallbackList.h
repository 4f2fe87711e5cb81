#pragma once

#include <list>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"

// An ordered list of plain callbacks (not owned) that a file service runs
// around a move or a deletion.
class KvFileCallbackList {
 public:
  // FIRST to the front, LAST to the back; any other position logs
  // invalidPositionText and adds nothing.
  void add(KvFunctor* functor, KvListPos::Pos position, const char* invalidPositionText);
  // Removes every entry of functor.
  void remove(KvFunctor* functor) { myFunctors.remove(functor); }
  void invokeAll();

 private:
  std::list<KvFunctor*> myFunctors;
};
