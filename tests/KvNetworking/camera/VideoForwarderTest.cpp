/*
 * Tests a forwarder that connects to a separate video server and relays that server's size and
 * picture requests through the server under test. FakeVideoServer plays the video server on a free
 * loopback port. Its server thread answers "videoSize" over TCP and, when video is offered,
 * "sendVideo" over UDP with a numbered 320 x 240 picture. It records each quality asked for and
 * each request's length under a mutex. Each test opens the fake, points a forwarder at its port,
 * then checks which requests the forwarder registered and what reaches either side.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvNetworking/KvHybridForwarderVideo.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "LambdaFunctor.h"
#include "NetTestPeer.h"
#include "Lumo/KvCameraCollection.h"
#include "ServerAndClients.h"
#include "WaitUntil.h"

namespace {

// A video server on a free loopback port (never the well-known 7070, where
// a navServer that another test runs would find it) that answers
// "videoSize" (320 x 240) and, when asked to, "sendVideo" with a numbered
// picture; it keeps the qualities it was asked for.
class FakeVideoServer {
 public:
  explicit FakeVideoServer(bool offerVideo)
      : myServer(false, "Video", false, "", "", false, false, false, true, true),
        mySize([](KvServerClient* client, KvNetPacket*) {
          KvNetPacket reply;
          reply.uByte2ToBuf(320);
          reply.uByte2ToBuf(240);
          client->sendPacketTcp(&reply);
        }),
        myVideo([this](KvServerClient* client, KvNetPacket* packet) {
          // The request's first byte is the quality. The full data length is recorded as well, so
          // a test can check that the request carries nothing else.
          const int quality = packet->bufToUByte();
          {
            std::lock_guard<std::mutex> lock(myMutex);
            myQualities.push_back(quality);
            myRequestBytes.push_back(packet->getDataLength());
          }
          KvNetPacket reply;
          reply.uByte2ToBuf(320);
          reply.uByte2ToBuf(240);
          // Picture numbers count up from 1, so the count shows that requests keep coming.
          reply.uByte4ToBuf(++myPictures);
          client->sendPacketUdp(&reply);
        }) {
    myServer.addData("videoSize", "", &mySize, "none", "", "", "RETURN_SINGLE");
    // Without offerVideo only the size request exists, as the size-only test needs.
    if (offerVideo) myServer.addData("sendVideo", "", &myVideo, "", "", "", "RETURN_VIDEO");
  }

  // The server's thread runs the functors below: it stops before they go.
  ~FakeVideoServer() { myServer.close(); }
  FakeVideoServer(const FakeVideoServer&) = delete;
  FakeVideoServer& operator=(const FakeVideoServer&) = delete;

  bool open() {
    // openOnFreePort passes candidate ports to the lambda and returns 0 if none opened. The server
    // thread is started only after a port is open.
    myPort = kvtest::openOnFreePort([&](int port) { return myServer.open(port, "127.0.0.1"); });
    if (myPort == 0) return false;
    myServer.runAsync();
    return true;
  }
  int port() const { return myPort; }

  int lastQuality() {
    std::lock_guard<std::mutex> lock(myMutex);
    // -1 means no sendVideo request has arrived yet.
    return myQualities.empty() ? -1 : myQualities.back();
  }
  int pictures() const { return myPictures; }
  // The data bytes of each request, in order.
  std::vector<int> requestBytes() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myRequestBytes;
  }

 private:
  KvServerBase myServer;
  int myPort = 0;
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> mySize;
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> myVideo;
  std::mutex myMutex;  // guards myQualities and myRequestBytes
  std::vector<int> myQualities;
  std::vector<int> myRequestBytes;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<uint32_t> myPictures{0};
};

TEST(VideoForwarder, StaysOffWhenNoVideoServerListens) {
  kvtest::ServerAndClients net;
  const KvTime started;
  // Nothing listens on this port, so the forwarder must give up within 2.5 seconds and register
  // neither request.
  KvHybridForwarderVideo forwarder(&net.server(), "127.0.0.1", kvtest::freeLoopbackPort());
  EXPECT_LT(started.mSecSince(), 2500);
  EXPECT_FALSE(forwarder.isForwardingVideo());
  EXPECT_EQ(net.server().findCommandFromName("videoSize"), 0u);
  EXPECT_EQ(net.server().findCommandFromName("sendVideo"), 0u);
}

TEST(VideoForwarder, ForwardsSizeAndPicturesWithTheLastAskedQuality) {
  FakeVideoServer video(true);
  ASSERT_TRUE(video.open());
  kvtest::ServerAndClients net;
  KvHybridForwarderVideo forwarder(&net.server(), "127.0.0.1", video.port());
  ASSERT_TRUE(forwarder.isForwardingVideo());
  // Before any client asks, the forwarder itself requests pictures at quality 90.
  EXPECT_TRUE(kvtest::waitUntil([&] { return video.lastQuality() == 90; }));
  ASSERT_TRUE(net.start());
  kvtest::CollectingClient& client = net.client();
  ASSERT_TRUE(client.collect("videoSize"));
  ASSERT_TRUE(client.collect("sendVideo"));
  ASSERT_TRUE(kvtest::waitUntil([&] { return video.pictures() >= 2; })) << "pictures keep coming";
  ASSERT_TRUE(client.base().requestOnce("videoSize"));
  KvNetPacket size;
  ASSERT_TRUE(client.next("videoSize", &size));
  size.resetRead();
  EXPECT_EQ(size.getDataLength(), 4) << "relayed with exactly the bytes it came with";
  EXPECT_EQ(size.bufToUByte2(), 320);
  EXPECT_EQ(size.bufToUByte2(), 240);

  KvNetPacket quality;
  quality.uByteToBuf(30);
  // The client's quality 30 is passed on. The reply is the latest picture the forwarder holds, so
  // its number is above 0.
  ASSERT_TRUE(client.base().requestOnce("sendVideo", &quality));
  KvNetPacket picture;
  ASSERT_TRUE(client.next("sendVideo", &picture));
  picture.resetRead();
  EXPECT_EQ(picture.getDataLength(), 8);
  EXPECT_EQ(picture.bufToUByte2(), 320);
  EXPECT_EQ(picture.bufToUByte2(), 240);
  EXPECT_GT(picture.bufToUByte4(), 0u) << "the last picture the video server sent";
  EXPECT_TRUE(kvtest::waitUntil([&] { return video.lastQuality() == 30; }));
  EXPECT_EQ(video.requestBytes().back(), 1)
      << "the client's request carries its quality byte alone";
  kvtest::CollectingClient* other = net.addClient();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->collect("sendVideo"));
  // empty() clears the packet so the quality byte can be written again.
  quality.empty();
  quality.uByteToBuf(80);
  // A second client's quality replaces the first's, so the last quality asked for is the one used.
  ASSERT_TRUE(other->base().requestOnce("sendVideo", &quality));
  ASSERT_TRUE(other->next("sendVideo", &picture));
  EXPECT_TRUE(kvtest::waitUntil([&] { return video.lastQuality() == 80; }));
}

TEST(VideoForwarder, EntersItsCommandsIntoTheCollection) {
  FakeVideoServer video(true);
  ASSERT_TRUE(video.open());
  kvtest::ServerAndClients net;
  KvHybridForwarderVideo forwarder(&net.server(), "127.0.0.1", video.port());
  KvCameraCollection collection;
  collection.addCamera("Cam1", "VCC4", "Camera", "VCC4");
  // With no camera name, addToCameraCollection adds nothing.
  forwarder.setCameraName(nullptr);
  forwarder.addToCameraCollection(&collection);
  std::list<std::string> commands;
  collection.getCameraCommands("Cam1", commands);
  EXPECT_TRUE(commands.empty()) << "no camera name, nothing added";
  forwarder.setCameraName("Cam1");
  forwarder.addToCameraCollection(&collection);
  collection.getCameraCommands("Cam1", commands);
  EXPECT_EQ(commands, (std::list<std::string>{"getPicture", "getVideo"}));
  // getPicture is registered with the camera name as a suffix, while getVideo maps to the
  // forwarded sendVideo name.
  EXPECT_STREQ(collection.getCommandName("Cam1", "getPicture"), "getPictureCam1");
  EXPECT_STREQ(collection.getCommandName("Cam1", "getVideo"), "sendVideo");
  EXPECT_EQ(collection.getRequestInterval("Cam1", "getPicture"), 100);
  EXPECT_EQ(collection.getRequestInterval("Cam1", "getVideo"), 100);
  EXPECT_NE(net.server().findCommandFromName("getPictureCam1"), 0u);
}

TEST(VideoForwarder, SizeAloneIsForwardedWithoutVideo) {
  FakeVideoServer video(false);
  ASSERT_TRUE(video.open());
  kvtest::ServerAndClients net;
  KvHybridForwarderVideo forwarder(&net.server(), "127.0.0.1", video.port());
  // A video server that offers only videoSize leaves the forwarder not forwarding video, though it
  // still relays the size.
  EXPECT_FALSE(forwarder.isForwardingVideo());
  EXPECT_NE(net.server().findCommandFromName("videoSize"), 0u);
  EXPECT_EQ(net.server().findCommandFromName("sendVideo"), 0u);
}

}  // namespace
