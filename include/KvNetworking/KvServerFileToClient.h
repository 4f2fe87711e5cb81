#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"

class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Sends a file from under the base directory to a client in blocks of up to
// 30000 bytes, optionally with its modification time. Names are matched
// ignoring case and must stay inside the base directory, links followed.
// Blocks are queued only while the client's send queue holds less than a
// bound, so a large file never piles up in memory; while the queue is full,
// and after each turn of blocks, the transfer pauses and its request runs
// again in a later slow pass, so no client holds up the others.
//
// The requests run in the server's slow/idle thread one at a time; the
// server thread ends the paused transfer of a client it removes.
// myTransfersMutex guards the paused transfers.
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
  // A download that has opened its file.
  struct Transfer {
    int fd = -1;
    std::string sent;      // the name as requested, repeated in every packet
    std::string resolved;  // the path below the base directory
    bool withTimestamp = false;
    time_t modified = 0;
  };

  void sendFile(KvServerClient* client, KvNetPacket* packet, bool withTimestamp);
  // Resolves the requested name: the path below the base directory as found
  // on disk and its real path, or the code to answer.
  int resolve(const char* sent, std::string* resolved, std::string* real);
  // Opens the requested file; false once a refusal has been answered.
  bool startTransfer(KvServerClient* client, KvNetPacket* packet, bool withTimestamp,
                     Transfer* transfer);
  // Takes the client's paused transfer out of the list; false when none.
  bool takePaused(KvServerClient* client, Transfer* transfer);
  void clientRemoved(KvServerClient* client);
  enum Progress {
    ENDED,       // the reply is complete, failed, or the client left
    QUEUE_FULL,  // paused until the client's queue has room
    TURN_OVER    // paused so that other connections are served
  };
  // Streams blocks while the client's queue has room, a turn at a time.
  Progress streamFile(KvServerClient* client, Transfer* transfer);
  void startPacket(KvNetPacket* packet, const Transfer& transfer, uint32_t count);
  void sendCode(KvServerClient* client, int code, const char* sent);

  char myBaseDir[2048];
  KvServerBase* myServer;
  size_t myQueueBound;
  KvFunctor2C<KvServerFileToClient, KvServerClient*, KvNetPacket*> myGetFileCB;
  KvFunctor2C<KvServerFileToClient, KvServerClient*, KvNetPacket*> myGetFileWithTimestampCB;
  KvFunctor1C<KvServerFileToClient, KvServerClient*> myClientRemovedCB;
  KvMutex myTransfersMutex;
  std::map<KvServerClient*, Transfer> myTransfers;
};
