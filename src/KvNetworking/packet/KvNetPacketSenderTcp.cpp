/*
 * Queues copies of outgoing packets under a mutex, and sendData writes them to the socket in
 * order. One packet stays in flight across calls, together with how much of it has gone. The queue
 * is capped in bytes: a refused packet marks the sender overflowed, and the next sendData reports
 * failure so the caller can close. A connection that writes nothing for longer than the backup
 * timeout, in minutes, is also reported as failed. Each copy belongs to the sender and is deleted
 * once sent or at destruction.
 */
#include "KvNetworking/KvNetPacketSenderTcp.h"

#include <cerrno>
#include <mutex>

#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvSocket.h"

KvNetPacketSenderTcp::KvNetPacketSenderTcp()
    : myDebugLogging(false),
      myVerboseLogLevel(KvLog::Verbose),
      mySocket(nullptr),
      myPacket(nullptr),
      myAlreadySent(0),
      myBuf(nullptr),
      myLength(0),
      myBackupTimeout(-1),
      myMaxQueuedBytes(DEFAULT_MAX_QUEUED_BYTES),
      myQueuedBytes(0),
      myOverflowed(false) {
  myDataMutex.setLogName("KvNetPacketSenderTcp::myDataMutex");
}

// The sender owns the packet in flight and every queued copy.
KvNetPacketSenderTcp::~KvNetPacketSenderTcp() {
  delete myPacket;
  int count = 0;
  long bytes = 0;
  for (KvNetPacket* packet : myPacketList) {
    ++count;
    bytes += packet->getLength();
    delete packet;
  }
  if (count > 0) KvLog::log(KvLog::Normal, "Deleted %d packets of %ld bytes", count, bytes);
}

void KvNetPacketSenderTcp::setSocket(KvSocket* socket) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  mySocket = socket;
}

void KvNetPacketSenderTcp::setDebugLogging(bool debugLogging) {
  myDebugLogging = debugLogging;
  myVerboseLogLevel = debugLogging ? KvLog::Normal : KvLog::Verbose;
}

void KvNetPacketSenderTcp::setBackupTimeout(double backupTimeout) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myBackupTimeout = backupTimeout;
}

void KvNetPacketSenderTcp::setMaxQueuedBytes(size_t maxQueuedBytes) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myMaxQueuedBytes = maxQueuedBytes;
}

void KvNetPacketSenderTcp::sendPacket(KvNetPacket* packet, const char* loggingString) {
  // The copy is the sender's to delete, so the caller keeps its own packet.
  KvNetPacket* copy = new KvNetPacket(static_cast<uint16_t>(packet->getLength() + 5));
  copy->duplicatePacket(packet);
  if (myDebugLogging && packet->getCommand() < 256 && loggingString != nullptr &&
      loggingString[0] != '\0')
    copy->setLogLabel(loggingString);
  std::lock_guard<KvMutex> lock(myDataMutex);
  // A limit of 0 means no limit. With a limit of 1000 and 900 bytes queued, a 150-byte packet is
  // dropped and the sender marked overflowed, which makes the next sendData fail.
  if (myMaxQueuedBytes != 0 && myQueuedBytes + copy->getLength() > myMaxQueuedBytes) {
    if (!myOverflowed)
      KvLog::log(KvLog::Normal, "%sKvNetPacketSenderTcp: more than %zu bytes waiting to be sent",
                 myLoggingPrefix.c_str(), myMaxQueuedBytes);
    myOverflowed = true;
    delete copy;
    return;
  }
  myQueuedBytes += copy->getLength();
  myPacketList.push_back(copy);
}

size_t KvNetPacketSenderTcp::getQueuedBytes() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myQueuedBytes;
}

bool KvNetPacketSenderTcp::isBackedUp() {
  const long secs = myLastGoodSend.secSince();
  // A negative timeout never backs up, and 4 seconds or less never counts. With a timeout of 10,
  // the connection is given up after 600 seconds without a successful write; with 0, after 5
  // seconds.
  if (myBackupTimeout < -1e-7 || secs <= 4 || secs / 60.0 < myBackupTimeout) return false;
  KvLog::log(KvLog::Normal, "%sConnection to %s backed up for %g minutes and is being closed",
             myLoggingPrefix.c_str(), KvLogText::escape(mySocket->getIPString()).c_str(),
             myBackupTimeout);
  return true;
}

// Takes the oldest queued packet under way; false when it was dropped as too long.
bool KvNetPacketSenderTcp::takeNextPacket() {
  myPacket = myPacketList.front();
  myPacketList.pop_front();
  // Bytes leave the count as the packet is taken, so getQueuedBytes leaves out the one in flight.
  myQueuedBytes -= myPacket->getLength();
  myAlreadySent = 0;
  myBuf = myPacket->getBuf();
  myLength = myPacket->getLength();
  const int command = myPacket->getCommand();
  if (myDebugLogging && command <= 255)
    KvLog::log(KvLog::Normal, "%s %s Starting sending tcp command %d", myLoggingPrefix.c_str(),
               myPacket->getLogLabel(), command);
  if (command == 0)
    KvLog::log(KvLog::Normal, "%sgetCommand is %d when it probably shouldn't be",
               myLoggingPrefix.c_str(), command);
  // A dropped packet is deleted here, and sendData moves on to the next.
  if (myLength >= 0 && myLength <= KvNetPacket::MAX_LENGTH) return true;
  KvLog::log(KvLog::Terse, "%sKvNetPacketSenderTcp: getLength for command %d packet is bad at %d",
             myLoggingPrefix.c_str(), command, myLength);
  finishPacket();
  return false;
}

void KvNetPacketSenderTcp::finishPacket() {
  delete myPacket;
  myPacket = nullptr;
  myBuf = nullptr;
}

bool KvNetPacketSenderTcp::sendData() {
  // The lock is held across every write, so sendPacket from other threads waits until this pass
  // ends.
  std::lock_guard<KvMutex> lock(myDataMutex);
  if (myOverflowed) {
    KvLog::log(KvLog::Normal, "%sConnection to %s fell too far behind and is being closed",
               myLoggingPrefix.c_str(), KvLogText::escape(mySocket->getIPString()).c_str());
    return false;
  }
  // With nothing to send, the clock restarts, so idle time never counts towards a backup.
  if (myPacketList.empty() && myPacket == nullptr) myLastGoodSend.setToNow();
  while (!myPacketList.empty() || myPacket != nullptr) {
    if (myPacket == nullptr && !takeNextPacket()) continue;
    const int command = myPacket->getCommand();
    const bool traced = myDebugLogging && command <= 255;
    const int ret =
        mySocket->write(myBuf + myAlreadySent, static_cast<size_t>(myLength - myAlreadySent));
    if (ret > 0) {
      myLastGoodSend.setToNow();
      // A partial write advances the offset; the loop writes the rest, or a later call resumes
      // from it.
      myAlreadySent += ret;
      if (myAlreadySent == myLength) {
        if (traced)
          KvLog::log(KvLog::Normal, "%s%sFinished sending tcp command %d", myLoggingPrefix.c_str(),
                     myPacket->getLogLabel(), command);
        finishPacket();
      } else if (traced) {
        KvLog::log(KvLog::Normal, "%s%sContinue sending tcp command %d, sent %d",
                   myLoggingPrefix.c_str(), myPacket->getLogLabel(), command, ret);
      }
      continue;
    }
    // Kept before isBackedUp, whose logging may change errno.
    const int error = errno;
    if (isBackedUp()) return false;
    // A zero-byte write keeps the connection; only the backup timeout ends it.
    if (ret == 0) {
      KvLog::log(myVerboseLogLevel,
                 "%s Couldn't send packet with command %d and length %d: No data could be sent "
                 "through socket (%d bytes sent until now).",
                 myLoggingPrefix.c_str(), command, myLength, myAlreadySent);
      return true;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      if (traced)
        KvLog::log(KvLog::Normal, "%s%sContinue sending tcp command %d, no data could be sent",
                   myLoggingPrefix.c_str(), myPacket->getLogLabel(), command);
      return true;
    }
    KvLog::log(KvLog::Normal, "%sLinux failed write with error %d on packet %d with length of %d",
               myLoggingPrefix.c_str(), error, command, myLength);
    return false;
  }
  return true;
}
