#pragma once

#include <string>

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvFunctor.h"

class KvSocket;

// Cuts frames out of a non-blocking TCP byte stream. A frame may arrive over
// many calls; bad bytes cost only the frame they belong to. Used by one
// thread only; no lock.
class KvNetPacketReceiverTcp {
 public:
  // What readPacket found.
  enum Result { CLOSED = 0, GOT_PACKET = 1, BAD_DATA = 2, READ_FAILED = 3 };

  KvNetPacketReceiverTcp();
  ~KvNetPacketReceiverTcp();
  KvNetPacketReceiverTcp(const KvNetPacketReceiverTcp&) = delete;
  KvNetPacketReceiverTcp& operator=(const KvNetPacketReceiverTcp&) = delete;

  void setSocket(KvSocket* socket) { mySocket = socket; }
  KvSocket* getSocket() const { return mySocket; }
  void setProcessPacketCB(KvFunctor1<KvNetPacket*>* functor) { myProcessPacketCB = functor; }
  KvFunctor1<KvNetPacket*>* getProcessPacketCB() const { return myProcessPacketCB; }
  void setLoggingPrefix(const char* prefix) { myLoggingPrefix = prefix != nullptr ? prefix : ""; }
  // Quiet: closed connections, read failures and refused lengths are not logged.
  void setQuiet(bool quiet) { myQuiet = quiet; }

  // Reads and dispatches every whole frame waiting; false when the peer closed
  // or the read failed (the caller ends the connection).
  bool readData();
  // Reads until one frame is complete or the bytes run out.
  int readPacket();

 private:
  enum State {
    STATE_SYNC1,
    STATE_SYNC2,
    STATE_ACQUIRE_LENGTH1,
    STATE_ACQUIRE_LENGTH2,
    STATE_ACQUIRE_DATA
  };

  int takeHeaderByte(unsigned char c);
  int readBody();

  int myState;
  KvFunctor1<KvNetPacket*>* myProcessPacketCB;
  bool myQuiet;
  KvSocket* mySocket;
  KvNetPacket myPacket;
  char myReadBuff[KvNetPacket::MAX_LENGTH + 8];
  int myReadCount;
  int myLength;
  unsigned char mySync1;
  unsigned char mySync2;
  std::string myLoggingPrefix;
};
