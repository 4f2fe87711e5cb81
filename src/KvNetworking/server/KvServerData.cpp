/*
 * Describes one server command: its texts, command number, handler functors and a '|'-separated
 * set of data flags. A mutex guards the flag set, and each flag method takes the lock.
 * callRequestChangedFunctor asks the frequency functor for the command's current value and passes
 * it to the request-changed functor, with failures routed through KvServerCallbackFailure.
 */
#include "KvNetworking/KvServerData.h"

#include <cstring>
#include <mutex>

#include "../packet/KvDataFlags.h"
#include "KvServerCallbackFailure.h"

namespace {
// Null texts become empty strings, so none of the string members is built from a null pointer.
std::string textOf(const char* text) {
  return text != nullptr ? text : "";
}
}  // namespace

KvServerData::KvServerData(const char* name, const char* description, unsigned int command,
                           KvFunctor2<KvServerClient*, KvNetPacket*>* functor,
                           const char* argumentDescription, const char* returnDescription,
                           const char* commandGroup, const char* dataFlags,
                           KvRetFunctor2<long, unsigned int, bool>* getFrequencyFunctor,
                           KvFunctor2<long, unsigned int>* requestChangedFunctor,
                           KvFunctor2<KvServerClient*, KvNetPacket*>* requestOnceFunctor)
    : myName(textOf(name)),
      myDescription(textOf(description)),
      myArgumentDescription(textOf(argumentDescription)),
      myReturnDescription(textOf(returnDescription)),
      myCommandGroup(textOf(commandGroup)),
      myDataFlagsBuilder(512, '|'),
      myCommand(command),
      myFunctor(functor),
      myGetFrequencyFunctor(getFrequencyFunctor),
      myRequestChangedFunctor(requestChangedFunctor),
      myRequestOnceFunctor(requestOnceFunctor) {
  myDataMutex.setLogName("KvServerData::myDataMutex");
  if (dataFlags != nullptr && dataFlags[0] != '\0') myDataFlagsBuilder.addPlain(dataFlags);
  // The slow and idle markers are read once here, and addDataFlags and remDataFlag never refresh
  // them.
  mySlowPacket = hasDataFlag("SLOW_PACKET");
  myIdlePacket = hasDataFlag("IDLE_PACKET");
}

KvServerData::~KvServerData() = default;

bool KvServerData::hasDataFlag(const char* dataFlag) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return KvDataFlags::has(myDataFlagsBuilder, dataFlag);
}

bool KvServerData::addDataFlags(const char* dataFlags) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Null or empty input is ignored, and the result is true in every case.
  if (dataFlags != nullptr && dataFlags[0] != '\0') myDataFlagsBuilder.addPlain(dataFlags);
  return true;
}

bool KvServerData::remDataFlag(const char* dataFlag) {
  // A null flag returns false before the lock is taken.
  if (dataFlag == nullptr) return false;
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Matching is exact and case-sensitive, and only the first equal entry is removed.
  for (size_t i = 0; i < myDataFlagsBuilder.getArgc(); ++i) {
    if (std::strcmp(myDataFlagsBuilder.getArg(i), dataFlag) == 0) {
      myDataFlagsBuilder.removeArg(i, true);
      return true;
    }
  }
  return false;
}

std::string KvServerData::getDataFlagsString() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return KvDataFlags::join(myDataFlagsBuilder);
}

void KvServerData::callRequestChangedFunctor() {
  // Without both functors the notification is silently skipped.
  if (myGetFrequencyFunctor == nullptr || myRequestChangedFunctor == nullptr) return;
  KvServerCallbackFailure::invoke(
      "request-changed callback", myRequestChangedFunctor->getName(), [this] {
        // The frequency is queried with the command number and true, and its result goes to the
        // request-changed functor along with the command.
        myRequestChangedFunctor->invoke(myGetFrequencyFunctor->invokeR(myCommand, true), myCommand);
      });
}
