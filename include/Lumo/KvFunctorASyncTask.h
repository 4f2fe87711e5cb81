#pragma once

#include "Lumo/KvASyncTask.h"
#include "Lumo/KvFunctor.h"

// Runs a functor's body in a thread of its own, named after the functor; the
// functor's result is the thread's exit value.
class KvFunctorASyncTask : public KvASyncTask {
 public:
  // The functor is not owned and must outlive the thread.
  explicit KvFunctorASyncTask(KvRetFunctor1<void*, void*>* functor);
  ~KvFunctorASyncTask() override;

  void* runThread(void* arg) override;

 protected:
  KvRetFunctor1<void*, void*>* myFunctor;
};
