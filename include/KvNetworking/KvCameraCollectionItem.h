#pragma once

class KvCameraCollection;

// An object that serves one camera to clients and can enter its commands,
// with their packet names and request intervals, into a camera collection.
class KvCameraCollectionItem {
 public:
  virtual ~KvCameraCollectionItem() = default;
  virtual const char* getCameraName() = 0;
  virtual void addToCameraCollection(KvCameraCollection* collection) = 0;
};
