#pragma once

#include <list>
#include <string>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"

class KvNetPacket;

// One request type a server announced to the client, with the handlers
// attached to it. myDataMutex guards the data flags; myMutex guards the
// handler list and is held while the handlers run.
class KvClientData {
 public:
  KvClientData(const char* name, const char* description, unsigned int command,
               KvFunctor1<KvNetPacket*>* functor);
  virtual ~KvClientData();
  KvClientData(const KvClientData&) = delete;
  KvClientData& operator=(const KvClientData&) = delete;

  const char* getName() const { return myName.c_str(); }
  const char* getDescription() const { return myDescription.c_str(); }
  const char* getArgumentDescription() const { return myArgumentDescription.c_str(); }
  const char* getReturnDescription() const { return myReturnDescription.c_str(); }
  const char* getCommandGroup() const { return myCommandGroup.c_str(); }
  unsigned int getCommand() const { return myCommand; }
  void setArgRetDescs(const char* argumentDescription, const char* returnDescription);
  void setCommandGroup(const char* commandGroup);
  void addDataFlags(const char* dataFlags);
  bool hasDataFlag(const char* dataFlag);
  // The words joined by '|'.
  const char* getDataFlagsString();

  // The caller holds the list's lock.
  void addFunctor(KvFunctor1<KvNetPacket*>* functor) { myFunctorList.push_back(functor); }
  void remFunctor(KvFunctor1<KvNetPacket*>* functor) { myFunctorList.remove(functor); }
  const std::list<KvFunctor1<KvNetPacket*>*>* getFunctorList() const { return &myFunctorList; }
  void lockFunctorList() { myMutex.lock(); }
  void unlockFunctorList() { myMutex.unlock(); }

 private:
  std::string myName;
  std::string myDescription;
  unsigned int myCommand;
  std::string myArgumentDescription;
  std::string myReturnDescription;
  std::string myCommandGroup;
  KvMutex myDataMutex;
  KvArgumentBuilder myDataFlagsBuilder;
  std::string myDataFlagsString;
  KvMutex myMutex;
  std::list<KvFunctor1<KvNetPacket*>*> myFunctorList;
};
