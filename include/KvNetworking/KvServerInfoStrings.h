#pragma once

#include <list>

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"

class KvServerBase;
class KvServerClient;
class KvStringInfoHolder;

// A table of named status texts for clients: "getStringsInfo" gives names and
// maximum lengths, "getStrings" runs every producer and gives the texts.
// Entries usually arrive from the process-wide KvStringInfoGroup through
// getAddStringFunctor.
//
// Threads: addString runs in the adding thread, the handlers in the server
// thread. myStringsMutex guards the list, myMaxMaxLength and both packets;
// the producers run under it; sends and broadcasts happen after it is released.
class KvServerInfoStrings {
 public:
  explicit KvServerInfoStrings(KvServerBase* server);
  ~KvServerInfoStrings();
  KvServerInfoStrings(const KvServerInfoStrings&) = delete;
  KvServerInfoStrings& operator=(const KvServerInfoStrings&) = delete;

  void addString(const char* name, unsigned short maxLength,
                 KvFunctor2<char*, unsigned short>* functor);
  KvFunctor3<const char*, unsigned short, KvFunctor2<char*, unsigned short>*>*
  getAddStringFunctor() {
    return &myAddStringFunctor;
  }

  void netGetStringsInfo(KvServerClient* client, KvNetPacket* packet);
  void netGetStrings(KvServerClient* client, KvNetPacket* packet);
  void buildStringsInfoPacket();
  void buildStringsPacket();

 private:
  KvNetPacket lockedCopy(const KvNetPacket& packet);

  KvServerBase* myServer;
  KvNetPacket myInfoPacket;
  KvNetPacket myStringsPacket;
  std::list<KvStringInfoHolder*> myStrings;
  unsigned short myMaxMaxLength;
  KvMutex myStringsMutex;
  KvFunctor3C<KvServerInfoStrings, const char*, unsigned short, KvFunctor2<char*, unsigned short>*>
      myAddStringFunctor;
  KvFunctor2C<KvServerInfoStrings, KvServerClient*, KvNetPacket*> myNetGetStringsInfoCB;
  KvFunctor2C<KvServerInfoStrings, KvServerClient*, KvNetPacket*> myNetGetStringsCB;
};
