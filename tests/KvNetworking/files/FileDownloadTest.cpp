#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "FileServiceFixture.h"
#include "KvNetworking/KvServerFileToClient.h"
#include "LogCapture.h"
#include "NetTestPeer.h"
#include "WaitUntil.h"

namespace {

// What a download delivered: the code of its first packet, the data packets'
// sizes, the bytes, and the time stamps seen.
struct Download {
  int code = -1;
  std::vector<uint32_t> blocks;
  std::string bytes;
  std::vector<int32_t> stamps;
  bool ended = false;  // an end packet with count 0 came
};

class FileDownload : public kvtest::FileServiceFixture {
 protected:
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
      EXPECT_EQ(head.second, name) << "every packet repeats the name as requested";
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

TEST_F(FileDownload, SendsBlocksOfThirtyThousandThenTheEndPacket) {
  struct Case {
    const char* name;
    size_t size;
    std::vector<uint32_t> blocks;
  };
  const Case cases[] = {{"two.bin", 60000, {30000, 30000}},
                        {"oneMore.bin", 30001, {30000, 1}},
                        {"empty.bin", 0, {}},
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

TEST_F(FileDownload, WithTimestampPutsTheTimeAfterTheCountInEveryPacket) {
  const std::string path = myBase.write("stamped.txt", std::string(30005, 's'));
  utimbuf times{1500000000, 1500000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  const Download got = get("stamped.txt", true);
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.blocks, (std::vector<uint32_t>{30000, 5}));
  EXPECT_EQ(got.stamps, (std::vector<int32_t>{1500000000, 1500000000, 1500000000}));
}

TEST_F(FileDownload, NameIsMatchedIgnoringCaseAndRepeatedAsRequested) {
  myBase.write("README.txt", "read me");
  myBase.write("sub/Inner.TXT", "inner");
  EXPECT_EQ(get("readme.TXT").bytes, "read me");
  EXPECT_EQ(get("SUB\\inner.txt").bytes, "inner");
}

TEST_F(FileDownload, RefusalsCarryTheirCodesAndNothingOutsideIsRead) {
  myBase.write(".hidden", "hidden");
  kvtest::LogCapture log;
  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {{"../secret", 2},      {".hidden", 2},     {"missing.txt", 2}, {"", 3},
                        {"out/secret.txt", 1}, {"/etc/passwd", 2}, {"sub", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Download got = get(c.name);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.bytes.find("outside"), std::string::npos);
    EXPECT_FALSE(got.ended);
  }
}

TEST_F(FileDownload, LargeFileIsPacedByTheClientsQueue) {
  myService->setQueueBound(1);
  std::string contents(400000, 'L');
  contents[399999] = 'E';
  myBase.write("large.bin", contents);
  const Download got = get("large.bin");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.blocks.size(), 14u);
  EXPECT_EQ(got.bytes, contents);
}

TEST_F(FileDownload, ClientThatLeavesMidFileStopsTheStream) {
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

TEST_F(FileDownload, AClientThatStopsReadingHoldsUpNoOtherClient) {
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

}  // namespace
