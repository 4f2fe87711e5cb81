#include "KvNetworking/KvServerFileToClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvServerFileNames.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {

const char* const GET_FILE_DESCRIPTION =
    "Gets a file (use KvClientFileToClient instead of calling this directly since this interface "
    "may change)";
const char* const GET_FILE_ARGUMENT =
    "string: file to get; byte2: operation, 0 == get, 1 == cancel (these aren't implemented yet "
    "but will be)";

// Reads up to length bytes, retrying short reads; -1 on an error.
ssize_t readBlock(int fd, char* buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    const ssize_t n = read(fd, buffer + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

KvServerFileToClient::KvServerFileToClient(KvServerBase* server, const char* baseDirectory)
    : myServer(server),
      myQueueBound(8 * BLOCK_SIZE),
      myGetFileCB(this, &KvServerFileToClient::getFile),
      myGetFileWithTimestampCB(this, &KvServerFileToClient::getFileWithTimestamp),
      myClientRemovedCB(this, &KvServerFileToClient::clientRemoved) {
  myTransfersMutex.setLogName("KvServerFileToClient::myTransfersMutex");
  myServer->addClientRemovedCallback(&myClientRemovedCB);
  myServer->addData(
      "getFile", GET_FILE_DESCRIPTION, &myGetFileCB, GET_FILE_ARGUMENT,
      "ubyte2: return code, 0 = good (sending file), 1 = tried to go outside allowed area, 2 = no "
      "such file (or can't read), 3 = empty file name, 4 = error reading file (can happen after "
      "some good values) ; string: fileGotten;IF return was 0 then  ubyte4: numBytes (number of "
      "bytes in this packet, 0 means end of file; numBytes of data",
      "FileAccess", "RETURN_UNTIL_EMPTY|SLOW_PACKET");
  myServer->addData(
      "getFileWithTimestamp", GET_FILE_DESCRIPTION, &myGetFileWithTimestampCB, GET_FILE_ARGUMENT,
      "ubyte2: return code, 0 = good (sending file), 1 = tried to go outside allowed area, 2 = no "
      "such file (or can't read), 3 = empty file name, 4 = error reading file (can happen after "
      "some good values) ; string: fileGotten; IF return was 0 then byte4: time_t that file was "
      "last modified; ubyte4: numBytes (number of bytes in the file buffer in this packet, 0 "
      "means end of file); data buffer that is numBytes in length",
      "FileAccess", "RETURN_UNTIL_EMPTY|SLOW_PACKET");
  KvServerFileNames::setBaseDir(myBaseDir, baseDirectory);
}

KvServerFileToClient::~KvServerFileToClient() {
  myServer->remClientRemovedCallback(&myClientRemovedCB);
  for (const auto& paused : myTransfers) close(paused.second.fd);
}

void KvServerFileToClient::getFile(KvServerClient* client, KvNetPacket* packet) {
  sendFile(client, packet, false);
}

void KvServerFileToClient::getFileWithTimestamp(KvServerClient* client, KvNetPacket* packet) {
  sendFile(client, packet, true);
}

int KvServerFileToClient::resolve(const char* sent, std::string* resolved, std::string* real) {
  if (KvServerFileNames::skipWhiteSpace(sent)[0] == '\0') {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't get file, empty filename");
    return EMPTY_NAME;
  }
  if (!KvServerFileNames::matchOnDisk(myBaseDir, sent, resolved)) {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't open file '%s'",
               KvLogText::escape(sent).c_str());
    return NO_FILE;
  }
  if (KvServerFileNames::triesToLeave(resolved->c_str()) ||
      KvServerFileNames::placeOf(myBaseDir, myBaseDir + *resolved, real) ==
          KvServerFileNames::OUTSIDE) {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: '%s' tried to access outside allowed area",
               KvLogText::escape(resolved->c_str()).c_str());
    return OUTSIDE;
  }
  if (resolved->empty()) {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't get file, empty filename");
    return EMPTY_NAME;
  }
  return GOOD;
}

void KvServerFileToClient::sendFile(KvServerClient* client, KvNetPacket* packet,
                                    bool withTimestamp) {
  if (client == nullptr) return;
  Transfer transfer;
  // The client's queue waits behind a paused request: a paused transfer of
  // this client is the one this request began.
  if (!takePaused(client, &transfer) && !startTransfer(client, packet, withTimestamp, &transfer))
    return;
  for (;;) {
    const Progress progress = streamFile(client, &transfer);
    if (progress == ENDED) break;
    if (client->runAgainLater()) {
      std::lock_guard<KvMutex> lock(myTransfersMutex);
      myTransfers[client] = transfer;
      return;
    }
    // Outside the slow thread there are no turns to take, nor a later pass.
    if (progress == TURN_OVER) continue;
    KvLog::log(KvLog::Normal,
               "KvServerFileToClient: the queue of %s is full outside the slow thread, %s cut "
               "short",
               client->logIPString().c_str(), KvLogText::escape(transfer.resolved.c_str()).c_str());
    sendCode(client, READ_ERROR, transfer.sent.c_str());
    break;
  }
  close(transfer.fd);
}

bool KvServerFileToClient::startTransfer(KvServerClient* client, KvNetPacket* packet,
                                         bool withTimestamp, Transfer* transfer) {
  char sent[KvServerFileNames::BASE_DIR_LENGTH];
  packet->bufToStr(sent, sizeof(sent));
  std::string real;
  int code = resolve(sent, &transfer->resolved, &real);
  if (code == GOOD) {
    KvLog::log(KvLog::Verbose, "KvServerFileToClient: Trying to open %s from base %s",
               KvLogText::escape(transfer->resolved.c_str()).c_str(), myBaseDir);
    struct stat status;
    transfer->modified = stat(real.c_str(), &status) == 0 ? status.st_mtime : 0;
    // The real path was checked to lie inside; it must not be a link now.
    transfer->fd = real.empty() ? -1 : KvUtil::open(real.c_str(), O_RDONLY | O_NOFOLLOW);
    if (transfer->fd >= 0) {
      transfer->sent = sent;
      transfer->withTimestamp = withTimestamp;
      return true;
    }
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't open file '%s'",
               KvLogText::escape(transfer->resolved.c_str()).c_str());
    code = NO_FILE;
  }
  sendCode(client, code, sent);
  return false;
}

bool KvServerFileToClient::takePaused(KvServerClient* client, Transfer* transfer) {
  std::lock_guard<KvMutex> lock(myTransfersMutex);
  const auto found = myTransfers.find(client);
  if (found == myTransfers.end()) return false;
  *transfer = found->second;
  myTransfers.erase(found);
  return true;
}

void KvServerFileToClient::clientRemoved(KvServerClient* client) {
  Transfer transfer;
  if (!takePaused(client, &transfer)) return;
  KvLog::log(KvLog::Normal, "KvServerFileToClient: %s left while getting %s",
             client->logIPString().c_str(), KvLogText::escape(transfer.resolved.c_str()).c_str());
  close(transfer.fd);
}

void KvServerFileToClient::startPacket(KvNetPacket* packet, const Transfer& transfer,
                                       uint32_t count) {
  packet->empty();
  packet->uByte2ToBuf(GOOD);
  packet->strToBuf(transfer.sent.c_str());
  packet->uByte4ToBuf(count);
  if (transfer.withTimestamp) packet->byte4ToBuf(static_cast<int32_t>(transfer.modified));
}

KvServerFileToClient::Progress KvServerFileToClient::streamFile(KvServerClient* client,
                                                                Transfer* transfer) {
  std::vector<char> block(BLOCK_SIZE);
  KvNetPacket reply;
  // A client that keeps up would keep the slow thread to itself: one turn
  // sends at most what the queue may hold, then the others have theirs.
  const size_t turn = std::max<size_t>(myQueueBound, BLOCK_SIZE);
  for (size_t sent = 0;; sent += BLOCK_SIZE) {
    if (client->getState() == KvServerClient::STATE_CLOSED) {
      KvLog::log(KvLog::Normal, "KvServerFileToClient: %s left while getting %s",
                 client->logIPString().c_str(),
                 KvLogText::escape(transfer->resolved.c_str()).c_str());
      return ENDED;
    }
    // Paced by the client's queue: the next block waits for room.
    if (client->getQueuedBytes() > myQueueBound) return QUEUE_FULL;
    if (sent >= turn) return TURN_OVER;
    const ssize_t got = readBlock(transfer->fd, block.data(), block.size());
    if (got < 0) {
      KvLog::log(KvLog::Normal, "KvServerFileToClient: Error sending file %s",
                 KvLogText::escape(transfer->resolved.c_str()).c_str());
      sendCode(client, READ_ERROR, transfer->sent.c_str());
      return ENDED;
    }
    if (got > 0) {
      startPacket(&reply, *transfer, static_cast<uint32_t>(got));
      reply.dataToBuf(block.data(), static_cast<int>(got));
      client->sendPacketTcp(&reply);
    }
    if (got < BLOCK_SIZE) break;
  }
  startPacket(&reply, *transfer, 0);
  client->sendPacketTcp(&reply);
  KvNetPacket last;
  client->sendPacketTcp(&last);
  KvLog::log(KvLog::Normal, "KvServerFileToClient: Sent file %s to %s",
             KvLogText::escape(transfer->resolved.c_str()).c_str(), client->logIPString().c_str());
  return ENDED;
}

void KvServerFileToClient::sendCode(KvServerClient* client, int code, const char* sent) {
  KvNetPacket reply;
  reply.uByte2ToBuf(static_cast<uint16_t>(code));
  reply.strToBuf(sent);
  client->sendPacketTcp(&reply);
  KvNetPacket last;
  client->sendPacketTcp(&last);
}
