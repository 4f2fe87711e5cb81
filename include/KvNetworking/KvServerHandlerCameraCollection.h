#pragma once

#include "Lumo/KvFunctor.h"

class KvCameraCollection;
class KvNetPacket;
class KvServerBase;
class KvServerClient;

// Publishes the camera collection: clients read the whole catalogue, change
// camera parameters, and hear when the catalogue or a parameter changed.
// The handlers run in the server thread; the collection-modified callback in
// whichever thread changes the collection. The collection locks itself; this
// class has no lock.
class KvServerHandlerCameraCollection {
 public:
  static const char* const GET_COLLECTION_PACKET_NAME;
  static const char* const COLLECTION_UPDATED_PACKET_NAME;
  static const char* const SET_PARAMS_PACKET_NAME;
  static const char* const PARAMS_UPDATED_PACKET_NAME;
  static const char* const COMMAND_GROUP;

  KvServerHandlerCameraCollection(KvServerBase* server, KvCameraCollection* collection);
  virtual ~KvServerHandlerCameraCollection();
  KvServerHandlerCameraCollection(const KvServerHandlerCameraCollection&) = delete;
  KvServerHandlerCameraCollection& operator=(const KvServerHandlerCameraCollection&) = delete;

  void getCameraList(KvServerClient* client, KvNetPacket* packet);
  void setParams(KvServerClient* client, KvNetPacket* packet);
  void handleCameraCollectionModified();

 private:
  void writeCamera(const char* cameraName, KvNetPacket* reply);

  KvServerBase* myServer;
  KvCameraCollection* myCollection;
  KvFunctor2C<KvServerHandlerCameraCollection, KvServerClient*, KvNetPacket*> myGetCameraListCB;
  KvFunctor2C<KvServerHandlerCameraCollection, KvServerClient*, KvNetPacket*> mySetParamsCB;
  KvFunctorC<KvServerHandlerCameraCollection> myCameraCollectionModifiedCB;
};
