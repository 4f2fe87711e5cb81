#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FileServiceFixture.h"
#include "KvNetworking/KvServerFileToClient.h"
#include "LogCapture.h"
#include "NetTestPeer.h"
#include "WaitUntil.h"

namespace {

// Characters of the longest name served.
const size_t kLongestName = 2047;

// What a download delivered: the code of its first packet, the data packets'
// sizes, the bytes, and the time stamps seen.
struct Download {
  int code = -1;
  std::vector<uint32_t> blocks;
  std::string bytes;
  std::vector<int32_t> stamps;
  bool ended = false;  // an end packet with count 0 came
};

// The download service on a server with its slow/idle thread, or on one
// that runs the requests in its own thread.
class DownloadService : public kvtest::FileServiceFixture {
 protected:
  explicit DownloadService(bool slowIdleThread) : FileServiceFixture(slowIdleThread) {}

  void SetUp() override {
    myService.reset(new KvServerFileToClient(&myNet.server(), myBase.path().c_str()));
    ASSERT_TRUE(myNet.start());
    ASSERT_TRUE(myNet.client().collect("getFile"));
    ASSERT_TRUE(myNet.client().collect("getFileWithTimestamp"));
  }

  Download get(const std::string& name, bool withTimestamp = false) {
    const char* request = withTimestamp ? "getFileWithTimestamp" : "getFile";
    Download result;
    EXPECT_TRUE(send(request, name));
    for (;;) {
      KvNetPacket reply;
      if (!myNet.client().next(request, &reply)) {
        ADD_FAILURE() << "no empty packet ended the reply";
        return result;
      }
      if (reply.getDataLength() == 0) return result;
      const auto head = codeAndName(&reply);
      EXPECT_EQ(head.second, name.substr(0, kLongestName))
          << "every packet repeats the name as requested, as far as a served name goes";
      if (result.code == -1 || head.first != 0) result.code = head.first;
      if (head.first != 0) continue;
      const uint32_t count = reply.bufToUByte4();
      if (withTimestamp) result.stamps.push_back(reply.bufToByte4());
      if (count == 0) {
        result.ended = true;
        continue;
      }
      result.blocks.push_back(count);
      std::string data(count, '\0');
      reply.bufToData(&data[0], static_cast<int>(count));
      result.bytes += data;
    }
  }

  std::unique_ptr<KvServerFileToClient> myService;
};

// Every download behaves the same on both servers.
class FileDownload : public DownloadService, public ::testing::WithParamInterface<bool> {
 protected:
  FileDownload() : DownloadService(GetParam()) {}

  // Makes peer start downloading large.bin, then read nothing more: the
  // download pauses with its file open.
  void startStalledDownload(kvtest::NetTestPeer* peer) {
    // 20 MB: more than the loopback socket buffers hold for a peer that stops reading.
    myBase.write("large.bin", std::string(20u << 20, 'L'));
    ASSERT_TRUE(peer->connect(myNet.port()));
    ASSERT_TRUE(peer->login());
    std::vector<unsigned char> name;
    kvtest::putStr(&name, "large.bin");
    ASSERT_TRUE(peer->send(peer->commandOf("getFile"), name));
    kvtest::NetFrame first;
    ASSERT_TRUE(peer->receiveCommand(peer->commandOf("getFile"), &first));
  }
};

TEST_P(FileDownload, SendsBlocksOfThirtyThousandThenTheEndPacket) {
  struct Case {
    const char* name;
    size_t size;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {{"two.bin", 60000, {30000, 30000}},
                        {"oneMore.bin", 30001, {30000, 1}},
                        {"empty.bin", 0, {}},
                        {"tenBlocks.bin", 300000, std::vector<uint32_t>(10, 30000)},
                        {"sub/nested.txt", 5, {5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string contents(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) contents[i] = static_cast<char>(i * 7);
    myBase.write(c.name, contents);
    const Download got = get(c.name);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.blocks, c.blocks);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.bytes, contents);
  }
}

TEST_P(FileDownload, WithTimestampPutsTheTimeAfterTheCountInEveryPacket) {
  const std::string path = myBase.write("stamped.txt", std::string(30005, 's'));
  utimbuf times{1500000000, 1500000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  const Download got = get("stamped.txt", true);
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.blocks, (std::vector<uint32_t>{30000, 5}));
  EXPECT_EQ(got.stamps, (std::vector<int32_t>{1500000000, 1500000000, 1500000000}));
}

TEST_P(FileDownload, NameIsMatchedIgnoringCaseAndRepeatedAsRequested) {
  myBase.write("README.txt", "read me");
  myBase.write("sub/Inner.TXT", "inner");
  EXPECT_EQ(get("readme.TXT").bytes, "read me");
  EXPECT_EQ(get("SUB\\inner.txt").bytes, "inner");
}

TEST_P(FileDownload, RefusalsCarryTheirCodesAndNothingOutsideIsRead) {
  myBase.write(".hidden", "hidden");
  kvtest::LogCapture log;
  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {{"../secret", 2},      {".hidden", 2},     {"missing.txt", 2}, {"", 3},
                        {"out/secret.txt", 1}, {"/etc/passwd", 2}, {"sub", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Download got = get(c.name);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.bytes.find("outside"), std::string::npos);
    EXPECT_FALSE(got.ended);
  }
}

TEST_P(FileDownload, LargeFileIsPacedByTheClientsQueue) {
  myService->setQueueBound(1);
  std::string contents(400000, 'L');
  contents[399999] = 'E';
  myBase.write("large.bin", contents);
  const Download got = get("large.bin");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.blocks.size(), 14u);
  EXPECT_EQ(got.bytes, contents);
}

TEST_P(FileDownload, ClientThatLeavesMidFileStopsTheStream) {
  // 20 MB: more than the loopback socket buffers hold for a peer that stops reading.
  myBase.write("large.bin", std::string(20u << 20, 'L'));
  kvtest::LogCapture log;
  kvtest::NetTestPeer leaving;
  ASSERT_TRUE(leaving.connect(myNet.port()));
  ASSERT_TRUE(leaving.login());
  std::vector<unsigned char> name{'l', 'a', 'r', 'g', 'e', '.', 'b', 'i', 'n', 0};
  ASSERT_TRUE(leaving.send(leaving.commandOf("getFile"), name));
  kvtest::NetFrame first;
  ASSERT_TRUE(leaving.receiveCommand(leaving.commandOf("getFile"), &first));
  leaving.close();
  EXPECT_TRUE(kvtest::waitUntil([&] { return log.contains("left while getting"); }));
  // The slow thread is free again for the next request.
  myBase.write("small.txt", "small");
  EXPECT_EQ(get("small.txt").bytes, "small");
}

TEST_P(FileDownload, AClientThatStopsReadingHoldsUpNoOtherClient) {
  // 20 MB: more than the loopback socket buffers hold for a peer that stops reading.
  const size_t size = 20u << 20;
  myBase.write("large.bin", std::string(size, 'L'));
  myBase.write("small.txt", "small");
  kvtest::NetTestPeer stalled;
  ASSERT_TRUE(stalled.connect(myNet.port()));
  ASSERT_TRUE(stalled.login());
  const uint16_t getFile = stalled.commandOf("getFile");
  std::vector<unsigned char> name;
  kvtest::putStr(&name, "large.bin");
  ASSERT_TRUE(stalled.send(getFile, name));
  kvtest::NetFrame frame;
  ASSERT_TRUE(stalled.receiveCommand(getFile, &frame));

  // While it reads nothing, others get their files and new clients come in.
  EXPECT_EQ(get("small.txt").bytes, "small");
  kvtest::CollectingClient* late = myNet.addClient();
  ASSERT_NE(late, nullptr) << "new connections are added";
  ASSERT_TRUE(late->collect("getFile"));
  KvNetPacket request;
  request.strToBuf("small.txt");
  EXPECT_EQ(late->ask("getFile", &request, 3).size(), 3u) << "a data, an end and an empty packet";

  // Reading again, it gets the whole file, paced by its queue all along.
  size_t received = frame.data.size() - 16;  // code, name, count before the data
  for (;;) {
    ASSERT_TRUE(stalled.receiveCommand(getFile, &frame, 5000));
    if (frame.data.empty()) break;
    ASSERT_EQ(frame.u2(), 0);
    ASSERT_EQ(frame.str(), "large.bin");
    received += frame.u4();
  }
  EXPECT_EQ(received, size);
}

TEST_P(FileDownload, NamesAtTheLengthLimitsGetTheWholeFileOrARefusal) {
  std::string contents(70001, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 13);
  myBase.write("sub/limit.bin", contents);
  // Separators in a row count as one: a name of any length that resolves.
  const auto nameOf = [](size_t length) {
    return "sub" + std::string(length - 12, '/') + "limit.bin";
  };
  // A block's header is the code, the name and its NUL, the count and, with
  // the time, four bytes more; a packet carries 31992 bytes of data. Names
  // past the longest served are refused as no such file.
  struct Case {
    size_t length;
    bool withTimestamp;
    int code;
  };
  const Case cases[] = {{1981, true, 0},         {1982, true, 0},
                        {1985, false, 0},        {1986, false, 0},
                        {1993, false, 0},        {kLongestName, false, 0},
                        {kLongestName, true, 0}, {kLongestName + 1, false, 2},
                        {20000, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.withTimestamp ? " with time" : ""));
    kvtest::LogCapture log;
    const Download got = get(nameOf(c.length), c.withTimestamp);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.ended, c.code == 0) << "the end packet follows only a whole file";
    EXPECT_EQ(got.bytes, c.code == 0 ? contents : "");
    for (uint32_t block : got.blocks) {
      const size_t header =
          2 + std::min(c.length, kLongestName) + 1 + 4 + (c.withTimestamp ? 4 : 0);
      EXPECT_LE(block + header, 31992u);
    }
    EXPECT_EQ(log.contains("name of " + std::to_string(c.length) + " characters"), c.code != 0);
  }
}

// Counts this process's descriptors open on path.
size_t descriptorsOpenOn(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return 0;
  size_t count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::strcmp(target, real) == 0) ++count;
  }
  closedir(fds);
  return count;
}

TEST_P(FileDownload, ClosingTheServerEndsThePausedDownloadsOfItsClients) {
  kvtest::NetTestPeer stalled;
  ASSERT_NO_FATAL_FAILURE(startStalledDownload(&stalled));
  const std::string path = myBase.file("large.bin");
  ASSERT_EQ(descriptorsOpenOn(path), 1u) << "the download is paused, its file open";

  kvtest::LogCapture log;
  myNet.server().close();
  EXPECT_EQ(descriptorsOpenOn(path), 0u) << "closed with the server, not with the service";
  EXPECT_TRUE(log.contains("left while getting large.bin"));
}

TEST_P(FileDownload, TheServiceGoesWhileTheServerCarriesADownloadOn) {
  if (GetParam())
    GTEST_SKIP() << "a paused request runs again in the slow thread: its service "
                    "must outlive the server's threads";
  kvtest::NetTestPeer stalled;
  ASSERT_NO_FATAL_FAILURE(startStalledDownload(&stalled));
  const std::string path = myBase.file("large.bin");
  // The server's thread keeps running its cycle while the service goes.
  myService.reset();
  EXPECT_EQ(descriptorsOpenOn(path), 0u);
  EXPECT_NE(myNet.addClient(), nullptr) << "the server serves on";
}

INSTANTIATE_TEST_SUITE_P(Servers, FileDownload, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithSlowThread" : "InServerThread";
                         });

// What stands in the base directory under a requested name instead of a
// regular file.
enum class Entry { Pipe, Directory, Device };
const char* const kEntryNames[] = {"Pipe", "Directory", "Device"};

void PrintTo(Entry entry, std::ostream* out) {
  *out << kEntryNames[static_cast<int>(entry)];
}

// With the slow/idle thread or not, and the entry.
using ServerAndEntry = std::tuple<bool, Entry>;

class NotARegularFile : public DownloadService,
                        public ::testing::WithParamInterface<ServerAndEntry> {
 protected:
  NotARegularFile() : DownloadService(std::get<0>(GetParam())) {}

  // Makes the entry at path; false, with the reason, where the system refuses.
  static bool make(Entry entry, const std::string& path, std::string* why) {
    int result = 0;
    switch (entry) {
      case Entry::Pipe:
        result = mkfifo(path.c_str(), 0644);
        break;
      case Entry::Directory:
        result = mkdir(path.c_str(), 0755);
        break;
      case Entry::Device:
        // The null device's numbers: reading it gives an empty file.
        result = mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3));
        break;
    }
    if (result != 0) *why = std::strerror(errno);
    return result == 0;
  }
};

// Ends an open of the pipe that waits for a writer, so that a server stuck
// in one goes on and the test ends.
class PipeUnblocker {
 public:
  explicit PipeUnblocker(std::string path) : myPath(std::move(path)) {}
  ~PipeUnblocker() {
    const int fd = open(myPath.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }

 private:
  std::string myPath;
};

TEST_P(NotARegularFile, IsRefusedWithOneLogLineWhileOtherClientsAreServed) {
  const Entry entry = std::get<1>(GetParam());
  const std::string path = myBase.file("odd");
  std::string why;
  if (!make(entry, path, &why)) {
    ASSERT_EQ(entry, Entry::Device) << why;
    GTEST_SKIP() << "cannot make a device node here (" << why
                 << "): the device case needs the right to make one";
  }
  PipeUnblocker unblock(path);
  myBase.write("small.txt", "small");
  kvtest::LogCapture log;
  ASSERT_TRUE(send("getFile", "odd"));

  // Meanwhile a new client logs in and gets a file.
  kvtest::CollectingClient* other = myNet.addClient();
  ASSERT_NE(other, nullptr) << "a new client logs in";
  KvNetPacket request;
  request.strToBuf("small.txt");
  EXPECT_EQ(other->ask("getFile", &request, 3).size(), 3u) << "a data, an end and an empty packet";

  KvNetPacket reply;
  ASSERT_TRUE(myNet.client().next("getFile", &reply));
  EXPECT_EQ(codeAndName(&reply), std::make_pair(2, std::string("odd")))
      << "no such file (or can't read)";
  ASSERT_TRUE(myNet.client().next("getFile", &reply));
  EXPECT_EQ(reply.getDataLength(), 0) << "the empty packet ends the reply";
  EXPECT_EQ(log.count("can't open file 'odd': not a regular file"), 1);
}

std::string caseName(const ::testing::TestParamInfo<ServerAndEntry>& info) {
  return std::string(std::get<0>(info.param) ? "WithSlowThread_" : "InServerThread_") +
         kEntryNames[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Entries, NotARegularFile,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Entry::Pipe, Entry::Directory,
                                                              Entry::Device)),
                         caseName);

}  // namespace
