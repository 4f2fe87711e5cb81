#pragma once

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvTime.h"

class KvServerData;

// One standing request of a client: the command, its interval and a copy of
// the request's arguments. Owned by its KvServerClient.
class KvServerClientData {
 public:
  // mSec: -1 only when broadcast, 0 every server cycle, otherwise at most
  // once per that many milliseconds.
  KvServerClientData(KvServerData* serverData, long mSec, KvNetPacket* packet);
  virtual ~KvServerClientData();
  KvServerClientData(const KvServerClientData&) = delete;
  KvServerClientData& operator=(const KvServerClientData&) = delete;

  KvServerData* getServerData() const { return myServerData; }
  long getMSec() const { return myMSec; }
  void setMSec(long mSec) { myMSec = mSec; }
  KvTime getLastSent() const { return myLastSent; }
  void setLastSentToNow() { myLastSent.setToNow(); }
  // The copy, read position back at the request's own arguments.
  KvNetPacket* getPacket();
  // Copies the packet; its read position is where the arguments begin.
  void setPacket(KvNetPacket* packet);

 private:
  KvServerData* myServerData;
  long myMSec;
  KvNetPacket myPacket;
  uint16_t myReadLength;
  KvTime myLastSent;
};
