/*
 * Collects named string sources, each with a maximum length and a callback that fills a buffer,
 * and serves them to clients. getStringsInfo returns the names and lengths, and getStrings calls
 * every callback and returns the results in the same order. Both answers are cached packets that
 * are rebuilt on each request under myStringsMutex, then copied under that lock before sending.
 * Each addString rebuilds the info packet and broadcasts it to getStringsInfo clients.
 */
#include "KvNetworking/KvServerInfoStrings.h"

#include <mutex>
#include <vector>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvStringInfoHolder.h"

KvServerInfoStrings::KvServerInfoStrings(KvServerBase* server)
    : myServer(server),
      myMaxMaxLength(512),
      myAddStringFunctor(this, &KvServerInfoStrings::addString),
      myNetGetStringsInfoCB(this, &KvServerInfoStrings::netGetStringsInfo),
      myNetGetStringsCB(this, &KvServerInfoStrings::netGetStrings) {
  myStringsMutex.setLogName("KvServerInfoStrings::mySTringsMutex");
  if (myServer == nullptr) return;
  myServer->addData("getStringsInfo", "Gets the information about the 'getStrings' command",
                    &myNetGetStringsInfoCB, "none",
                    "uByte2: count; repeating count times  string: name, uByte2: maxlength",
                    "NavigationInfo", "RETURN_SINGLE");
  myServer->addData("getStrings", "Gets the strings, for info about them see getStringsInfo",
                    &myNetGetStringsCB, "none", "byte2: count, repeating count: string",
                    "NavigationInfo", "RETURN_SINGLE");
}

// The holders are kept for the life of the process; the service lives as long.
KvServerInfoStrings::~KvServerInfoStrings() {
  // The holders are owned here, while the callbacks they point to are not.
  for (KvStringInfoHolder* holder : myStrings) delete holder;
}

void KvServerInfoStrings::addString(const char* name, unsigned short maxLength,
                                    KvFunctor2<char*, unsigned short>* functor) {
  {
    std::lock_guard<KvMutex> lock(myStringsMutex);
    // Raising the maximum here makes the buffer in buildStringsPacket big enough for the new
    // string.
    if (maxLength > myMaxMaxLength) myMaxMaxLength = maxLength;
    myStrings.push_back(new KvStringInfoHolder(name, maxLength, functor));
  }
  // The lock is released first because buildStringsInfoPacket takes it itself.
  buildStringsInfoPacket();
  KvNetPacket copy = lockedCopy(myInfoPacket);
  if (myServer != nullptr) myServer->broadcastPacketTcp(&copy, "getStringsInfo");
}

void KvServerInfoStrings::buildStringsInfoPacket() {
  std::lock_guard<KvMutex> lock(myStringsMutex);
  myInfoPacket.empty();
  // The count is written as uByte2, so the list length is truncated to 16 bits.
  myInfoPacket.uByte2ToBuf(static_cast<uint16_t>(myStrings.size()));
  for (const KvStringInfoHolder* holder : myStrings) {
    myInfoPacket.strToBuf(holder->getName());
    myInfoPacket.uByte2ToBuf(holder->getMaxLength());
  }
}

void KvServerInfoStrings::buildStringsPacket() {
  std::lock_guard<KvMutex> lock(myStringsMutex);
  myStringsPacket.empty();
  // One byte more than the largest maxLength, so any holder's string fits with a NUL. For example,
  // 512 gives 513 bytes.
  std::vector<char> buffer(static_cast<size_t>(myMaxMaxLength) + 1);
  for (const KvStringInfoHolder* holder : myStrings) {
    // Clearing the first byte means a callback that writes nothing yields an empty string.
    buffer[0] = '\0';
    holder->getFunctor()->invoke(buffer.data(), holder->getMaxLength());
    // Forcing the last byte to NUL bounds the string even if a callback leaves it unterminated.
    buffer.back() = '\0';
    myStringsPacket.strToBuf(buffer.data());
  }
}

void KvServerInfoStrings::netGetStringsInfo(KvServerClient* client, KvNetPacket*) {
  // The packet is rebuilt on every request, so it always lists the holders added so far.
  buildStringsInfoPacket();
  KvNetPacket copy = lockedCopy(myInfoPacket);
  client->sendPacketTcp(&copy);
}

void KvServerInfoStrings::netGetStrings(KvServerClient* client, KvNetPacket*) {
  // Calls every callback again for each request; nothing from earlier requests is reused.
  buildStringsPacket();
  KvNetPacket copy = lockedCopy(myStringsPacket);
  client->sendPacketTcp(&copy);
}

// Another thread may rebuild the packet while this copy is sent.
KvNetPacket KvServerInfoStrings::lockedCopy(const KvNetPacket& packet) {
  std::lock_guard<KvMutex> lock(myStringsMutex);
  return packet;
}
