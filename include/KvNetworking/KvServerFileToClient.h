#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "Lumo/KvFunctor.h"

class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Sends a file from under the base directory to a client in blocks of up to
// 30000 bytes, optionally with its modification time. Names are matched
// ignoring case and must stay inside the base directory, links followed.
// Blocks are queued only while the client's send queue holds less than a
// bound, so a large file never piles up in memory.
//
// The requests run in the server's slow/idle thread one at a time; no lock.
class KvServerFileToClient {
 public:
  KvServerFileToClient(KvServerBase* server, const char* baseDirectory);
  virtual ~KvServerFileToClient();
  KvServerFileToClient(const KvServerFileToClient&) = delete;
  KvServerFileToClient& operator=(const KvServerFileToClient&) = delete;

  void getFile(KvServerClient* client, KvNetPacket* packet);
  void getFileWithTimestamp(KvServerClient* client, KvNetPacket* packet);
  // Bytes the client's send queue may hold before the next block waits.
  void setQueueBound(size_t bytes) { myQueueBound = bytes; }

 private:
  enum { BLOCK_SIZE = 30000 };
  enum { GOOD = 0, OUTSIDE = 1, NO_FILE = 2, EMPTY_NAME = 3, READ_ERROR = 4 };
  void sendFile(KvServerClient* client, KvNetPacket* packet, bool withTimestamp);
  // Resolves the requested name: the path below the base directory as found
  // on disk and its real path, or the code to answer.
  int resolve(const char* sent, std::string* resolved, std::string* real);
  // Streams the open file and ends the reply with the end or error packet.
  void streamFile(KvServerClient* client, const char* sent, const std::string& resolved, int fd,
                  bool withTimestamp, time_t modified);
  void startPacket(KvNetPacket* packet, const char* sent, uint32_t count, bool withTimestamp,
                   time_t modified);
  // Waits while the client's queue is full; false once it has disconnected.
  bool waitForRoom(KvServerClient* client);
  void sendCode(KvServerClient* client, int code, const char* sent);

  char myBaseDir[2048];
  KvServerBase* myServer;
  size_t myQueueBound;
  KvFunctor2C<KvServerFileToClient, KvServerClient*, KvNetPacket*> myGetFileCB;
  KvFunctor2C<KvServerFileToClient, KvServerClient*, KvNetPacket*> myGetFileWithTimestampCB;
};
