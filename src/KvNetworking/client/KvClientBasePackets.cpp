// What the client does with the packets it receives, its name table,
// handlers and requests.
#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvClientData.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerUserInfo.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvUtil.h"
#include "Lumo/md5.h"

// Each received packet first stamps myLastPacketReceived under myDataMutex. Command 1 (server
// shutdown) is handled in every state. Once the state is STATE_CONNECTED, list packets 129 to 134
// rebuild the name tables, 2 to 7 go to processConnectedPacket, and any other number is passed to
// the handlers registered for it. In any other state the packet takes part in the handshake.
void KvClientBase::processPacket(KvNetPacket* packet, bool tcp) {
  {
    // The lock covers only the timestamp and is released before any handling, so the methods
    // called below can take myDataMutex themselves.
    std::lock_guard<KvMutex> lock(myDataMutex);
    myLastPacketReceived.setToNow();
  }
  const unsigned int command = packet->getCommand();
  // Only numbers up to 255 are logged here.
  if (myDebugLogging && command <= 255)
    KvLog::log(KvLog::Normal, "%sGot command %u", myLogPrefix.c_str(), command);
  // Running stops before the socket is closed, and the state is set before the callbacks run, so
  // shutdown callbacks already see STATE_LOST_CONNECTION.
  if (command == 1) {
    if (shown())
      KvLog::log(KvLog::Normal, "%sServer shutting down and closed connection.",
                 myLogPrefix.c_str());
    stopRunning();
    disconnect();
    setState(STATE_LOST_CONNECTION);
    invokeList(myCallbackMutex, myServerShutdownCBList);
    return;
  }
  if (getState() == STATE_CONNECTED) {
    // List packets are still accepted after connecting, so the server can add or update entries
    // later; buildList expects myMapsMutex to be held.
    if (command >= 129 && command <= 134) {
      std::lock_guard<KvMutex> lock(myMapsMutex);
      buildList(packet);
    } else if (command >= 2 && command <= 7) {
      processConnectedPacket(packet);
    } else {
      dispatchData(packet, tcp);
    }
    return;
  }
  processUnconnectedPacket(packet);
}

// Called only with commands 2 to 7, so the default case is 7. Only 4 (UDP confirmed) and 7 (TCP
// only) change state, each by setting a flag under myDataMutex. The other cases are handshake
// packets arriving out of sequence and are only logged.
void KvClientBase::processConnectedPacket(KvNetPacket* packet) {
  const char* prefix = myLogPrefix.c_str();
  switch (packet->getCommand()) {
    case 2:
      if (shown())
        KvLog::log(KvLog::Terse, "%sIntroduction received when not in STATE_OPENED_SOCKET", prefix);
      break;
    case 3:
      KvLog::log(KvLog::Terse, "%sClient got udp introduction over tcp...", prefix);
      break;
    case 4: {
      if (shown())
        KvLog::log(myVerboseLogLevel, "%sClients udp connection to server confirmed.", prefix);
      std::lock_guard<KvMutex> lock(myDataMutex);
      myUdpConfirmedTo = true;
      break;
    }
    case 5:
      KvLog::log(KvLog::Terse, "%sConnected packet received not during STATE_EXCHANGED_INTROS",
                 prefix);
      break;
    case 6:
      KvLog::log(KvLog::Terse, "%sRejected packet received after connected", prefix);
      break;
    default: {  // 7
      if (shown()) KvLog::log(KvLog::Normal, "%sClient told to only use tcp.", prefix);
      std::lock_guard<KvMutex> lock(myDataMutex);
      myTcpOnlyTo = true;
    }
  }
}

// Runs the handshake. In STATE_OPENED_SOCKET only 2 is accepted, and it moves the state to
// STATE_EXCHANGED_INTROS. Command 5 then leads to STATE_WAITING_LIST, and the first 129 list leads
// to STATE_CONNECTED. The order of the branches matters: in STATE_OPENED_SOCKET even a rejection
// (6) is only logged, because the state test comes before the test for 6.
void KvClientBase::processUnconnectedPacket(KvNetPacket* packet) {
  const char* prefix = myLogPrefix.c_str();
  const unsigned int command = packet->getCommand();
  const int state = getState();
  if (command == 2 && state == STATE_OPENED_SOCKET) {
    answerIntroduction(packet);
  } else if (command == 2) {
    if (shown())
      KvLog::log(KvLog::Terse, "%sIntroduction received when not in STATE_OPENED_SOCKET", prefix);
  } else if (state == STATE_OPENED_SOCKET) {
    if (shown())
      KvLog::log(KvLog::Terse,
                 "%sPacket other than introduction received when in STATE_OPENED_SOCKET", prefix);
  } else if (command == 5 && state == STATE_EXCHANGED_INTROS) {
    if (shown())
      KvLog::log(KvLog::Terse,
                 isTcpOnlyToServer() && isTcpOnlyFromServer()
                     ? "%sClient now connected to server (tcp only)."
                     : "%sClient now connected to server.",
                 prefix);
    setState(STATE_WAITING_LIST);
    // Command 3 carries myAuthKey over UDP. processPacketUdp expects the server to answer with its
    // own 3 carrying the intro key.
    KvNetPacket udpIntro;
    udpIntro.setCommand(3);
    {
      std::lock_guard<KvMutex> lock(myDataMutex);
      udpIntro.uByte4ToBuf(myAuthKey);
    }
    sendPacketUdp(&udpIntro);
  } else if (command == 5) {
    KvLog::log(KvLog::Terse, "%sConnected packet received not during STATE_EXCHANGED_INTROS",
               prefix);
  } else if (command == 6) {
    handleRejection(packet);
  } else if (command == 129 && state == STATE_WAITING_LIST) {
    // The state changes before the list is parsed, so list packets that follow take the connected
    // path in processPacket. The client key is derived at this point from the keys received in the
    // introduction.
    setState(STATE_CONNECTED);
    computeClientKey();
    std::lock_guard<KvMutex> lock(myMapsMutex);
    buildList(packet);
  } else if (command >= 129 && command <= 134) {
    std::lock_guard<KvMutex> lock(myMapsMutex);
    buildList(packet);
  } else if (state == STATE_EXCHANGED_INTROS) {
    KvLog::log(
        KvLog::Terse,
        "%sIn STATE_EXCHANGE_INTROS and received something other than connected or rejected.",
        prefix);
  } else if (command == 4) {
    KvLog::log(KvLog::Terse, "KvClientBase: Udp Confirmation received when not in STATE_CONNECTED");
  } else if (command == 3) {
    KvLog::log(KvLog::Terse,
               "KvClientBase: Udp Introduction received over tcp... when not in STATE_CONNECTED");
  } else {
    KvLog::log(myVerboseLogLevel, "%sBogus packet of %u command %d long (probably after close)",
               prefix, command, packet->getLength());
  }
}

// Reads the introduction in a fixed order: version string, the server's 2-byte UDP port, the
// 4-byte auth key, the 4-byte intro key, then the password key string. It answers with command 2,
// which carries our UDP port, the user name and a 16-byte login digest built from myServerKey, the
// password key and myPassword.
void KvClientBase::answerIntroduction(KvNetPacket* packet) {
  std::unique_lock<KvMutex> lock(myDataMutex);
  char version[512];
  packet->bufToStr(version, sizeof version);
  myServerUdpPort = packet->bufToUByte2();
  if (shown()) {
    if (myServerUdpPort == 0)
      KvLog::log(myVerboseLogLevel, "%sConnection to version %s", myLogPrefix.c_str(),
                 KvLogText::escape(version).c_str());
    else
      KvLog::log(myVerboseLogLevel, "%sConnection to version %s with udp port %u",
                 myLogPrefix.c_str(), KvLogText::escape(version).c_str(), myServerUdpPort);
  }
  // A port of 0 means the server offers no UDP, so both directions become TCP only. sin_port is
  // still set, and 0 gives htons(0).
  if (myServerUdpPort == 0) myTcpOnlyTo = myTcpOnlyFrom = true;
  myUdpSin.sin_port = htons(static_cast<uint16_t>(myServerUdpPort));
  myAuthKey = packet->bufToUByte4();
  myIntroKey = packet->bufToUByte4();
  std::vector<char> passwordKey(2048);
  packet->bufToStr(passwordKey.data(), static_cast<int>(passwordKey.size()));

  KvNetPacket reply;
  reply.setCommand(2);
  reply.uByte2ToBuf(static_cast<uint16_t>(myUdpPort));
  reply.strToBuf(myUser.c_str());
  unsigned char digest[16];
  KvServerUserInfo::loginDigest(myServerKey, passwordKey.data(), myPassword, digest);
  reply.dataToBuf(digest, sizeof digest);
  sendPacketTcp(&reply);
  // No copy of the password is kept once the digest is out.
  std::fill(myPassword.begin(), myPassword.end(), '\0');
  myPassword.clear();
  // The flag is copied while the lock is held so that the decision made after unlocking uses the
  // value read here.
  const bool tcpOnlyFrom = myTcpOnlyFrom;
  lock.unlock();
  // Only when the server will not send to us over UDP, the client sends an empty command 5 before
  // entering STATE_EXCHANGED_INTROS.
  if (tcpOnlyFrom) sendEmpty(5);
  setState(STATE_EXCHANGED_INTROS);
}

// The payload is a 2-byte code followed by a string. Both are stored under myDataMutex for later
// queries. Code 1 means a bad user or password, and for code 2 the string is the address that is
// logged. The state ends at STATE_REJECTED whatever the code.
void KvClientBase::handleRejection(KvNetPacket* packet) {
  std::vector<char> text(MAX_STRING);
  const int code = packet->bufToByte2();
  packet->bufToStr(text.data(), static_cast<int>(text.size()));
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    myRejected = code;
    myRejectedString = text.data();
  }
  const std::string shownText = KvLogText::escape(text.data());
  if (shown()) {
    if (code == 1)
      KvLog::log(KvLog::Normal, "%sServer rejected connection because of bad user/password",
                 myLogPrefix.c_str());
    else if (code == 2)
      KvLog::log(KvLog::Normal,
                 "%sServer rejected connection since it is using the centralserver at %s",
                 myLogPrefix.c_str(), shownText.c_str());
    else
      KvLog::log(KvLog::Normal, "%sServer rejected connection for unknown reason %d '%s'",
                 myLogPrefix.c_str(), code, shownText.c_str());
  }
  setState(STATE_REJECTED);
}

// Hashes four 32-bit values (16 bytes) with MD5 into the 16-byte myClientKey. The random value and
// the time make the key differ between connections even when the server sends the same keys.
void KvClientBase::computeClientKey() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  const uint32_t values[4] = {myAuthKey, myIntroKey, static_cast<uint32_t>(KvMath::random()),
                              KvUtil::getTime()};
  md5_state_s state;
  md5Init(&state);
  md5Append(&state, values, sizeof values);
  md5Finish(&state, myClientKey);
}

// Holds myDataMutex and reads myState directly. A UDP command 3 from the server is accepted only
// in STATE_EXCHANGED_INTROS, STATE_WAITING_LIST or STATE_CONNECTED, only once, and only with the
// matching intro key. Any other UDP packet is processed only if its source address and port equal
// myUdpSin.
void KvClientBase::processPacketUdp(KvNetPacket* packet, sockaddr_in* sin) {
  std::unique_lock<KvMutex> lock(myDataMutex);
  myLastPacketReceived.setToNow();
  const char* prefix = myLogPrefix.c_str();
  if (packet->getCommand() == 3) {
    if (myState != STATE_EXCHANGED_INTROS && myState != STATE_WAITING_LIST &&
        myState != STATE_CONNECTED) {
      KvLog::log(KvLog::Terse, "%sUdp introduction packet received while not connected", prefix);
      return;
    }
    // Once UDP from the server is confirmed, repeated introductions are dropped without any reply.
    if (myUdpConfirmedFrom) return;
    if (static_cast<uint32_t>(packet->bufToByte4()) != myIntroKey) {
      KvLog::log(KvLog::Terse, "%sUdp introduction packet received with wrong introKey", prefix);
      return;
    }
    // A port mismatch is only logged. The port the packet actually came from replaces the
    // announced one, so later UDP sends go there.
    if (ntohs(sin->sin_port) != myServerUdpPort)
      KvLog::log(myVerboseLogLevel, "%sPorts don't match, said from server %d and given was %d",
                 prefix, myServerUdpPort, ntohs(sin->sin_port));
    myUdpSin.sin_port = sin->sin_port;
    myUdpConfirmedFrom = true;
    if (shown())
      KvLog::log(KvLog::Normal, "%sServer connected to us on udp port %d", prefix,
                 ntohs(myUdpSin.sin_port));
    lock.unlock();
    // The lock is released before the confirmation is sent. Command 4 tells the server that its
    // UDP reached us.
    sendEmpty(4);
    return;
  }
  if (sin->sin_port == myUdpSin.sin_port && sin->sin_addr.s_addr == myUdpSin.sin_addr.s_addr) {
    // processPacket locks myDataMutex itself, so the lock is released first. false marks the
    // packet as received over UDP.
    lock.unlock();
    processPacket(packet, false);
    return;
  }
  // s_addr is in network byte order, so ip[0] is the first octet of the dotted address.
  const unsigned char* ip = reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
  KvLog::log(KvLog::Normal, "%sBogus UDP packet from %d.%d.%d.%d %d", prefix, ip[0], ip[1], ip[2],
             ip[3], ntohs(sin->sin_port));
}

// Returns the entry for a command, or nullptr. The pointer is used after myMapsMutex is released.
KvClientData* KvClientBase::findData(unsigned int command) {
  std::lock_guard<KvMutex> lock(myMapsMutex);
  const auto found = myIntDataMap.find(command);
  return found != myIntDataMap.end() ? found->second : nullptr;
}

// Each handler gets the packet with its read position reset, so every handler reads the payload
// from the start. All handlers run in list order while the functor list is locked. The packet is
// counted by trackPacketReceived only when at least one handler existed.
void KvClientBase::dispatchData(KvNetPacket* packet, bool tcp) {
  const unsigned int command = packet->getCommand();
  KvClientData* data = findData(command);
  if (data == nullptr) {
    KvLog::log(KvLog::Terse, "%sGot packet for %u which doesn't exist, packet was %d long",
               myLogPrefix.c_str(), command, packet->getLength());
    packet->log();
    KvLog::log(KvLog::Terse, "%sPacket: ", myLogPrefix.c_str());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet->getBuf());
    for (int i = 0; i < packet->getLength(); ++i) KvLog::log(KvLog::Terse, " %d ", bytes[i]);
    KvLog::log(KvLog::Terse, "%sNull client data for command %u", myLogPrefix.c_str(), command);
    return;
  }
  data->lockFunctorList();
  if (data->getFunctorList()->empty()) {
    KvLog::log(myVerboseLogLevel, "%sNo functor to handle command %u", myLogPrefix.c_str(),
               command);
    data->unlockFunctorList();
    return;
  }
  // A copy, so a handler may add or remove handlers of its own entry.
  const std::list<KvFunctor1<KvNetPacket*>*> handlers = *data->getFunctorList();
  for (KvFunctor1<KvNetPacket*>* handler : handlers) {
    packet->resetRead();
    handler->invoke(packet);
  }
  data->unlockFunctorList();
  trackPacketReceived(packet, tcp);
}

// Odd commands 129, 131 and 133 are full lists that start with a 2-byte count. Even commands 130,
// 132 and 134 carry a single entry. Each entry is a 2-byte number and two strings. 129/130 create
// entries (name, description), 131/132 set argument and return descriptions, and 133/134 set the
// command group and data flags. For example, 131 with a count of 2 reads two triples and calls
// setArgRetDescs twice. Both callers hold myMapsMutex.
void KvClientBase::buildList(KvNetPacket* packet) {
  const unsigned int listCommand = packet->getCommand();
  const bool single = listCommand % 2 == 0;
  // The received flags are set before parsing, so they stay set even if the list is cut short.
  if (listCommand == 129) myReceivedDataList = true;
  if (listCommand == 131) myReceivedArgRetList = true;
  if (listCommand == 133) myReceivedGroupAndFlagsList = true;
  const unsigned int count = single ? 1 : packet->bufToUByte2();
  char first[512];
  char second[512];
  for (unsigned int i = 0; i < count; ++i) {
    const unsigned int number = packet->bufToUByte2();
    packet->bufToStr(first, sizeof first);
    packet->bufToStr(second, sizeof second);
    // The count is the peer's word; the entries are what the bytes hold.
    if (!packet->isValid()) {
      KvLog::log(KvLog::Normal, "%sbuildList: list %u claims %u entries but holds %u, rest ignored",
                 myLogPrefix.c_str(), listCommand, count, i);
      return;
    }
    const auto found = myIntDataMap.find(number);
    if (listCommand <= 130) {
      // A replaced entry is not deleted here but kept in myReplacedData, so a pointer to it taken
      // earlier through findData still refers to an object. Once MAX_REPLACED_DATA entries are
      // kept, the first duplicate number stops the rest of the list.
      if (found != myIntDataMap.end() && myReplacedData.size() >= MAX_REPLACED_DATA) {
        KvLog::log(KvLog::Normal,
                   "%sbuildList: %d entries replaced already, entry number %u not replaced; "
                   "rest of list %u ignored",
                   myLogPrefix.c_str(), static_cast<int>(MAX_REPLACED_DATA), number, listCommand);
        return;
      }
      KvLog::log(myVerboseLogLevel, "%sNew entry number %u for data %s with description %s",
                 myLogPrefix.c_str(), number, KvLogText::escape(first).c_str(),
                 KvLogText::escape(second).c_str());
      // A full list that resends the same name at the same number overwrites it without a warning.
      // A single entry, or a different name, is logged.
      if (found != myIntDataMap.end() &&
          (single || std::strcmp(found->second->getName(), first) != 0))
        KvLog::log(
            KvLog::Normal, "%sbuildList: Already have an entry for number %u (%s), overwriting it",
            myLogPrefix.c_str(), number, KvLogText::escape(found->second->getName()).c_str());
      if (found != myIntDataMap.end()) myReplacedData.push_back(found->second);
      // The new entry starts with no handlers. Handlers added to the replaced object are not
      // carried over.
      myIntDataMap[number] = new KvClientData(first, second, number, nullptr);
      myNameIntMap[first] = number;
      continue;
    }
    // Description lists may only refer to numbers that already exist. One unknown number stops the
    // rest of the list. getName is called with true because myMapsMutex is already held.
    if (found == myIntDataMap.end()) {
      const char* name = getName(listCommand, true);
      KvLog::log(KvLog::Normal, "%sbuildList: Unknown command %s %u", myLogPrefix.c_str(),
                 name != nullptr ? name : "", number);
      return;
    }
    if (listCommand <= 132) {
      found->second->setArgRetDescs(first, second);
    } else {
      found->second->setCommandGroup(first);
      found->second->addDataFlags(second);
    }
  }
}

// Finds the entry by name and then by number under myMapsMutex, then adds the functor under the
// entry's own list lock. Several functors may share an entry, and dispatchData calls each of them.
bool KvClientBase::addHandler(const char* name, KvFunctor1<KvNetPacket*>* functor) {
  if (name == nullptr) {
    KvLog::log(KvLog::Normal, "%saddHandler: Cannot add NULL name", myLogPrefix.c_str());
    return false;
  }
  KvClientData* data;
  {
    std::lock_guard<KvMutex> lock(myMapsMutex);
    const auto found = myNameIntMap.find(name);
    if (found == myNameIntMap.end()) {
      KvLog::log(KvLog::Normal, "%saddHandler: There is no data by the name \"%s\" to handle",
                 myLogPrefix.c_str(), KvLogText::escape(name).c_str());
      return false;
    }
    data = myIntDataMap[found->second];
  }
  data->lockFunctorList();
  if (!data->getFunctorList()->empty())
    KvLog::log(myVerboseLogLevel,
               "%saddHandler: There is already a functor for data \"%s\", adding anyways",
               myLogPrefix.c_str(), name);
  data->addFunctor(functor);
  data->unlockFunctorList();
  return true;
}

// A null name is looked up as an empty string. The result is true whenever the name exists,
// whatever remFunctor finds.
bool KvClientBase::remHandler(const char* name, KvFunctor1<KvNetPacket*>* functor) {
  KvClientData* data;
  {
    std::lock_guard<KvMutex> lock(myMapsMutex);
    const auto found = myNameIntMap.find(name != nullptr ? name : "");
    if (found == myNameIntMap.end()) {
      KvLog::log(KvLog::Normal, "%sremHandler: There is no data \"%s\"", myLogPrefix.c_str(),
                 KvLogText::escape(name).c_str());
      return false;
    }
    data = myIntDataMap[found->second];
  }
  data->lockFunctorList();
  data->remFunctor(functor);
  data->unlockFunctorList();
  return true;
}

// Returns 0 when the name is unknown. The request methods that take a name then send for command
// 0.
unsigned int KvClientBase::findCommandFromName(const char* name) {
  std::lock_guard<KvMutex> lock(myMapsMutex);
  const auto found = myNameIntMap.find(name != nullptr ? name : "");
  if (found != myNameIntMap.end()) return found->second;
  KvLog::log(KvLog::Normal, "%sFinding command for \"%s\" but no data with that name exists",
             myLogPrefix.c_str(), KvLogText::escape(name).c_str());
  return 0;
}

bool KvClientBase::dataExists(const char* name) {
  std::lock_guard<KvMutex> lock(myMapsMutex);
  return name != nullptr && myNameIntMap.count(name) != 0;
}

// With internalCall true no lock is taken, for callers that already hold myMapsMutex, as buildList
// does. The returned text belongs to the KvClientData entry.
const char* KvClientBase::getName(unsigned int command, bool internalCall) {
  std::unique_lock<KvMutex> lock(myMapsMutex, std::defer_lock);
  if (!internalCall) lock.lock();
  const auto found = myIntDataMap.find(command);
  return found != myIntDataMap.end() ? found->second->getName() : nullptr;
}

const char* KvClientBase::getName(KvNetPacket* packet, bool internalCall) {
  return getName(packet->getCommand(), internalCall);
}

bool KvClientBase::request(const char* name, int mSec, KvNetPacket* packet) {
  KvLog::log(myVerboseLogLevel, "%sRequesting data for \"%s\"", myLogPrefix.c_str(),
             KvLogText::escape(name).c_str());
  return request(findCommandFromName(name), mSec, packet);
}

// Sends command 129 with the wanted command as 2 bytes and mSec as a signed 4-byte value. For
// example, command 12 with 500 ms gives a 6-byte body, followed by the bytes of the caller's
// packet from its reset read position to its end.
bool KvClientBase::request(unsigned int command, int mSec, KvNetPacket* packet) {
  KvNetPacket sending;
  sending.setCommand(129);
  sending.uByte2ToBuf(static_cast<uint16_t>(command));
  sending.byte4ToBuf(mSec);
  if (packet != nullptr) {
    // Checked before resetRead, which marks a packet valid again: one that
    // refused a write goes nowhere, as with every other send.
    if (!isWhole(*packet, command)) return false;
    packet->resetRead();
    const int length = packet->getLength() - packet->getReadLength();
    if (length > 0) sending.dataToBuf(packet->getBuf() + packet->getReadLength(), length);
  }
  return sendPacketTcp(&sending);
}

bool KvClientBase::requestStop(const char* name) {
  KvLog::log(myVerboseLogLevel, "%sRequesting stop data for \"%s\"", myLogPrefix.c_str(),
             KvLogText::escape(name).c_str());
  return requestStop(findCommandFromName(name));
}

// Command 130 with the 2-byte command asks the server to stop what request started.
bool KvClientBase::requestStop(unsigned int command) {
  KvNetPacket sending;
  sending.setCommand(130);
  sending.uByte2ToBuf(static_cast<uint16_t>(command));
  return sendPacketTcp(&sending);
}

bool KvClientBase::requestOnce(const char* name, KvNetPacket* packet, bool quiet) {
  if (!quiet)
    KvLog::log(myVerboseLogLevel, "%sRequesting data once for \"%s\"", myLogPrefix.c_str(),
               KvLogText::escape(name).c_str());
  return requestOnce(findCommandFromName(name), packet);
}

// The caller's packet itself is changed: its command is overwritten before it is sent. Without a
// packet, an empty one is sent.
bool KvClientBase::requestOnce(unsigned int command, KvNetPacket* packet) {
  KvNetPacket empty;
  if (packet == nullptr) packet = &empty;
  packet->setCommand(static_cast<uint16_t>(command));
  return sendPacketTcp(packet);
}

bool KvClientBase::requestOnceUdp(const char* name, KvNetPacket* packet, bool quiet) {
  if (!quiet)
    KvLog::log(myVerboseLogLevel, "%sRequesting data once (UDP) for \"%s\"", myLogPrefix.c_str(),
               KvLogText::escape(name).c_str());
  return requestOnceUdp(findCommandFromName(name), packet);
}

bool KvClientBase::requestOnceUdp(unsigned int command, KvNetPacket* packet) {
  KvNetPacket empty;
  if (packet == nullptr) packet = &empty;
  packet->setCommand(static_cast<uint16_t>(command));
  // Falls back to TCP when the client is TCP only toward the server.
  return isTcpOnlyToServer() ? sendPacketTcp(packet) : sendPacketUdp(packet);
}

// Unlike the other methods that take a name, an unknown name sends nothing and returns false
// instead of sending for command 0. The string is the only payload.
bool KvClientBase::requestOnceWithString(const char* name, const char* str) {
  unsigned int command;
  {
    std::lock_guard<KvMutex> lock(myMapsMutex);
    const auto found = myNameIntMap.find(name != nullptr ? name : "");
    if (found == myNameIntMap.end()) {
      KvLog::log(KvLog::Normal, "%sRequesting data for \"%s\" but no data with that name exists",
                 myLogPrefix.c_str(), KvLogText::escape(name).c_str());
      return false;
    }
    command = found->second;
  }
  KvLog::log(myVerboseLogLevel, "%sRequesting data once for \"%s\"", myLogPrefix.c_str(), name);
  KvNetPacket sending;
  sending.setCommand(static_cast<uint16_t>(command));
  sending.strToBuf(str);
  return sendPacketTcp(&sending);
}

// Holds myMapsMutex for the whole listing, so the tables cannot change while it is logged.
void KvClientBase::logDataList() {
  std::lock_guard<KvMutex> lock(myMapsMutex);
  KvLog::log(KvLog::Terse, "%s", "");
  KvLog::log(KvLog::Terse, "%sAvailable data:", myLogPrefix.c_str());
  for (const auto& entry : myIntDataMap) {
    KvClientData* data = entry.second;
    KvLog::log(KvLog::Terse, "%s", "");
    KvLog::log(myVerboseLogLevel, "Number %u, %d functors", entry.first,
               static_cast<int>(data->getFunctorList()->size()));
    KvLog::log(KvLog::Terse, "Data: %s", data->getName());
    KvLog::log(KvLog::Terse, "\tDescription: %s", data->getDescription());
    KvLog::log(KvLog::Terse, "\tArgument: %s", data->getArgumentDescription());
    KvLog::log(KvLog::Terse, "\tReturn: %s", data->getReturnDescription());
    KvLog::log(KvLog::Terse, "\tCommandGroup: %s", data->getCommandGroup());
    KvLog::log(KvLog::Terse, "\tDataFlags: %s", data->getDataFlagsString());
  }
}
