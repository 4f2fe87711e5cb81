#pragma once

#include <atomic>
#include <list>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLMS2xxPacket.h"
#include "Lumo/KvLMS2xxPacketReceiver.h"
#include "Lumo/KvLaser.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvTransform.h"

class KvRobot;
class KvRobotPacket;
class KvSensorReading;

// The driver of an LMS2xx laser scanner on a serial line, or of the
// simulated one that the robot connection carries (robot commands 35 to 38,
// packets 0x60 and 0x61). Its thread brings the scanner through the
// connection steps into continuous output and queues the scan telegrams;
// the robot task "lms2xx" (priority 90) places them with the robot's
// interpolated pose and files them. Without a robot the thread files each
// scan itself with zero poses.
//
// Connection states: 0 not connected, 1 to 11 the connection steps, 12
// connected.
//
// Thread rules. Lock order, everywhere: the robot's lock, then the device
// lock, then myConnMutex, then myStateMutex; a lock is never taken while a
// later one is held (the robot cycle holds the robot's lock when it reaches
// the device, so the simulated laser's commands go out without the device
// lock).
// - device lock: the reading lists, myPackets, the buffers, the state tests;
// - myConnMutex: the device connection and the receiver;
// - myStateMutex: myState and myStateStart.
// The reading thread releases the device lock before it reads the
// connection. Any thread may call blockingConnect, asyncConnect,
// disconnect and the setters.
class KvLMS2xx : public KvLaser {
 public:
  // Waits of the connection steps and of disconnect, ms; the scanner's own
  // by default, shorter in tests.
  struct Timing {
    int powerOnSeconds = 65;      // whole seconds in state 2
    int widthDelay = 300;         // before the scan width is sent
    int stepDelay = 200;          // before the password, configuration, start
    int widthAnswer = 10000;      // state 5
    int installAnswer = 10000;    // state 7
    int configAnswer = 14000;     // state 9
    int startAnswer = 1000;       // state 11
    int blockingStepSleep = 100;  // between steps of blockingConnect
    int stopToBaudSleep = 1000;   // disconnect: stop output, then baud
    int baudSwitchSleep = 20;     // before the port follows a baud change
    int afterDisconnectSleep = 300;
  };

  static const int STATE_CONNECTED = 12;
  static const unsigned char SCAN_TELEGRAM = 0xB0;

  KvLMS2xx(int laserNumber, const char* name = "lms2xx", bool appendLaserNumberToName = true);
  ~KvLMS2xx() override;

  void setRobot(KvRobot* robot) override;
  void* runThread(void* arg) override;
  bool blockingConnect() override;
  bool asyncConnect() override;
  bool disconnect() override;
  bool isConnected() override;
  bool isTryingToConnect() override;
  void setDeviceConnection(KvDeviceConnection* conn) override;
  bool laserCheckParams() override;
  void laserSetName(const char* name) override;

  // To be set before connecting.
  void setUseSim(bool useSim) { myUseSim = useSim; }
  bool getUseSim() const { return myUseSim; }
  // The installation-mode password, 8 characters.
  void setInstallPassword(const char* password);
  void setTiming(const Timing& timing) { myTiming = timing; }
  // Hands the reading to the robot task; false without a robot.
  bool readInRobotCycle();
  // The robot packet handler of the simulated laser.
  bool simPacketHandler(KvRobotPacket* packet);
  // The robot task "lms2xx".
  void sensorInterpCallback();
  // Turns a scan telegram (0xB0) into raw readings and files them; the
  // device lock is held.
  void processPacket(KvLMS2xxPacket* packet, KvPose pose, KvPose encoderPose, unsigned int counter,
                     bool deinterlace, KvPose deinterlaceDelta);

 protected:
  void switchState(int state);
  // One connection step: 0 go on, 1 connected, 2 failed.
  int internalConnectHandler();
  bool internalConnectSim();
  // Runs the connection steps from state 1; the device lock is not held.
  bool runConnectSteps(int sleepMs);
  // Common preparation of both connects.
  bool prepareConnect();
  // The failure routine of the connection steps; returns 2.
  int failConnect(const char* message);
  void readStep();
  bool sendCommand(const unsigned char* bytes, int size);
  bool stopRealScanner();
  // The waiting steps: reads what has arrived; a handler returns -1 to go
  // on reading, otherwise the step's result.
  template <class Handle>
  int awaitAnswer(int timeoutMs, const char* timeoutMessage, Handle handle);
  // Sends 0x20 0x25 after an unexpected scan; true when the step repeats.
  bool stopOutputAndRepeat(int repeatState);
  // A telegram a waiting step did not expect: a scan stops the output and
  // repeats repeatState (0 then, -1 when that failed); another is logged
  // with otherMessage (name, command) and skipped (-1).
  int unexpectedAnswer(KvLMS2xxPacket* packet, const char* scanMessage, int repeatState,
                       const char* otherMessage);
  // 0 "1mm", 1 "1cm", 2 "10cm".
  int unitsIndex() const;
  int stepOpen();
  int stepBaud();
  int stepDelayedSend(int delay, const unsigned char* bytes, int size, const char* failMessage,
                      int nextState);
  int stepConfigure();
  // Brings the list to count readings.
  void sizeReadings(std::list<KvSensorReading*>* readings, size_t count, const char* message);
  void swapReadingLists();
  void deleteReadings(std::list<KvSensorReading*>* readings);

  std::atomic<int> myState;  // read by isConnected from any thread
  KvTime myStateStart;
  KvRetFunctor1C<bool, KvLMS2xx, KvRobotPacket*> mySimPacketHandler;
  KvFunctorC<KvLMS2xx> mySensorInterpCB;
  std::atomic<bool> myStartConnect;
  bool myReadInRobotCycle;
  std::list<KvSensorReading*>* myAssembleReadings;
  std::list<KvSensorReading*>* mySpareReadings;
  std::list<KvLMS2xxPacket*> myPackets;
  int mySimReadingIndex;
  int mySimReadingTotal;
  double myOffsetAmount;     // degrees
  double myIncrementAmount;  // degrees
  KvLMS2xxPacket myPacket;
  bool myUseSim;
  int myReflectorBits;
  bool myHalfIncrement;
  KvPose mySimPose;
  KvTransform mySimTransform;
  KvTransform mySimEncoderTransform;
  unsigned int mySimCounter;
  KvLMS2xxPacketReceiver myReceiver;
  KvMutex myStateMutex;
  KvRetFunctorC<bool, KvLMS2xx> myExitCB;
  char myInstallPassword[9];
  Timing myTiming;
};
