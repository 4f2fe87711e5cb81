// Feeds client requests to the file and map services: directory listings,
// uploads (start, contents, done, cancel, in every form), deletions,
// downloads (names of any length) and the map requests, against a scratch
// base directory that holds a folder, files and a link out of it. Downloads
// and maps go to a connection of the server's own over a socket pair, and
// the server's cycle carries them on between requests and at the end, when
// the server closes with whatever is still under way.
// The input is a run of records: a byte that picks the request, a length
// byte, then that many bytes of request data.
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerDeleteFileOnServer.h"
#include "KvNetworking/KvServerFileFromClient.h"
#include "KvNetworking/KvServerFileLister.h"
#include "KvNetworking/KvServerFileToClient.h"
#include "KvNetworking/KvServerHandlerMap.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvSocket.h"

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
    // Four blocks: downloads pause between them.
    if (FILE* file = fopen((base + "Sub/Blocks.bin").c_str(), "w")) {
      static const std::string blocks(100000, 'b');
      fwrite(blocks.data(), 1, blocks.size(), file);
      fclose(file);
    }
    symlink(outside.c_str(), (base + "out").c_str());
  }
  std::string root, base, temp, outside;
};

// A map with two scans, more points than one packet holds, and goals.
KvMapSimple* loadMap(const Scratch& scratch) {
  std::string text =
      "2D-Map-Ex\nSources: Laser Sonar\nLaserMinPos: 0 0\nLaserMaxPos: 1200 10\n"
      "LaserNumPoints: 1200\nLaserNumLines: 1\nSonarMinPos: 0 0\nSonarMaxPos: 5 5\n"
      "SonarNumPoints: 1\nCairn: Goal 10 20 0 \"\" ICON \"Dock\"\n"
      "Cairn: GoalWithHeading 1200 -350 90 \"\" ICON \"Lab\"\nLaser_LINES\n0 0 10 0\n"
      "Laser_DATA\n";
  for (int i = 0; i < 1200; ++i) text += std::to_string(i) + " " + std::to_string(i % 10) + "\n";
  text += "Sonar_DATA\n5 5\n";
  const std::string path = scratch.root + "/fuzz.map";
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) abort();
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  KvMapSimple* map = new KvMapSimple;
  char error[512];
  if (!map->readFile(path.c_str(), error, sizeof(error), nullptr, 0)) abort();
  return map;
}

// A connection of the server's own, its far end read by nobody but drain.
class Connection {
 public:
  explicit Connection(KvServerBase* server) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) abort();
    myFarEnd = ends[1];
    fcntl(myFarEnd, F_SETFL, O_NONBLOCK);
    KvSocket socket;
    socket.copy(ends[0], true);
    myClient = server->makeNewServerClientFromSocket(&socket, true);
  }
  ~Connection() { close(myFarEnd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a request's handler as the server does, for a command by name.
  template <typename Service, typename Handler>
  void request(KvServerBase* server, const char* name, Service* service, Handler handler,
               KvNetPacket* packet) {
    if (myClient == nullptr) return;
    myClient->pushCommand(server->findCommandFromName(name));
    (service->*handler)(myClient, packet);
    myClient->popCommand();
  }
  // The server drops the connection in its next cycle; it is then gone.
  void leave() {
    if (myClient != nullptr) myClient->forceDisconnect(true);
    myClient = nullptr;
  }
  void drain() {
    char buffer[65536];
    while (read(myFarEnd, buffer, sizeof(buffer)) > 0) {
    }
  }

 private:
  KvServerClient* myClient;
  int myFarEnd;
};

// Server cycles with the far end drained between them.
void runCycles(KvServerBase* server, Connection* connection, int cycles) {
  for (int i = 0; i < cycles; ++i) {
    connection->drain();
    server->runOnce();
  }
}

// A name of any length from a short record: data[0] * 8 more copies of the
// text's character at data[1], in place, in the text that follows.
std::string stretchedName(const uint8_t* data, size_t length) {
  if (length < 3) return "";
  std::string name(reinterpret_cast<const char*>(data + 2), length - 2);
  const size_t at = data[1] % name.size();
  name.insert(at, static_cast<size_t>(data[0]) * 8, name[at]);
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = KvLog::init(KvLog::None, KvLog::Terse, "", false, false, false);
  (void)quiet;
  static Scratch scratch;
  static KvMapSimple* map = loadMap(scratch);
  scratch.rebuild();
  // Without the slow/idle thread: every request runs here, in order.
  KvServerBase server(false, "Fuzz", false, "", "", false, false, false, false, false);
  KvServerFileLister lister(&server, scratch.base.c_str());
  KvServerFileFromClient uploader(&server, scratch.base.c_str(), scratch.temp.c_str());
  KvServerDeleteFileOnServer deleter(&server, scratch.base.c_str());
  KvServerFileToClient downloader(&server, scratch.base.c_str());
  // One block at a time: every download pauses.
  downloader.setQueueBound(1);
  KvServerHandlerMap maps(&server, map);
  if (!server.open(0, "127.0.0.1", true)) return 0;
  Connection connection(&server);
  server.runOnce();
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t pick = data[at];
    const size_t length = data[at + 1];
    at += 2;
    if (length > size - at) break;
    const uint8_t* bytes = data + at;
    KvNetPacket packet;
    if (pick % 16 == 9)
      packet.strToBuf(stretchedName(bytes, length).c_str());
    else
      packet.dataToBuf(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    at += length;
    packet.finalizePacket();
    packet.resetRead();
    switch (pick % 16) {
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
      case 6:
        deleter.deleteFile(nullptr, &packet);
        break;
      case 7:
      case 9:
        connection.request(&server, "getFile", &downloader, &KvServerFileToClient::getFile,
                           &packet);
        break;
      case 8:
        connection.request(&server, "getFileWithTimestamp", &downloader,
                           &KvServerFileToClient::getFileWithTimestamp, &packet);
        break;
      case 10:
        connection.request(&server, "getMap", &maps, &KvServerHandlerMap::serverGetMap, &packet);
        break;
      case 11:
        connection.request(&server, "getMapBinary", &maps, &KvServerHandlerMap::serverGetMapBinary,
                           &packet);
        break;
      case 12:
        connection.request(&server, "getMapWithMaxCategory", &maps,
                           &KvServerHandlerMap::serverGetMapWithMaxCategory, &packet);
        break;
      case 13:
        connection.request(&server, "getMapMultiScans", &maps,
                           &KvServerHandlerMap::serverGetMapMultiScans, &packet);
        break;
      case 14:
        connection.request(&server, "getGoals", &maps, &KvServerHandlerMap::serverGetGoals,
                           &packet);
        connection.request(&server, "getMapId", &maps, &KvServerHandlerMap::serverGetMapId,
                           &packet);
        break;
      default:
        if (length > 0 && bytes[0] == 0)
          connection.leave();
        else
          runCycles(&server, &connection, length > 0 ? bytes[0] % 16 : 1);
        break;
    }
  }
  // Some of what is under way ends; the rest goes with the server's close.
  runCycles(&server, &connection, 8);
  server.close();
  // Nothing may reach the directory outside the base.
  if (rmdir(scratch.outside.c_str()) != 0) abort();
  mkdir(scratch.outside.c_str(), 0700);
  return 0;
}
