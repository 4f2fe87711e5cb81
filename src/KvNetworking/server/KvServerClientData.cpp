/*
 * Keeps a client's own copy of a request packet and its read position, so each caller of getPacket
 * starts reading from where the source packet was.
 */
#include "KvNetworking/KvServerClientData.h"

KvServerClientData::KvServerClientData(KvServerData* serverData, long mSec, KvNetPacket* packet)
    : myServerData(serverData), myMSec(mSec), myReadLength(0) {
  setPacket(packet);
}

KvServerClientData::~KvServerClientData() = default;

KvNetPacket* KvServerClientData::getPacket() {
  // The read position is reset on every call, so reads made through an earlier returned pointer do
  // not carry over.
  myPacket.setReadLength(myReadLength);
  return &myPacket;
}

void KvServerClientData::setPacket(KvNetPacket* packet) {
  myPacket.duplicatePacket(packet);
  // The position is taken from the source packet rather than the copy, and getPacket reapplies it
  // later.
  myReadLength = packet->getReadLength();
}
