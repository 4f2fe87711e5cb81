/*
 * Tests the upload service KvServerFileFromClient and the delete service
 * KvServerDeleteFileOnServer against a base directory holding sub and a link out. Uploader sends
 * packets over one of four put requests. Each packet starts with a 2-byte command (0 start, 1
 * contents, 2 done, 3 cancel) and the file name; start adds a timestamp for the Timestamp
 * requests, and contents adds a 4-byte length and the bytes. Interleaved requests answer each
 * accepted start and contents with 10, and the plain ones send nothing back for those. Done
 * answers 0 and cancel answers 11. Temporary files go to myTemp, which noTempFiles checks is empty
 * once an upload has ended. FileCreationMask and FileSizeLimit change process-wide settings for a
 * scope, so the server's threads see them too.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "FileServiceFixture.h"
#include "KvNetworking/KvServerDeleteFileOnServer.h"
#include "KvNetworking/KvServerFileFromClient.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "WaitUntil.h"

namespace {

// Uploader looks for "Timestamp" and "Interleaved" in these names to choose the start layout and
// the replies to expect.
const char* const PUT_REQUESTS[] = {"putFile", "putFileInterleaved", "putFileWithTimestamp",
                                    "putFileWithTimestampInterleaved"};

// Sends the upload commands of one request type and reads its replies.
class Uploader {
 public:
  // The client is borrowed, not owned; it must outlive the Uploader.
  Uploader(kvtest::CollectingClient* client, const char* request)
      : myClient(client), myRequest(request) {}

  // The 4-byte stamp is appended only for the Timestamp requests, so other requests ignore it.
  void start(const std::string& name, int32_t stamp = 0) {
    KvNetPacket packet = head(0, name);
    if (std::string(myRequest).find("Timestamp") != std::string::npos) packet.byte4ToBuf(stamp);
    send(&packet);
  }
  // The announced length comes first; TruncatedAndUnknownCommandsChangeNothing shows that a length
  // larger than the bytes carried writes nothing.
  void contents(const std::string& name, const std::string& bytes) {
    KvNetPacket packet = head(1, name);
    packet.uByte4ToBuf(static_cast<uint32_t>(bytes.size()));
    packet.dataToBuf(bytes.data(), static_cast<int>(bytes.size()));
    send(&packet);
  }
  void done(const std::string& name) {
    KvNetPacket packet = head(2, name);
    send(&packet);
  }
  void cancel(const std::string& name) {
    KvNetPacket packet = head(3, name);
    send(&packet);
  }
  // Sends a hand-built packet as it is, for malformed or unknown commands.
  void raw(KvNetPacket* packet) { send(packet); }
  // The next reply's code, -1 when none came.
  int code(int ms = 3000) {
    KvNetPacket reply;
    if (!myClient->next(myRequest, &reply, ms)) return -1;
    // Rewinds so the 2-byte code is read from the start of the reply.
    reply.resetRead();
    return reply.bufToUByte2();
  }
  bool interleaved() const {
    return std::string(myRequest).find("Interleaved") != std::string::npos;
  }

 private:
  static KvNetPacket head(uint16_t command, const std::string& name) {
    KvNetPacket packet;
    packet.uByte2ToBuf(command);
    packet.strToBuf(name.c_str());
    return packet;
  }
  // Checks only that the request went out; replies are read separately by code().
  void send(KvNetPacket* packet) { EXPECT_TRUE(myClient->base().requestOnce(myRequest, packet)); }

  kvtest::CollectingClient* myClient;
  const char* myRequest;
};

// Skips every name that starts with a dot, which also drops . and .. from the listing. Returns an
// empty list when the directory cannot be opened.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(d);
  }
  return names;
}

// The process's file creation mask for a scope.
class FileCreationMask {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit FileCreationMask(mode_t mask) : myOld(umask(mask)) {}
  ~FileCreationMask() { umask(myOld); }
  // Not copyable, so the old mask is restored exactly once.
  FileCreationMask(const FileCreationMask&) = delete;
  FileCreationMask& operator=(const FileCreationMask&) = delete;

 private:
  mode_t myOld;
};

class FileUpload : public kvtest::FileServiceFixture {
 protected:
  // tempDir: the service's temporary directory, myTemp when empty.
  void start(const std::string& tempDir = "") {
    // A non-empty tempDir replaces myTemp, which lets one test put temporary files on another file
    // system.
    myService.reset(
        new KvServerFileFromClient(&myNet.server(), myBase.path().c_str(),
                                   tempDir.empty() ? myTemp.path().c_str() : tempDir.c_str()));
    myDelete.reset(new KvServerDeleteFileOnServer(&myNet.server(), myBase.path().c_str()));
    ASSERT_TRUE(myNet.start());
    // Every put reply type and deleteFile are collected before any test sends.
    for (const char* request : PUT_REQUESTS) ASSERT_TRUE(myNet.client().collect(request));
    ASSERT_TRUE(myNet.client().collect("deleteFile"));
  }

  // The delete reply repeats the name after the code, in the same layout as the listing replies.
  int deleteFile(const std::string& name) {
    EXPECT_TRUE(send("deleteFile", name));
    KvNetPacket reply;
    if (!myNet.client().next("deleteFile", &reply)) return -1;
    const auto head = codeAndName(&reply);
    EXPECT_EQ(head.second, name);
    return head.first;
  }

  bool noTempFiles() { return entriesOf(myTemp.path()).empty(); }

  // Kept apart from the base, so temporary files never show up in the base's entries.
  kvtest::TempDir myTemp;
  std::unique_ptr<KvServerFileFromClient> myService;
  std::unique_ptr<KvServerDeleteFileOnServer> myDelete;
};

TEST_F(FileUpload, EveryRequestUploadsIntoAMatchedDirectory) {
  // The upload names go through "maps/" in lower case and still land in this directory, so
  // directory names are matched ignoring case.
  myBase.makeDir("Maps");
  start();
  for (const char* request : PUT_REQUESTS) {
    SCOPED_TRACE(request);
    Uploader up(&myNet.client(), request);
    // For the plain requests a 100 ms wait that ends with -1 confirms that no reply came, without
    // slowing the loop.
    const int noReply = up.interleaved() ? 10 : -1;
    const std::string name = std::string("maps/") + request + ".map";
    // 1400000000 becomes the file's modification time only for the Timestamp requests; the others
    // keep the write time, so the check below expects a different value.
    up.start(name, 1400000000);
    EXPECT_EQ(up.code(up.interleaved() ? 3000 : 100), noReply);
    up.contents(name, std::string(20000, 'a'));
    EXPECT_EQ(up.code(up.interleaved() ? 3000 : 100), noReply);
    up.contents(name, std::string(20000, 'b'));
    EXPECT_EQ(up.code(up.interleaved() ? 3000 : 100), noReply);
    up.done(name);
    EXPECT_EQ(up.code(), 0);
    const std::string path = myBase.file(std::string("Maps/") + request + ".map");
    // The two chunks are joined in the order sent: 20000 a's, then 20000 b's.
    EXPECT_EQ(kvtest::readFile(path), std::string(20000, 'a') + std::string(20000, 'b'));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    if (std::string(request).find("Timestamp") != std::string::npos)
      EXPECT_EQ(status.st_mtime, 1400000000);
    else
      EXPECT_NE(status.st_mtime, 1400000000);
    EXPECT_TRUE(noTempFiles());
  }
}

// SUB/keep.txt finds sub/Keep.TXT and overwrites it under that spelling; a single entry in sub
// shows no second file was made.
TEST_F(FileUpload, ReplacesAnExistingFileKeepingItsLetterCase) {
  myBase.write("sub/Keep.TXT", "old");
  start();
  Uploader up(&myNet.client(), "putFileInterleaved");
  up.start("SUB/keep.txt");
  EXPECT_EQ(up.code(), 10);
  up.contents("SUB/keep.txt", "new");
  EXPECT_EQ(up.code(), 10);
  up.done("SUB/keep.txt");
  EXPECT_EQ(up.code(), 0);
  EXPECT_EQ(kvtest::readFile(myBase.file("sub/Keep.TXT")), "new");
  EXPECT_EQ(entriesOf(myBase.file("sub")).size(), 1u);
}

// The temporary file is private; the file put in place is not.
TEST_F(FileUpload, TheFilePutInPlaceHasTheReplacedFilesModeOrTheUsualOne) {
  ASSERT_EQ(chmod(myBase.write("shared.txt", "old").c_str(), 0644), 0);
  ASSERT_EQ(chmod(myBase.write("private.txt", "old").c_str(), 0640), 0);
  // With mask 002 a new file gets 0666 & ~002 = 0664, while the replaced files keep 0644 and 0640.
  const FileCreationMask mask(002);
  start();
  const struct {
    const char* name;
    mode_t mode;
  } cases[] = {{"shared.txt", 0644}, {"private.txt", 0640}, {"new.txt", 0664}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Uploader up(&myNet.client(), "putFileInterleaved");
    up.start(c.name);
    EXPECT_EQ(up.code(), 10);
    up.contents(c.name, "new");
    EXPECT_EQ(up.code(), 10);
    up.done(c.name);
    EXPECT_EQ(up.code(), 0);
    struct stat status;
    ASSERT_EQ(stat(myBase.file(c.name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
  }
}

// With the temporary directory on another file system the upload is copied
// into place; the copy ends with the mode a rename would give.
TEST_F(FileUpload, ACopyAcrossFileSystemsEndsWithTheSameMode) {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
  char tempDir[] = "/dev/shm/kvtest.XXXXXX";
  if (mkdtemp(tempDir) == nullptr) GTEST_SKIP() << "no /dev/shm to put the temporary files on";
  struct stat temp;
  struct stat base;
  ASSERT_EQ(stat(tempDir, &temp), 0);
  ASSERT_EQ(stat(myBase.path().c_str(), &base), 0);
  // On the same device a rename would succeed and the copy path would go untested, so the test
  // skips.
  if (temp.st_dev == base.st_dev) {
    rmdir(tempDir);
    GTEST_SKIP() << "/dev/shm is on the test directory's file system";
  }
  ASSERT_EQ(chmod(myBase.write("shared.txt", "old").c_str(), 0644), 0);
  start(tempDir);
  Uploader up(&myNet.client(), "putFileInterleaved");
  up.start("shared.txt");
  EXPECT_EQ(up.code(), 10);
  up.contents("shared.txt", "new");
  EXPECT_EQ(up.code(), 10);
  up.done("shared.txt");
  EXPECT_EQ(up.code(), 0);
  EXPECT_EQ(kvtest::readFile(myBase.file("shared.txt")), "new");
  struct stat status;
  ASSERT_EQ(stat(myBase.file("shared.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  // rmdir succeeds only on an empty directory, which proves the copied temporary file was removed.
  EXPECT_EQ(rmdir(tempDir), 0) << "no temporary file is left";
}

TEST_F(FileUpload, CancelRemovesTheTemporaryFile) {
  myBase.write("keep.txt", "old");
  start();
  Uploader up(&myNet.client(), "putFileInterleaved");
  up.start("keep.txt");
  EXPECT_EQ(up.code(), 10);
  up.contents("keep.txt", "half");
  EXPECT_EQ(up.code(), 10);
  EXPECT_FALSE(noTempFiles());
  up.cancel("keep.txt");
  // Cancel answers 11 after data were sent; the temporary file goes and the old file is untouched.
  EXPECT_EQ(up.code(), 11);
  EXPECT_TRUE(noTempFiles());
  EXPECT_EQ(kvtest::readFile(myBase.file("keep.txt")), "old");
}

TEST_F(FileUpload, StartRefusalsCarryTheirCodes) {
  start();
  struct Case {
    const char* name;
    int code;
  };
  // Code 2 is given for names that climb out of the base, are absolute, start with a tilde or
  // backslash, or lead through the link. Code 4 is given for an empty name or one ending in a
  // slash. Code 3 is given when the parent directory is missing.
  const Case cases[] = {{"../x", 2},      {"/x", 2}, {"~x", 2},   {"\\x", 2},    {"a/../b", 2},
                        {"out/x.txt", 2}, {"", 4},   {"sub/", 4}, {"nodir/x", 3}};
  Uploader up(&myNet.client(), "putFileInterleaved");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    up.start(c.name);
    EXPECT_EQ(up.code(), c.code);
  }
  // Nothing was written through the link into the outside directory.
  EXPECT_EQ(entriesOf(myOutside.path()), std::vector<std::string>{"secret.txt"});
  EXPECT_TRUE(noTempFiles());
}

TEST_F(FileUpload, UnusableTemporaryDirectoryIsCodeFive) {
  // The temporary directory is given as a plain file, so the first start fails with 5; only the
  // upload service is built here.
  const std::string notADir = myTemp.write("plain", "");
  myService.reset(
      new KvServerFileFromClient(&myNet.server(), myBase.path().c_str(), notADir.c_str()));
  ASSERT_TRUE(myNet.start());
  ASSERT_TRUE(myNet.client().collect("putFileInterleaved"));
  Uploader up(&myNet.client(), "putFileInterleaved");
  up.start("new.txt");
  EXPECT_EQ(up.code(), 5);
}

TEST_F(FileUpload, UnknownUploadsAndTheWrongClient) {
  start();
  Uploader up(&myNet.client(), "putFileInterleaved");
  // Contents, done and cancel for an upload that was never started each answer 9.
  up.contents("never.txt", "x");
  EXPECT_EQ(up.code(), 9);
  up.done("never.txt");
  EXPECT_EQ(up.code(), 9);
  up.cancel("never.txt");
  EXPECT_EQ(up.code(), 9);

  up.start("mine.txt");
  EXPECT_EQ(up.code(), 10);
  kvtest::CollectingClient* other = myNet.addClient();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->collect("putFileInterleaved"));
  Uploader intruder(other, "putFileInterleaved");
  intruder.contents("mine.txt", "theirs");
  intruder.done("mine.txt");
  intruder.cancel("mine.txt");
  // Packets from a connection that did not start mine.txt get no reply within 300 ms and leave the
  // upload alone, as the later success shows.
  EXPECT_EQ(intruder.code(300), -1) << "another connection's packets are ignored";
  intruder.start("MINE.TXT");
  // A second start whose name differs only in case is refused with 7 while the first upload is
  // under way.
  EXPECT_EQ(intruder.code(), 7) << "the same final name ignoring case";
  up.contents("mine.txt", "mine");
  EXPECT_EQ(up.code(), 10);
  up.done("mine.txt");
  EXPECT_EQ(up.code(), 0);
  EXPECT_EQ(kvtest::readFile(myBase.file("mine.txt")), "mine");
}

TEST_F(FileUpload, AnInactiveUploadIsTakenOverWithCodeEightBroadcast) {
  start();
  // After 2000 ms without data an upload may be taken over by a later start of the same name.
  myService->setTakeOverTime(2000);
  kvtest::CollectingClient* watcher = myNet.addClient();
  ASSERT_NE(watcher, nullptr);
  ASSERT_TRUE(watcher->collect("putFile"));
  // A standing request of putFile: its first run is a start without a name.
  ASSERT_TRUE(watcher->base().request("putFile", -1));
  Uploader watching(watcher, "putFile");
  // This standing request first runs as a start with no name, which gives 4. Reading that reply
  // here leaves the broadcast below as the next putFile packet.
  EXPECT_EQ(watching.code(), 4);

  Uploader first(&myNet.client(), "putFileInterleaved");
  first.start("a.txt");
  EXPECT_EQ(first.code(), 10);
  first.contents("a.txt", "stale");
  EXPECT_EQ(first.code(), 10);
  kvtest::CollectingClient* second = myNet.addClient();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->collect("putFile"));
  Uploader late(second, "putFile");
  late.start("A.TXT");
  EXPECT_EQ(late.code(), 7) << "still active";
  // Code 7 while the first upload counts as active; no reply once it is taken over.
  ASSERT_TRUE(kvtest::waitUntil(
      [&] {
        late.start("A.TXT");
        // While the first upload still counts as active each start gets 7. Once it has been taken
        // over, putFile sends nothing, so code() returns -1 after 200 ms and the wait ends.
        return late.code(200) != 7;
      },
      std::chrono::seconds(10)));
  KvNetPacket dropped;
  // The clients with a standing request get code 8 with the taken-over upload's name in its
  // original case.
  ASSERT_TRUE(watcher->next("putFile", &dropped));
  dropped.resetRead();
  EXPECT_EQ(dropped.bufToUByte2(), 8);
  EXPECT_EQ(kvtest::FileServiceFixture::readString(&dropped), "a.txt");
  late.contents("A.TXT", "fresh");
  late.done("A.TXT");
  EXPECT_EQ(late.code(), 0);
  EXPECT_EQ(kvtest::readFile(myBase.file("A.TXT")), "fresh");
  EXPECT_TRUE(noTempFiles());
  first.contents("a.txt", "too late");
  // The first client's upload no longer exists after the takeover, so its late contents answer 9.
  EXPECT_EQ(first.code(), 9);
}

TEST_F(FileUpload, AbandonedUploadsAreRemoved) {
  start();
  Uploader up(&myNet.client(), "putFileInterleaved");
  up.start("quiet.txt");
  EXPECT_EQ(up.code(), 10);
  // Lowered only after the start, so the quiet upload is dropped; it is raised again so the next
  // upload is not dropped by time before its client goes.
  myService->setAbandonTime(200);
  EXPECT_TRUE(kvtest::waitUntil([&] { return noTempFiles(); })) << "no data for the abandon time";
  myService->setAbandonTime(16000);

  kvtest::CollectingClient* leaving = myNet.addClient();
  ASSERT_NE(leaving, nullptr);
  ASSERT_TRUE(leaving->collect("putFileInterleaved"));
  Uploader gone(leaving, "putFileInterleaved");
  gone.start("half.txt");
  EXPECT_EQ(gone.code(), 10);
  gone.contents("half.txt", "half way");
  EXPECT_EQ(gone.code(), 10);
  EXPECT_FALSE(noTempFiles());
  // Removing the client ends its upload and removes the temporary file.
  myNet.removeClient(leaving);
  EXPECT_TRUE(kvtest::waitUntil([&] { return noTempFiles(); })) << "its client disconnected";
  // The base still holds only what the fixture made, so neither upload left a file.
  EXPECT_TRUE(entriesOf(myBase.file("")).size() == 2u) << "only sub and out";
}

TEST_F(FileUpload, FailedMoveIsCodeSixAndLeavesNothingBehind) {
  myBase.write("sub/inner.txt", "kept");
  start();
  Uploader up(&myNet.client(), "putFileInterleaved");
  up.start("sub");  // the final name is a directory: the move must fail
  EXPECT_EQ(up.code(), 10);
  up.contents("sub", "data");
  EXPECT_EQ(up.code(), 10);
  up.done("sub");
  // The temporary file cannot replace the directory sub, so done answers 6, and sub and its file
  // are unchanged.
  EXPECT_EQ(up.code(), 6);
  EXPECT_EQ(kvtest::readFile(myBase.file("sub/inner.txt")), "kept");
  EXPECT_TRUE(noTempFiles());
}

// Lowers this process's file size limit for a scope, so that the disk
// refuses larger writes; no child process, as the fixture's threads would
// not cross a fork.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
  // process; the old handler is saved for the destructor.
  explicit FileSizeLimit(rlim_t bytes) : myOldHandler(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &myOld);
    // Only the soft limit is lowered; keeping the hard limit lets the destructor raise it back.
    const rlimit lowered{bytes, myOld.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &myOld);
    signal(SIGXFSZ, myOldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit myOld{};
  sighandler_t myOldHandler;
};

TEST_F(FileUpload, RefusedWriteIsCodeSixAndTheOldFileStays) {
  myBase.write("keep.txt", "old");
  start();
  Uploader up(&myNet.client(), "putFileInterleaved");
  {
    // 5000 bytes exceed the 1000-byte limit. Contents still answers 10, and the failure shows only
    // at done as 6.
    FileSizeLimit limit(1000);
    up.start("keep.txt");
    EXPECT_EQ(up.code(), 10);
    up.contents("keep.txt", std::string(5000, 'n'));
    EXPECT_EQ(up.code(), 10);
    up.done("keep.txt");
    EXPECT_EQ(up.code(), 6);
  }
  EXPECT_EQ(kvtest::readFile(myBase.file("keep.txt")), "old");
  EXPECT_TRUE(noTempFiles());
}

TEST_F(FileUpload, FirstTemporaryNamesCountFromZero) {
  kvtest::LogCapture log;
  start();
  Uploader up(&myNet.client(), "putFileInterleaved");
  for (const char* name : {"one.txt", "two.txt"}) {
    up.start(name);
    EXPECT_EQ(up.code(), 10);
    up.cancel(name);
    EXPECT_EQ(up.code(), 11);
  }
  // Temporary names are the temp directory, KvServerFileFromClient., the process id and a counter;
  // the first two starts get .0 and .1.
  const std::string prefix = myTemp.file("KvServerFileFromClient.") + std::to_string(getpid());
  EXPECT_TRUE(log.contains("Using temp file name " + prefix + ".0"));
  EXPECT_TRUE(log.contains("Using temp file name " + prefix + ".1"));
}

TEST_F(FileUpload, DeleteMatchesCaseAndStaysInside) {
  myBase.write("sub/file.txt", "gone");
  if (symlink(myOutside.file("secret.txt").c_str(), myBase.file("link.txt").c_str()) != 0)
    FAIL() << "cannot make the link";
  start();
  // Written by the server's thread; the post-delete callbacks run after the reply.
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const char* when) {
    std::lock_guard<std::mutex> lock(orderMutex);
    // getDeletingFileName is read inside the callback, so it gives the name as the client sent it,
    // not the name found on disk.
    order.push_back(std::string(when) + myDelete->getDeletingFileName());
  };
  auto noted = [&] {
    std::lock_guard<std::mutex> lock(orderMutex);
    return order;
  };
  kvtest::LambdaFunctor pre([&] { note("pre "); });
  kvtest::LambdaFunctor post([&] { note("post "); });
  myDelete->addPreDeleteCallback(&pre);
  myDelete->addPostDeleteCallback(&post);
  // sub/FILE.txt deletes sub/file.txt, so deletion matches names ignoring case.
  EXPECT_EQ(deleteFile("sub/FILE.txt"), 0);
  EXPECT_TRUE(entriesOf(myBase.file("sub")).empty());
  // Post-delete callbacks run after the reply, so the test waits for both notes.
  EXPECT_TRUE(kvtest::waitUntil([&] { return noted().size() == 2; }));
  EXPECT_EQ(noted(), (std::vector<std::string>{"pre sub/FILE.txt", "post sub/FILE.txt"}));
  struct Case {
    const char* name;
    int code;
  };
  // Code 2 is given for a missing file, an escaping name and an empty name. Code 1 is given for a
  // path through the link out.
  const Case cases[] = {{"missing.txt", 2}, {"../x", 2}, {"out/secret.txt", 1}, {"", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deleteFile(c.name), c.code);
  }
  EXPECT_EQ(noted().size(), 2u) << "refusals run no callbacks";
  // A link inside the base is itself removed; its target outside stays, as the last check shows.
  EXPECT_EQ(deleteFile("link.txt"), 0) << "the link itself goes";
  EXPECT_TRUE(kvtest::waitUntil([&] { return noted().size() == 4; }));
  EXPECT_EQ(kvtest::readFile(myOutside.file("secret.txt")), "outside");
}

TEST_F(FileUpload, TruncatedAndUnknownCommandsChangeNothing) {
  start();
  kvtest::LogCapture log;
  Uploader up(&myNet.client(), "putFileInterleaved");
  KvNetPacket unknown;
  unknown.uByte2ToBuf(7);
  unknown.strToBuf("x.txt");
  // Command 7 is unknown; it is only logged, with its name.
  up.raw(&unknown);
  KvNetPacket cut;
  cut.uByte2ToBuf(1);  // a contents packet that stops before its name ends
  cut.strNToBuf("cut", 3);
  up.raw(&cut);
  // One reply, 9, is expected for the two malformed packets together, and the next start still
  // gets 10.
  EXPECT_EQ(up.code(), 9);
  up.start("short.txt");
  EXPECT_EQ(up.code(), 10);
  KvNetPacket shortData;
  shortData.uByte2ToBuf(1);
  shortData.strToBuf("short.txt");
  shortData.uByte4ToBuf(100);  // announces more than it carries
  shortData.dataToBuf("abc", 3);
  up.raw(&shortData);
  EXPECT_EQ(up.code(), 10);
  up.done("short.txt");
  EXPECT_EQ(up.code(), 0);
  // The packet that announced 100 bytes but carried 3 left the file empty.
  EXPECT_EQ(kvtest::readFile(myBase.file("short.txt")), "") << "nothing of the short packet";
  EXPECT_TRUE(log.contains("Unknown command 7 for file x.txt"));
}

}  // namespace
