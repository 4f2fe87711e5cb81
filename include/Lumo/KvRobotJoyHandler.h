#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvTime.h"

class KvRobot;
class KvRobotPacket;

// The state of a joystick wired to the robot's controller, decoded from the
// robot's joystick packets (0xF8), which it asks for at every connection.
// Nothing ages the state: users that care compare getDataReceivedTime with
// the clock.
//
// The packet handler runs in the robot cycle thread; readers there too. The
// constructor and the destructor take the robot's lock, so any thread may
// make or destroy a handler while the cycle runs.
class KvRobotJoyHandler {
 public:
  explicit KvRobotJoyHandler(KvRobot* robot);
  ~KvRobotJoyHandler();
  KvRobotJoyHandler(const KvRobotJoyHandler&) = delete;
  KvRobotJoyHandler& operator=(const KvRobotJoyHandler&) = delete;

  // Button 1 is the dead-man button.
  bool getButton1() const { return myButton1; }
  bool getButton2() const { return myButton2; }
  bool gotData() const { return myGotData; }
  KvTime getDataReceivedTime() const { return myDataReceived; }
  // x -1..1 (positive turns left), y -1..1 (positive forwards), throttle
  // 0..1; a NULL pointer skips its value.
  void getValues(double* x, double* y, double* throttle) const;

  void connectCallback();
  // True for a joystick packet, which no other handler needs.
  bool handleJoystickPacket(KvRobotPacket* packet);

 private:
  KvRobot* myRobot;
  KvTime myDataReceived;
  bool myButton1;
  bool myButton2;
  double myJoyX;
  double myJoyY;
  double myThrottle;
  bool myGotData;
  KvTime myStarted;
  KvRetFunctor1C<bool, KvRobotJoyHandler, KvRobotPacket*> myHandleJoystickPacketCB;
  KvFunctorC<KvRobotJoyHandler> myConnectCB;
};
