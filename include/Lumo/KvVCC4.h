#pragma once

#include <list>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvPTZ.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvVCC4Packet.h"

// Drives a VC-C4 pan-tilt-zoom camera. Callers only set wishes; the state
// machine camTask, run once per robot cycle as the user task "vcc4" and
// again whenever a reply arrives, powers and initialises the camera and then
// sends one command at a time to bring the camera to the wishes, waiting for
// its reply (or, when the camera cannot answer, for a time-out) before the
// next. Angles in degrees, slews in degrees per second, times in ms.
//
// Everything runs in the robot cycle thread; callers in other threads hold
// the robot's lock.
class KvVCC4 : public KvPTZ {
 public:
  // commDirection: 0 undetermined (found out from the first reply),
  // 1 bidirectional, 2 unidirectional. cameraType 1: the model with digital
  // zoom and an infrared cut-off filter.
  KvVCC4(KvRobot* robot, bool inverted = false, int commDirection = 0, bool autoUpdate = true,
         bool disableLED = false, int cameraType = 0);
  ~KvVCC4() override;

  bool init() override;
  void reset() override;
  bool pan(double degrees) override { return panTilt(degrees, myTiltDesired); }
  bool panRel(double degrees) override { return panTilt(myPanDesired + degrees, myTiltDesired); }
  bool tilt(double degrees) override { return panTilt(myPanDesired, degrees); }
  bool tiltRel(double degrees) override { return panTilt(myPanDesired, myTiltDesired + degrees); }
  bool panTilt(double pan, double tilt) override;
  bool panTiltRel(double pan, double tilt) override {
    return panTilt(myPanDesired + pan, myTiltDesired + tilt);
  }
  bool canZoom() const override { return true; }
  bool zoom(int value) override;
  double getPan() const override { return myPanDesired; }
  double getTilt() const override { return myTiltDesired; }
  int getZoom() const override { return myZoomDesired; }
  bool canGetRealPanTilt() const override { return true; }
  bool canGetRealZoom() const override { return true; }
  double getMaxPosPan() const override { return 98; }
  double getMaxNegPan() const override { return -98; }
  double getMaxPosTilt() const override { return myInverted ? 30 : 88; }
  double getMaxNegTilt() const override { return myInverted ? -88 : -30; }
  int getMaxZoom() const override { return 1960; }
  int getMinZoom() const override { return 0; }
  bool canGetFOV() override { return true; }
  double getFOVAtMaxZoom() override { return myFOVAtMaxZoom; }
  double getFOVAtMinZoom() override { return myFOVAtMinZoom; }
  KvBasePacket* readPacket() override;
  bool packetHandler(KvBasePacket* packet) override;
  void connectHandler() override {}

  // ms the camera is given after a re-init before the next command; 5000,
  // shorter in tests.
  void setReinitWait(int ms) { myReinitWait = ms; }

  virtual bool power(bool on);
  virtual bool selectFocusMode0() { return selectFocusMode(0); }
  virtual bool selectFocusMode2() { return selectFocusMode(2); }
  virtual bool selectFocusMode3() { return selectFocusMode(3); }

  // Level 0 to 3.
  bool digitalZoom(int level);
  // Run in the robot cycle, holding the robot's lock; a callback may not
  // change the list nor wait for a thread that takes that lock.
  void addErrorCB(KvFunctor* functor, KvListPos::Pos position);
  void remErrorCB(KvFunctor* functor);
  // Asks the robot for n reply bytes from the auxiliary port; 0 cancels.
  void requestBytes(int n);
  void camTask();

  // Whether the start-up has finished; for callers that wait on it.
  bool isCameraReady() const { return myCameraReady; }
  int getCommDirection() const { return myCommDirection; }
  // Real positions the camera reported last.
  double getPanResponse() const { return myPanResponse; }
  double getTiltResponse() const { return myTiltResponse; }
  int getZoomResponse() const { return myZoomResponse; }

 private:
  // How a waiting state goes on.
  enum Outcome { WAITING, DONE, BUSY, FAILED, TIMED_OUT };

  bool selectFocusMode(int mode);
  Outcome outcome(int timeLimit);
  bool bidirectional() const { return myCommDirection == 1; }
  void switchState(int state, int waitMs = 0);
  void back() { switchState(myPreviousState); }
  void restart(const char* message);
  void goUnidirectional(const char* message);
  void notifyErrors();
  bool takeReply(const unsigned char* bytes, int count);
  bool takeLongReplyStart(const unsigned char* bytes, int count);
  void replyFailed();
  void decodeReply();
  static bool isKnownCode(int code);
  void finishReply();

  // The steps of camTask, by state group.
  void startUp();
  void idle();
  bool dispatchWish();
  void runStartUpState();
  void runPowerState();
  void runWishState();
  void runRequestState();

  void startCommand(unsigned char command, const char* log);
  void sendCommand(int replyBytes);
  void addAngle(double degrees);
  void addSlew(double degreesPerSecond);
  bool sendPower();
  bool setControlMode();
  bool sendInit();
  bool setDefaultRange();
  bool sendPanTilt();
  bool sendZoom();
  bool sendDigitalZoom();
  bool sendHaltPanTilt();
  bool sendHaltZoom();
  bool sendPanSlew();
  bool sendTiltSlew();
  bool sendRealPanTiltRequest();
  bool sendRealZoomRequest();
  bool sendLEDControlMode();
  bool sendIRFilterControl();
  bool sendFocus();

  bool myInverted;
  bool myErrorReported;
  KvVCC4Packet myPacket;
  KvTime myStateStartTime;
  KvTime myLastCommandTime;
  KvTime myLastUpdateTime;
  bool myUsingAuxPort;
  int myWaitTime;
  int myCommDirection;
  KvFunctorC<KvVCC4> myTaskCB;
  bool myResponseReceived;
  bool myHaltSent;
  bool myWaitingForResponse;
  int myState;
  int myPreviousState;
  int myNextState;
  int myPacketTimeout;
  int myResponseTimeout;
  unsigned char myReplyBuffer[15];
  int myBytesReceived;
  int myBytesLeft;
  int myCameraType;
  int myDesiredLEDControlMode;
  bool myIRFilterOn;
  bool myDesiredIRFilterOn;
  bool myAutoUpdate;
  int myAutoUpdateCycle;
  double myPan;
  double myTilt;
  int myZoom;
  int myDigitalZoom;
  int myFocusMode;
  double myPanResponse;
  double myTiltResponse;
  int myZoomResponse;
  double myPanSent;
  double myTiltSent;
  int myZoomSent;
  double myPanSlewSent;
  double myTiltSlewSent;
  double myPanSlew;
  double myTiltSlew;
  double myPanDesired;
  double myTiltDesired;
  int myZoomDesired;
  int myDigitalZoomDesired;
  int myFocusModeDesired;
  double myPanSlewDesired;
  double myTiltSlewDesired;
  bool myPowerOn;
  bool myInitialized;
  bool myPowerRequested;
  bool myInitRequested;
  int myReinitWait;  // after a successful re-init, before the next command
  bool myCameraReady;
  int myResponse;
  double myFOVAtMaxZoom;
  double myFOVAtMinZoom;
  std::list<KvFunctor*> myErrorCBList;
};
