#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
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
// and after each turn of blocks, the transfer pauses so no client holds up
// the others. Paused in the server's slow/idle thread, its request runs
// again in a later slow pass; on a server without that thread the requests
// run in the server thread, and the server's cycle carries a paused transfer
// on, then starts the client's requests that wait behind it.
//
// The server thread ends the transfers of a client it removes.
// myTransfersMutex guards the paused and waiting transfers.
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
  // A download; fd is -1 until its file is open.
  struct Transfer {
    int fd = -1;
    std::string sent;      // the name as requested, repeated in every packet
    std::string resolved;  // the path below the base directory
    bool withTimestamp = false;
    time_t modified = 0;
    // Data bytes a block carries: what its header leaves of a packet.
    size_t blockSize = BLOCK_SIZE;
    // Replies from the server's cycle have no request to take it from.
    uint16_t command = 0;
  };

  void sendFile(KvServerClient* client, KvNetPacket* packet, bool withTimestamp);
  // Resolves the requested name: the path below the base directory as found
  // on disk and its real path, or the code to answer.
  int resolve(const char* sent, std::string* resolved, std::string* real);
  // Opens the requested file; false once a refusal has been answered.
  bool startTransfer(KvServerClient* client, Transfer* transfer);
  // Takes the client's transfer paused in the slow/idle thread out of the
  // list; false when none.
  bool takePaused(KvServerClient* client, Transfer* transfer);
  // Server thread: queues the request behind the client's transfer that the
  // cycle carries on; false when there is none.
  bool waitBehind(KvServerClient* client, const Transfer& transfer);
  // Streams a started transfer; paused, it is kept for whichever thread
  // carries it on.
  void carryOn(KvServerClient* client, Transfer* transfer);
  // Server cycle: a turn for each client's first carried transfer.
  void carryOnInCycle();
  void clientRemoved(KvServerClient* client);
  // Streams blocks while the client's queue has room, a turn at a time;
  // true once the reply is complete, failed, or the client left, false
  // while paused.
  bool streamFile(KvServerClient* client, Transfer* transfer);
  void startPacket(KvNetPacket* packet, const Transfer& transfer, uint32_t count);
  void sendCode(KvServerClient* client, const Transfer& transfer, int code);
  // The empty packet that ends every reply.
  void sendEnd(KvServerClient* client, const Transfer& transfer);
  // Whether the client's connection is closed; logged when it is.
  bool clientLeft(KvServerClient* client, const Transfer& transfer);
  void logLeft(KvServerClient* client, const Transfer& transfer);

  char myBaseDir[2048];
  KvServerBase* myServer;
  size_t myQueueBound;
  KvFunctor2C<KvServerFileToClient, KvServerClient*, KvNetPacket*> myGetFileCB;
  KvFunctor2C<KvServerFileToClient, KvServerClient*, KvNetPacket*> myGetFileWithTimestampCB;
  KvFunctor1C<KvServerFileToClient, KvServerClient*> myClientRemovedCB;
  KvFunctorC<KvServerFileToClient> myCarryOnCB;
  KvMutex myTransfersMutex;
  // Paused in the slow/idle thread, one per client.
  std::map<KvServerClient*, Transfer> myTransfers;
  // Server thread: the transfer the cycle carries on, then the requests
  // waiting behind it.
  std::map<KvServerClient*, std::deque<Transfer>> myCarried;
};
