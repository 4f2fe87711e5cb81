/*
 * Runs the client side of a connection: a TCP socket for requests and a UDP socket for datagrams,
 * moving through a state machine kept in myState. A connect starts in
 * internalNonBlockingConnectStart and is then polled through internalNonBlockingConnectContinue.
 * The first phase waits for the state to become STATE_CONNECTED; the second waits until each
 * direction has UDP confirmed or has fallen back to TCP. loopOnce drives the connection: it reads
 * TCP and UDP, flushes queued TCP sends, handles a pending disconnect and runs the cycle
 * callbacks. runThread repeats it on its own thread. Separate mutexes guard state and flags
 * (myDataMutex), the data maps, packet statistics, socket I/O and each callback list, and several
 * methods take two of them at once.
 */
#include "KvNetworking/KvClientBase.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "../packet/KvTrafficLog.h"
#include "../packet/KvWholeFrame.h"
#include "KvNetworking/KvClientData.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerUserInfo.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvUtil.h"
#include "Lumo/md5.h"

// Ties the sender and the receivers to the member sockets, and points received packets at
// processPacket or processPacketUdp; resetState then puts every field into the disconnected state.
KvClientBase::KvClientBase()
    : myDebugLogging(false),
      myVerboseLogLevel(KvLog::Verbose),
      myQuiet(false),
      myState(STATE_NO_CONNECTION),
      myNonBlockingState(0),
      myConnectTimeoutTime(10),
      myServerUdpPort(0),
      myUdpPort(0),
      myAuthKey(0),
      myIntroKey(0),
      myUdpConfirmedFrom(false),
      myUdpConfirmedTo(false),
      myTcpOnlyFrom(false),
      myTcpOnlyTo(false),
      myRejected(0),
      myRunningAsync(false),
      myDisconnectSoon(false),
      myDisconnectSoonSent(false),
      myStopped(false),
      myBackupTimeout(-1),
      myReceivedDataList(false),
      myReceivedArgRetList(false),
      myReceivedGroupAndFlagsList(false),
      myProcessPacketCB(this, &KvClientBase::processPacket, nullptr, true),
      myProcessPacketUdpCB(this, &KvClientBase::processPacketUdp) {
  // The UDP address is zeroed here and filled in by openUdpSocket once the TCP socket is open.
  std::memset(&myUdpSin, 0, sizeof myUdpSin);
  std::memset(myClientKey, 0, sizeof myClientKey);
  myDataMutex.setLogName("KvClientBase::myDataMutex");
  myMapsMutex.setLogName("KvClientBase::myMapsMutex");
  myCallbackMutex.setLogName("KvClientBase::myCallbackMutex");
  myCycleCallbackMutex.setLogName("KvClientBase::myCycleCallbackMutex");
  myPacketTrackingMutex.setLogName("KvClientBase::myPacketTrackingMutex");
  mySocketMutex.setLogName("KvClientBase::mySocketMutex");
  // This default gives log lines the prefix "KvClientBase: " until a caller sets a real name.
  setRobotName("KvClientBase", false, 0);
  setThreadName("KvClientBase");
  myTcpSender.setSocket(&myTcpSocket);
  myTcpReceiver.setSocket(&myTcpSocket);
  myUdpReceiver.setSocket(&myUdpSocket);
  myTcpReceiver.setProcessPacketCB(&myProcessPacketCB);
  myUdpReceiver.setProcessPacketCB(&myProcessPacketUdpCB);
  resetState();
  myTcpSender.setDebugLogging(false);
}

// The thread is stopped and joined before resetState frees the maps, so the loop is no longer
// using them when they are deleted.
KvClientBase::~KvClientBase() {
  stopRunning();
  if (getJoinable()) join();
  resetState();
}

// For name "arm" and id 3 the prefix is "arm[3]: "; id 0 gives "arm: " and an empty name gives no
// prefix. debugLogging raises the verbose messages to Normal.
void KvClientBase::setRobotName(const char* name, bool debugLogging, int robotId) {
  myDebugLogging = debugLogging;
  myRobotName = name != nullptr ? name : "";
  myVerboseLogLevel = myDebugLogging ? KvLog::Normal : KvLog::Verbose;
  if (myRobotName.empty()) {
    myLogPrefix.clear();
  } else if (robotId != 0) {
    char prefix[512];
    std::snprintf(prefix, sizeof prefix, "%s[%i]: ", myRobotName.c_str(), robotId);
    myLogPrefix = prefix;
  } else {
    myLogPrefix = myRobotName + ": ";
  }
  myTcpSender.setLoggingPrefix(myLogPrefix.c_str());
  myTcpReceiver.setLoggingPrefix(myLogPrefix.c_str());
}

// Returns to STATE_NO_CONNECTION and deletes the heap objects the maps own. Each mutex is taken
// and released in turn, never two at once.
void KvClientBase::resetState() {
  setState(STATE_NO_CONNECTION);
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    myServerUdpPort = 0;
    myUdpConfirmedFrom = myUdpConfirmedTo = myTcpOnlyFrom = myTcpOnlyTo = false;
    myQuiet = false;
    myLastPacketReceived.setToNow();
    myRunningAsync = myDisconnectSoon = myDisconnectSoonSent = myStopped = false;
    myRejected = 0;
    myRejectedString.clear();
  }
  {
    std::lock_guard<KvMutex> lock(myMapsMutex);
    myReceivedDataList = myReceivedArgRetList = myReceivedGroupAndFlagsList = false;
    myNameIntMap.clear();
    for (auto& entry : myIntDataMap) delete entry.second;
    myIntDataMap.clear();
    for (KvClientData* data : myReplacedData) delete data;
    myReplacedData.clear();
  }
  // Tracker entries are owned by these maps and freed here, unlike resetTracking, which only
  // zeroes them.
  std::lock_guard<KvMutex> lock(myPacketTrackingMutex);
  for (auto& entry : myTrackingSentMap) delete entry.second;
  for (auto& entry : myTrackingReceivedMap) delete entry.second;
  myTrackingSentMap.clear();
  myTrackingReceivedMap.clear();
}

// Every change of state records when it happened in myStateStarted.
void KvClientBase::setState(ClientState state) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myState = state;
  myStateStarted.setToNow();
}

int KvClientBase::getState() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myState;
}

bool KvClientBase::blockingConnect(const char* host, int port, bool print, const char* user,
                                   const char* password, const char* openOnIP) {
  return blockingConnect(host, port, print, user, password, nullptr, openOnIP);
}

// A supplied tcpSocket skips the TCP connect. Returns true only when the non-blocking connect ends
// in 1, which means connected.
bool KvClientBase::blockingConnect(const char* host, int port, bool print, const char* user,
                                   const char* password, KvSocket* tcpSocket,
                                   const char* openOnIP) {
  if (internalNonBlockingConnectStart(host, port, print, user, password, tcpSocket, openOnIP) != 0)
    return false;
  int result;
  while ((result = internalNonBlockingConnectContinue()) == 0) KvUtil::sleep(1);
  return result == 1;
}

// Returns 0 once the connect is under way and 2 when it is refused or fails. A client that lost
// its connection is reset first, so it can connect again.
int KvClientBase::internalNonBlockingConnectStart(const char* host, int port, bool print,
                                                  const char* user, const char* password,
                                                  KvSocket* tcpSocket, const char* openOnIP) {
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    // resetState and setState lock myDataMutex again inside this block, so the block depends on
    // that mutex being recursive.
    if (myState == STATE_LOST_CONNECTION) {
      KvLog::log(KvLog::Normal, "%sTrying a connection on a client that'd lost connection.",
                 myLogPrefix.c_str());
      resetState();
    }
    // A connect is allowed only from the idle, failed or rejected states; otherwise nothing
    // changes and 2 is returned.
    if (myState != STATE_NO_CONNECTION && myState != STATE_FAILED_CONNECTION &&
        myState != STATE_REJECTED) {
      if (shown())
        KvLog::log(KvLog::Terse, "%sConnection already established or being connected.",
                   myLogPrefix.c_str());
      return 2;
    }
    resetState();
    myStartedConnection.setToNow();
    myHost = host != nullptr ? host : "";
    myQuiet = !print;
    myTcpReceiver.setQuiet(myQuiet);
    myUser = user != nullptr ? user : "";
    myPassword = password != nullptr ? password : "";
  }
  // The caller's socket is transferred into myTcpSocket and the connect step is skipped, so the
  // state goes straight to STATE_OPENED_SOCKET.
  if (tcpSocket != nullptr) {
    {
      std::lock_guard<KvMutex> lock(myDataMutex);
      myTcpSocket.transfer(tcpSocket);
      openUdpSocket();
    }
    setState(STATE_OPENED_SOCKET);
  } else {
    // The state is still STATE_NO_CONNECTION here, so this pass only runs the cycle callbacks.
    loopOnce();
    std::lock_guard<KvMutex> lock(myDataMutex);
    if (!internalConnectSockets(host, port, openOnIP)) {
      myTcpSocket.close();
      myUdpSocket.close();
      setState(STATE_FAILED_CONNECTION);
      return 2;
    }
  }
  // Phase 1 of internalNonBlockingConnectContinue waits for STATE_CONNECTED.
  myNonBlockingState = 1;
  return 0;
}

// On failure the caller closes both sockets and marks the connect as failed; the non-blocking
// failure below does not set the state itself.
bool KvClientBase::internalConnectSockets(const char* host, int port, const char* openOnIP) {
  if (!myTcpSocket.connect(host, port, KvSocket::TCP, openOnIP)) {
    if (shown())
      KvLog::log(KvLog::Terse, "%sconnect: Failed to open TCP socket", myLogPrefix.c_str());
    setState(STATE_FAILED_CONNECTION);
    return false;
  }
  if (!myTcpSocket.setNonBlock()) {
    KvLog::log(KvLog::Terse, "%sFailed to set TCP socket nonblock, could not connect",
               myLogPrefix.c_str());
    return false;
  }
  myTcpSocket.setNoDelay(true);  // requests are small; never hold them back
  openUdpSocket();
  if (shown())
    KvLog::log(myVerboseLogLevel,
               "%sOpened client connection to %s on tcp port %d with my udp port of %d",
               myLogPrefix.c_str(), KvLogText::escape(host).c_str(), port, myUdpPort);
  setState(STATE_OPENED_SOCKET);
  return true;
}

// If the UDP socket cannot be opened, both directions are forced to TCP-only, so the connect does
// not wait for UDP confirmation.
void KvClientBase::openUdpSocket() {
  if (!myUdpSocket.create(KvSocket::UDP) || !myUdpSocket.findValidPort(10000) ||
      !myUdpSocket.setNonBlock()) {
    if (shown())
      KvLog::log(KvLog::Terse, "%sconnect: Failed to open udp socket, forcing TCP",
                 myLogPrefix.c_str());
    myTcpOnlyTo = myTcpOnlyFrom = true;
  }
  // The UDP destination address is copied from the TCP peer; its port is not set here.
  myUdpSin.sin_family = AF_INET;
  myUdpSin.sin_addr = *myTcpSocket.inAddr();
  // Without a valid descriptor the reported UDP port is 0.
  myUdpPort = myUdpSocket.getFD() >= 0 ? ntohs(myUdpSocket.inPort()) : 0;
}

// Resetting the phase to 0 makes any later continue call log a message and return 2.
void KvClientBase::closeAfterFailedConnect() {
  myTcpSocket.close();
  myUdpSocket.close();
  myNonBlockingState = 0;
}

// Returns 0 while still in progress, 1 when connected and 2 on failure; callers keep polling while
// it returns 0.
int KvClientBase::internalNonBlockingConnectContinue() {
  if (myNonBlockingState == 1) {
    loopOnce();
    const int state = getState();
    // Rejection, a reset to idle or a lost connection during phase 1 ends the connect.
    if (state == STATE_REJECTED || state == STATE_NO_CONNECTION || state == STATE_LOST_CONNECTION) {
      closeAfterFailedConnect();
      return 2;
    }
    // The connect falls through to phase 2 in this same call, so the UDP wait starts at once.
    if (state == STATE_CONNECTED) {
      myStartedUdpWait.setToNow();
      myNonBlockingState = 2;
    } else {
      // With the default of 10 seconds, phase 1 fails once more than 10000 ms have passed since
      // the start; 0 disables the limit.
      if (myConnectTimeoutTime > 0 &&
          myStartedConnection.mSecSince() > myConnectTimeoutTime * 1000L) {
        if (shown()) KvLog::log(KvLog::Terse, "%sConnection timed out.", myLogPrefix.c_str());
        setState(STATE_FAILED_CONNECTION);
        closeAfterFailedConnect();
        return 2;
      }
      return 0;
    }
  }
  if (myNonBlockingState == 2) return connectContinueWaiting();
  // Phase 0 means no connect was started or an earlier one already ended.
  KvLog::log(KvLog::Normal, myNonBlockingState == 0
                                ? "Non blocking connect called when it wasn't started"
                                : "Non blocking connect called when in unknown state");
  return 2;
}

// The second phase: connected, waiting for the UDP tie-in or falling back to TCP.
int KvClientBase::connectContinueWaiting() {
  // Keeps the connection running while waiting; if it stops being connected, the connect fails.
  loopOnce();
  if (getState() != STATE_CONNECTED) {
    closeAfterFailedConnect();
    return 2;
  }
  std::unique_lock<KvMutex> lock(myDataMutex);
  // Done when each direction is either confirmed over UDP or marked TCP-only.
  if ((myUdpConfirmedFrom || myTcpOnlyFrom) && (myUdpConfirmedTo || myTcpOnlyTo)) {
    myNonBlockingState = 0;
    return 1;
  }
  const long waited = myStartedUdpWait.mSecSince();
  // The fallback comes at 66% of the timeout, for example 6600 ms with a 10-second timeout.
  const double threshold = myConnectTimeoutTime * 0.66 * 1000;
  if (waited > threshold && !myUdpConfirmedFrom && !myTcpOnlyFrom) {
    // The lock is released while sending command 5, the same command setTcpOnlyFromServer sends,
    // and taken again before the flag is set.
    lock.unlock();
    sendEmpty(5);
    lock.lock();
    myTcpOnlyFrom = true;
    if (shown())
      KvLog::log(KvLog::Normal, "%sDidn't get confirmation of UDP from server, switching to TCP.",
                 myLogPrefix.c_str());
  }
  // Falling back to TCP for the client-to-server direction sends nothing and only sets the flag.
  if (waited > threshold && !myUdpConfirmedTo && !myTcpOnlyTo) {
    myTcpOnlyTo = true;
    if (shown())
      KvLog::log(KvLog::Normal, "%sDidn't get confirmation of UDP to server, switching to TCP.",
                 myLogPrefix.c_str());
  }
  // The full timeout counts from the start of the UDP wait. This call still returns 0, and the
  // next one sees the failed state and returns 2.
  if (myConnectTimeoutTime > 0 && waited > myConnectTimeoutTime * 1000L) {
    if (shown()) KvLog::log(KvLog::Terse, "%sConnection timed out (2).", myLogPrefix.c_str());
    KvLog::log(myVerboseLogLevel,
               "%sTimeout %d startedMSecSince %ld startedUdpWaitMSecSince %ld udpFrom %d udpTo %d "
               "tcpOnlyFrom %d tcpOnlyTo %d",
               myLogPrefix.c_str(), myConnectTimeoutTime, myStartedConnection.mSecSince(), waited,
               myUdpConfirmedFrom, myUdpConfirmedTo, myTcpOnlyFrom, myTcpOnlyTo);
    setState(STATE_FAILED_CONNECTION);
  }
  return 0;
}

// Negative values are stored as 0, which disables both connect timeouts.
void KvClientBase::setConnectTimeoutTime(int seconds) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myConnectTimeoutTime = seconds < 0 ? 0 : seconds;
}

int KvClientBase::getConnectTimeoutTime() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myConnectTimeoutTime;
}

void KvClientBase::setServerKey(const char* serverKey, bool log) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myServerKey = serverKey != nullptr ? serverKey : "";
  if (log) KvLog::log(KvLog::Normal, "%sNew server key set", myLogPrefix.c_str());
}

// Copies exactly 16 bytes, so the caller's array must hold 16.
void KvClientBase::getClientKey(unsigned char key[16]) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  std::memcpy(key, myClientKey, sizeof myClientKey);
}

std::string KvClientBase::getHost() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myHost;
}

// Stored without taking a lock and passed on to the TCP sender.
void KvClientBase::setBackupTimeout(double timeoutInMins) {
  myBackupTimeout = timeoutInMins;
  myTcpSender.setBackupTimeout(timeoutInMins);
}

KvTime KvClientBase::getLastPacketReceived() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myLastPacketReceived;
}

int KvClientBase::getRejected() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myRejected;
}

std::string KvClientBase::getRejectedString() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myRejectedString;
}

// Runs loopOnce with a short sleep between passes until stopRunning clears the running flag.
void* KvClientBase::runThread(void*) {
  threadStarted();
  while (getRunning()) {
    loopOnce();
    KvUtil::sleep(1);
  }
  threadFinished();
  return nullptr;
}

// Runs the same loop in the caller's thread, returning only when it is stopped.
void KvClientBase::run() {
  runInThisThread(nullptr);
}

// The flag is set before the thread starts, so loopOnce already treats a pending disconnect as
// asynchronous.
void KvClientBase::runAsync() {
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    myRunningAsync = true;
  }
  create(true, false);
}

void KvClientBase::stopRunning() {
  KvASyncTask::stopRunning();
  std::lock_guard<KvMutex> lock(myDataMutex);
  myStopped = true;
}

// Closes both sockets, marks the connection lost, stops the loop, then runs the
// disconnect-on-error callbacks in list order.
void KvClientBase::lostConnection(const char* why) {
  if (shown())
    KvLog::log(KvLog::Normal, "%sLost connection to server (%s).", myLogPrefix.c_str(), why);
  {
    std::lock_guard<KvMutex> hold(mySocketMutex);
    myTcpSocket.close();
    myUdpSocket.close();
  }
  setState(STATE_LOST_CONNECTION);
  stopRunning();
  invokeList(myCallbackMutex, myDisconnectOnErrorCBList);
}

// One pass of the client: network exchange only in active states, then the cycle callbacks.
void KvClientBase::loopOnce() {
  const int state = getState();
  if (state != STATE_NO_CONNECTION && state != STATE_FAILED_CONNECTION && state != STATE_REJECTED &&
      state != STATE_LOST_CONNECTION) {
    bool soon;
    bool runningAsync;
    {
      std::lock_guard<KvMutex> lock(myDataMutex);
      soon = myDisconnectSoon;
      runningAsync = myRunningAsync;
    }
    // Run asynchronously, a pending disconnect sends, waits and closes in one pass. Otherwise the
    // first pass sends, and a later pass closes once more than 100 ms have passed. Such a pass
    // returns before the cycle callbacks.
    if (soon) {
      if (runningAsync) {
        sendDisconnect();
        KvUtil::sleep(100);
        closeSockets();
      } else if (!myDisconnectSoonSent) {
        myDisconnectSoonSent = true;
        myDisconnectSoonTime.setToNow();
        sendDisconnect();
      } else if (myDisconnectSoonTime.mSecSince() > 100) {
        closeSockets();
      }
      return;
    }
    exchangeData();
  }
  // Cycle callbacks also run when there is no connection.
  invokeList(myCycleCallbackMutex, myCycleCallbacks);
}

// Handlers and the lost-connection callbacks run with mySocketMutex held;
// they may still disconnect, the mutex being recursive.
void KvClientBase::exchangeData() {
  std::lock_guard<KvMutex> hold(mySocketMutex);
  // A disconnect from another thread may have closed the sockets meanwhile.
  if (getState() == STATE_NO_CONNECTION) return;
  // The order is: read TCP, read UDP unless the server sends over TCP only, then flush queued TCP
  // sends.
  if (!myTcpReceiver.readData()) {
    // A server shutdown read in this pass has already closed the connection.
    if (getState() != STATE_LOST_CONNECTION) lostConnection("couldn't recv");
  } else if (!isTcpOnlyFromServer() && !myUdpReceiver.receivePacket() && shown()) {
    KvLog::log(KvLog::Normal, "%sUDP Troubles, continuing", myLogPrefix.c_str());
  }
  // Sending is skipped once the read has already lost the connection.
  if (getState() != STATE_LOST_CONNECTION && !myTcpSender.sendData())
    lostConnection("couldn't send");
}

// Refuses to send in inactive states or when the frame is incomplete; finalizePacket is called
// only on a packet that passes both checks.
bool KvClientBase::setupPacket(KvNetPacket* packet) {
  const int state = getState();
  if (state == STATE_NO_CONNECTION || state == STATE_FAILED_CONNECTION || state == STATE_REJECTED ||
      state == STATE_LOST_CONNECTION)
    return false;
  if (!isWhole(*packet, packet->getCommand())) return false;
  packet->finalizePacket();
  return true;
}

// A bad frame is logged with its command name and the length at which it stopped being whole.
bool KvClientBase::isWhole(const KvNetPacket& packet, unsigned int command) {
  if (isWholeFrame(packet)) return true;
  const char* name = getName(command);
  KvLog::log(KvLog::Terse, "%s: setupPacket packet for command %s packet is bad at %d",
             myLogPrefix.c_str(), name != nullptr ? name : "", packet.getFinishedLength());
  return false;
}

// The packet is counted and then handed to myTcpSender; the bytes go out when sendData runs in
// exchangeData or sendDisconnect.
bool KvClientBase::sendPacketTcp(KvNetPacket* packet) {
  if (!setupPacket(packet)) return false;
  trackPacketSent(packet, true);
  myTcpSender.sendPacket(packet, myLogPrefix.c_str());
  return true;
}

// The address is copied under myDataMutex, but the send itself happens under mySocketMutex.
// Success means every byte was sent.
bool KvClientBase::sendPacketUdp(KvNetPacket* packet) {
  if (!setupPacket(packet)) return false;
  trackPacketSent(packet, false);
  sockaddr_in sin;
  {
    std::lock_guard<KvMutex> lock(myDataMutex);
    sin = myUdpSin;
  }
  std::lock_guard<KvMutex> hold(mySocketMutex);
  return myUdpSocket.sendTo(packet->getBuf(), packet->getLength(), &sin) == packet->getLength();
}

// The packet holds only a command and no payload.
bool KvClientBase::sendEmpty(uint16_t command) {
  KvNetPacket packet;
  packet.setCommand(command);
  return sendPacketTcp(&packet);
}

// Sends command 1 and flushes right away, so the disconnect goes out before the sockets are
// closed.
bool KvClientBase::sendDisconnect() {
  if (shown()) KvLog::log(KvLog::Normal, "%sDisconnected from server.", myLogPrefix.c_str());
  const bool sent = sendEmpty(1);
  std::lock_guard<KvMutex> hold(mySocketMutex);
  myTcpSender.sendData();
  return sent;
}

// The short sleep gives the flushed disconnect time to leave before the sockets close.
bool KvClientBase::disconnect() {
  const bool sent = sendDisconnect();
  KvUtil::sleep(10);
  closeSockets();
  return sent;
}

// Only sets the flag; loopOnce sends and closes on a later pass.
void KvClientBase::disconnectSoon() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myDisconnectSoon = true;
}

// Sets myState directly rather than through setState, so myStateStarted is not updated.
// mySocketMutex is taken before myDataMutex.
void KvClientBase::closeSockets() {
  std::lock_guard<KvMutex> hold(mySocketMutex);
  myTcpSocket.close();
  myUdpSocket.close();
  std::lock_guard<KvMutex> lock(myDataMutex);
  myState = STATE_NO_CONNECTION;
}

// Command 5 is sent before the flag is set, as in the fallback in connectContinueWaiting.
void KvClientBase::setTcpOnlyFromServer() {
  sendEmpty(5);
  std::lock_guard<KvMutex> lock(myDataMutex);
  myTcpOnlyFrom = true;
}

void KvClientBase::setTcpOnlyToServer() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myTcpOnlyTo = true;
}

bool KvClientBase::isTcpOnlyFromServer() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myTcpOnlyFrom;
}

bool KvClientBase::isTcpOnlyToServer() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myTcpOnlyTo;
}

// Callbacks run in list order while the list's mutex is held.
void KvClientBase::invokeList(KvMutex& mutex, const std::list<KvFunctor*>& list) {
  std::lock_guard<KvMutex> lock(mutex);
  for (KvFunctor* functor : list) functor->invoke();
}

// Any position other than FIRST or LAST is logged and the functor is not added.
void KvClientBase::addToList(KvMutex& mutex, std::list<KvFunctor*>* list, KvFunctor* functor,
                             KvListPos::Pos position, const char* operation) {
  std::lock_guard<KvMutex> lock(mutex);
  if (position == KvListPos::FIRST)
    list->push_front(functor);
  else if (position == KvListPos::LAST)
    list->push_back(functor);
  else
    KvLog::log(KvLog::Terse, "%s%s: Invalid position", myLogPrefix.c_str(), operation);
}

// std::list::remove drops every copy of the functor, so one call undoes repeated additions.
void KvClientBase::removeFromList(KvMutex& mutex, std::list<KvFunctor*>* list, KvFunctor* functor) {
  std::lock_guard<KvMutex> lock(mutex);
  list->remove(functor);
}

// Each new cycle callback goes to the front, so the most recently added runs first.
void KvClientBase::addCycleCallback(KvFunctor* functor) {
  addToList(myCycleCallbackMutex, &myCycleCallbacks, functor, KvListPos::FIRST, "addCycleCallback");
}

void KvClientBase::remCycleCallback(KvFunctor* functor) {
  removeFromList(myCycleCallbackMutex, &myCycleCallbacks, functor);
}

void KvClientBase::addDisconnectOnErrorCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(myCallbackMutex, &myDisconnectOnErrorCBList, functor, position,
            "addDisconnectOnErrorCB");
}

void KvClientBase::remDisconnectOnErrorCB(KvFunctor* functor) {
  removeFromList(myCallbackMutex, &myDisconnectOnErrorCBList, functor);
}

void KvClientBase::addServerShutdownCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(myCallbackMutex, &myServerShutdownCBList, functor, position, "addServerShutdownCB");
}

void KvClientBase::remServerShutdownCB(KvFunctor* functor) {
  removeFromList(myCallbackMutex, &myServerShutdownCBList, functor);
}

// A Tracker is created the first time a command is seen and stays owned by the map until
// resetState.
void KvClientBase::trackPacket(std::map<unsigned int, Tracker*>* trackers, KvNetPacket* packet,
                               bool tcp) {
  std::lock_guard<KvMutex> lock(myPacketTrackingMutex);
  Tracker*& tracker = (*trackers)[packet->getCommand()];
  if (tracker == nullptr) tracker = new Tracker;
  KvTrafficLog::count(tracker, packet->getLength(), tcp);
}

void KvClientBase::trackPacketSent(KvNetPacket* packet, bool tcp) {
  trackPacket(&myTrackingSentMap, packet, tcp);
}

void KvClientBase::trackPacketReceived(KvNetPacket* packet, bool tcp) {
  trackPacket(&myTrackingReceivedMap, packet, tcp);
}

// Counters are zeroed but entries are kept, and the measuring period restarts now.
void KvClientBase::resetTracking() {
  std::lock_guard<KvMutex> lock(myPacketTrackingMutex);
  myTrackingStarted.setToNow();
  for (auto& entry : myTrackingSentMap) entry.second->reset();
  for (auto& entry : myTrackingReceivedMap) entry.second->reset();
  myTcpSocket.resetTracking();
  myUdpSocket.resetTracking();
}

// Holds myDataMutex and then myPacketTrackingMutex for the whole report.
void KvClientBase::logTracking(bool terse) {
  std::lock_guard<KvMutex> dataLock(myDataMutex);
  std::lock_guard<KvMutex> lock(myPacketTrackingMutex);
  long seconds = myTrackingStarted.secSince();
  // Clamping to 1 avoids dividing by zero: a report within the first second divides the byte
  // totals by 1.
  if (seconds == 0) seconds = 1;
  const auto nameOf = [this](unsigned int command) { return getName(command, true); };
  const std::string active = " tracking (active " + std::to_string(seconds) + " seconds):";
  // logDirection fills these four totals, and logSum combines the received and sent totals.
  long received[4] = {0, 0, 0, 0};
  KvTrafficLog::logDirection(myLogPrefix + "Received" + active, myTrackingReceivedMap, nameOf,
                             seconds, terse, "Total Received", received);
  if (!terse)
    KvLog::log(
        KvLog::Terse,
        "%-35s %7ld tcp rcvs %10ld tcp B %7ld tcp B/S %7ld udp rcvs %10ld udp B %7ld udp B/sec",
        "Low level Sockets Received", myTcpSocket.getRecvs(), myTcpSocket.getBytesRecvd(),
        myTcpSocket.getBytesRecvd() / seconds, myUdpSocket.getRecvs(), myUdpSocket.getBytesRecvd(),
        myUdpSocket.getBytesRecvd() / seconds);
  long sent[4] = {0, 0, 0, 0};
  KvTrafficLog::logDirection(myLogPrefix + "Sent" + active, myTrackingSentMap, nameOf, seconds,
                             terse, "Total Sent", sent);
  if (!terse)
    KvLog::log(
        KvLog::Terse,
        "%-35s %7ld tcp snds %10ld tcp B %7ld tcp B/S %7ld udp pkts %10ld udp B %7ld udp B/sec",
        "Low level Sockets Sent", myTcpSocket.getSends(), myTcpSocket.getBytesSent(),
        myTcpSocket.getBytesSent() / seconds, myUdpSocket.getSends(), myUdpSocket.getBytesSent(),
        myUdpSocket.getBytesSent() / seconds);
  KvTrafficLog::logSum(received, sent, seconds, terse);
}
