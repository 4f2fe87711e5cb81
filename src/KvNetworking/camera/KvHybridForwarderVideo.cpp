/*
 * Relays video from another server, reached through a client, to the clients of a local server.
 * setup registers "videoSize" and "sendVideo" locally only if the remote side offers them, and
 * subscribes to the remote replies. The receive handlers store the latest remote packets under
 * myMutex, and the send handlers answer local clients from those copies. Each client cycle asks
 * upstream for a new picture once the last is older than myPictureInterval, or once an unanswered
 * request is RETRY_MSECS old. addToCameraCollection needs setCameraName first.
 */
#include "KvNetworking/KvHybridForwarderVideo.h"

#include <mutex>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvCameraCollection.h"
#include "Lumo/KvCameraCommands.h"
#include "Lumo/KvLog.h"

namespace {

// Reply description shared by the "sendVideo" and "getPicture" registrations.
const char* const PICTURE_REPLY =
    "out: uByte2: width, uByte2: height, (len - readLen)*uByte: jpegData";
// A lost picture answer is asked for again after this many ms.
const long RETRY_MSECS = 3000;

// A received packet keeps its checksum inside its length, and sending it
// would append another: the copy to pass on takes the data alone.
void copyData(const KvNetPacket& received, KvNetPacket* copy) {
  // Emptied first so nothing from the previous packet survives in the copy.
  copy->empty();
  copy->dataToBuf(received.getBuf() + KvNetPacket::HEADER_LENGTH, received.getDataLength());
}

}  // namespace

// This form builds and owns its client, which the destructor stops and deletes.
KvHybridForwarderVideo::KvHybridForwarderVideo(KvServerBase* server, const char* host, int port)
    : KvHybridForwarderVideo(server, connectedClient(host, port), true) {}

// A borrowed client is never deleted here; only this object's callbacks are removed from it.
KvHybridForwarderVideo::KvHybridForwarderVideo(KvServerBase* server, KvClientBase* client)
    : KvHybridForwarderVideo(server, client, false) {}

KvHybridForwarderVideo::KvHybridForwarderVideo(KvServerBase* server, KvClientBase* client,
                                               bool ownClient)
    : myServer(server),
      myClient(client),
      myOwnClient(ownClient ? client : nullptr),
      mySendVideoSizeCB(this, &KvHybridForwarderVideo::sendVideoSize),
      mySendVideoCB(this, &KvHybridForwarderVideo::sendVideo),
      myReceiveVideoSizeCB(this, &KvHybridForwarderVideo::receiveVideoSize),
      myReceiveVideoCB(this, &KvHybridForwarderVideo::receiveVideo),
      myClientCycleCB(this, &KvHybridForwarderVideo::clientCycleCallback),
      mySendVideoRegistered(false) {
  myMutex.setLogName("KvHybridForwarderVideo::myMutex");
  setup();
}

KvClientBase* KvHybridForwarderVideo::connectedClient(const char* host, int port) {
  KvClientBase* client = new KvClientBase;
  client->setConnectTimeoutTime(1);
  client->blockingConnect(host, port, false, nullptr, nullptr, nullptr);
  // Its thread runs whether or not the video server answered.
  client->runAsync();
  return client;
}

KvHybridForwarderVideo::~KvHybridForwarderVideo() {
  // The client's thread calls into this object and reads and closes its
  // sockets: it ends before anything else goes.
  if (myOwnClient != nullptr) {
    // Handlers are not removed on this path because the client is deleted along with them.
    myOwnClient->stopRunning();
    myOwnClient->join();
    myOwnClient->disconnect();
    delete myOwnClient;
    return;
  }
  if (myClient == nullptr) return;
  // A borrowed client outlives this object, so it must stop calling into it.
  myClient->remCycleCallback(&myClientCycleCB);
  myClient->remHandler("videoSize", &myReceiveVideoSizeCB);
  myClient->remHandler("sendVideo", &myReceiveVideoCB);
}

void KvHybridForwarderVideo::setup() {
  myReqSent = false;
  // Treating the last picture as just received delays the first cycle request by one interval.
  myLastReceivedVideo.setToNow();
  myLastReqSent.setToNow();
  myPictureInterval = 100;
  myForwardingVideo = false;
  // Without both ends, only the defaults above are set and nothing is registered.
  if (myClient == nullptr || myServer == nullptr) return;
  // The client stays locked while its data is queried and handlers are added, and is released
  // below on every path.
  myClient->lock();
  if (myClient->isConnected()) {
    myClient->addCycleCallback(&myClientCycleCB);
    if (myClient->dataExists("videoSize")) {
      myServer->addData("videoSize", "gets the width and height of the video data",
                        &mySendVideoSizeCB, "none", "uByte2: width, uByte2: height", "Video",
                        "RETURN_SINGLE");
      myClient->addHandler("videoSize", &myReceiveVideoSizeCB);
      myClient->requestOnce("videoSize");
    }
    if (myClient->dataExists("sendVideo")) {
      KvLog::log(KvLog::Normal, "Forwarding video.");
      myForwardingVideo = true;
      myClient->addHandler("sendVideo", &myReceiveVideoCB);
      KvNetPacket quality;
      quality.uByteToBuf(90);
      // The first upstream request asks for quality 90 before any local client has sent one.
      myClient->requestOnce("sendVideo", &quality);
      // The result is kept so that addToCameraCollection advertises GET_VIDEO only when this
      // registration succeeded.
      mySendVideoRegistered = myServer->addData(
          "sendVideo",
          "gets video from the robot's camera (you should requestOnce this, you shouldn't request "
          "it, since you could easily fill the bandwidth that way)",
          &mySendVideoCB, "uByte: quality (0 - 100)", PICTURE_REPLY, "Video", "RETURN_VIDEO");
    }
  }
  myClient->unlock();
}

void KvHybridForwarderVideo::setCameraName(const char* cameraName) {
  // A null name becomes empty, which makes addToCameraCollection return at once.
  myCameraName = cameraName != nullptr ? cameraName : "";
}

void KvHybridForwarderVideo::addToCameraCollection(KvCameraCollection* collection) {
  if (collection == nullptr || myCameraName.empty() || !collection->exists(myCameraName.c_str()))
    return;
  if (myForwardingVideo) {
    const std::string packetName = std::string("getPicture") + myCameraName;
    // Because of &&, the collection is told of the command only if the server registration worked.
    // For camera name "c1" the packet is "getPicturec1", served by the same callback as
    // "sendVideo".
    const bool added =
        myServer->addData(packetName.c_str(), "Gets video from the robot's camera", &mySendVideoCB,
                          "uByte: quality (0 - 100)", PICTURE_REPLY, "Video", nullptr) &&
        collection->addCameraCommand(myCameraName.c_str(), KvCameraCommands::GET_PICTURE,
                                     packetName.c_str(), 100);
    if (!added)
      KvLog::log(KvLog::Verbose, "Video forwarder could not add camera %s command %s",
                 myCameraName.c_str(), packetName.c_str());
  }
  if (mySendVideoRegistered)
    collection->addCameraCommand(myCameraName.c_str(), KvCameraCommands::GET_VIDEO, "sendVideo",
                                 100);
}

void KvHybridForwarderVideo::receiveVideoSize(KvNetPacket* packet) {
  std::lock_guard<KvMutex> lock(myMutex);
  copyData(*packet, &myVideoSizePacket);
}

void KvHybridForwarderVideo::receiveVideo(KvNetPacket* packet) {
  std::lock_guard<KvMutex> lock(myMutex);
  copyData(*packet, &myVideoPacket);
  myLastReceivedVideo.setToNow();
  // An answer ends the retry wait, so the next request is timed from this picture again.
  myReqSent = false;
}

void KvHybridForwarderVideo::clientCycleCallback() {
  KvNetPacket request;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    // With an interval of 100, a request goes out once the last picture is more than 100 ms old.
    // If no answer comes, the request is repeated every 3000 ms.
    const bool due = myReqSent ? myLastReqSent.mSecSince() > RETRY_MSECS
                               : myLastReceivedVideo.mSecSince() > myPictureInterval;
    if (!due) return;
    // The request is copied under the lock and sent after it is released, so the client call never
    // holds myMutex. It carries the last local client's request, or nothing before any has
    // arrived.
    request = myReqPacket;
    myLastReqSent.setToNow();
    myReqSent = true;
  }
  myClient->requestOnce("sendVideo", &request);
}

void KvHybridForwarderVideo::sendVideoSize(KvServerClient* client, KvNetPacket* packet) {
  KvNetPacket reply;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    reply = myVideoSizePacket;
  }
  // The reply takes the requester's command so that it answers the packet name that was asked for.
  reply.setCommand(packet->getCommand());
  client->sendPacketTcp(&reply);
}

void KvHybridForwarderVideo::sendVideo(KvServerClient* client, KvNetPacket* packet) {
  KvNetPacket reply;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    // The local request is kept as the next upstream request, so the latest asker's quality is
    // used. The reply is the newest stored picture, which is empty until one has arrived.
    copyData(*packet, &myReqPacket);
    reply = myVideoPacket;
  }
  reply.setCommand(0);
  client->sendPacketUdp(&reply);
}
