#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvTime.h"

class KvKroma_1_2;
class KvPTZ;

// Follows the largest blob of one colour channel that the tracking client
// reports, tilting a pan-tilt camera to hold it in view; searches by turning
// on the spot when none was seen lately. It starts with movement stopped.
// Runs in the robot cycle thread, where the tracking client reads.
class KvActionColorFollow : public KvAction {
 public:
  enum State { FOLLOWING, SEARCHING, STOPPED };
  enum Location { RIGHT, LEFT, CENTER };

  // kroma and camera may be NULL; speed mm/s; image size in pixels.
  KvActionColorFollow(const char* name, KvKroma_1_2* kroma, KvPTZ* camera, double speed = 200,
                      int width = 160, int height = 120);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

  // 1 to 32; false for any other.
  bool setChannel(int channel);
  int getChannel() const { return myChannel; }
  void setCamera(KvPTZ* camera) { myCamera = camera; }
  void setAcquire(bool acquire) { myAcquire = acquire; }
  bool getAcquire() const { return myAcquire; }
  void stopMovement() { myKillMovement = true; }
  void startMovement() { myKillMovement = false; }
  bool getMovement() const { return !myKillMovement; }
  bool isBlobSeen() const { return myBlobSeen == 1; }

 private:
  bool findLargestBlob(int* x, int* y);
  void follow(int x, int y);
  void followLastLocation();

  KvActionDesired myDesired;
  KvKroma_1_2* myKroma;
  KvPTZ* myCamera;
  KvTime myLastSeen;
  int myBlobSeen;
  int myState;
  int myLocation;
  bool myAcquire;
  bool myKillMovement;
  int myChannel;
  int myMaxTime;  // ms a sighting counts
  int myHeight;
  int myWidth;
  double mySpeed;
};
