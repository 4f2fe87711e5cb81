/*
 * Reads framed packets from a TCP socket. Header bytes are taken one at a time through the sync
 * and length states, and the rest of the frame is read in bulk. readData calls readPacket
 * repeatedly and hands each good packet to the callback, stopping when the socket would block,
 * closes or fails. The state, the count read so far and the shared packet persist between calls,
 * so a frame spread over several reads resumes where it stopped.
 */
#include "KvNetworking/KvNetPacketReceiverTcp.h"

#include <cerrno>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvSocket.h"

KvNetPacketReceiverTcp::KvNetPacketReceiverTcp()
    : myState(STATE_SYNC1),
      myProcessPacketCB(nullptr),
      myQuiet(false),
      mySocket(nullptr),
      myPacket(KvNetPacket::DEFAULT_BUFFER),
      myReadCount(0),
      myLength(0),
      mySync1(0x0F),
      mySync2(0x0C) {
  std::memset(myReadBuff, 0, sizeof myReadBuff);
}

KvNetPacketReceiverTcp::~KvNetPacketReceiverTcp() = default;

bool KvNetPacketReceiverTcp::readData() {
  while (true) {
    // Any other result, BAD_DATA included, goes round again, so after bad bytes the receiver hunts
    // for the next sync byte.
    const int ret = readPacket();
    if (ret == GOT_PACKET) {
      if (myProcessPacketCB != nullptr) {
        // Marks the shared packet as arrived by TCP before the callback sees it; the next sync
        // byte empties it for reuse.
        myPacket.setReceivedUdp(0);
        myProcessPacketCB->invoke(&myPacket);
      }
    } else if (ret == CLOSED) {
      if (!myQuiet)
        KvLog::log(KvLog::Terse, "%sConnection to %s closed", myLoggingPrefix.c_str(),
                   mySocket != nullptr ? KvLogText::escape(mySocket->getIPString()).c_str()
                                       : "(no socket)");
      return false;
    } else if (ret == READ_FAILED) {
      // Would-block means the socket is drained for now: the connection stays, and a partial
      // packet resumes on the next call.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (!myQuiet) {
        KvLog::log(KvLog::Terse, "%sFailed on read TCP, error %d", myLoggingPrefix.c_str(), errno);
        KvLog::log(KvLog::Terse, "%sFailed on the tcp read", myLoggingPrefix.c_str());
      }
      return false;
    }
  }
}

int KvNetPacketReceiverTcp::readPacket() {
  if (mySocket == nullptr) return CLOSED;
  while (true) {
    if (myState == STATE_ACQUIRE_DATA) return readBody();
    unsigned char c;
    const int ret = mySocket->read(&c, 1, 0);
    if (ret == 0) return CLOSED;
    // A header cut short keeps its state; the next call resumes it.
    if (ret < 0) return READ_FAILED;
    const int result = takeHeaderByte(c);
    if (result != GOT_PACKET) return result;
  }
}

// GOT_PACKET here means "the header goes on".
int KvNetPacketReceiverTcp::takeHeaderByte(unsigned char c) {
  switch (myState) {
    case STATE_SYNC1:
      if (c != mySync1) {
        KvLog::log(KvLog::Verbose, "%sBad char in sync1 %d", myLoggingPrefix.c_str(), c);
        return BAD_DATA;
      }
      // empty leaves the length at the header size; setLength(0) moves writing back so the sync
      // byte lands at index 0.
      myPacket.empty();
      myPacket.setLength(0);
      myPacket.uByteToBuf(c);
      myState = STATE_SYNC2;
      return GOT_PACKET;
    case STATE_SYNC2:
      if (c != mySync2) {
        KvLog::log(KvLog::Verbose, "%sBad char in sync2 %d, returning to sync1",
                   myLoggingPrefix.c_str(), c);
        myState = STATE_SYNC1;
        return BAD_DATA;
      }
      myPacket.uByteToBuf(c);
      myState = STATE_ACQUIRE_LENGTH1;
      return GOT_PACKET;
    case STATE_ACQUIRE_LENGTH1:
      myPacket.uByteToBuf(c);
      myLength = c;
      myState = STATE_ACQUIRE_LENGTH2;
      return GOT_PACKET;
    // The second length byte is the high one: bytes 12 then 0 give 12, the whole frame including
    // header and checksum.
    default:
      myPacket.uByteToBuf(c);
      myLength += c * 256;
      myReadCount = 0;
      myState = STATE_ACQUIRE_DATA;
      return GOT_PACKET;
  }
}

int KvNetPacketReceiverTcp::readBody() {
  const int minLength = myPacket.getHeaderLength() + myPacket.getFooterLength();
  // The length counts header and checksum, so it can never be below their sum.
  if (myLength > KvNetPacket::MAX_LENGTH || myLength < minLength) {
    if (!myQuiet)
      KvLog::log(KvLog::Normal,
                 "%sKvNetPacketReceiverTcp::readPacket: bad packet length, it is %d which is more "
                 "than max length of %d bytes or less than the minimum %d",
                 myLoggingPrefix.c_str(), myLength, int(KvNetPacket::MAX_LENGTH), minLength);
    myState = STATE_SYNC1;
    return BAD_DATA;
  }
  // Four header bytes are already in the packet; the command, data and checksum come here. For a
  // length of 12, that is 8 bytes. A short read keeps myReadCount, so the next call continues from
  // there.
  while (myReadCount < myLength - 4) {
    const int ret = mySocket->read(myReadBuff + myReadCount,
                                   static_cast<size_t>(myLength - 4 - myReadCount), 0);
    if (ret == 0) return CLOSED;
    if (ret < 0) return READ_FAILED;
    myReadCount += ret;
  }
  myPacket.dataToBuf(myReadBuff, myReadCount);
  // The state goes back to sync before the checksum test, so a good packet and a bad one both
  // leave the receiver looking for the next frame.
  myState = STATE_SYNC1;
  const bool good = myPacket.verifyCheckSum();
  myPacket.resetRead();
  if (good) return GOT_PACKET;
  KvLog::log(KvLog::Normal,
             "%sKvNetPacketReceiverTcp::receivePacket: bad packet, bad checksum on packet %d",
             myLoggingPrefix.c_str(), myPacket.getCommand());
  return BAD_DATA;
}
