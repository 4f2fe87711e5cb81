#include "KvNetworking/KvServerFileToClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
      myGetFileWithTimestampCB(this, &KvServerFileToClient::getFileWithTimestamp) {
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

KvServerFileToClient::~KvServerFileToClient() = default;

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
  char sent[KvServerFileNames::BASE_DIR_LENGTH];
  packet->bufToStr(sent, sizeof(sent));
  std::string resolved;
  std::string real;
  int code = resolve(sent, &resolved, &real);
  if (code == GOOD) {
    KvLog::log(KvLog::Verbose, "KvServerFileToClient: Trying to open %s from base %s",
               KvLogText::escape(resolved.c_str()).c_str(), myBaseDir);
    struct stat status;
    const time_t modified = stat(real.c_str(), &status) == 0 ? status.st_mtime : 0;
    // The real path was checked to lie inside; it must not be a link now.
    const int fd = real.empty() ? -1 : KvUtil::open(real.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      streamFile(client, sent, resolved, fd, withTimestamp, modified);
      close(fd);
      return;
    }
    KvLog::log(KvLog::Normal, "KvServerFileToClient: can't open file '%s'",
               KvLogText::escape(resolved.c_str()).c_str());
    code = NO_FILE;
  }
  sendCode(client, code, sent);
}

void KvServerFileToClient::startPacket(KvNetPacket* packet, const char* sent, uint32_t count,
                                       bool withTimestamp, time_t modified) {
  packet->empty();
  packet->uByte2ToBuf(GOOD);
  packet->strToBuf(sent);
  packet->uByte4ToBuf(count);
  if (withTimestamp) packet->byte4ToBuf(static_cast<int32_t>(modified));
}

void KvServerFileToClient::streamFile(KvServerClient* client, const char* sent,
                                      const std::string& resolved, int fd, bool withTimestamp,
                                      time_t modified) {
  std::vector<char> block(BLOCK_SIZE);
  KvNetPacket reply;
  for (;;) {
    const ssize_t got = readBlock(fd, block.data(), block.size());
    if (got < 0) {
      KvLog::log(KvLog::Normal, "KvServerFileToClient: Error sending file %s",
                 KvLogText::escape(resolved.c_str()).c_str());
      sendCode(client, READ_ERROR, sent);
      return;
    }
    if (got > 0) {
      if (!waitForRoom(client)) {
        KvLog::log(KvLog::Normal, "KvServerFileToClient: %s left while getting %s",
                   client->logIPString().c_str(), KvLogText::escape(resolved.c_str()).c_str());
        return;
      }
      startPacket(&reply, sent, static_cast<uint32_t>(got), withTimestamp, modified);
      reply.dataToBuf(block.data(), static_cast<int>(got));
      client->sendPacketTcp(&reply);
    }
    if (got < BLOCK_SIZE) break;
  }
  startPacket(&reply, sent, 0, withTimestamp, modified);
  client->sendPacketTcp(&reply);
  KvNetPacket last;
  client->sendPacketTcp(&last);
  KvLog::log(KvLog::Normal, "KvServerFileToClient: Sent file %s to %s",
             KvLogText::escape(resolved.c_str()).c_str(), client->logIPString().c_str());
}

bool KvServerFileToClient::waitForRoom(KvServerClient* client) {
  while (client->getQueuedBytes() > myQueueBound) {
    if (client->getState() == KvServerClient::STATE_CLOSED) return false;
    KvUtil::sleep(1);
  }
  return client->getState() != KvServerClient::STATE_CLOSED;
}

void KvServerFileToClient::sendCode(KvServerClient* client, int code, const char* sent) {
  KvNetPacket reply;
  reply.uByte2ToBuf(static_cast<uint16_t>(code));
  reply.strToBuf(sent);
  client->sendPacketTcp(&reply);
  KvNetPacket last;
  client->sendPacketTcp(&last);
}
