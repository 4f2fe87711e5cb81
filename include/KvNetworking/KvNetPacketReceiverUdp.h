#pragma once

#include <netinet/in.h>

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvFunctor.h"

class KvSocket;

// Reads whole datagrams from a non-blocking UDP socket and hands each good
// frame to its callback. Used by one thread only; no lock.
class KvNetPacketReceiverUdp {
 public:
  enum { RECEIVE_BUFFER = 32020 };

  KvNetPacketReceiverUdp();
  ~KvNetPacketReceiverUdp();
  KvNetPacketReceiverUdp(const KvNetPacketReceiverUdp&) = delete;
  KvNetPacketReceiverUdp& operator=(const KvNetPacketReceiverUdp&) = delete;

  void setSocket(KvSocket* socket) { mySocket = socket; }
  KvSocket* getSocket() const { return mySocket; }
  void setProcessPacketCB(KvFunctor2<KvNetPacket*, sockaddr_in*>* functor) {
    myProcessPacketCB = functor;
  }
  KvFunctor2<KvNetPacket*, sockaddr_in*>* getProcessPacketCB() const { return myProcessPacketCB; }

  // Reads every waiting datagram; false when the socket failed.
  bool receivePacket();

  // Checks one datagram held in the packet (whose buffer holds size bytes)
  // and, when it is a good frame, readies it for reading. A length field
  // above the datagram or below the smallest frame is refused as bad.
  static bool checkDatagram(KvNetPacket* packet, int size);

 private:
  KvFunctor2<KvNetPacket*, sockaddr_in*>* myProcessPacketCB;
  KvSocket* mySocket;
  KvNetPacket myPacket;
  char myBuff[RECEIVE_BUFFER];
};
