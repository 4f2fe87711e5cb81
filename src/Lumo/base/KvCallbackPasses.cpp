#include "Lumo/KvCallbackPasses.h"

#include "Lumo/KvLog.h"

KvCallbackPasses::KvCallbackPasses(const char* owner) : myOwner(owner) {}

void KvCallbackPasses::begin() {
  myThreads.insert(std::this_thread::get_id());
}

void KvCallbackPasses::end() {
  myThreads.erase(myThreads.find(std::this_thread::get_id()));
  myEnded.notify_all();
}

bool KvCallbackPasses::waitForOthers(std::unique_lock<std::mutex>* hold) {
  const std::thread::id self = std::this_thread::get_id();
  const bool inPass = myThreads.count(self) != 0;
  if (inPass && myWaitingInPass > 0) {
    KvLog::log(KvLog::Normal,
               "%s: removed inside a pass while another thread's pass waits for this one; not "
               "waiting for that pass",
               myOwner.c_str());
    return false;
  }
  if (inPass) ++myWaitingInPass;
  myEnded.wait(*hold, [&] { return myThreads.count(self) == myThreads.size(); });
  if (inPass) --myWaitingInPass;
  return true;
}
