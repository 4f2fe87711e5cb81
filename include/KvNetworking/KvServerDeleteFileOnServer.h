#pragma once

#include <memory>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"

class KvFileCallbackList;
class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Deletes a file under the base directory for a client. The name is matched
// ignoring case and must stay inside the base directory, links followed.
//
// The request runs in the server's slow/idle thread, one at a time, and so
// do the delete callbacks; no lock.
class KvServerDeleteFileOnServer {
 public:
  KvServerDeleteFileOnServer(KvServerBase* server, const char* baseDirectory);
  virtual ~KvServerDeleteFileOnServer();
  KvServerDeleteFileOnServer(const KvServerDeleteFileOnServer&) = delete;
  KvServerDeleteFileOnServer& operator=(const KvServerDeleteFileOnServer&) = delete;

  void deleteFile(KvServerClient* client, KvNetPacket* packet);
  // Both lists run in the thread that serves the request (the slow/idle
  // thread, holding the server's myProcessingSlowIdleMutex; the server thread
  // when there is none). They are not locked: add and remove callbacks before
  // the server serves clients. A callback may not change either list nor
  // wait for the server thread.
  void addPreDeleteCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remPreDeleteCallback(KvFunctor* functor);
  void addPostDeleteCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  void remPostDeleteCallback(KvFunctor* functor);
  // The name as the client sent it, for the delete callbacks.
  const char* getDeletingFileName() const { return myDeletingFileName.c_str(); }

 private:
  enum { GOOD = 0, OUTSIDE = 1, NO_FILE = 2, EMPTY_NAME = 3 };
  // The path below the base directory as found on disk, or the code to answer.
  int resolve(const char* sent, std::string* resolved);
  int removeFile(KvServerClient* client, const char* sent, const std::string& resolved);

  char myBaseDir[2048];
  KvServerBase* myServer;
  KvFunctor2C<KvServerDeleteFileOnServer, KvServerClient*, KvNetPacket*> myDeleteFileCB;
  std::string myDeletingFileName;
  std::unique_ptr<KvFileCallbackList> myPreDeleteCallbacks;
  std::unique_ptr<KvFileCallbackList> myPostDeleteCallbacks;
};
