#include "Lumo/KvCallbackPasses.h"

void KvCallbackPasses::begin() {
  myThreads.insert(std::this_thread::get_id());
}

void KvCallbackPasses::end() {
  myThreads.erase(myThreads.find(std::this_thread::get_id()));
  myEnded.notify_all();
}

void KvCallbackPasses::waitForOthers(std::unique_lock<std::mutex>* hold) {
  const std::thread::id self = std::this_thread::get_id();
  myEnded.wait(*hold, [&] { return myThreads.count(self) == myThreads.size(); });
}
