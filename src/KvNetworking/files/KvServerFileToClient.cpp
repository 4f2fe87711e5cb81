/*
 * Serves the getFile and getFileWithTimestamp requests. A sent name is resolved and checked under
 * the base directory, the file is opened, then it is streamed in blocks. Each block is a packet
 * under the request's command that repeats the name, and the stream closes with a zero-count
 * packet and an empty packet; a refusal is one code packet and the empty one. A transfer that
 * cannot finish in one turn is parked: in myTransfers when the server will rerun the client's
 * request (sendFile then resumes it), otherwise in the client's queue in myCarried, which
 * carryOnInCycle works through from the server cycle. myTransfersMutex guards both maps, while
 * reading and sending happen outside it.
 */
#include "KvNetworking/KvServerFileToClient.h"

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

namespace {

const char* const GET_FILE_DESCRIPTION =
    "Gets a file (use KvClientFileToClient instead of calling this directly since this interface "
    "may change)";
const char* const GET_FILE_ARGUMENT =
    "string: file to get; byte2: operation, 0 == get, 1 == cancel (these aren't implemented yet "
    "but will be)";

// Reads up to length bytes, retrying short reads; -1 on an error.
ssize_t readBlock(int fd, char* buffer, size_t length) {
  // Returns fewer than length bytes only when the file ends, which streamFile takes as its last
  // block; an interrupted read is retried.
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

// The cycle callback drives the carried queues and the removal callback closes a leaving client's
// files. The queue bound of eight blocks both pauses a stream and ends one turn of it.
KvServerFileToClient::KvServerFileToClient(KvServerBase* server, const char* baseDirectory)
    : myServer(server),
      myQueueBound(8 * BLOCK_SIZE),
      myGetFileCB(this, &KvServerFileToClient::getFile),
      myGetFileWithTimestampCB(this, &KvServerFileToClient::getFileWithTimestamp),
      myClientRemovedCB(this, &KvServerFileToClient::clientRemoved),
      myCarryOnCB(this, &KvServerFileToClient::carryOnInCycle) {
  myTransfersMutex.setLogName("KvServerFileToClient::myTransfersMutex");
  myServer->addClientRemovedCallback(&myClientRemovedCB);
  myServer->addCycleCallback(&myCarryOnCB);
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
  myServer->remCycleCallback(&myCarryOnCB);
  myServer->remClientRemovedCallback(&myClientRemovedCB);
  // Only parked transfers are held in the maps; a stream being sent belongs to the call sending
  // it.
  for (const auto& paused : myTransfers) close(paused.second.fd);
  for (const auto& carried : myCarried)
    for (const Transfer& transfer : carried.second) close(transfer.fd);
}

void KvServerFileToClient::getFile(KvServerClient* client, KvNetPacket* packet) {
  sendFile(client, packet, false);
}

void KvServerFileToClient::getFileWithTimestamp(KvServerClient* client, KvNetPacket* packet) {
  sendFile(client, packet, true);
}

int KvServerFileToClient::resolve(const char* sent, std::string* resolved, std::string* real) {
  // The name is judged empty after leading white space is skipped, so "  " is refused with
  // EMPTY_NAME before any disk lookup.
  if (KvServerFileNames::skipWhiteSpace(sent)[0] == '\0') {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't get file, empty filename");
    return EMPTY_NAME;
  }
  if (!KvServerFileNames::matchOnDisk(myBaseDir, sent, resolved)) {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't open file '%s'",
               KvLogText::escape(sent).c_str());
    return NO_FILE;
  }
  // The textual test catches names that escape without any link, and placeOf then follows links.
  // MISSING is let through: real stays "" and startTransfer answers NO_FILE.
  if (KvServerFileNames::triesToLeave(resolved->c_str()) ||
      KvServerFileNames::placeOf(myBaseDir, myBaseDir + *resolved, real) ==
          KvServerFileNames::OUTSIDE) {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: '%s' tried to access outside allowed area",
               KvLogText::escape(resolved->c_str()).c_str());
    return OUTSIDE;
  }
  // matchOnDisk drops leading white space, so a match can still leave an empty name.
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
  if (!takePaused(client, &transfer)) {
    // Read whole, so that a name too long to serve is refused, never cut.
    std::vector<char> sent(KvNetPacket::MAX_DATA_LENGTH + 1);
    packet->bufToStr(sent.data(), static_cast<int>(sent.size()));
    transfer.sent = sent.data();
    transfer.withTimestamp = withTimestamp;
    // The command is kept so every reply, also those sent later from the cycle, goes out under
    // getFile or getFileWithTimestamp as asked.
    transfer.command = static_cast<uint16_t>(client->getCommand());
    // waitBehind returns true once the request is queued or the connection is being dropped; a
    // false startTransfer has already sent its refusal.
    if (waitBehind(client, transfer) || !startTransfer(client, &transfer)) return;
  }
  carryOn(client, &transfer);
}

void KvServerFileToClient::carryOn(KvServerClient* client, Transfer* transfer) {
  // True means the transfer is over, whether sent, failed or left by a client that went away, so
  // its descriptor is closed here.
  if (streamFile(client, transfer)) {
    close(transfer->fd);
    return;
  }
  // When the server will run this client's request again, the transfer waits in myTransfers for
  // that rerun. Otherwise it goes to the front of the client's queue, so it keeps its place ahead
  // of requests that queued behind it.
  const bool slowPass = client->runAgainLater();
  std::lock_guard<KvMutex> lock(myTransfersMutex);
  if (slowPass)
    myTransfers[client] = *transfer;
  else
    myCarried[client].push_front(*transfer);
}

bool KvServerFileToClient::waitBehind(KvServerClient* client, const Transfer& transfer) {
  {
    std::lock_guard<KvMutex> lock(myTransfersMutex);
    // A client with no carried transfers has nothing to wait behind, so its request starts at
    // once.
    const auto found = myCarried.find(client);
    if (found == myCarried.end()) return false;
    if (found->second.size() < KvServerClient::MAX_QUEUED_SLOW_IDLE) {
      found->second.push_back(transfer);
      return true;
    }
  }
  // As the slow/idle queue of a connection is bounded.
  KvLog::log(KvLog::Normal,
             "KvServerFileToClient: more than %d downloads waiting from %s, closing the connection",
             int(KvServerClient::MAX_QUEUED_SLOW_IDLE), client->logIPString().c_str());
  // True here too, so sendFile drops the request.
  client->forceDisconnect(true);
  return true;
}

void KvServerFileToClient::carryOnInCycle() {
  // The clients are copied first so the lock is not held while files are read and sent; each
  // client gets at most one transfer worked per call.
  std::vector<KvServerClient*> clients;
  {
    std::lock_guard<KvMutex> lock(myTransfersMutex);
    for (const auto& carried : myCarried) clients.push_back(carried.first);
  }
  for (KvServerClient* client : clients) {
    Transfer transfer;
    {
      std::lock_guard<KvMutex> lock(myTransfersMutex);
      const auto found = myCarried.find(client);
      // The client may have gone meanwhile, as clientRemoved erases its entry.
      if (found == myCarried.end()) continue;
      transfer = found->second.front();
      found->second.pop_front();
      // The emptied entry is erased so a later request from this client starts at once instead of
      // queueing; carryOn makes it again if this transfer must continue.
      if (found->second.empty()) myCarried.erase(found);
    }
    // A transfer without an open descriptor is started first; one refused there has had its code
    // sent and is dropped.
    if (transfer.fd >= 0 || startTransfer(client, &transfer)) carryOn(client, &transfer);
  }
}

bool KvServerFileToClient::startTransfer(KvServerClient* client, Transfer* transfer) {
  std::string real;
  int code = NO_FILE;
  // With BASE_DIR_LENGTH at 2048, a name of 2048 characters or more is refused as NO_FILE without
  // any lookup.
  if (transfer->sent.size() >= KvServerFileNames::BASE_DIR_LENGTH) {
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't get file, name of %zu characters",
               transfer->sent.size());
    // The refusal repeats as much of the name as a served one may have.
    transfer->sent.resize(KvServerFileNames::BASE_DIR_LENGTH - 1);
  } else {
    code = resolve(transfer->sent.c_str(), &transfer->resolved, &real);
  }
  if (code == GOOD) {
    KvLog::log(KvLog::Verbose, "KvServerFileToClient: Trying to open %s from base %s",
               KvLogText::escape(transfer->resolved.c_str()).c_str(), myBaseDir);
    struct stat status {};
    // The real path was checked to lie inside; it must not be a link now.
    transfer->fd = real.empty() ? -1 : KvServerFileNames::openRegularFile(real, &status);
    if (transfer->fd >= 0) {
      transfer->modified = status.st_mtime;
      // Every block repeats the name: the data get what the header leaves.
      const size_t header = sizeof(uint16_t) + transfer->sent.size() + 1 + sizeof(uint32_t) +
                            (transfer->withTimestamp ? sizeof(int32_t) : 0);
      transfer->blockSize = std::min<size_t>(BLOCK_SIZE, KvNetPacket::MAX_DATA_LENGTH - header);
      return true;
    }
    // A type of 0 means the path could not be looked at and is logged as a plain failure; only an
    // existing non-regular entry gets the note.
    const bool regular = status.st_mode == 0 || S_ISREG(status.st_mode);
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't open file '%s'%s",
               KvLogText::escape(transfer->resolved.c_str()).c_str(),
               regular ? "" : ": not a regular file");
    code = NO_FILE;
  }
  sendCode(client, *transfer, code);
  return false;
}

// The transfer is taken out of the map, so a rerun that finishes it leaves nothing behind.
bool KvServerFileToClient::takePaused(KvServerClient* client, Transfer* transfer) {
  std::lock_guard<KvMutex> lock(myTransfersMutex);
  const auto found = myTransfers.find(client);
  if (found == myTransfers.end()) return false;
  *transfer = found->second;
  myTransfers.erase(found);
  return true;
}

void KvServerFileToClient::clientRemoved(KvServerClient* client) {
  // The transfers are taken out under the lock and their files closed after it.
  std::vector<Transfer> ended;
  {
    std::lock_guard<KvMutex> lock(myTransfersMutex);
    const auto paused = myTransfers.find(client);
    if (paused != myTransfers.end()) {
      ended.push_back(paused->second);
      myTransfers.erase(paused);
    }
    const auto carried = myCarried.find(client);
    if (carried != myCarried.end()) {
      ended.insert(ended.end(), carried->second.begin(), carried->second.end());
      myCarried.erase(carried);
    }
  }
  for (const Transfer& transfer : ended) {
    // A queued request that never started has no file to close or log.
    if (transfer.fd < 0) continue;
    logLeft(client, transfer);
    close(transfer.fd);
  }
}

bool KvServerFileToClient::clientLeft(KvServerClient* client, const Transfer& transfer) {
  // Checked before each block and after a failed send, so a closed connection ends the stream
  // quietly instead of with READ_ERROR.
  if (client->getState() != KvServerClient::STATE_CLOSED) return false;
  logLeft(client, transfer);
  return true;
}

void KvServerFileToClient::logLeft(KvServerClient* client, const Transfer& transfer) {
  KvLog::log(KvLog::Normal, "KvServerFileToClient: %s left while getting %s",
             client->logIPString().c_str(), KvLogText::escape(transfer.resolved.c_str()).c_str());
}

void KvServerFileToClient::startPacket(KvNetPacket* packet, const Transfer& transfer,
                                       uint32_t count) {
  // The packet is reused across blocks, so it is emptied first. It holds GOOD, the name, the
  // count, then the modification time cut to 32 bits when asked.
  packet->empty();
  packet->setCommand(transfer.command);
  packet->uByte2ToBuf(GOOD);
  packet->strToBuf(transfer.sent.c_str());
  packet->uByte4ToBuf(count);
  if (transfer.withTimestamp) packet->byte4ToBuf(static_cast<int32_t>(transfer.modified));
}

bool KvServerFileToClient::streamFile(KvServerClient* client, Transfer* transfer) {
  std::vector<char> block(transfer->blockSize);
  KvNetPacket reply;
  // A client that keeps up would keep the thread to itself: one turn sends
  // at most what the queue may hold, then the others have theirs.
  const size_t turn = std::max(myQueueBound, transfer->blockSize);
  for (size_t sent = 0;; sent += block.size()) {
    if (clientLeft(client, *transfer)) return true;
    // Paced by the client's queue: the next block waits for room.
    if (client->getQueuedBytes() > myQueueBound || sent >= turn) return false;
    const ssize_t got = readBlock(transfer->fd, block.data(), block.size());
    bool failed = got < 0;
    if (got > 0) {
      startPacket(&reply, *transfer, static_cast<uint32_t>(got));
      reply.dataToBuf(block.data(), static_cast<int>(got));
      failed = !client->sendPacketTcp(&reply);
      // A send that failed because the client left ends quietly.
      if (failed && clientLeft(client, *transfer)) return true;
    }
    if (failed) {
      // Whatever went before, the client is never told it has the file.
      KvLog::log(KvLog::Normal, "KvServerFileToClient: Error sending file %s",
                 KvLogText::escape(transfer->resolved.c_str()).c_str());
      sendCode(client, *transfer, READ_ERROR);
      return true;
    }
    // A short read is the end of the file. A file that is an exact number of blocks reads 0 on the
    // next pass, sends nothing and ends here too.
    if (static_cast<size_t>(got) < block.size()) break;
  }
  // A zero count tells the client the file is complete; the empty packet after it ends the
  // RETURN_UNTIL_EMPTY reply.
  startPacket(&reply, *transfer, 0);
  client->sendPacketTcp(&reply);
  sendEnd(client, *transfer);
  KvLog::log(KvLog::Normal, "KvServerFileToClient: Sent file %s to %s",
             KvLogText::escape(transfer->resolved.c_str()).c_str(), client->logIPString().c_str());
  return true;
}

// A refusal or error carries just the code and the name, with no count.
void KvServerFileToClient::sendCode(KvServerClient* client, const Transfer& transfer, int code) {
  KvNetPacket reply;
  reply.setCommand(transfer.command);
  reply.uByte2ToBuf(static_cast<uint16_t>(code));
  reply.strToBuf(transfer.sent.c_str());
  client->sendPacketTcp(&reply);
  sendEnd(client, transfer);
}

void KvServerFileToClient::sendEnd(KvServerClient* client, const Transfer& transfer) {
  // An empty packet under the command ends the reply stream.
  KvNetPacket last;
  last.setCommand(transfer.command);
  client->sendPacketTcp(&last);
}
