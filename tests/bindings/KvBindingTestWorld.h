#pragma once

#include <memory>
#include <string>

#include "ConnectedRobot.h"
#include "KvNetworking/KvServerBase.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvSonarDevice.h"
#include "NetTestPeer.h"

class KvNetPacket;
class KvServerClient;

// A failure callback a script writes by overriding failed(); the task takes
// getFunctor(). The task calls it from its own thread.
class KvScriptFailureCallback {
 public:
  KvScriptFailureCallback() = default;
  virtual ~KvScriptFailureCallback() = default;
  KvScriptFailureCallback(const KvScriptFailureCallback&) = delete;
  KvScriptFailureCallback& operator=(const KvScriptFailureCallback&) = delete;
  virtual void failed(int attempts) = 0;
  KvFunctor1<int>* getFunctor() { return &myFunctor; }

 private:
  KvFunctor1C<KvScriptFailureCallback, int> myFunctor{this, &KvScriptFailureCallback::failed};
};

// A drawing handler a script writes by overriding draw(); the world's server
// calls it from its own thread when the world's client asks for the drawing.
class KvScriptDrawing {
 public:
  KvScriptDrawing() = default;
  virtual ~KvScriptDrawing() = default;
  KvScriptDrawing(const KvScriptDrawing&) = delete;
  KvScriptDrawing& operator=(const KvScriptDrawing&) = delete;
  virtual void draw(KvServerClient* client, KvNetPacket* packet) = 0;
};

// What a script needs to make a sonar localization task without the robot,
// networking and navigation libraries' own bindings: a robot connected over
// loopback to the fake controller, its sonar, and the map of a room, as an
// object and as a file. The robot moves as its velocity commands say.
//
// Delete every task made on the world before the world itself: the task's
// destructor takes its callbacks back from the robot and the map.
class KvBindingTestWorld {
 public:
  KvBindingTestWorld();
  ~KvBindingTestWorld();
  KvBindingTestWorld(const KvBindingTestWorld&) = delete;
  KvBindingTestWorld& operator=(const KvBindingTestWorld&) = delete;

  // Starts the fake controller, connects the robot and runs its cycle;
  // false when any step fails.
  bool connect();
  KvRobot* getRobot() { return &myConnected.robot; }
  KvSonarDevice* getSonar() { return &mySonar; }
  KvMapInterface* getMap() { return &myMap; }
  const char* getMapFileName() const { return myMapFile.c_str(); }
  // A file name in the world's own directory, for files a script writes.
  std::string getFileName(const char* name) const;
  // mm/s and deg/s.
  void drive(double vel, double rotVel);
  // Robot cycles so far: a script sees the robot run.
  int getCycleCount();
  // Bytes of the native heap in use (under AddressSanitizer: not counting
  // freed blocks it holds back), for scripts that check what they free.
  static long long getNativeHeapInUse();

  // Serves the drawing on a loopback server and logs a client in to it;
  // false when that fails. The drawing must outlive the world.
  bool serveDrawing(KvScriptDrawing* drawing);
  // The number of points of the drawing's answer to the client, or -1 when
  // no well-formed answer came within the time.
  int requestDrawing();

 private:
  void handleDrawing(KvServerClient* client, KvNetPacket* packet);

  kvtest::ConnectedRobot myConnected;
  KvSonarDevice mySonar{24, 64, "sonar"};
  KvMapSimple myMap;
  std::string myMapFile;
  KvScriptDrawing* myDrawing = nullptr;
  KvFunctor2C<KvBindingTestWorld, KvServerClient*, KvNetPacket*> myDrawingCB{
      this, &KvBindingTestWorld::handleDrawing};
  kvtest::NetTestPeer myPeer;
  // Declared last: its thread goes first.
  std::unique_ptr<KvServerBase> myServer;
};
