#pragma once

#include <cstddef>
#include <list>
#include <string>

#include "Lumo/KvLog.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvNetPacket;
class KvSocket;

// Queues copies of finished frames and writes them without blocking, each
// whole before the next, resuming a partial write on the next call.
// sendPacket, setSocket and the limits' setters may be called from any
// thread; sendData holds myDataMutex for its whole run, which guards the
// queue, the packet under way and the limits.
class KvNetPacketSenderTcp {
 public:
  enum : size_t { DEFAULT_MAX_QUEUED_BYTES = 16u << 20 };

  KvNetPacketSenderTcp();
  ~KvNetPacketSenderTcp();
  KvNetPacketSenderTcp(const KvNetPacketSenderTcp&) = delete;
  KvNetPacketSenderTcp& operator=(const KvNetPacketSenderTcp&) = delete;

  void setSocket(KvSocket* socket);
  KvSocket* getSocket() const { return mySocket; }
  // Minutes without a byte written while data waits before the connection is
  // given up (at least 5 s); negative switches the check off.
  void setBackupTimeout(double backupTimeout);
  void setLoggingPrefix(const char* prefix) { myLoggingPrefix = prefix != nullptr ? prefix : ""; }
  void setDebugLogging(bool debugLogging);
  // Bytes that may wait to be sent; past it the frame is dropped and the
  // next sendData gives up the connection. 0: no limit.
  void setMaxQueuedBytes(size_t maxQueuedBytes);

  // Bytes queued and not yet taken for sending.
  size_t getQueuedBytes();
  // Queues a copy of a finished packet; the caller keeps its own.
  void sendPacket(KvNetPacket* packet, const char* loggingString = nullptr);
  // Writes what the socket takes; false when the connection should close.
  bool sendData();

 private:
  bool takeNextPacket();
  bool isBackedUp();
  void finishPacket();

  KvMutex myDataMutex;
  bool myDebugLogging;
  std::string myLoggingPrefix;
  KvLog::LogLevel myVerboseLogLevel;
  KvSocket* mySocket;
  std::list<KvNetPacket*> myPacketList;
  KvNetPacket* myPacket;
  int myAlreadySent;
  const char* myBuf;
  int myLength;
  double myBackupTimeout;
  KvTime myLastGoodSend;
  size_t myMaxQueuedBytes;
  size_t myQueuedBytes;
  bool myOverflowed;
};
