/*
 * Serves directory listings under a base directory. One command puts the whole listing in one
 * packet, directories then files, each sorted ignoring case. Another streams entries over several
 * packets and ends with an empty one. A third, registered only when a default directory was given,
 * returns that directory. Both listings go through resolveDirectory, which checks the requested
 * path, and forEachEntry, which keeps only regular files and directories without a leading dot
 * that stay inside. Each entry carries access time, modified time and size as uByte4 values.
 */
#include "KvNetworking/KvServerFileLister.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvServerFileNames.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {

// A multi-packet reply starts a new packet past this many data bytes.
const int MULTI_PACKET_LIMIT = 31989;
// Bytes an entry takes besides its name: the NUL and three uByte4.
const int ENTRY_FIXED_BYTES = 13;

struct DirEntry {
  std::string name;
  bool isDirectory;
  struct stat status;
};

// Orders names ignoring case, as the single-packet listing requires.
struct NoCaseLess {
  // Names differing only in case, such as "Readme" and "README", are one key, and getDirListing
  // keeps only the first one seen.
  bool operator()(const std::string& a, const std::string& b) const {
    return KvUtil::strcasecmp(a, b) < 0;
  }
};

using EntrySet = std::map<std::string, DirEntry, NoCaseLess>;

void writeTimesAndSize(KvNetPacket* packet, const struct stat& status) {
  packet->uByte4ToBuf(static_cast<uint32_t>(status.st_atime));
  packet->uByte4ToBuf(static_cast<uint32_t>(status.st_mtime));
  packet->uByte4ToBuf(static_cast<uint32_t>(status.st_size));
}

int entryBytes(const DirEntry& entry) {
  return static_cast<int>(entry.name.size()) + ENTRY_FIXED_BYTES;
}

// Writes the count, then the entries of set that fit in room bytes; room
// shrinks by what was written. Returns how many were left out.
size_t writeEntries(KvNetPacket* packet, const EntrySet& set, int* room) {
  // A first pass counts the entries that fit, in order, stopping at the first that does not. With
  // room 30, names of 10 and 5 characters take 23 and 18 bytes, so only the first fits.
  int count = 0;
  int used = 0;
  for (const auto& item : set) {
    if (used + entryBytes(item.second) > *room) break;
    used += entryBytes(item.second);
    ++count;
  }
  // The count goes before the entries, which is why it is worked out first.
  packet->uByte2ToBuf(static_cast<uint16_t>(count));
  int toWrite = count;
  for (const auto& item : set) {
    if (toWrite-- == 0) break;
    packet->strToBuf(item.second.name.c_str());
    writeTimesAndSize(packet, item.second.status);
  }
  *room -= used;
  return set.size() - static_cast<size_t>(count);
}

// Data bytes written so far; the checksum is not there until the packet is sent.
int written(const KvNetPacket& packet) {
  return packet.getLength() - KvNetPacket::HEADER_LENGTH;
}

// Overwrites the uByte2 at length at with value, leaving the write position
// where it was.
void patchCount(KvNetPacket* packet, uint16_t at, uint16_t value) {
  const uint16_t end = packet->getLength();
  packet->setLength(at);
  packet->uByte2ToBuf(value);
  packet->setLength(end);
}

}  // namespace

KvServerFileLister::KvServerFileLister(KvServerBase* server, const char* baseDirectory,
                                       const char* defaultUploadDownloadDir)
    : myDefaultUploadDownloadDir(defaultUploadDownloadDir != nullptr ? defaultUploadDownloadDir
                                                                     : ""),
      myServer(server),
      myGetDirListingCB(this, &KvServerFileLister::getDirListing),
      myGetDirListingMultiplePacketsCB(this, &KvServerFileLister::getDirListingMultiplePackets),
      myGetDefaultUploadDownloadDirCB(this, &KvServerFileLister::getDefaultUploadDownloadDir) {
  myServer->addData(
      "getDirListing",
      "Gets the directory listing of a given directory (from the current working directory), "
      "you should probably use a class from KvClientFileUtils instead of calling this directly",
      &myGetDirListingCB, "string: directory to get listing of",
      "ubyte2: return code, 0 = good, 1 = tried to go outside allowed area, 2 = no such "
      "directory (or can't read); string: directoryListed;  IF return was 0 then ubyte2: "
      "numDirectories; repeating numDirectories (string: name; ubyte4: access_time; ubyte4: "
      "modified_time); ubyte2: numFiles; repeating numFiles (string: name; ubyte4: access_time; "
      "ubyte4: modified_time);",
      "FileAccess", "RETURN_SINGLE|SLOW_PACKET");
  myServer->addData(
      "getDirListingMultiplePackets",
      "Gets the directory listing of a given directory possibly broken up into multiple packets "
      "(from the current working directory), you should probably use a class from "
      "KvClientFileUtils instead of calling this directly",
      &myGetDirListingMultiplePacketsCB, "string: directory to get listing of",
      "ubyte2: return code, 0 = good, 1 = tried to go outside allowed area, 2 = no such "
      "directory (or can't read); string: directoryListed;  IF return was 0 then ubyte2: "
      "numEntries; repeating numEntries (byte: type (1 for dir or 2 for file) string: name; "
      "ubyte4: access_time; ubyte4: modified_time)",
      "FileAccess", "RETURN_UNTIL_EMPTY|SLOW_PACKET");
  // getDefaultUploadDownloadDir exists only when a default directory was given.
  if (!myDefaultUploadDownloadDir.empty())
    myServer->addData("getDefaultUploadDownloadDir",
                      "Gets the default directory that should be used for upload/download",
                      &myGetDefaultUploadDownloadDirCB, "none", "string: defaultUploadDownloadDir",
                      "FileAccess", "RETURN_SINGLE|SLOW_PACKET");
  KvServerFileNames::setBaseDir(myBaseDir, baseDirectory);
}

KvServerFileLister::~KvServerFileLister() = default;

void KvServerFileLister::send(KvServerClient* client, KvNetPacket* packet) {
  if (client != nullptr) client->sendPacketTcp(packet);
}

// Reads the requested name into sent, the caller's buffer of BASE_DIR_LENGTH, and rejects names
// that try to leave. A nonempty name is made to end in a slash so entry names can be appended; an
// empty name lists the base itself. A path that resolves outside is OUTSIDE, any other place but
// INSIDE is NO_DIRECTORY, and the directory is opened once only to confirm it can be read.
int KvServerFileLister::resolveDirectory(KvNetPacket* packet, char* sent, std::string* path) {
  packet->bufToStr(sent, KvServerFileNames::BASE_DIR_LENGTH);
  std::string working = KvServerFileNames::skipWhiteSpace(sent);
  if (KvServerFileNames::triesToLeave(working.c_str())) {
    KvLog::log(KvLog::Normal, "KvServerFileLister: '%s' tried to access outside allowed area",
               KvLogText::escape(working.c_str()).c_str());
    return OUTSIDE;
  }
  if (!working.empty()) {
    KvUtil::convertBackslashes(working);
    KvUtil::ensureTrailingSlash(working);
  }
  *path = std::string(myBaseDir) + working;
  const KvServerFileNames::Place place = KvServerFileNames::placeOf(myBaseDir, *path);
  if (place == KvServerFileNames::OUTSIDE) {
    // A link inside the base directory that leads out of it.
    KvLog::log(KvLog::Normal, "KvServerFileLister: '%s' tried to access outside allowed area",
               KvLogText::escape(working.c_str()).c_str());
    return OUTSIDE;
  }
  DIR* dir = place == KvServerFileNames::INSIDE ? opendir(path->c_str()) : nullptr;
  if (dir == nullptr) {
    KvLog::log(KvLog::Normal,
               "KvServerFileLister: No such directory '%s' from base '%s' plus directory '%s'",
               KvLogText::escape(sent).c_str(), myBaseDir,
               KvLogText::escape(working.c_str()).c_str());
    return NO_DIRECTORY;
  }
  closedir(dir);
  return GOOD;
}

// Returns false only when the directory cannot be opened. Names starting with a dot are skipped,
// hidden ones as well as "." and "..". stat follows links, so a link to a directory inside the
// base is listed as a directory, and entries stat cannot read are logged and left out.
template <class Take>
bool KvServerFileLister::forEachEntry(const std::string& path, Take take) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (const dirent* item = readdir(dir)) {
    if (item->d_name[0] == '.') continue;
    DirEntry entry;
    entry.name = item->d_name;
    const std::string full = path + entry.name;
    if (stat(full.c_str(), &entry.status) != 0) {
      KvLog::log(KvLog::Normal, "Cannot stat %s in %s", entry.name.c_str(), path.c_str());
      continue;
    }
    // A link among the entries shows nothing of what lies outside.
    if (KvServerFileNames::placeOf(myBaseDir, full) != KvServerFileNames::INSIDE) continue;
    if (S_ISDIR(entry.status.st_mode))
      entry.isDirectory = true;
    else if (S_ISREG(entry.status.st_mode))
      entry.isDirectory = false;
    else
      continue;
    take(entry);
  }
  closedir(dir);
  return true;
}

void KvServerFileLister::getDirListing(KvServerClient* client, KvNetPacket* packet) {
  char sent[KvServerFileNames::BASE_DIR_LENGTH];
  std::string path;
  KvNetPacket reply;
  const int code = resolveDirectory(packet, sent, &path);
  reply.uByte2ToBuf(static_cast<uint16_t>(code));
  reply.strToBuf(sent);
  if (code != GOOD) {
    send(client, &reply);
    return;
  }
  EntrySet directories;
  EntrySet files;
  // A name already in either set, ignoring case, is logged and skipped, so the first one readdir
  // returns wins.
  forEachEntry(path, [&](const DirEntry& entry) {
    const EntrySet* sets[] = {&directories, &files};
    for (const EntrySet* set : sets) {
      auto found = set->find(entry.name);
      if (found != set->end()) {
        KvLog::log(KvLog::Normal, "KvServerFileLister: %s duplicates '%s'", entry.name.c_str(),
                   found->first.c_str());
        return;
      }
    }
    (entry.isDirectory ? directories : files).emplace(entry.name, entry);
  });
  // Counts and entries must match, so what does not fit is left out.
  int room = KvNetPacket::MAX_DATA_LENGTH - written(reply) - 4;
  size_t leftOut = writeEntries(&reply, directories, &room);
  // Files get only what directories leave; when directories fill the packet, the file count is 0.
  leftOut += writeEntries(&reply, files, &room);
  if (leftOut > 0)
    KvLog::log(KvLog::Normal,
               "KvServerFileLister: %zu entries of '%s' do not fit in one packet and are left out",
               leftOut, KvLogText::escape(sent).c_str());
  send(client, &reply);
}

void KvServerFileLister::getDirListingMultiplePackets(KvServerClient* client, KvNetPacket* packet) {
  char sent[KvServerFileNames::BASE_DIR_LENGTH];
  std::string path;
  KvNetPacket reply;
  const int code = resolveDirectory(packet, sent, &path);
  uint16_t countAt = 0;
  uint16_t count = 0;
  // Each packet repeats the code and the name, and countAt marks where its count goes.
  auto start = [&]() {
    reply.empty();
    reply.uByte2ToBuf(static_cast<uint16_t>(code));
    reply.strToBuf(sent);
    countAt = reply.getLength();
    count = 0;
  };
  start();
  if (code == GOOD) {
    // A zero count holds the place until patchCount writes the real one.
    reply.uByte2ToBuf(0);
    forEachEntry(path, [&](const DirEntry& entry) {
      // The 12 covers the three uByte4 values. Once an entry would pass MULTI_PACKET_LIMIT, the
      // current packet gets its count and goes out, and a fresh one is started.
      if (written(reply) + static_cast<int>(entry.name.size()) + 12 > MULTI_PACKET_LIMIT) {
        patchCount(&reply, countAt, count);
        send(client, &reply);
        start();
        reply.uByte2ToBuf(0);
      }
      reply.byteToBuf(entry.isDirectory ? 1 : 2);
      reply.strToBuf(entry.name.c_str());
      writeTimesAndSize(&reply, entry.status);
      ++count;
    });
    patchCount(&reply, countAt, count);
  }
  // On an error code the only packet holds just the code and the name; in every case an empty
  // packet follows to mark the end of the listing.
  send(client, &reply);
  KvNetPacket last;
  send(client, &last);
}

// The incoming packet is not read; the reply holds only the directory string.
void KvServerFileLister::getDefaultUploadDownloadDir(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  reply.strToBuf(myDefaultUploadDownloadDir.c_str());
  send(client, &reply);
}
