/*
 * Serves the deleteFile command. Each request names a file relative to the base directory; the
 * name is resolved and checked to stay inside before it is unlinked, and the reply carries a code
 * and the name as sent. Pre-delete callbacks run just before the unlink, with myDeletingFileName
 * holding the sent name. Post-delete callbacks run after the reply, and then the name is cleared.
 * Neither list runs when resolving fails.
 */
#include "KvNetworking/KvServerDeleteFileOnServer.h"

#include <unistd.h>

#include "KvFileCallbackList.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvServerFileNames.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

KvServerDeleteFileOnServer::KvServerDeleteFileOnServer(KvServerBase* server,
                                                       const char* baseDirectory)
    : myServer(server),
      myDeleteFileCB(this, &KvServerDeleteFileOnServer::deleteFile),
      myPreDeleteCallbacks(new KvFileCallbackList),
      myPostDeleteCallbacks(new KvFileCallbackList) {
  myServer->addData(
      "deleteFile",
      "Deletes a file (use KvClientDeleteFileOnServer instead of calling this directly since "
      "this interface may change)",
      &myDeleteFileCB, "string: file to delete",
      "ubyte2: return code, 0 = good (deleted file file), 1 = tried to go outside allowed area, "
      "2 = no such file (or can't read it), 3 = empty file name, string: fileDeleted",
      "FileAccess", "RETURN_SINGLE|SLOW_PACKET");
  // All later names are taken relative to the base directory set here.
  KvServerFileNames::setBaseDir(myBaseDir, baseDirectory);
}

KvServerDeleteFileOnServer::~KvServerDeleteFileOnServer() = default;

void KvServerDeleteFileOnServer::addPreDeleteCallback(KvFunctor* functor, KvListPos::Pos position) {
  myPreDeleteCallbacks->add(functor, position,
                            "KvServerDeleteFileOnServer::addPreDeleteCallback: Invalid position.");
}

void KvServerDeleteFileOnServer::remPreDeleteCallback(KvFunctor* functor) {
  myPreDeleteCallbacks->remove(functor);
}

void KvServerDeleteFileOnServer::addPostDeleteCallback(KvFunctor* functor,
                                                       KvListPos::Pos position) {
  myPostDeleteCallbacks->add(
      functor, position, "KvServerDeleteFileOnServer::addPostDeleteCallback: Invalid position.");
}

void KvServerDeleteFileOnServer::remPostDeleteCallback(KvFunctor* functor) {
  myPostDeleteCallbacks->remove(functor);
}

// Checks in a fixed order and returns the first failure: the name must match something on disk
// (which also fills resolved), its directory must lie inside the base, and it must not be empty.
int KvServerDeleteFileOnServer::resolve(const char* sent, std::string* resolved) {
  if (!KvServerFileNames::matchOnDisk(myBaseDir, sent, resolved)) {
    KvLog::log(KvLog::Normal, "KvServerDeleteFileOnServer: can't read file '%s'",
               KvLogText::escape(sent).c_str());
    return NO_FILE;
  }
  char directory[KvServerFileNames::BASE_DIR_LENGTH];
  KvUtil::getDirectory(resolved->c_str(), directory, sizeof(directory));
  // The entry itself is removed, never what a link leads to, so its
  // directory is what must lie inside.
  if (KvServerFileNames::triesToLeave(resolved->c_str()) ||
      KvServerFileNames::placeOf(myBaseDir, std::string(myBaseDir) + directory) !=
          KvServerFileNames::INSIDE) {
    KvLog::log(KvLog::Normal,
               "KvServerDeleteFileOnServer: '%s' tried to access outside allowed area",
               KvLogText::escape(resolved->c_str()).c_str());
    return OUTSIDE;
  }
  if (resolved->empty()) {
    KvLog::log(KvLog::Normal, "KvServerDeleteFileOnServer: can't delete file, empty filename");
    return EMPTY_NAME;
  }
  return GOOD;
}

int KvServerDeleteFileOnServer::removeFile(KvServerClient* client, const char* sent,
                                           const std::string& resolved) {
  const std::string full = myBaseDir + resolved;
  const std::string shown = KvLogText::escape(resolved.c_str());
  KvLog::log(KvLog::Verbose, "KvServerDeleteFileOnServer: Trying to delete %s from base %s",
             shown.c_str(), myBaseDir);
  // Set before the pre-delete callbacks so they can see which file is going; it is the name as
  // sent, not as resolved.
  myDeletingFileName = sent;
  myPreDeleteCallbacks->invokeAll();
  // A failed unlink still counts as tried, so the post-delete callbacks run and the name is
  // cleared after the reply.
  if (unlink(full.c_str()) != 0) {
    KvLog::log(KvLog::Normal, "KvServerDeleteFileOnServer: can't unlink file '%s'", shown.c_str());
    return NO_FILE;
  }
  KvLog::log(KvLog::Normal, "KvServerDeleteFileOnServer: Deleted file %s for %s", shown.c_str(),
             client != nullptr ? client->logIPString().c_str() : "");
  return GOOD;
}

void KvServerDeleteFileOnServer::deleteFile(KvServerClient* client, KvNetPacket* packet) {
  char sent[KvServerFileNames::BASE_DIR_LENGTH];
  packet->bufToStr(sent, sizeof(sent));
  std::string resolved;
  int code = resolve(sent, &resolved);
  // Only a request that reached removeFile ran the pre-delete callbacks, so only it gets the
  // post-delete ones.
  const bool tried = code == GOOD;
  if (tried) code = removeFile(client, sent, resolved);
  KvNetPacket reply;
  reply.uByte2ToBuf(static_cast<uint16_t>(code));
  reply.strToBuf(sent);
  // The reply goes out before the post-delete callbacks; with no client nothing is sent, but the
  // callbacks still run.
  if (client != nullptr) client->sendPacketTcp(&reply);
  if (!tried) return;
  myPostDeleteCallbacks->invokeAll();
  myDeletingFileName.clear();
}
