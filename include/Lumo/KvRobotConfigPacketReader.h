#pragma once

#include <cstdint>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvTime.h"

class KvRobot;
class KvRobotPacket;

// Asks the robot's controller for its CONFIG packet (command 18 with 1) and
// decodes the reply (id 0x20) into the fields below. The values mean nothing
// until hasPacketArrived is true. A reply too short for every field up to the
// gyro rate limit is not taken: the request stays outstanding.
//
// No lock of its own: packetHandler and connected run where the robot calls
// its handlers, with the robot's lock held or in the cycle thread; any other
// thread holds the robot's lock around every call.
class KvRobotConfigPacketReader {
 public:
  // robot must not be NULL and must outlive the reader. onlyOneRequest
  // refuses requests once a packet has arrived. packetArrivedCB, not owned,
  // is called after each decoded packet.
  KvRobotConfigPacketReader(KvRobot* robot, bool onlyOneRequest = false,
                            KvFunctor* packetArrivedCB = nullptr);
  ~KvRobotConfigPacketReader();
  KvRobotConfigPacketReader(const KvRobotConfigPacketReader&) = delete;
  KvRobotConfigPacketReader& operator=(const KvRobotConfigPacketReader&) = delete;

  // False only when onlyOneRequest holds and a packet has arrived. A request
  // sent less than 200 ms ago is not sent again.
  bool requestPacket();
  bool hasPacketBeenRequested() const { return myPacketRequested; }
  bool hasPacketArrived() const { return myPacketArrived; }
  // True when the packet was the awaited CONFIG reply and is taken here.
  bool packetHandler(KvRobotPacket* packet);
  // Resends an outstanding request on a new connection.
  void connected();

  // One Terse log call each, with the text of buildString or
  // buildStringMovement.
  void log() const;
  void logMovement() const;
  std::string buildString() const;
  std::string buildStringMovement() const;

  const char* getType() const { return myType.c_str(); }
  const char* getSubType() const { return mySubType.c_str(); }
  const char* getSerialNumber() const { return mySerialNumber.c_str(); }
  int getRotVelTop() const { return myRotVelTop; }
  int getTransVelTop() const { return myTransVelTop; }
  int getRotAccelTop() const { return myRotAccelTop; }
  int getTransAccelTop() const { return myTransAccelTop; }
  int getPwmMax() const { return myPwmMax; }
  const char* getName() const { return myName.c_str(); }
  int getSipCycleTime() const { return mySipCycleTime; }
  int getHostBaud() const { return myHostBaud; }
  int getAux1Baud() const { return myAux1Baud; }
  bool getHasGripper() const { return myHasGripper; }
  bool getFrontSonar() const { return myFrontSonar; }
  bool getRearSonar() const { return myRearSonar; }
  int getLowBattery() const { return myLowBattery; }
  int getRevCount() const { return myRevCount; }
  int getWatchdog() const { return myWatchdog; }
  bool getNormalMPacs() const { return myNormalMPacs; }
  int getStallVal() const { return myStallVal; }
  int getStallCount() const { return myStallCount; }
  int getJoyVel() const { return myJoyVel; }
  int getJoyRotVel() const { return myJoyRotVel; }
  int getRotVelMax() const { return myRotVelMax; }
  int getTransVelMax() const { return myTransVelMax; }
  int getRotAccel() const { return myRotAccel; }
  int getRotDecel() const { return myRotDecel; }
  int getRotKP() const { return myRotKP; }
  int getRotKV() const { return myRotKV; }
  int getRotKI() const { return myRotKI; }
  int getTransAccel() const { return myTransAccel; }
  int getTransDecel() const { return myTransDecel; }
  int getTransKP() const { return myTransKP; }
  int getTransKV() const { return myTransKV; }
  int getTransKI() const { return myTransKI; }
  int getFrontBumps() const { return myFrontBumps; }
  int getRearBumps() const { return myRearBumps; }
  int getHasCharger() const { return myHasCharger; }
  int getSonarCycle() const { return mySonarCycle; }
  bool getResetBaud() const { return myResetBaud; }
  bool getHasGyro() const { return myHasGyro; }
  int getGyroType() const { return myGyroType; }
  int getDriftFactor() const { return myDriftFactor; }
  int getAux2Baud() const { return myAux2Baud; }
  int getAux3Baud() const { return myAux3Baud; }
  int getTicksMM() const { return myTicksMM; }
  int getShutdownVoltage() const { return myShutdownVoltage; }
  const char* getFirmwareVersion() const { return myFirmwareVersion.c_str(); }
  int getGyroCW() const { return myGyroCW; }
  int getGyroCCW() const { return myGyroCCW; }
  int getKinematicsDelay() const { return myKinematicsDelay; }
  int getLatVelTop() const { return myLatVelTop; }
  int getLatAccelTop() const { return myLatAccelTop; }
  int getLatVelMax() const { return myLatVelMax; }
  int getLatAccel() const { return myLatAccel; }
  int getLatDecel() const { return myLatDecel; }
  int getHevoChargeThreshold() const { return myHevoChargeThreshold; }
  uint8_t getPDBPort() const { return myPDBPort; }
  int getGyroRateLimit() const { return myGyroRateLimit; }
  // -128 when the packet does not carry it.
  int8_t getHighTemperatureShutdown() const { return myHighTemperatureShutdown; }
  int getPowerBits() const { return myPowerBits; }

 protected:
  // The fields in wire order; the controller's raw values, unconverted.
  std::string myType;
  std::string mySubType;
  std::string mySerialNumber;
  int myRotVelTop = 0;
  int myTransVelTop = 0;
  int myRotAccelTop = 0;
  int myTransAccelTop = 0;
  int myPwmMax = 0;
  std::string myName;
  int mySipCycleTime = 0;
  int myHostBaud = 0;
  int myAux1Baud = 0;
  bool myHasGripper = false;
  bool myFrontSonar = false;
  bool myRearSonar = false;
  int myLowBattery = 0;
  int myRevCount = 0;
  int myWatchdog = 0;
  bool myNormalMPacs = false;
  int myStallVal = 0;
  int myStallCount = 0;
  int myJoyVel = 0;
  int myJoyRotVel = 0;
  int myRotVelMax = 0;
  int myTransVelMax = 0;
  int myRotAccel = 0;
  int myRotDecel = 0;
  int myRotKP = 0;
  int myRotKV = 0;
  int myRotKI = 0;
  int myTransAccel = 0;
  int myTransDecel = 0;
  int myTransKP = 0;
  int myTransKV = 0;
  int myTransKI = 0;
  int myFrontBumps = 0;
  int myRearBumps = 0;
  int myHasCharger = 0;
  int mySonarCycle = 0;
  bool myResetBaud = false;
  bool myHasGyro = false;
  int myGyroType = 0;
  int myDriftFactor = 0;
  int myAux2Baud = 0;
  int myAux3Baud = 0;
  int myTicksMM = 0;
  int myShutdownVoltage = 0;
  std::string myFirmwareVersion;
  int myGyroCW = 0;
  int myGyroCCW = 0;
  int myKinematicsDelay = 0;
  int myLatVelTop = 0;
  int myLatAccelTop = 0;
  int myLatVelMax = 0;
  int myLatAccel = 0;
  int myLatDecel = 0;
  int myHevoChargeThreshold = 0;
  uint8_t myPDBPort = 0;
  int myGyroRateLimit = 0;
  int8_t myHighTemperatureShutdown = -128;
  int myPowerBits = 0;

  KvRobot* myRobot;
  bool myOnlyOneRequest;
  bool myPacketRequested;
  bool myPacketArrived;
  KvTime myLastPacketRequest;
  KvRetFunctor1C<bool, KvRobotConfigPacketReader, KvRobotPacket*> myPacketHandlerCB;
  KvFunctorC<KvRobotConfigPacketReader> myConnectedCB;
  KvFunctor* myPacketArrivedCB;

 private:
  void sendRequest();
  // Reads every field; false when the packet ended before the gyro rate limit.
  bool decode(KvRobotPacket* packet);
};
