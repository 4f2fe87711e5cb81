/*
 * Receives files that clients upload in pieces and moves each into place under a base directory.
 * All four registered commands go through internalPutFile, which reads a subcommand and the name
 * as sent and hands the request to start, continue, finish or cancel. An upload in progress is a
 * FileInfo in myFileInfos, keyed by the sent name and holding a temporary file; myFileInfosMutex
 * guards that map and the temp-name counter. Finishing sets the final permissions, runs the
 * pre-move callbacks, renames over the target, replies, then runs the post-move callbacks. Idle,
 * disconnected or superseded uploads are dropped.
 */
#include "KvNetworking/KvServerFileFromClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "KvFileCallbackList.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvServerFileNames.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {

const char* const PUT_FILE_DESCRIPTION =
    "Puts a file (use KvClientFileFromClient instead of calling this directly since this "
    "interface may change)";
const char* const PUT_FILE_ARGUMENT =
    "uByte2: command, 0 = start file, 1 = continue file, 2 done with file, 3 = cancel put; "
    "string: file being sent; IF command == 1 then uByte4: numBytes; numBytes of data";
const char* const PUT_FILE_WITH_TIMESTAMP_DESCRIPTION =
    "Puts a file and sets its modified time (use KvClientFileFromClient instead of calling this "
    "directly since this interface may change)";
const char* const PUT_FILE_WITH_TIMESTAMP_ARGUMENT =
    "uByte2: command, 0 = start file, 1 = continue file, 2 done with file, 3 = cancel put; "
    "string: file being sent; IF command == 0 then byte4: time_t last modified; IF command == 1 "
    "then uByte4: numBytes; numBytes of data";
const char* const RETURN_CODES =
    "uByte2: return code, 0 = good (got file), 1 = getting file, 2 = tried to go outside allowed "
    "area, 3 = bad directory, 4 = empty file name (or other problem with fileName), 5 = can't "
    "write temp file, 6 = error moving file from temp to perm, 7 = another client putting file, "
    "8 = timeout (no activity for 15 seconds) and another client wanted to put the file, 9 = "
    "client adding to, finishing, or canceling a file the server doesn't have";
// The interleaved commands answer every packet, so they add codes for a received piece and for a
// cancel.
const std::string RETURN_SINGLE_TEXT = std::string(RETURN_CODES) + ";  string: fileName";
const std::string RETURN_INTERLEAVED_TEXT =
    std::string(RETURN_CODES) +
    ", 10 = gotPacket, awaiting next packet, 11 = cancelled put; string: fileName";

// Tries to create a temporary file this many times before giving up.
const int TEMP_FILE_TRIES = 100;

// The process's file mode creation mask, read without changing it where the
// system shows it, as other threads may be creating files meanwhile.
mode_t creationMask() {
  // Looks for the Umask line; if the file cannot be opened or has no such line, the mask is read
  // by setting and restoring it below.
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof(line), status) != nullptr)
      found = sscanf(line, "Umask: %o", &mask) == 1;
    fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  // umask can only be read by setting it, so the mask briefly becomes 022 for the whole process
  // before being put back.
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// The permissions an upload ends with: those of the regular file it
// replaces, else those a new file usually gets. Never 0600 from the
// temporary file; never a set-id bit.
mode_t finalMode(const std::string& target) {
  struct stat status;
  // lstat keeps a link at the target from lending its permissions. Masking with 0777 drops set-id
  // and sticky bits, so a target at 04755 yields 0755. With no regular file there, a mask of 022
  // gives 0666 & ~022 = 0644.
  if (lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return status.st_mode & 0777;
  return 0666 & ~creationMask();
}

// Copies from into a new temporary file beside to and renames that over to,
// for a move across file systems; 0 or the error number. The copy keeps the
// permissions of from.
int copyIntoPlace(const std::string& from, const std::string& to) {
  struct stat source;
  const int in = KvServerFileNames::openRegularFile(from, &source);
  if (in < 0) return errno;
  // The copy goes beside the target so the final rename stays on one file system. For to
  // "/base/a.txt" this builds "/base/a.txt.XXXXXX"; sizeof(suffix) also copies the terminating NUL
  // that mkostemp needs, and mkostemp replaces the Xs in place.
  std::vector<char> beside(to.begin(), to.end());
  const char suffix[] = ".XXXXXX";
  beside.insert(beside.end(), suffix, suffix + sizeof(suffix));
  const int out = mkostemp(beside.data(), O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    close(in);
    return error;
  }
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof(buffer));
    if (n == 0) break;
    // A short write counts as failure; it need not set errno, hence EIO when errno is 0.
    if (n < 0 || write(out, buffer, static_cast<size_t>(n)) != n) {
      error = errno != 0 ? errno : EIO;
      break;
    }
  }
  // from already carries the final permissions set by closeTempFile, so copying them keeps the
  // same mode; the data is synced before the rename makes it visible under the final name.
  if (error == 0 && fchmod(out, source.st_mode & 0777) != 0) error = errno;
  if (error == 0 && fsync(out) != 0) error = errno;
  // Close is always done, but its error is kept only if nothing failed before.
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error == 0 && rename(beside.data(), to.c_str()) != 0) error = errno;
  // On failure only the partial copy is removed; from stays for the caller, and finishFile unlinks
  // it.
  if (error != 0) {
    unlink(beside.data());
    return error;
  }
  // The source goes only once the copy has replaced the target.
  unlink(from.c_str());
  return 0;
}

}  // namespace

KvServerFileFromClient::KvServerFileFromClient(KvServerBase* server, const char* baseDirectory,
                                               const char* tempDirectory)
    : myServer(server),
      myPreMoveCallbacks(new KvFileCallbackList),
      myPostMoveCallbacks(new KvFileCallbackList),
      myPutFileCB(this, &KvServerFileFromClient::putFile),
      myPutFileInterleavedCB(this, &KvServerFileFromClient::putFileInterleaved),
      myPutFileWithTimestampCB(this, &KvServerFileFromClient::putFileWithTimestamp),
      myPutFileWithTimestampInterleavedCB(this,
                                          &KvServerFileFromClient::putFileWithTimestampInterleaved),
      myTempFileCounter(0),
      myTakeOverMSecs(16000),
      myAbandonMSecs(16000),
      myClientRemovedCB(this, &KvServerFileFromClient::clientRemoved),
      myCycleCB(this, &KvServerFileFromClient::dropAbandoned) {
  // The plain commands reply only on errors and at the end of an upload, while the interleaved
  // ones reply to every packet; the return flags passed here differ accordingly.
  myServer->addData("putFile", PUT_FILE_DESCRIPTION, &myPutFileCB, PUT_FILE_ARGUMENT,
                    RETURN_SINGLE_TEXT.c_str(), "FileAccess",
                    "RETURN_COMPLEX|SLOW_PACKET|DO_NOT_FORWARD");
  myServer->addData("putFileInterleaved", PUT_FILE_DESCRIPTION, &myPutFileInterleavedCB,
                    PUT_FILE_ARGUMENT, RETURN_INTERLEAVED_TEXT.c_str(), "FileAccess",
                    "RETURN_SINGLE|SLOW_PACKET|DO_NOT_FORWARD");
  myServer->addData("putFileWithTimestamp", PUT_FILE_WITH_TIMESTAMP_DESCRIPTION,
                    &myPutFileWithTimestampCB, PUT_FILE_WITH_TIMESTAMP_ARGUMENT,
                    RETURN_SINGLE_TEXT.c_str(), "FileAccess",
                    "RETURN_COMPLEX|SLOW_PACKET|DO_NOT_FORWARD");
  myServer->addData("putFileWithTimestampInterleaved", PUT_FILE_WITH_TIMESTAMP_DESCRIPTION,
                    &myPutFileWithTimestampInterleavedCB, PUT_FILE_WITH_TIMESTAMP_ARGUMENT,
                    RETURN_INTERLEAVED_TEXT.c_str(), "FileAccess",
                    "RETURN_SINGLE|SLOW_PACKET|DO_NOT_FORWARD");
  KvServerFileNames::setBaseDir(myBaseDir, baseDirectory);
  KvServerFileNames::setBaseDir(myTempDir, tempDirectory);
  myFileInfosMutex.setLogName("KvServerFileFromClient::myFileInfosMutex");
  // Dropping on client removal and on each cycle both reach myFileInfos; the destructor removes
  // these callbacks before freeing the entries.
  myServer->addClientRemovedCallback(&myClientRemovedCB);
  myServer->addCycleCallback(&myCycleCB);
}

KvServerFileFromClient::~KvServerFileFromClient() {
  myServer->remCycleCallback(&myCycleCB);
  myServer->remClientRemovedCallback(&myClientRemovedCB);
  for (auto& item : myFileInfos) {
    dropUpload(item.second);
    delete item.second;
  }
}

void KvServerFileFromClient::putFile(KvServerClient* client, KvNetPacket* packet) {
  internalPutFile(client, packet, false, false);
}

void KvServerFileFromClient::putFileInterleaved(KvServerClient* client, KvNetPacket* packet) {
  internalPutFile(client, packet, true, false);
}

void KvServerFileFromClient::putFileWithTimestamp(KvServerClient* client, KvNetPacket* packet) {
  internalPutFile(client, packet, false, true);
}

void KvServerFileFromClient::putFileWithTimestampInterleaved(KvServerClient* client,
                                                             KvNetPacket* packet) {
  internalPutFile(client, packet, true, true);
}

void KvServerFileFromClient::addPreMoveCallback(KvFunctor* functor, KvListPos::Pos position) {
  myPreMoveCallbacks->add(functor, position,
                          "KvServerFileFromClient::addPreMoveCallback: Invalid position.");
}

void KvServerFileFromClient::remPreMoveCallback(KvFunctor* functor) {
  myPreMoveCallbacks->remove(functor);
}

void KvServerFileFromClient::addPostMoveCallback(KvFunctor* functor, KvListPos::Pos position) {
  myPostMoveCallbacks->add(functor, position,
                           "KvServerFileFromClient::addPostMoveCallback: Invalid position.");
}

void KvServerFileFromClient::remPostMoveCallback(KvFunctor* functor) {
  myPostMoveCallbacks->remove(functor);
}

void KvServerFileFromClient::sendCode(KvServerClient* client, int code, const char* sent) {
  // NO_REPLY means nothing goes out, which is how the plain commands stay quiet between pieces.
  if (code == NO_REPLY || client == nullptr) return;
  KvNetPacket reply;
  reply.uByte2ToBuf(static_cast<uint16_t>(code));
  reply.strToBuf(sent);
  client->sendPacketTcp(&reply);
}

void KvServerFileFromClient::internalPutFile(KvServerClient* client, KvNetPacket* packet,
                                             bool interleaved, bool withTimestamp) {
  // Fields are read in the order of the argument text: subcommand, name, then what the subcommand
  // needs. The name goes into a buffer of BASE_DIR_LENGTH.
  const uint16_t command = packet->bufToUByte2();
  char sent[KvServerFileNames::BASE_DIR_LENGTH];
  packet->bufToStr(sent, sizeof(sent));
  int code = NO_REPLY;
  if (command == 0)
    code = startFile(client, packet, sent, interleaved, withTimestamp);
  else if (command == 1)
    code = continueFile(client, packet, sent, interleaved);
  else if (command == 2)
    code = finishFile(client, sent, withTimestamp);
  else if (command == 3)
    code = cancelFile(client, sent, interleaved);
  else
    KvLog::log(KvLog::Normal, "Unknown command %d for file %s", command,
               KvLogText::escape(sent).c_str());
  sendCode(client, code, sent);
}

// Builds the final path in steps. It rejects names that try to leave, turns backslashes into
// slashes, and splits the name into directory and file name. It then matches the directory against
// the base with matchCase, confirms the joined directory lies inside, and takes the file name's
// spelling on disk when matchCase finds one. Any failing step returns its code and leaves
// finalName untouched.
int KvServerFileFromClient::findFinalName(const char* sent, std::string* finalName) {
  if (KvServerFileNames::triesToLeave(sent)) {
    KvLog::log(KvLog::Normal,
               "KvServerFileFromClient: Refusing '%s', it tries to leave the base directory",
               KvLogText::escape(sent).c_str());
    return OUTSIDE;
  }
  std::string name(sent);
  KvUtil::convertBackslashes(name);
  char directory[KvServerFileNames::BASE_DIR_LENGTH] = "";
  char fileName[KvServerFileNames::BASE_DIR_LENGTH] = "";
  if (name.empty() || !KvUtil::getDirectory(name.c_str(), directory, sizeof(directory)) ||
      !KvUtil::getFileName(name.c_str(), fileName, sizeof(fileName)) || fileName[0] == '\0') {
    KvLog::log(KvLog::Normal, "KvServerFileFromClient: Problem with filename '%s'",
               KvLogText::escape(sent).c_str());
    return BAD_NAME;
  }
  printf("DirectoryRaw %s\n", KvLogText::escape(directory).c_str());
  std::string targetDir = myBaseDir;
  // With no directory part, the file goes straight into the base directory.
  if (directory[0] != '\0') {
    char matched[KvServerFileNames::BASE_DIR_LENGTH];
    if (!KvUtil::matchCase(myBaseDir, directory, matched, sizeof(matched))) {
      KvLog::log(KvLog::Normal, "KvServerFileFromClient: Bad directory for '%s'",
                 KvLogText::escape(sent).c_str());
      return BAD_DIRECTORY;
    }
    targetDir += std::string(matched) + "/";
  }
  if (KvServerFileNames::placeOf(myBaseDir, targetDir) != KvServerFileNames::INSIDE) {
    // A link inside the base directory that leads out of it.
    KvLog::log(KvLog::Normal,
               "KvServerFileFromClient: Refusing '%s', it tries to leave the base directory",
               KvLogText::escape(sent).c_str());
    return OUTSIDE;
  }
  char onDisk[KvServerFileNames::BASE_DIR_LENGTH];
  *finalName =
      targetDir +
      (KvUtil::matchCase(targetDir.c_str(), fileName, onDisk, sizeof(onDisk)) ? onDisk : fileName);
  KvLog::log(KvLog::Normal, "KvServerFileFromClient: Checking file %s (as %s)",
             KvLogText::escape(sent).c_str(), KvLogText::escape(finalName->c_str()).c_str());
  return GOOD;
}

// Searches, ignoring case, for an upload bound to the same final name. One active within
// myTakeOverMSecs blocks the new start; an idle one is taken out of the map under the lock and
// dropped after the lock is released. Only the first match is considered.
int KvServerFileFromClient::takeOver(const std::string& finalName, bool interleaved) {
  FileInfo* old = nullptr;
  std::string oldName;
  {
    std::lock_guard<KvMutex> lock(myFileInfosMutex);
    for (auto it = myFileInfos.begin(); it != myFileInfos.end(); ++it) {
      if (KvUtil::strcasecmp(it->second->myFinalName, finalName) != 0) continue;
      if (it->second->myLastActivityTime.mSecSince() < myTakeOverMSecs) {
        KvLog::log(KvLog::Normal, "KvServerFileFromClient: Another client putting file '%s'",
                   KvLogText::escape(finalName.c_str()).c_str());
        return ANOTHER_CLIENT;
      }
      old = it->second;
      oldName = it->first;
      myFileInfos.erase(it);
      break;
    }
  }
  if (old == nullptr) return GOOD;
  KvLog::log(KvLog::Normal,
             "KvServerFileFromClient: Another client wants to start putting file '%s' and old "
             "client was inactive",
             KvLogText::escape(oldName.c_str()).c_str());
  dropUpload(old);
  delete old;
  // Plain uploads hear nothing per packet, so clients of putFile are told by broadcast that the
  // idle upload, named as it was sent, was dropped; interleaved uploads get no such notice.
  if (!interleaved) {
    KvNetPacket dropped;
    dropped.uByte2ToBuf(TIMED_OUT);
    dropped.strToBuf(oldName.c_str());
    myServer->broadcastPacketTcp(&dropped, "putFile");
  }
  return GOOD;
}

// Names come from the process id and a counter, e.g. the temp directory plus
// "KvServerFileFromClient.1234.7". The counter moves on under the mutex, so two starts here never
// share a name. An existing file moves on to the next number, any other open error gives up at
// once, and after TEMP_FILE_TRIES collisions the result is null.
FILE* KvServerFileFromClient::createTempFile(std::string* tempName) {
  for (int tries = 0; tries < TEMP_FILE_TRIES; ++tries) {
    char name[KvServerFileNames::BASE_DIR_LENGTH + 64];
    {
      std::lock_guard<KvMutex> lock(myFileInfosMutex);
      snprintf(name, sizeof(name), "%sKvServerFileFromClient.%d.%d", myTempDir,
               static_cast<int>(getpid()), myTempFileCounter++);
    }
    KvLog::log(KvLog::Normal, "Using temp file name %s\n", name);
    // Exclusive and never through a link: the temporary directory is shared.
    const int fd = KvUtil::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    // On success the FILE owns the descriptor; on failure both the descriptor and the new file are
    // removed.
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      close(fd);
      unlink(name);
      return nullptr;
    }
    *tempName = name;
    return file;
  }
  return nullptr;
}

int KvServerFileFromClient::startFile(KvServerClient* client, KvNetPacket* packet, const char* sent,
                                      bool interleaved, bool withTimestamp) {
  // A name must resolve and be free of active uploads before any temporary file is made.
  std::string finalName;
  int code = findFinalName(sent, &finalName);
  if (code == GOOD) code = takeOver(finalName, interleaved);
  if (code != GOOD) return code;
  KvLog::log(KvLog::Normal, "KvServerFileFromClient: Receiving file %s (as %s)",
             KvLogText::escape(sent).c_str(), KvLogText::escape(finalName.c_str()).c_str());
  FileInfo* info = new FileInfo;
  info->myFile = createTempFile(&info->myTempName);
  if (info->myFile == nullptr) {
    KvLog::log(KvLog::Normal, "KvServerFileFromClient: Can't open tmp file for '%s' (tried '%s')",
               KvLogText::escape(sent).c_str(), myTempDir);
    perror("can't open tmp file");
    delete info;
    return NO_TEMP_FILE;
  }
  info->myFinalName = finalName;
  info->myClient = client;
  // The creation time lets findOwned tell this client from a later one that reuses the same
  // address.
  if (client != nullptr) info->myClientCreationTime = client->getCreationTime();
  if (withTimestamp) {
    // Only the timestamp commands carry this field, right after the name. It is logged in local
    // time, or as empty text if conversion fails.
    info->myFileTimestamp = packet->bufToByte4();
    const time_t stamp = info->myFileTimestamp;
    struct tm local;
    char text[500] = "";
    if (localtime_r(&stamp, &local) != nullptr) strftime(text, sizeof(text), "%c", &local);
    KvLog::log(KvLog::Normal, "KvServerFileFromClient will set timestamp to %s", text);
  }
  FileInfo* replaced = nullptr;
  {
    std::lock_guard<KvMutex> lock(myFileInfosMutex);
    // The entry is keyed by the sent name, so later pieces must send exactly the same text.
    FileInfo*& slot = myFileInfos[sent];
    replaced = slot;
    slot = info;
  }
  if (replaced != nullptr) {
    // The same name as sent means the same final name, which takeOver cleared;
    // only an upload started in between can land here.
    dropUpload(replaced);
    delete replaced;
  }
  // A plain start succeeds silently; an interleaved one is acknowledged.
  return interleaved ? GOT_PACKET : NO_REPLY;
}

// Callers must hold myFileInfosMutex. missing tells an unknown name, answered with NO_SUCH_UPLOAD,
// from an entry owned by another client, which is ignored without a reply. A null client owns only
// entries made with a null client.
KvServerFileFromClient::FileInfo* KvServerFileFromClient::findOwned(KvServerClient* client,
                                                                    const char* sent,
                                                                    const char* packetKind,
                                                                    const char* missingText,
                                                                    bool* missing) {
  auto it = myFileInfos.find(sent);
  *missing = it == myFileInfos.end();
  if (*missing) {
    KvLog::log(KvLog::Normal, missingText, KvLogText::escape(sent).c_str());
    return nullptr;
  }
  FileInfo* info = it->second;
  if (info->myClient != client ||
      (client != nullptr && !info->myClientCreationTime.isAt(client->getCreationTime()))) {
    KvLog::log(KvLog::Normal,
               "KvServerFileFromClient: Got %s packet for file '%s' from the wrong client, "
               "ignoring it",
               packetKind, KvLogText::escape(sent).c_str());
    return nullptr;
  }
  return info;
}

int KvServerFileFromClient::continueFile(KvServerClient* client, KvNetPacket* packet,
                                         const char* sent, bool interleaved) {
  std::lock_guard<KvMutex> lock(myFileInfosMutex);
  bool missing = false;
  FileInfo* info = findOwned(client, sent, "contents",
                             "KvServerFileFromClient: Couldn't find entry for '%s'", &missing);
  if (info == nullptr) return missing ? NO_SUCH_UPLOAD : NO_REPLY;
  const uint32_t count = packet->bufToUByte4();
  // Data is written only when the stated count is positive and no larger than the unread bytes.
  // With 100 bytes left, a count of 200 writes nothing, though the upload still counts as active.
  const uint32_t left =
      static_cast<uint32_t>(packet->getDataLength() - packet->getDataReadLength());
  if (count <= left && count > 0) {
    const char* data = packet->getBuf() + packet->getReadLength();
    // After one failed write the rest is skipped; myWriteFailed later makes closeTempFile fail, so
    // the finish reports MOVE_FAILED.
    if (!info->myWriteFailed && fwrite(data, 1, count, info->myFile) != count) {
      KvLog::log(KvLog::Normal, "KvServerFileFromClient: Cannot write to %s for '%s': %s",
                 info->myTempName.c_str(), KvLogText::escape(sent).c_str(), strerror(errno));
      info->myWriteFailed = true;
    }
  }
  // Activity is refreshed even when nothing was written, which keeps takeOver and dropAbandoned
  // off this upload.
  info->myLastActivityTime.setToNow();
  KvLog::log(KvLog::Verbose, "Continuing put file %s (%d bytes)", KvLogText::escape(sent).c_str(),
             static_cast<int>(count));
  return interleaved ? GOT_PACKET : NO_REPLY;
}

int KvServerFileFromClient::finishFile(KvServerClient* client, const char* sent,
                                       bool withTimestamp) {
  FileInfo* info = nullptr;
  {
    std::lock_guard<KvMutex> lock(myFileInfosMutex);
    bool missing = false;
    info = findOwned(client, sent, "end", "KvUtil: Couldn't find entry for '%s'", &missing);
    if (info == nullptr) return missing ? NO_SUCH_UPLOAD : NO_REPLY;
    // Taking the entry out before the slow work keeps other threads from dropping or finishing it
    // meanwhile.
    myFileInfos.erase(sent);
  }
  // The final mode is read before the rename replaces the target, so an existing file's
  // permissions carry over.
  const bool written = closeTempFile(info, finalMode(info->myFinalName));
  // The callbacks see the final path here, not the name as sent.
  myMovingFileName = info->myFinalName;
  myPreMoveCallbacks->invokeAll();
  // A failed write or close is mapped to EIO so it takes the same path as a failed move; the
  // pre-move callbacks have run either way.
  const int error = written ? moveIntoPlace(info->myTempName, info->myFinalName) : EIO;
  int code = GOOD;
  if (error != 0) {
    code = MOVE_FAILED;
    // Removes the temporary file that a failed rename or copy left behind.
    unlink(info->myTempName.c_str());
    KvLog::log(KvLog::Normal, "Couldn't move temp file for %s (ret of '%s' is %d)",
               KvLogText::escape(sent).c_str(), info->myTempName.c_str(), error);
  } else {
    if (withTimestamp)
      KvUtil::changeFileTimestamp(info->myFinalName.c_str(), info->myFileTimestamp);
    KvLog::log(KvLog::Normal, "Done with file %s from %s", KvLogText::escape(sent).c_str(),
               client != nullptr ? client->logIPString().c_str() : "");
  }
  // The reply goes out before the post-move callbacks, as in the order of the protocol.
  sendCode(client, code, sent);
  myPostMoveCallbacks->invokeAll();
  myMovingFileName.clear();
  delete info;
  // The reply was already sent above, so the caller must send nothing more.
  return NO_REPLY;
}

int KvServerFileFromClient::cancelFile(KvServerClient* client, const char* sent, bool interleaved) {
  FileInfo* info = nullptr;
  {
    std::lock_guard<KvMutex> lock(myFileInfosMutex);
    bool missing = false;
    info = findOwned(client, sent, "cancel", "KvUtil: Couldn't find entry to cancel for '%s'",
                     &missing);
    if (info == nullptr) return missing ? NO_SUCH_UPLOAD : NO_REPLY;
    myFileInfos.erase(sent);
  }
  dropUpload(info);
  delete info;
  KvLog::log(KvLog::Normal, "Cancelling file %s", KvLogText::escape(sent).c_str());
  return interleaved ? CANCELLED : NO_REPLY;
}

bool KvServerFileFromClient::closeTempFile(FileInfo* info, mode_t mode) {
  // Each step runs only if the ones before succeeded, but fclose always runs and its failure also
  // counts. The temporary file, created as 0600, gets its final mode here.
  bool good = !info->myWriteFailed && fflush(info->myFile) == 0 &&
              fchmod(fileno(info->myFile), mode) == 0 && fsync(fileno(info->myFile)) == 0;
  good = fclose(info->myFile) == 0 && good;
  info->myFile = nullptr;
  return good;
}

// Leaves the entry itself to the caller, which must remove it from myFileInfos and delete it.
void KvServerFileFromClient::dropUpload(FileInfo* info) {
  if (info->myFile != nullptr) fclose(info->myFile);
  info->myFile = nullptr;
  unlink(info->myTempName.c_str());
}

int KvServerFileFromClient::moveIntoPlace(const std::string& from, const std::string& to) {
  // rename replaces the target in one step on one file system; only EXDEV, the temp directory
  // lying on another file system, leads to copying.
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return errno;
  return copyIntoPlace(from, to);
}

void KvServerFileFromClient::dropUploads(const std::function<bool(const FileInfo*)>& which,
                                         const char* why) {
  // The lock is held through every unlink, so no start or finish touches the map meanwhile; erase
  // hands back the next position.
  std::lock_guard<KvMutex> lock(myFileInfosMutex);
  for (auto it = myFileInfos.begin(); it != myFileInfos.end();) {
    if (!which(it->second)) {
      ++it;
      continue;
    }
    KvLog::log(KvLog::Normal, "KvServerFileFromClient: Dropping upload of '%s', %s",
               KvLogText::escape(it->first.c_str()).c_str(), why);
    dropUpload(it->second);
    delete it->second;
    it = myFileInfos.erase(it);
  }
}

void KvServerFileFromClient::clientRemoved(KvServerClient* client) {
  // Matches by address only, as the client is going away.
  dropUploads([client](const FileInfo* info) { return info->myClient == client; },
              "its client disconnected");
}

void KvServerFileFromClient::dropAbandoned() {
  {
    std::lock_guard<KvMutex> lock(myFileInfosMutex);
    // Runs on every server cycle but looks at most once per min(1000, myAbandonMSecs) ms. With the
    // default 16000, that is once a second, and uploads idle 16000 ms or more are dropped.
    if (myFileInfos.empty() ||
        myLastAbandonCheck.mSecSince() < std::min(1000, myAbandonMSecs.load()))
      return;
    myLastAbandonCheck.setToNow();
  }
  // The atomic limit is read once, so every entry is judged against the same value.
  const int abandonMSecs = myAbandonMSecs;
  dropUploads(
      [abandonMSecs](const FileInfo* info) {
        return info->myLastActivityTime.mSecSince() >= abandonMSecs;
      },
      "it had no data for too long");
}
