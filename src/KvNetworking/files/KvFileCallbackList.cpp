/*
 * Adds callbacks at either end of the list and runs every callback in list order, front to back,
 * with no result checked.
 */
#include "KvFileCallbackList.h"

#include "Lumo/KvLog.h"

void KvFileCallbackList::add(KvFunctor* functor, KvListPos::Pos position,
                             const char* invalidPositionText) {
  if (position == KvListPos::FIRST)
    myFunctors.push_front(functor);
  else if (position == KvListPos::LAST)
    myFunctors.push_back(functor);
  else
    KvLog::logString(KvLog::Terse, invalidPositionText);
}

void KvFileCallbackList::invokeAll() {
  for (KvFunctor* functor : myFunctors) functor->invoke();
}
