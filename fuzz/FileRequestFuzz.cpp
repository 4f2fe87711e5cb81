// Feeds client requests to the file services: directory listings, uploads
// (start, contents, done, cancel, in every form) and deletions, against a
// scratch base directory that holds a folder, a file and a link out of it.
// The input is a run of records: a byte that picks the request, a length
// byte, then that many bytes of request data.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerDeleteFileOnServer.h"
#include "KvNetworking/KvServerFileFromClient.h"
#include "KvNetworking/KvServerFileLister.h"
#include "Lumo/KvLog.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// The scratch directories: base (rebuilt for every input), temporary files
// and an outside directory that must never change.
struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/kvfuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    base = root + "/base/";
    temp = root + "/temp/";
    outside = root + "/outside";
    mkdir(temp.c_str(), 0700);
    mkdir(outside.c_str(), 0700);
  }
  ~Scratch() { nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }
  void rebuild() const {
    nftw(base.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    mkdir(base.c_str(), 0700);
    mkdir((base + "Sub").c_str(), 0700);
    if (FILE* file = fopen((base + "Sub/File.txt").c_str(), "w")) fclose(file);
    symlink(outside.c_str(), (base + "out").c_str());
  }
  std::string root, base, temp, outside;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  (void)quiet;
  static Scratch scratch;
  scratch.rebuild();
  KvServerBase server(false, "Fuzz", false, "", "", false, false, false, true, true);
  KvServerFileLister lister(&server, scratch.base.c_str());
  KvServerFileFromClient uploader(&server, scratch.base.c_str(), scratch.temp.c_str());
  KvServerDeleteFileOnServer deleter(&server, scratch.base.c_str());
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t pick = data[at];
    const size_t length = data[at + 1];
    at += 2;
    if (length > size - at) break;
    KvNetPacket packet;
    packet.dataToBuf(reinterpret_cast<const char*>(data + at), static_cast<int>(length));
    at += length;
    packet.finalizePacket();
    packet.resetRead();
    switch (pick % 7) {
      case 0:
        lister.getDirListing(nullptr, &packet);
        break;
      case 1:
        lister.getDirListingMultiplePackets(nullptr, &packet);
        break;
      case 2:
        uploader.putFile(nullptr, &packet);
        break;
      case 3:
        uploader.putFileInterleaved(nullptr, &packet);
        break;
      case 4:
        uploader.putFileWithTimestamp(nullptr, &packet);
        break;
      case 5:
        uploader.putFileWithTimestampInterleaved(nullptr, &packet);
        break;
      default:
        deleter.deleteFile(nullptr, &packet);
        break;
    }
  }
  // Nothing may reach the directory outside the base.
  if (rmdir(scratch.outside.c_str()) != 0) abort();
  mkdir(scratch.outside.c_str(), 0700);
  return 0;
}
