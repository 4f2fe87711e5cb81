#pragma once

#include <string>

#include "KvNetworking/KvCameraCollectionItem.h"
#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvClientBase;
class KvServerBase;
class KvServerClient;

// Serves the pictures of a separate video server to this server's clients:
// connects to it as a client, re-registers its "videoSize" and "sendVideo"
// here and answers from the last copies, while it keeps asking the video
// server for the next picture, one at a time.
//
// The client's thread runs the answer handlers and the cycle callback, the
// server thread the local requests; myMutex guards the three packets, the
// two times and the waiting flag. Nothing is sent while it is held.
class KvHybridForwarderVideo : public KvCameraCollectionItem {
 public:
  // Connects to host:port (1 s timeout) with a client of its own.
  KvHybridForwarderVideo(KvServerBase* server, const char* host, int port);
  // Uses a client the caller connected and runs.
  KvHybridForwarderVideo(KvServerBase* server, KvClientBase* client);
  ~KvHybridForwarderVideo() override;
  KvHybridForwarderVideo(const KvHybridForwarderVideo&) = delete;
  KvHybridForwarderVideo& operator=(const KvHybridForwarderVideo&) = delete;

  const char* getCameraName() override { return myCameraName.c_str(); }
  void addToCameraCollection(KvCameraCollection* collection) override;
  virtual void setCameraName(const char* cameraName);
  bool isForwardingVideo() const { return myForwardingVideo; }

  void sendVideoSize(KvServerClient* client, KvNetPacket* packet);
  void sendVideo(KvServerClient* client, KvNetPacket* packet);
  void receiveVideoSize(KvNetPacket* packet);
  void receiveVideo(KvNetPacket* packet);
  void clientCycleCallback();

 private:
  KvHybridForwarderVideo(KvServerBase* server, KvClientBase* client, bool ownClient);
  // A new client, connected to host:port (1 s timeout) when it answers, and run.
  static KvClientBase* connectedClient(const char* host, int port);
  void setup();

  std::string myCameraName;
  KvMutex myMutex;
  KvNetPacket myVideoSizePacket;
  KvNetPacket myVideoPacket;
  KvNetPacket myReqPacket;
  bool myForwardingVideo;
  KvTime myLastReceivedVideo;
  KvTime myLastReqSent;
  bool myReqSent;
  int myPictureInterval;
  KvServerBase* myServer;
  KvClientBase* myClient;
  // The client made by this object, stopped and deleted with it.
  KvClientBase* myOwnClient;
  KvFunctor2C<KvHybridForwarderVideo, KvServerClient*, KvNetPacket*> mySendVideoSizeCB;
  KvFunctor2C<KvHybridForwarderVideo, KvServerClient*, KvNetPacket*> mySendVideoCB;
  KvFunctor1C<KvHybridForwarderVideo, KvNetPacket*> myReceiveVideoSizeCB;
  KvFunctor1C<KvHybridForwarderVideo, KvNetPacket*> myReceiveVideoCB;
  KvFunctorC<KvHybridForwarderVideo> myClientCycleCB;
  bool mySendVideoRegistered;
};
