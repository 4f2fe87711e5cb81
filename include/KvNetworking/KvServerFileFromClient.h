#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvFileCallbackList;
class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Receives files from clients into the base directory: a client starts an
// upload, sends the contents in as many packets as it likes, and finishes or
// cancels it. The contents go to a temporary file, created exclusively in the
// temporary directory, that is moved to its final name only when the client
// says the file is complete and every write succeeded. An upload whose client
// disconnects, or that sees no data for the abandon time, is closed and its
// temporary file removed.
//
// The requests run in the server's slow/idle thread; the client-removed and
// cycle callbacks in the server thread. myFileInfosMutex guards myFileInfos
// and the counter; nothing is sent while it is held, since the server's
// client-removed callbacks take it under the server's own locks.
class KvServerFileFromClient {
 public:
  // One upload in progress.
  class FileInfo {
   public:
    virtual ~FileInfo() = default;
    std::string myFinalName;
    std::string myTempName;
    FILE* myFile = nullptr;
    KvTime myStartTime;
    KvTime myLastActivityTime;
    int32_t myFileTimestamp = -1;
    KvServerClient* myClient = nullptr;
    KvTime myClientCreationTime;
    // A write to the temporary file failed: the upload cannot complete.
    bool myWriteFailed = false;
  };

  KvServerFileFromClient(KvServerBase* server, const char* baseDirectory,
                         const char* tempDirectory);
  virtual ~KvServerFileFromClient();
  KvServerFileFromClient(const KvServerFileFromClient&) = delete;
  KvServerFileFromClient& operator=(const KvServerFileFromClient&) = delete;

  void putFile(KvServerClient* client, KvNetPacket* packet);
  void putFileInterleaved(KvServerClient* client, KvNetPacket* packet);
  void putFileWithTimestamp(KvServerClient* client, KvNetPacket* packet);
  void putFileWithTimestampInterleaved(KvServerClient* client, KvNetPacket* packet);

  // Both lists run in the thread that serves the finishing request (the
  // slow/idle thread, holding the server's myProcessingSlowIdleMutex; the
  // server thread when there is none), without myFileInfosMutex. They are
  // not locked: add and remove callbacks before the server serves clients.
  // A callback may not change either list nor wait for the server thread.
  void addPreMoveCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remPreMoveCallback(KvFunctor* functor);
  void addPostMoveCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remPostMoveCallback(KvFunctor* functor);
  // The final name of the file being moved, for the move callbacks.
  const char* getMovingFileName() const { return myMovingFileName.c_str(); }

  // ms without data after which a new start of the same name takes over (16000).
  void setTakeOverTime(int ms) { myTakeOverMSecs = ms; }
  // ms without data after which an upload is dropped by itself (16000).
  void setAbandonTime(int ms) { myAbandonMSecs = ms; }

 private:
  enum {
    GOOD = 0,
    OUTSIDE = 2,
    BAD_DIRECTORY = 3,
    BAD_NAME = 4,
    NO_TEMP_FILE = 5,
    MOVE_FAILED = 6,
    ANOTHER_CLIENT = 7,
    TIMED_OUT = 8,
    NO_SUCH_UPLOAD = 9,
    GOT_PACKET = 10,
    CANCELLED = 11,
    NO_REPLY = -1
  };
  void internalPutFile(KvServerClient* client, KvNetPacket* packet, bool interleaved,
                       bool withTimestamp);
  int startFile(KvServerClient* client, KvNetPacket* packet, const char* sent, bool interleaved,
                bool withTimestamp);
  // The final name for the name as sent, or the code to answer.
  int findFinalName(const char* sent, std::string* finalName);
  // Gives way to an upload of the same final name, or answers code 7.
  int takeOver(const std::string& finalName, bool interleaved);
  int continueFile(KvServerClient* client, KvNetPacket* packet, const char* sent, bool interleaved);
  int finishFile(KvServerClient* client, const char* sent, bool withTimestamp);
  int cancelFile(KvServerClient* client, const char* sent, bool interleaved);
  // The upload of that name when it belongs to client; logs otherwise.
  FileInfo* findOwned(KvServerClient* client, const char* sent, const char* packetKind,
                      const char* missingText, bool* missing);
  FILE* createTempFile(std::string* tempName);
  // Flushes, gives the mode, syncs and closes the temporary file; false when
  // any step failed.
  static bool closeTempFile(FileInfo* info, mode_t mode);
  static void dropUpload(FileInfo* info);
  static int moveIntoPlace(const std::string& from, const std::string& to);
  static void sendCode(KvServerClient* client, int code, const char* sent);
  // Drops, under the mutex, every upload for which which is true.
  void dropUploads(const std::function<bool(const FileInfo*)>& which, const char* why);
  void clientRemoved(KvServerClient* client);
  void dropAbandoned();

  char myBaseDir[2048];
  char myTempDir[2048];
  KvServerBase* myServer;
  std::unique_ptr<KvFileCallbackList> myPreMoveCallbacks;
  std::unique_ptr<KvFileCallbackList> myPostMoveCallbacks;
  KvFunctor2C<KvServerFileFromClient, KvServerClient*, KvNetPacket*> myPutFileCB;
  KvFunctor2C<KvServerFileFromClient, KvServerClient*, KvNetPacket*> myPutFileInterleavedCB;
  KvFunctor2C<KvServerFileFromClient, KvServerClient*, KvNetPacket*> myPutFileWithTimestampCB;
  KvFunctor2C<KvServerFileFromClient, KvServerClient*, KvNetPacket*>
      myPutFileWithTimestampInterleavedCB;
  std::string myMovingFileName;
  KvMutex myFileInfosMutex;
  int myTempFileCounter;
  std::map<std::string, FileInfo*> myFileInfos;
  std::atomic<int> myTakeOverMSecs;
  std::atomic<int> myAbandonMSecs;
  KvTime myLastAbandonCheck;
  KvFunctor1C<KvServerFileFromClient, KvServerClient*> myClientRemovedCB;
  KvFunctorC<KvServerFileFromClient> myCycleCB;
};
