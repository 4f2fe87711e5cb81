#pragma once

#include <string>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"

class KvServerClient;
class KvNetPacket;

// One registered request type of the server. The texts are fixed at
// registration and read without a lock; myDataMutex guards the data flags.
class KvServerData {
 public:
  KvServerData(const char* name, const char* description, unsigned int command,
               KvFunctor2<KvServerClient*, KvNetPacket*>* functor, const char* argumentDescription,
               const char* returnDescription, const char* commandGroup, const char* dataFlags,
               KvRetFunctor2<long, unsigned int, bool>* getFrequencyFunctor,
               KvFunctor2<long, unsigned int>* requestChangedFunctor,
               KvFunctor2<KvServerClient*, KvNetPacket*>* requestOnceFunctor);
  virtual ~KvServerData();
  KvServerData(const KvServerData&) = delete;
  KvServerData& operator=(const KvServerData&) = delete;

  const char* getName() const { return myName.c_str(); }
  const char* getDescription() const { return myDescription.c_str(); }
  const char* getArgumentDescription() const { return myArgumentDescription.c_str(); }
  const char* getReturnDescription() const { return myReturnDescription.c_str(); }
  const char* getCommandGroup() const { return myCommandGroup.c_str(); }
  unsigned int getCommand() const { return myCommand; }
  KvFunctor2<KvServerClient*, KvNetPacket*>* getFunctor() const { return myFunctor; }
  KvFunctor2<KvServerClient*, KvNetPacket*>* getRequestOnceFunctor() const {
    return myRequestOnceFunctor;
  }
  // Fixed when the entry was made.
  bool isSlowPacket() const { return mySlowPacket; }
  bool isIdlePacket() const { return myIdlePacket; }

  // Whole words, case counts.
  bool hasDataFlag(const char* dataFlag);
  bool addDataFlags(const char* dataFlags);
  bool remDataFlag(const char* dataFlag);
  // The words joined by '|'.
  std::string getDataFlagsString();
  // Tells the registrant the combined interval of this command's requests.
  void callRequestChangedFunctor();

 private:
  std::string myName;
  std::string myDescription;
  std::string myArgumentDescription;
  std::string myReturnDescription;
  std::string myCommandGroup;
  KvMutex myDataMutex;
  KvArgumentBuilder myDataFlagsBuilder;
  unsigned int myCommand;
  KvFunctor2<KvServerClient*, KvNetPacket*>* myFunctor;
  KvRetFunctor2<long, unsigned int, bool>* myGetFrequencyFunctor;
  KvFunctor2<long, unsigned int>* myRequestChangedFunctor;
  KvFunctor2<KvServerClient*, KvNetPacket*>* myRequestOnceFunctor;
  bool mySlowPacket;
  bool myIdlePacket;
};
