/*
 * Describes one server command: its name, description, command number, argument and return texts,
 * group, a list of functors to run, and a set of data flags. Each text passed in as null is stored
 * as an empty string. The data flags are read and changed under myDataMutex.
 */
#include "KvNetworking/KvClientData.h"

#include <mutex>

#include "../packet/KvDataFlags.h"

KvClientData::KvClientData(const char* name, const char* description, unsigned int command,
                           KvFunctor1<KvNetPacket*>* functor)
    : myName(name != nullptr ? name : ""),
      myDescription(description != nullptr ? description : ""),
      myCommand(command),
      myDataFlagsBuilder(512, '|') {
  myDataMutex.setLogName("KvClientData::myDataMutex");
  myMutex.setLogName("KvClientData::myMutex");
  // A null functor leaves the list empty instead of holding a null entry.
  if (functor != nullptr) myFunctorList.push_back(functor);
}

KvClientData::~KvClientData() = default;

void KvClientData::setArgRetDescs(const char* argumentDescription, const char* returnDescription) {
  myArgumentDescription = argumentDescription != nullptr ? argumentDescription : "";
  myReturnDescription = returnDescription != nullptr ? returnDescription : "";
}

void KvClientData::setCommandGroup(const char* commandGroup) {
  myCommandGroup = commandGroup != nullptr ? commandGroup : "";
}

void KvClientData::addDataFlags(const char* dataFlags) {
  if (dataFlags == nullptr) return;
  std::lock_guard<KvMutex> lock(myDataMutex);
  myDataFlagsBuilder.addPlain(dataFlags);
}

bool KvClientData::hasDataFlag(const char* dataFlag) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return KvDataFlags::has(myDataFlagsBuilder, dataFlag);
}

// The joined text is rebuilt on each call, and the returned pointer refers to a member that the
// next call replaces.
const char* KvClientData::getDataFlagsString() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myDataFlagsString = KvDataFlags::join(myDataFlagsBuilder);
  return myDataFlagsString.c_str();
}
