/*
 * Runs a functor as the body of a thread named after that functor, reporting the thread's start
 * and finish around the call and passing back the functor's result.
 */
#include "Lumo/KvFunctorASyncTask.h"

KvFunctorASyncTask::KvFunctorASyncTask(KvRetFunctor1<void*, void*>* functor) : myFunctor(functor) {
  setThreadName(functor->getName());
}

KvFunctorASyncTask::~KvFunctorASyncTask() = default;

void* KvFunctorASyncTask::runThread(void* arg) {
  threadStarted();
  void* result = myFunctor->invokeR(arg);
  threadFinished();
  return result;
}
