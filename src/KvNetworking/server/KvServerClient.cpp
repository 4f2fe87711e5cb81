/*
 * Serves one connected client. The constructor takes over the TCP socket and sends the
 * introduction. tcpCallback then reads and writes, and processPacket dispatches each packet by
 * command through login (STATE_SENT_INTRO), service (STATE_CONNECTED) and the ends
 * (STATE_REJECTED, STATE_CLOSED). Handlers from the shared myDataMap run through runHandler, which
 * pushes the command and a TCP-forcing flag on per-thread stacks that setupPacket and
 * sendPacketUdp read. Repeating requests live in myRequests and run from handleRequests. Slow and
 * idle one-shots are copied into bounded queues that processSlowPackets and processIdlePackets
 * drain.
 */
#include "KvNetworking/KvServerClient.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "../packet/KvTrafficLog.h"
#include "../packet/KvWholeFrame.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerClientData.h"
#include "KvNetworking/KvServerData.h"
#include "KvServerCallbackFailure.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {
// Whole seconds a connection may take to log in.
const long LOGIN_TIMEOUT_SEC = 60;

// The connection whose queued packet this thread's handler is running, and
// whether that handler asked to run again later.
thread_local const KvServerClient* tlsQueuedClient = nullptr;
// Both are set and read on the thread that drains a queue. runAgainLater therefore answers only
// for the handler that this client's queue is running right now.
thread_local bool tlsRunAgain = false;
}  // namespace

// A udpPort of 0 makes the client TCP only from the start. mySentTcpOnly is then already true, so
// built-in 7 is sent only if packet 3 or 5 turns TCP-only mode on later.
KvServerClient::KvServerClient(KvSocket* tcpSocket, unsigned int udpPort, long authKey,
                               long introKey,
                               KvRetFunctor2<bool, KvNetPacket*, sockaddr_in*>* sendUdpCallback,
                               std::map<unsigned int, KvServerData*>* dataMap,
                               const char* passwordKey, const char* serverKey,
                               const KvServerUserInfo* userInfo, int rejecting,
                               const char* rejectingString, bool debugLogging,
                               const char* serverClientName, bool logPasswordFailureVerbosely,
                               bool allowSlowPackets, bool allowIdlePackets)
    : myLogPrefix(std::string(serverClientName != nullptr ? serverClientName : "") + ": "),
      myUserInfo(userInfo),
      myDataMap(dataMap),
      myState(STATE_SENT_INTRO),
      myProcessPacketCB(this, &KvServerClient::processPacket, nullptr, true),
      mySendUdpCB(sendUdpCallback),
      myAuthKey(authKey),
      myIntroKey(introKey),
      myTcpOnly(udpPort == 0),
      mySentTcpOnly(udpPort == 0),
      myPasswordKey(passwordKey != nullptr ? passwordKey : ""),
      myServerKey(serverKey != nullptr ? serverKey : ""),
      myDebugLogging(debugLogging),
      myVerboseLogLevel(debugLogging ? KvLog::Normal : KvLog::Verbose),
      myBackupTimeout(-1),
      myRejecting(rejecting),
      myRejectingString(rejectingString != nullptr ? rejectingString : ""),
      myLogPasswordFailureVerbosely(logPasswordFailureVerbosely),
      myAllowSlowPackets(allowSlowPackets),
      myAllowIdlePackets(allowIdlePackets),
      myHaveSlowPackets(false),
      myHaveIdlePackets(false) {
  // Stays zeroed until handleIntroduction or processAuthPacket or setUdpAddress fills it in.
  std::memset(&myUdpSin, 0, sizeof myUdpSin);
  myTcpSocket.transfer(tcpSocket);
  // The close callback is copied from the object passed in after its socket has been transferred
  // into myTcpSocket.
  myTcpSocket.setCloseCallback(tcpSocket->getCloseCallback());
  myTcpSocket.setNonBlock();
  // Replies are small and many; waiting to fill a segment would stall them.
  myTcpSocket.setNoDelay(true);
  myTcpReader.setSocket(&myTcpSocket);
  // The reader hands each complete packet to processPacket through myProcessPacketCB.
  myTcpReader.setProcessPacketCB(&myProcessPacketCB);
  myTcpReader.setLoggingPrefix(myLogPrefix.c_str());
  myTcpSender.setSocket(&myTcpSocket);
  myTcpSender.setDebugLogging(debugLogging);
  myTcpSender.setLoggingPrefix(myLogPrefix.c_str());
  myRequestsMutex.setLogName("KvServerClient::myRequestsMutex");
  myStateMutex.setLogName("KvServerClient::myStateMutex");
  myTrackingMutex.setLogName("KvServerClient::myTrackingMutex");
  myStacksMutex.setLogName("KvServerClient::myStacksMutex");
  mySlowPacketsMutex.setLogName("KvServerClient::mySlowPacketsMutex");
  myIdlePacketsMutex.setLogName("KvServerClient::myIdlePacketsMutex");
  // An empty identifier sets myIPString to the raw peer address so logs name the peer. The old
  // string is empty here, so no change line is logged.
  setIdentifier(KvServerClientIdentifier());
  // This restarts myStateStart, so the login timeout counts from here.
  setState(STATE_SENT_INTRO);

  // The introduction carries, in order, a string, the UDP port, the auth key, the intro key and
  // the password key. The client's reply comes back as command 2 and goes to handleIntroduction.
  KvNetPacket packet;
  packet.setCommand(2);
  packet.strToBuf("alpha");
  packet.uByte2ToBuf(static_cast<uint16_t>(udpPort));
  packet.uByte4ToBuf(static_cast<uint32_t>(myAuthKey));
  packet.uByte4ToBuf(static_cast<uint32_t>(myIntroKey));
  packet.strToBuf(myPasswordKey.c_str());
  sendPacketTcp(&packet);
  // This runs after the send, so the introduction counted by trackPacketSent is zeroed and never
  // shows in the statistics.
  resetTracking();
}

KvServerClient::~KvServerClient() {
  // The reader is detached first, so no packet reaches processPacket while the object is torn
  // down.
  myTcpReader.setSocket(nullptr);
  myTcpReader.setProcessPacketCB(nullptr);
  myTcpSocket.close();
  while (!myRequests.empty()) {
    KvServerClientData* request = myRequests.front();
    {
      std::lock_guard<KvMutex> lock(myRequestsMutex);
      myRequests.pop_front();
    }
    // The data pointer is taken before the request is deleted. The functor then runs on a list
    // that no longer holds that request.
    KvServerData* data = request->getServerData();
    delete request;
    // Nothing may leave a destructor: the close or cycle deleting the
    // client goes on.
    KvServerCallbackFailure::contain("KvServerClient::~KvServerClient", "the client was deleted",
                                     [data] { data->callRequestChangedFunctor(); });
  }
  // Trackers and queued packet copies belong to the client and go with it.
  for (auto& tracker : myTrackingSentMap) delete tracker.second;
  for (auto& tracker : myTrackingReceivedMap) delete tracker.second;
  for (KvNetPacket* packet : mySlowPackets) delete packet;
  for (KvNetPacket* packet : myIdlePackets) delete packet;
}

// Every call restarts the state timer, even if the state does not change.
void KvServerClient::setState(int state) {
  {
    std::lock_guard<KvMutex> lock(myStateMutex);
    myState = state;
    myStateStart.setToNow();
  }
  if (myDebugLogging)
    KvLog::log(KvLog::Normal, "%sSwitching to state %d", myLogPrefix.c_str(), state);
}

int KvServerClient::getState() const {
  std::lock_guard<KvMutex> lock(myStateMutex);
  return myState;
}

long KvServerClient::secondsInState() const {
  std::lock_guard<KvMutex> lock(myStateMutex);
  return myStateStart.secSince();
}

bool KvServerClient::tcpCallback() {
  return tcpCallback(true);
}

// Returns false once the connection is finished. When the client is closed, the result says only
// whether slow or idle packets are still queued.
bool KvServerClient::tcpCallback(bool hasData) {
  const int state = getState();
  // The queued refusal is pushed out before false is returned.
  if (state == STATE_REJECTED) {
    myTcpSender.sendData();
    KvUtil::sleep(10);
    return false;
  }
  if (state == STATE_CLOSED) return myHaveSlowPackets || myHaveIdlePackets;
  // Example: with no valid introduction for 60 seconds after construction, the call returns false.
  if (state == STATE_SENT_INTRO && secondsInState() >= LOGIN_TIMEOUT_SEC) {
    KvLog::log(myVerboseLogLevel, "%sTook too long for %s to connect", myLogPrefix.c_str(),
               logIPString().c_str());
    return false;
  }
  if (myTcpOnly && !mySentTcpOnly) {
    mySentTcpOnly = true;
    sendBuiltIn(7, true);
  }
  // Reading first lets replies made while reading go out in the same call. A failed read skips
  // sending, and either failure closes the client.
  if (hasData && !myTcpReader.readData()) {
    KvLog::log(myVerboseLogLevel, "%sTrouble receiving tcp data from %s", myLogPrefix.c_str(),
               logIPString().c_str());
  } else if (myTcpSender.sendData()) {
    return true;
  } else {
    KvLog::log(myVerboseLogLevel, "%sTrouble sending tcp data to %s", myLogPrefix.c_str(),
               logIPString().c_str());
  }
  setState(STATE_CLOSED);
  return myHaveSlowPackets || myHaveIdlePackets;
}

void KvServerClient::sendBuiltIn(uint16_t command, bool tcp) {
  KvNetPacket packet;
  packet.setCommand(command);
  if (tcp)
    sendPacketTcp(&packet);
  else
    sendPacketUdp(&packet);
}

// Commands 1 to 5 are the connection protocol, and 129 and 130 start and stop repeating requests.
// Every other number is a one-shot data command, handled only in STATE_CONNECTED.
void KvServerClient::processPacket(KvNetPacket* packet, bool tcp) {
  const unsigned int command = packet->getCommand();
  const int state = getState();
  switch (command) {
    case 1:
      KvLog::log(KvLog::Normal, "%sClient from %s has disconnected.", myLogPrefix.c_str(),
                 logIPString().c_str());
      setState(STATE_CLOSED);
      return;
    case 2:
      if (state == STATE_SENT_INTRO)
        handleIntroduction(packet);
      else
        KvLog::log(KvLog::Terse, "%sReceived introduction when not in intro mode",
                   myLogPrefix.c_str());
      return;
    case 3:
      // A UDP introduction arriving by TCP shows that UDP does not reach the server, so replies
      // stay on TCP from then on.
      if (!myTcpOnly) {
        KvLog::log(KvLog::Normal,
                   "%sGot UDP introduction over tcp, assuming client only wants tcp data.",
                   myLogPrefix.c_str());
        myTcpOnly = true;
      }
      return;
    case 4:
      if (state == STATE_SENT_INTRO || state == STATE_CONNECTED)
        KvLog::log(myVerboseLogLevel, "%s: udp connection to client confirmed.",
                   myLogPrefix.c_str());
      else
        KvLog::log(KvLog::Normal, "%sReceived udp confirmation when not connected.",
                   myLogPrefix.c_str());
      return;
    case 5:
      KvLog::log(myVerboseLogLevel, "%sClient only wants tcp data.", myLogPrefix.c_str());
      myTcpOnly = true;
      return;
    case 129:
      if (state == STATE_CONNECTED)
        handleRequest(packet);
      else
        KvLog::log(KvLog::Normal, "Got a request while not connected.");
      return;
    case 130:
      if (state == STATE_CONNECTED)
        handleRequestStop(packet);
      else
        KvLog::log(KvLog::Normal, "%sGot a requeststop while not connected.", myLogPrefix.c_str());
      return;
    default:
      if (state == STATE_CONNECTED) {
        handleOneShot(packet, tcp);
      } else {
        const char* name = getCommandName(command);
        KvLog::log(KvLog::Terse, "%sRogue packet command %s in state %d", myLogPrefix.c_str(),
                   name != nullptr ? name : "unknown", state);
      }
  }
}

void KvServerClient::handleIntroduction(KvNetPacket* packet) {
  // Any nonzero rejection code refuses before the login is even read. The code and its text are
  // sent, and the client ends in STATE_REJECTED.
  if (myRejecting != 0) {
    KvNetPacket refusal;
    refusal.setCommand(6);
    refusal.byte2ToBuf(static_cast<int16_t>(myRejecting));
    refusal.strToBuf(myRejectingString.c_str());
    sendPacketTcp(&refusal);
    if (myRejecting == 2)
      KvLog::log(KvLog::Normal,
                 "%sRejected connection from %s since we're using a central server at %s",
                 myLogPrefix.c_str(), logIPString().c_str(), myRejectingString.c_str());
    setState(STATE_REJECTED);
    return;
  }
  // The fields are the UDP port, a user name of at most 511 characters, then a 16-byte digest. The
  // digest is zeroed first, so a short packet leaves zeros in it.
  const uint16_t udpPort = packet->bufToUByte2();
  char user[512];
  packet->bufToStr(user, sizeof user);
  unsigned char digest[16];
  std::memset(digest, 0, sizeof digest);
  packet->bufToData(digest, sizeof digest);
  // Null user info means there is no login check, and every introduction is accepted.
  if (myUserInfo != nullptr &&
      !myUserInfo->matchUserPassword(user, digest, myPasswordKey.c_str(), myServerKey.c_str(),
                                     myLogPasswordFailureVerbosely)) {
    KvNetPacket refusal;
    refusal.setCommand(6);
    // A failed login is refused with code 1 and empty text.
    refusal.byte2ToBuf(1);
    refusal.strToBuf("");
    sendPacketTcp(&refusal);
    KvLog::log(KvLog::Normal, "%sRejected user '%s' or password from %s", myLogPrefix.c_str(),
               KvLogText::escape(user).c_str(), logIPString().c_str());
    setState(STATE_REJECTED);
    return;
  }
  {
    std::lock_guard<KvMutex> lock(myStateMutex);
    // Replies by UDP go to the TCP peer's address on the port the client announced.
    // processAuthPacket may replace both later.
    myUdpSin.sin_family = AF_INET;
    myUdpSin.sin_addr = *myTcpSocket.inAddr();
    myUdpSin.sin_port = htons(udpPort);
  }
  acceptLogin(user);
}

// myGroups is set before the list packets, because sendListPacket filters entries through
// dataAccess. Built-in 5 goes out before the state changes.
void KvServerClient::acceptLogin(const char* user) {
  if (myUserInfo != nullptr) {
    myGroups = myUserInfo->getUsersGroups(user);
    KvLog::log(KvLog::Normal, "%sClient connected from %s with user %s", myLogPrefix.c_str(),
               logIPString().c_str(), KvLogText::escape(user).c_str());
  } else {
    myGroups.clear();
    KvLog::log(KvLog::Normal, "%sClient connected from %s", myLogPrefix.c_str(),
               logIPString().c_str());
  }
  sendBuiltIn(5, true);
  setState(STATE_CONNECTED);
  sendListPacket();
  if (myTcpOnly) return;
  KvNetPacket udpIntro;
  udpIntro.setCommand(3);
  udpIntro.byte4ToBuf(static_cast<int32_t>(myIntroKey));
  sendPacketUdp(&udpIntro);
}

// With a matching auth key, the source address and port of the client's UDP packet replace the
// announced ones. The intro then goes back by UDP and confirmation 4 by TCP.
void KvServerClient::processAuthPacket(KvNetPacket* packet, sockaddr_in* sin) {
  const uint32_t authKey = packet->bufToUByte4();
  if (authKey != static_cast<uint32_t>(myAuthKey)) {
    KvLog::log(KvLog::Terse,
               "KvServerClient: authKey given does not match actual authKey, horrible error.");
    return;
  }
  {
    std::lock_guard<KvMutex> lock(myStateMutex);
    if (sin->sin_port != myUdpSin.sin_port)
      KvLog::log(myVerboseLogLevel, "Client says it is using port %u but is using port %u\n",
                 ntohs(myUdpSin.sin_port), ntohs(sin->sin_port));
    myUdpSin.sin_port = sin->sin_port;
    myUdpSin.sin_addr = sin->sin_addr;
  }
  KvLog::log(myVerboseLogLevel, "Client connected to server on udp port %u", ntohs(sin->sin_port));
  KvNetPacket udpIntro;
  udpIntro.setCommand(3);
  udpIntro.byte4ToBuf(static_cast<int32_t>(myIntroKey));
  sendPacketUdp(&udpIntro);
  sendBuiltIn(4, true);
}

void KvServerClient::setUdpAddress(const sockaddr_in* sin) {
  std::lock_guard<KvMutex> lock(myStateMutex);
  myUdpSin = *sin;
}

KvServerData* KvServerClient::findData(unsigned int command) const {
  const auto found = myDataMap->find(command);
  return found != myDataMap->end() ? found->second : nullptr;
}

// Access follows the entry's command group. See hasGroupAccess.
bool KvServerClient::dataAccess(KvServerData* data) const {
  return hasGroupAccess(data->getCommandGroup());
}

// Takes no lock itself. broadcastPacketTcp, broadcastPacketUdp and getFrequency lock
// myRequestsMutex around it.
KvServerClientData* KvServerClient::findRequest(unsigned int command) {
  for (KvServerClientData* request : myRequests)
    if (request->getServerData()->getCommand() == command) return request;
  return nullptr;
}

// The packet holds the command as 2 bytes and the interval as 4. A repeat for a command already
// requested only replaces the argument and interval, with no second access check.
void KvServerClient::handleRequest(KvNetPacket* packet) {
  const unsigned int command = packet->bufToUByte2();
  const long mSec = packet->bufToByte4();
  KvServerClientData* existing = findRequest(command);
  if (existing != nullptr) {
    trackPacketReceived(packet, command);
    {
      std::lock_guard<KvMutex> lock(myRequestsMutex);
      existing->setMSec(mSec);
      existing->setPacket(packet);
    }
    // The stored argument packet takes the requested command, so the handler sees that number
    // rather than 129.
    existing->getPacket()->setCommand(static_cast<uint16_t>(command));
    existing->getServerData()->callRequestChangedFunctor();
    KvLog::log(myVerboseLogLevel, "%sRevised request for command %s to %ld mSec with new argument",
               myLogPrefix.c_str(), existing->getServerData()->getName(), mSec);
    return;
  }
  KvServerData* data = findData(command);
  if (data == nullptr) {
    KvLog::log(KvLog::Terse, "%sGot request for command %u which doesn't exist",
               myLogPrefix.c_str(), command);
    return;
  }
  if (!dataAccess(data)) {
    KvLog::log(KvLog::Normal,
               "%s%s tried to request command '%s' but it doesn't have access to that command",
               myLogPrefix.c_str(), logIPString().c_str(), data->getName());
    return;
  }
  trackPacketReceived(packet, command);
  KvServerClientData* request = new KvServerClientData(data, mSec, packet);
  request->getPacket()->setCommand(static_cast<uint16_t>(command));
  KvLog::log(myVerboseLogLevel, "%sadded request for command %s every %ld mSec",
             myLogPrefix.c_str(), data->getName(), mSec);
  // An interval of 0 makes handleRequests run the handler on every pass, so it is logged at
  // Normal.
  if (mSec == 0)
    KvLog::log(KvLog::Normal, "%sClient from %s requested command %s every at 0 msec",
               myLogPrefix.c_str(), logIPString().c_str(), data->getName());
  {
    std::lock_guard<KvMutex> lock(myRequestsMutex);
    myRequests.push_back(request);
  }
  // The functor runs after the request is in the list, so getFrequency already sees it. The
  // handler then runs once at once, before any interval has passed.
  data->callRequestChangedFunctor();
  runHandler(data, request->getPacket(), false, false);
}

// Removes the request under the lock, deletes it, then calls the functor, so frequency queries no
// longer count it. A stop for a known but unrequested command is only counted and logged.
void KvServerClient::handleRequestStop(KvNetPacket* packet) {
  const unsigned int command = packet->bufToUByte2();
  KvServerClientData* existing = findRequest(command);
  if (existing != nullptr) {
    trackPacketReceived(packet, command);
    {
      std::lock_guard<KvMutex> lock(myRequestsMutex);
      myRequests.remove(existing);
    }
    KvServerData* data = existing->getServerData();
    KvLog::log(myVerboseLogLevel, "%sStopped request for command %s", myLogPrefix.c_str(),
               data->getName());
    delete existing;
    data->callRequestChangedFunctor();
    return;
  }
  KvServerData* data = findData(command);
  if (data == nullptr) {
    KvLog::log(KvLog::Terse, "%sGot a requeststop for command %u which doesn't exist",
               myLogPrefix.c_str(), command);
    return;
  }
  trackPacketReceived(packet, command);
  KvLog::log(KvLog::Normal, "%s: Got a stop request for command %s that isn't requested",
             myLogPrefix.c_str(), data->getName());
}

void KvServerClient::handleOneShot(KvNetPacket* packet, bool tcp) {
  const unsigned int command = packet->getCommand();
  KvServerData* data = findData(command);
  if (data == nullptr) {
    KvLog::log(KvLog::Terse, "%sKvServerClient got request for command %u which doesn't exist",
               myLogPrefix.c_str(), command);
    return;
  }
  if (!dataAccess(data)) {
    KvLog::log(KvLog::Normal,
               "%s%s tried to request command '%s' once but it doesn't have access to that command",
               myLogPrefix.c_str(), logIPString().c_str(), data->getName());
    return;
  }
  trackPacketReceived(packet, command);
  // Example: idle packets not allowed, slow allowed, and the entry is idle, so the packet goes to
  // the slow queue. With neither allowed, the handler runs now on this thread.
  if (myAllowIdlePackets && data->isIdlePacket()) {
    queuePacket(packet, true, data);
  } else if (myAllowSlowPackets && (data->isSlowPacket() || data->isIdlePacket())) {
    queuePacket(packet, false, data);
  } else {
    // Commands above 255 are logged only at Verbose, even when debug logging is on.
    KvLog::log(command > 255 ? KvLog::Verbose : myVerboseLogLevel, "%sGot command %s",
               myLogPrefix.c_str(), data->getName());
    runHandler(data, packet, tcp, true);
  }
}

bool KvServerClient::queuePacket(KvNetPacket* packet, bool idle, KvServerData* data) {
  const char* kind = idle ? "idle" : "slow";
  if (packet->getCommand() <= 255)
    KvLog::log(myVerboseLogLevel, "%sStoring %s command %d", myLogPrefix.c_str(), kind,
               packet->getCommand());
  else
    KvLog::log(myVerboseLogLevel, "%sStoring %s command %s", myLogPrefix.c_str(), kind,
               data->getName());
  KvMutex& mutex = idle ? myIdlePacketsMutex : mySlowPacketsMutex;
  std::list<KvNetPacket*>& queue = idle ? myIdlePackets : mySlowPackets;
  // The queue keeps its own copy, because the packet passed in is not kept.
  KvNetPacket* copy = new KvNetPacket(static_cast<uint16_t>(packet->getLength() + 5));
  copy->duplicatePacket(packet);
  {
    std::lock_guard<KvMutex> lock(mutex);
    // The flag is set under the same lock that processQueuedPackets takes to clear it. At
    // MAX_QUEUED_SLOW_IDLE waiting packets the copy is dropped and the client is closed.
    if (queue.size() < MAX_QUEUED_SLOW_IDLE) {
      queue.push_back(copy);
      (idle ? myHaveIdlePackets : myHaveSlowPackets) = true;
      return true;
    }
  }
  delete copy;
  KvLog::log(KvLog::Normal, "%sMore than %d %s requests waiting from %s, closing the connection",
             myLogPrefix.c_str(), int(MAX_QUEUED_SLOW_IDLE), kind, logIPString().c_str());
  setState(STATE_CLOSED);
  return false;
}

// Popped however the handler ends: after its exception this thread
// handles no command.
void KvServerClient::runHandler(KvServerData* data, KvNetPacket* packet, bool forceTcp,
                                bool oneShot) {
  // These are pushed before the handler runs, so a reply built with command 0 takes this command
  // and sendPacketUdp obeys forceTcp.
  pushCommand(data->getCommand());
  pushForceTcp(forceTcp);
  struct Pop {
    KvServerClient* client;
    ~Pop() {
      client->popCommand();
      client->popForceTcp();
    }
  } pop{this};
  // The regular functor runs first. For one-shots the request-once functor then runs with the same
  // packet. An exception goes on, noted with this entry's name.
  KvServerCallbackFailure::invoke("handler of request", data->getName(), [&] {
    if (data->getFunctor() != nullptr) data->getFunctor()->invoke(this, packet);
    if (oneShot && data->getRequestOnceFunctor() != nullptr)
      data->getRequestOnceFunctor()->invoke(this, packet);
  });
}

void KvServerClient::handleRequests() {
  if (getState() != STATE_CONNECTED) return;
  // Only this thread changes the list, so it is walked without the lock.
  for (KvServerClientData* request : myRequests) {
    // An interval of -1 never repeats. For a positive interval, example: 500 with 300 ms since the
    // last run skips, and 600 ms runs.
    const long mSec = request->getMSec();
    if (mSec == -1) continue;
    if (mSec > 0 && request->getLastSent().mSecSince() <= mSec) continue;
    runHandler(request->getServerData(), request->getPacket(), false, false);
    // The time is stamped after the handler, so the interval counts from the end of each run. An
    // exception leaves it unstamped and leaves the loop.
    request->setLastSentToNow();
  }
}

void KvServerClient::broadcastPacketTcp(KvNetPacket* packet) {
  bool requested;
  {
    std::lock_guard<KvMutex> lock(myRequestsMutex);
    // Only clients that hold a request for this command get the broadcast.
    requested = findRequest(packet->getCommand()) != nullptr;
  }
  if (requested) sendPacketTcp(packet);
}

void KvServerClient::broadcastPacketUdp(KvNetPacket* packet) {
  bool requested;
  {
    std::lock_guard<KvMutex> lock(myRequestsMutex);
    requested = findRequest(packet->getCommand()) != nullptr;
  }
  if (requested) sendPacketUdp(packet);
}

bool KvServerClient::processSlowPackets() {
  return processQueuedPackets(false);
}

bool KvServerClient::processIdlePackets() {
  return processQueuedPackets(true);
}

bool KvServerClient::processQueuedPackets(bool idle) {
  const char* kind = idle ? "idle" : "slow";
  KvMutex& mutex = idle ? myIdlePacketsMutex : mySlowPacketsMutex;
  std::list<KvNetPacket*>& queue = idle ? myIdlePackets : mySlowPackets;
  // Pops one packet at a time under the lock and runs it outside the lock, so new packets can be
  // queued while a handler runs.
  while (true) {
    // Deleted however its handler ends, unless queued again.
    std::unique_ptr<KvNetPacket> packet;
    {
      std::lock_guard<KvMutex> lock(mutex);
      if (queue.empty()) {
        (idle ? myHaveIdlePackets : myHaveSlowPackets) = false;
        return true;
      }
      packet.reset(queue.front());
      queue.pop_front();
    }
    KvServerData* data = findData(packet->getCommand());
    if (data == nullptr) {
      KvLog::log(KvLog::Terse,
                 "%sKvServerClient got request for command %d which doesn't exist during %s... "
                 "very odd",
                 myLogPrefix.c_str(), packet->getCommand(), kind);
      // An unknown command ends the pass with false. Later packets stay queued and the flag stays
      // set.
      return false;
    }
    KvLog::log(myVerboseLogLevel, "Processing %s command %s", kind, data->getName());
    runQueuedHandler(data, packet.get());
    // A packet that asked to run again goes back to the front and the pass ends. The next call
    // starts with it.
    if (tlsRunAgain) {
      // First again, so this connection's later requests wait behind it.
      std::lock_guard<KvMutex> lock(mutex);
      queue.push_front(packet.release());
      return true;
    }
  }
}

// The handler may ask to run again later (runAgainLater) only while it
// runs, however it ends.
void KvServerClient::runQueuedHandler(KvServerData* data, KvNetPacket* packet) {
  // The run-again flag is reset for each packet. Unqueue clears the client even if the handler
  // throws.
  tlsQueuedClient = this;
  tlsRunAgain = false;
  struct Unqueue {
    ~Unqueue() { tlsQueuedClient = nullptr; }
  } unqueue;
  // Everything answered from the slow/idle thread goes by TCP.
  runHandler(data, packet, true, true);
}

// Returns true only when called from a handler that this client's queue is running on this thread.
bool KvServerClient::runAgainLater() {
  if (tlsQueuedClient != this) return false;
  tlsRunAgain = true;
  return true;
}

void KvServerClient::forceDisconnect(bool quiet) {
  if (!quiet)
    KvLog::log(KvLog::Normal, "Client from %s has been forcibly disconnected.",
               logIPString().c_str());
  // Only marks the client closed. Nothing is sent, and tcpCallback sees the state on its next
  // call.
  setState(STATE_CLOSED);
}

void KvServerClient::shutdown() {
  // Sends built-in 1 and flushes at once instead of waiting for tcpCallback.
  sendBuiltIn(1, true);
  myTcpSender.sendData();
}

void KvServerClient::setBackupTimeout(double timeoutInMins) {
  myBackupTimeout = timeoutInMins;
  myTcpSender.setBackupTimeout(timeoutInMins);
}

std::string KvServerClient::logIPString() const {
  std::lock_guard<KvMutex> lock(myStateMutex);
  return KvLogText::escape(myIPString.c_str());
}

KvServerClientIdentifier KvServerClient::getIdentifier() const {
  std::lock_guard<KvMutex> lock(myStateMutex);
  return myIdentifier;
}

void KvServerClient::setIdentifier(KvServerClientIdentifier identifier) {
  std::string old;
  std::string description;
  {
    std::lock_guard<KvMutex> lock(myStateMutex);
    myIdentifier = identifier;
    old = myIPString;
    description = myTcpSocket.getRawIPString();
    if (identifier.getIDString()[0] != '\0')
      description += std::string(" ") + identifier.getIDString();
    myIPString = description;
  }
  if (!old.empty() && old != description)
    KvLog::log(KvLog::Normal, "%s%s changed to %s", myLogPrefix.c_str(),
               KvLogText::escape(old.c_str()).c_str(),
               KvLogText::escape(description.c_str()).c_str());
  myTcpSocket.setIPString(description.c_str());
}

long KvServerClient::getFrequency(unsigned int command) {
  std::lock_guard<KvMutex> lock(myRequestsMutex);
  KvServerClientData* request = findRequest(command);
  if (request == nullptr) return -2;
  // Gives -2 if the command is not requested, -1 for any negative interval, otherwise the
  // interval. getFrequency on the server merges these codes.
  return request->getMSec() < 0 ? -1 : request->getMSec();
}

bool KvServerClient::setupPacket(KvNetPacket* packet) {
  // A packet with command 0 takes the top of this thread's command stack. With an empty stack it
  // cannot be sent.
  if (packet->getCommand() == 0) {
    const unsigned int command = getCommand();
    if (command == 0) {
      KvLog::log(KvLog::Terse,
                 "KvServerClient::sendPacket: packet to send has no command and we have no command "
                 "in the stack");
      return false;
    }
    packet->setCommand(static_cast<uint16_t>(command));
  }
  if (getState() == STATE_CLOSED) {
    if (myDebugLogging && packet->getCommand() <= 255)
      KvLog::log(myVerboseLogLevel,
                 "%s sendPacket: command %s trying to be sent while disconnected",
                 myLogPrefix.c_str(), getCommandName(packet->getCommand()));
    return false;
  }
  // A packet that is not a whole frame is refused before finalizePacket.
  if (!isWholeFrame(*packet)) {
    const char* name = getCommandName(packet->getCommand());
    KvLog::log(KvLog::Terse, "%s send packet: Packet for command %s packet is bad at %d",
               myLogPrefix.c_str(), name != nullptr ? name : "unknown",
               packet->getFinishedLength());
    return false;
  }
  packet->finalizePacket();
  return true;
}

bool KvServerClient::sendPacketTcp(KvNetPacket* packet) {
  if (!setupPacket(packet)) {
    if (myDebugLogging && packet->getCommand() < 256)
      KvLog::log(KvLog::Normal, "%s sendPacket: could not set up tcp command %d",
                 myLogPrefix.c_str(), packet->getCommand());
    return false;
  }
  trackPacketSent(packet, true);
  if (myDebugLogging && packet->getCommand() < 256)
    KvLog::log(KvLog::Normal, "%sSending tcp command %d", myLogPrefix.c_str(),
               packet->getCommand());
  myTcpSender.sendPacket(packet, myLogPrefix.c_str());
  return true;
}

bool KvServerClient::sendPacketUdp(KvNetPacket* packet) {
  // Falls back to TCP when UDP is off or the thread's top forceTcp flag is set. Slow and idle
  // handlers always set that flag.
  if (myTcpOnly || getForceTcp()) return sendPacketTcp(packet);
  if (!setupPacket(packet)) {
    if (myDebugLogging && packet->getCommand() < 256)
      KvLog::log(KvLog::Normal, "%s sendPacket: could not set up udp command %d",
                 myLogPrefix.c_str(), packet->getCommand());
    return false;
  }
  if (mySendUdpCB == nullptr) {
    if (myDebugLogging && packet->getCommand() < 256)
      KvLog::log(KvLog::Normal, "%sCould not send udp command %d", myLogPrefix.c_str(),
                 packet->getCommand());
    return false;
  }
  trackPacketSent(packet, false);
  if (myDebugLogging && packet->getCommand() < 256)
    KvLog::log(KvLog::Normal, "%sSending udp command %d", myLogPrefix.c_str(),
               packet->getCommand());
  // The address is copied under myStateMutex, because processAuthPacket can rewrite it.
  sockaddr_in sin;
  {
    std::lock_guard<KvMutex> lock(myStateMutex);
    sin = myUdpSin;
  }
  return mySendUdpCB->invokeR(packet, &sin);
}

bool KvServerClient::hasGroupAccess(const char* group) const {
  // Without user info, or for an entry with no group, access is open. Otherwise the user needs the
  // group itself or "all".
  if (myUserInfo == nullptr || group == nullptr || group[0] == '\0') return true;
  return myGroups.count(group) != 0 || myGroups.count("all") != 0;
}

void KvServerClient::pushOnStack(unsigned int command, bool forceTcp, bool isCommand) {
  std::lock_guard<KvMutex> lock(myStacksMutex);
  // The stacks are kept per thread, so the main thread and the queue thread each see only their
  // own command. A thread's entry is created on its first push.
  Stacks& stacks = myStacks[std::this_thread::get_id()];
  if (isCommand)
    stacks.commands.push_back(command);
  else
    stacks.forceTcp.push_back(forceTcp);
}

// Popping an empty stack only logs emptyLine. The thread's entry is erased once both stacks are
// empty, so the map does not keep finished threads.
void KvServerClient::popFromStack(bool isCommand, const char* emptyLine) {
  std::lock_guard<KvMutex> lock(myStacksMutex);
  const auto found = myStacks.find(std::this_thread::get_id());
  const bool empty = found == myStacks.end() ||
                     (isCommand ? found->second.commands.empty() : found->second.forceTcp.empty());
  if (empty) {
    KvLog::log(KvLog::Terse, "%s", emptyLine);
    return;
  }
  if (isCommand)
    found->second.commands.pop_back();
  else
    found->second.forceTcp.pop_back();
  if (found->second.commands.empty() && found->second.forceTcp.empty()) myStacks.erase(found);
}

unsigned int KvServerClient::getCommand() {
  std::lock_guard<KvMutex> lock(myStacksMutex);
  const auto found = myStacks.find(std::this_thread::get_id());
  if (found == myStacks.end() || found->second.commands.empty()) return 0;
  return found->second.commands.back();
}

bool KvServerClient::getForceTcp() {
  std::lock_guard<KvMutex> lock(myStacksMutex);
  const auto found = myStacks.find(std::this_thread::get_id());
  if (found == myStacks.end() || found->second.forceTcp.empty()) return false;
  return found->second.forceTcp.back();
}

void KvServerClient::pushCommand(unsigned int command) {
  pushOnStack(command, false, true);
}

void KvServerClient::popCommand() {
  popFromStack(true, "KvServerClient::popCommand: popCommand tried to be called when stack empty.");
}

void KvServerClient::pushForceTcp(bool forceTcp) {
  pushOnStack(0, forceTcp, false);
}

void KvServerClient::popForceTcp() {
  popFromStack(false,
               "KvServerClient::popForceTcp: popForceTcpFlag tried to be called when stack empty.");
}

// These use the same stacks as pushCommand and pushForceTcp. Only their log text differs.
void KvServerClient::pushSlowIdleCommand(unsigned int command) {
  pushOnStack(command, false, true);
}

void KvServerClient::popSlowIdleCommand() {
  popFromStack(
      true, "KvServerClient::popCommand: popSlowIdleCommand tried to be called when stack empty.");
}

void KvServerClient::pushSlowIdleForceTcp(bool forceTcp) {
  pushOnStack(0, forceTcp, false);
}

void KvServerClient::popSlowIdleForceTcp() {
  popFromStack(false,
               "KvServerClient::popForceTcp: popSlowIdleForceTcpFlag tried to be called when stack "
               "empty.");
}

const char* KvServerClient::getCommandName(unsigned int command) const {
  KvServerData* data = findData(command);
  return data != nullptr ? data->getName() : nullptr;
}

unsigned int KvServerClient::findCommandFromName(const char* commandName) const {
  if (commandName == nullptr || commandName[0] == '\0') return 0;
  for (const auto& entry : *myDataMap)
    if (std::strcmp(entry.second->getName(), commandName) == 0) return entry.first;
  return 0;
}

// Builds three lists in one reused packet: 129 holds names and descriptions, 131 argument and
// return text, 133 group and flags. Each entry starts with its command, and only entries the
// client may use are included.
void KvServerClient::sendListPacket() {
  KvNetPacket packet;
  for (uint16_t command : {129, 131, 133}) {
    packet.empty();
    packet.setCommand(command);
    // A zero count is written here and patched once the list is complete.
    const uint16_t countAt = packet.getLength();
    packet.uByte2ToBuf(0);
    uint16_t count = 0;
    for (const auto& entry : *myDataMap) {
      KvServerData* data = entry.second;
      if (!dataAccess(data)) continue;
      ++count;
      packet.uByte2ToBuf(static_cast<uint16_t>(data->getCommand()));
      if (command == 129) {
        packet.strToBuf(data->getName());
        packet.strToBuf(data->getDescription());
      } else if (command == 131) {
        packet.strToBuf(data->getArgumentDescription());
        packet.strToBuf(data->getReturnDescription());
      } else {
        packet.strToBuf(data->getCommandGroup());
        packet.strToBuf(data->getDataFlagsString().c_str());
      }
    }
    // A list cut short would name entries it does not hold: it is not sent.
    if (!isWholeFrame(packet)) {
      KvLog::log(KvLog::Terse,
                 "%sKvServerClient::sendListPacket: list %d of %d entries does not fit in one "
                 "packet, not sent%s",
                 myLogPrefix.c_str(), command, count,
                 command == 129 ? "; closing the connection" : "");
      // Without the names the client can use nothing.
      if (command == 129) {
        setState(STATE_CLOSED);
        return;
      }
      continue;
    }
    // Rewinds to the count, writes it, then restores the full length.
    const uint16_t end = packet.getLength();
    packet.setLength(countAt);
    packet.uByte2ToBuf(count);
    packet.setLength(end);
    sendPacketTcp(&packet);
  }
}

void KvServerClient::trackPacketSent(KvNetPacket* packet, bool tcp) {
  std::lock_guard<KvMutex> lock(myTrackingMutex);
  // Sent packets are counted per command, with the TCP flag taken from the caller.
  Tracker*& tracker = myTrackingSentMap[packet->getCommand()];
  if (tracker == nullptr) tracker = new Tracker;
  KvTrafficLog::count(tracker, packet->getLength(), tcp);
}

void KvServerClient::trackPacketReceived(KvNetPacket* packet, unsigned int command) {
  // Protocol commands 1 to 5 are never counted as received. The TCP flag comes from getReceivedUdp
  // being 0.
  if (command >= 1 && command <= 5) return;
  std::lock_guard<KvMutex> lock(myTrackingMutex);
  Tracker*& tracker = myTrackingReceivedMap[static_cast<unsigned short>(command)];
  if (tracker == nullptr) tracker = new Tracker;
  KvTrafficLog::count(tracker, packet->getLength(), packet->getReceivedUdp() == 0);
}

void KvServerClient::resetTracking() {
  std::lock_guard<KvMutex> lock(myTrackingMutex);
  myTrackingStarted.setToNow();
  // Existing trackers are zeroed rather than removed, so their commands still appear in later
  // logs.
  for (auto& tracker : myTrackingSentMap) *tracker.second = Tracker();
  for (auto& tracker : myTrackingReceivedMap) *tracker.second = Tracker();
  myTcpSocket.resetTracking();
}

void KvServerClient::logTracking(bool terse) {
  std::lock_guard<KvMutex> lock(myTrackingMutex);
  long seconds = myTrackingStarted.secSince();
  // At least 1 second is used, so the rates never divide by zero. Example: 0 seconds is treated as
  // 1.
  if (seconds == 0) seconds = 1;
  const auto nameOf = [this](unsigned int command) { return getCommandName(command); };
  const std::string active = std::string(" tracking for ") + logIPString() + " (active " +
                             std::to_string(seconds) + " seconds):";
  long received[4] = {0, 0, 0, 0};
  KvTrafficLog::logDirection("Received" + active, myTrackingReceivedMap, nameOf, seconds, terse,
                             "Total Received", received);
  if (!terse)
    KvLog::log(KvLog::Terse, "%-35s %7ld tcp rcvs %10ld tcp B %7ld tcp B/S",
               "Low level TCP Received", myTcpSocket.getRecvs(), myTcpSocket.getBytesRecvd(),
               myTcpSocket.getBytesRecvd() / seconds);
  long sent[4] = {0, 0, 0, 0};
  KvTrafficLog::logDirection("Sent" + active, myTrackingSentMap, nameOf, seconds, terse,
                             "Total Sent", sent);
  if (!terse)
    KvLog::log(KvLog::Terse, "%-35s %7ld tcp snds %10ld tcp B %7ld tcp B/S", "Low level TCP Sent",
               myTcpSocket.getSends(), myTcpSocket.getBytesSent(),
               myTcpSocket.getBytesSent() / seconds);
  KvTrafficLog::logSum(received, sent, seconds, terse);
}
