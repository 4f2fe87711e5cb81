#pragma once

#include <string>

#include "Lumo/KvFunctor.h"

class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Lists the directories and files under one base directory for clients, in
// one reply packet or in several, and names the default directory for
// uploads and downloads. A client's directory must stay inside the base
// directory, links followed.
//
// The requests run in the server's slow/idle thread one at a time; the
// lister keeps no state between them and holds no lock.
class KvServerFileLister {
 public:
  KvServerFileLister(KvServerBase* server, const char* baseDirectory,
                     const char* defaultUploadDownloadDir = nullptr);
  virtual ~KvServerFileLister();
  KvServerFileLister(const KvServerFileLister&) = delete;
  KvServerFileLister& operator=(const KvServerFileLister&) = delete;

  // A NULL client builds the reply and sends nothing.
  void getDirListing(KvServerClient* client, KvNetPacket* packet);
  void getDirListingMultiplePackets(KvServerClient* client, KvNetPacket* packet);
  void getDefaultUploadDownloadDir(KvServerClient* client, KvNetPacket* packet);

 private:
  // Codes of the listing replies.
  enum { GOOD = 0, OUTSIDE = 1, NO_DIRECTORY = 2 };
  // Reads the request's directory into sent and resolves it; on success
  // path is the directory to list, else the code to answer.
  int resolveDirectory(KvNetPacket* packet, char* sent, std::string* path);
  // Calls take for every entry worth listing, in the directory's order.
  template <class Take>
  bool forEachEntry(const std::string& path, Take take);
  static void send(KvServerClient* client, KvNetPacket* packet);

  char myBaseDir[2048];
  std::string myDefaultUploadDownloadDir;
  KvServerBase* myServer;
  KvFunctor2C<KvServerFileLister, KvServerClient*, KvNetPacket*> myGetDirListingCB;
  KvFunctor2C<KvServerFileLister, KvServerClient*, KvNetPacket*> myGetDirListingMultiplePacketsCB;
  KvFunctor2C<KvServerFileLister, KvServerClient*, KvNetPacket*> myGetDefaultUploadDownloadDirCB;
};
