#pragma once

#include <netinet/in.h>

#include <list>
#include <map>
#include <string>

#include "KvNetworking/KvNetPacketReceiverTcp.h"
#include "KvNetworking/KvNetPacketReceiverUdp.h"
#include "KvNetworking/KvNetPacketSenderTcp.h"
#include "Lumo/KvASyncTask.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvSocket.h"
#include "Lumo/KvTime.h"

class KvClientData;
class KvNetPacket;

// The client end of the protocol: connects, logs in, ties a UDP channel,
// learns the server's request names, sends requests and hands replies to
// handlers. The cycle (loopOnce) runs in the client's thread or its owner's.
//
// Locks: myDataMutex guards the connection data and flags; myMapsMutex the
// name and number tables (released before an entry's handler lock is
// taken); myCallbackMutex the disconnect and shutdown lists;
// myCycleCallbackMutex the cycle list; myPacketTrackingMutex the trackers.
// mySocketMutex serialises the cycle's reads and writes with closing the
// sockets from another thread; the cycle dispatches packets with it held.
// Order: mySocketMutex, then myDataMutex.
class KvClientBase : public KvASyncTask {
 public:
  enum ClientState {
    STATE_NO_CONNECTION,
    STATE_FAILED_CONNECTION,
    STATE_OPENED_SOCKET,
    STATE_EXCHANGED_INTROS,
    STATE_REJECTED,
    STATE_WAITING_LIST,
    STATE_CONNECTED,
    STATE_LOST_CONNECTION
  };

  // Traffic counters of one command.
  class Tracker {
   public:
    virtual ~Tracker() = default;
    void reset() { *this = Tracker(); }
    uint32_t myPacketsTcp = 0;
    uint32_t myBytesTcp = 0;
    uint32_t myPacketsUdp = 0;
    uint32_t myBytesUdp = 0;
  };

  KvClientBase();
  ~KvClientBase() override;
  KvClientBase(const KvClientBase&) = delete;
  KvClientBase& operator=(const KvClientBase&) = delete;

  virtual void setRobotName(const char* name, bool debugLogging = false, int robotId = 0);
  virtual const char* getRobotName() const { return myRobotName.c_str(); }
  virtual const char* getLogPrefix() const { return myLogPrefix.c_str(); }
  virtual bool isStopped() { return myStopped; }
  bool getDebugLogging() const { return myDebugLogging; }

  bool blockingConnect(const char* host, int port, bool print = true, const char* user = nullptr,
                       const char* password = nullptr, const char* openOnIP = nullptr);
  bool blockingConnect(const char* host, int port, bool print, const char* user,
                       const char* password, KvSocket* tcpSocket, const char* openOnIP);
  int internalNonBlockingConnectStart(const char* host, int port, bool print, const char* user,
                                      const char* password, KvSocket* tcpSocket,
                                      const char* openOnIP);
  int internalNonBlockingConnectContinue();
  void setConnectTimeoutTime(int seconds);
  int getConnectTimeoutTime();
  bool isConnected() { return getState() == STATE_CONNECTED; }
  int getState();
  void setServerKey(const char* serverKey, bool log = true);
  void getClientKey(unsigned char key[16]);
  std::string getHost();
  void setBackupTimeout(double timeoutInMins);
  KvTime getLastPacketReceived();
  // The reject code and text of the last refusal.
  int getRejected();
  std::string getRejectedString();

  void* runThread(void* arg) override;
  void run() override;
  void runAsync() override;
  void stopRunning() override;
  void loopOnce();

  bool setupPacket(KvNetPacket* packet);
  bool sendPacketTcp(KvNetPacket* packet);
  bool sendPacketUdp(KvNetPacket* packet);
  bool disconnect();
  void disconnectSoon();

  void setTcpOnlyFromServer();
  void setTcpOnlyToServer();
  bool isTcpOnlyFromServer();
  bool isTcpOnlyToServer();

  // Run at the end of every loopOnce, in the thread that runs the cycle,
  // holding myCycleCallbackMutex.
  void addCycleCallback(KvFunctor* functor);
  void remCycleCallback(KvFunctor* functor);
  // Run in the cycle when the connection is lost, holding mySocketMutex and
  // myCallbackMutex.
  void addDisconnectOnErrorCB(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remDisconnectOnErrorCB(KvFunctor* functor);
  // Run in the cycle when the server says it shuts down, holding
  // mySocketMutex and myCallbackMutex.
  // None of these three lists may be changed by its own callbacks (each is
  // walked as it stands), and a callback may not wait for a thread that
  // takes the locks it runs under; it may disconnect (the locks are
  // recursive).
  void addServerShutdownCB(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remServerShutdownCB(KvFunctor* functor);

  void processPacket(KvNetPacket* packet, bool tcp);
  void processPacketUdp(KvNetPacket* packet, sockaddr_in* sin);

  void trackPacketSent(KvNetPacket* packet, bool tcp);
  void trackPacketReceived(KvNetPacket* packet, bool tcp);
  void logTracking(bool terse);
  void resetTracking();

  // Name lists, handlers and requests. Handlers run in the cycle, holding
  // mySocketMutex and their entry's handler lock; a handler may add or
  // remove handlers of its own entry (the entry's list is copied first) but
  // may not wait for a thread that takes either lock.
  void buildList(KvNetPacket* packet);
  bool addHandler(const char* name, KvFunctor1<KvNetPacket*>* functor);
  bool remHandler(const char* name, KvFunctor1<KvNetPacket*>* functor);
  unsigned int findCommandFromName(const char* name);
  bool dataExists(const char* name);
  const char* getName(unsigned int command, bool internalCall = false);
  const char* getName(KvNetPacket* packet, bool internalCall = false);
  bool request(const char* name, int mSec, KvNetPacket* packet = nullptr);
  bool request(unsigned int command, int mSec, KvNetPacket* packet = nullptr);
  bool requestStop(const char* name);
  bool requestStop(unsigned int command);
  bool requestOnce(const char* name, KvNetPacket* packet = nullptr, bool quiet = false);
  bool requestOnce(unsigned int command, KvNetPacket* packet = nullptr);
  bool requestOnceUdp(const char* name, KvNetPacket* packet = nullptr, bool quiet = false);
  bool requestOnceUdp(unsigned int command, KvNetPacket* packet = nullptr);
  bool requestOnceWithString(const char* name, const char* str);
  void logDataList();

 protected:
  void setState(ClientState state);
  void resetState();
  bool internalConnectSockets(const char* host, int port, const char* openOnIP);
  void openUdpSocket();
  bool sendDisconnect();
  void closeSockets();
  void answerIntroduction(KvNetPacket* packet);

 private:
  enum {
    MAX_STRING = 32000,
    // Replaced entries are kept until the next connect; a peer that sends
    // list after list may not grow them without end.
    MAX_REPLACED_DATA = 1024
  };

  bool shown() const { return !myQuiet || myDebugLogging; }
  // Whether packet may go out as it stands; logged, under command's name,
  // when not.
  bool isWhole(const KvNetPacket& packet, unsigned int command);
  void closeAfterFailedConnect();
  void lostConnection(const char* why);
  void invokeList(KvMutex& mutex, const std::list<KvFunctor*>& list);
  void addToList(KvMutex& mutex, std::list<KvFunctor*>* list, KvFunctor* functor,
                 KvListPos::Pos position, const char* operation);
  void removeFromList(KvMutex& mutex, std::list<KvFunctor*>* list, KvFunctor* functor);
  void processConnectedPacket(KvNetPacket* packet);
  void processUnconnectedPacket(KvNetPacket* packet);
  void handleRejection(KvNetPacket* packet);
  void computeClientKey();
  void dispatchData(KvNetPacket* packet, bool tcp);
  KvClientData* findData(unsigned int command);
  bool sendEmpty(uint16_t command);
  void trackPacket(std::map<unsigned int, Tracker*>* trackers, KvNetPacket* packet, bool tcp);
  int connectContinueWaiting();
  void exchangeData();

  std::string myRobotName;
  std::string myLogPrefix;
  bool myDebugLogging;
  KvLog::LogLevel myVerboseLogLevel;
  bool myQuiet;
  KvMutex myDataMutex;
  ClientState myState;
  KvTime myStateStarted;
  int myNonBlockingState;
  KvTime myStartedConnection;
  KvTime myStartedUdpWait;
  int myConnectTimeoutTime;
  std::string myHost;
  std::string myUser;
  std::string myPassword;
  std::string myServerKey;
  int myServerUdpPort;
  int myUdpPort;
  sockaddr_in myUdpSin;
  uint32_t myAuthKey;
  uint32_t myIntroKey;
  unsigned char myClientKey[16];
  bool myUdpConfirmedFrom;
  bool myUdpConfirmedTo;
  bool myTcpOnlyFrom;
  bool myTcpOnlyTo;
  int myRejected;
  std::string myRejectedString;
  KvTime myLastPacketReceived;
  bool myRunningAsync;
  bool myDisconnectSoon;
  bool myDisconnectSoonSent;
  KvTime myDisconnectSoonTime;
  bool myStopped;
  double myBackupTimeout;
  KvMutex myCycleCallbackMutex;
  std::list<KvFunctor*> myCycleCallbacks;
  KvMutex myCallbackMutex;
  std::list<KvFunctor*> myDisconnectOnErrorCBList;
  std::list<KvFunctor*> myServerShutdownCBList;
  KvMutex myMapsMutex;
  std::map<std::string, unsigned int> myNameIntMap;
  std::map<unsigned int, KvClientData*> myIntDataMap;
  // Entries replaced by a later list; kept until the next reset, since
  // another thread may be about to lock one.
  std::list<KvClientData*> myReplacedData;
  bool myReceivedDataList;
  bool myReceivedArgRetList;
  bool myReceivedGroupAndFlagsList;
  KvMutex myPacketTrackingMutex;
  std::map<unsigned int, Tracker*> myTrackingSentMap;
  std::map<unsigned int, Tracker*> myTrackingReceivedMap;
  KvTime myTrackingStarted;
  KvMutex mySocketMutex;
  KvSocket myTcpSocket;
  KvSocket myUdpSocket;
  KvNetPacketReceiverTcp myTcpReceiver;
  KvNetPacketReceiverUdp myUdpReceiver;
  KvNetPacketSenderTcp myTcpSender;
  KvFunctor2C<KvClientBase, KvNetPacket*, bool> myProcessPacketCB;
  KvFunctor2C<KvClientBase, KvNetPacket*, sockaddr_in*> myProcessPacketUdpCB;
};
