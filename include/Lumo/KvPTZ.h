#pragma once

#include "Lumo/KvFunctor.h"

class KvBasePacket;
class KvDeviceConnection;
class KvRobot;
class KvRobotPacket;

// The base of every pan-tilt-zoom camera driver, with the transport to the
// camera: the robot's auxiliary serial port (bytes out as a robot command,
// replies back in robot packets 0xB0 or 0xB8) or a device connection of its
// own. Angles in degrees.
//
// The packet handler runs in the robot cycle thread while the robot's
// packets are dispatched; "ptz" runs among the sensor-interpretation tasks
// under the robot's lock. No mutex of its own: callers from other threads
// hold the robot's lock.
class KvPTZ {
 public:
  explicit KvPTZ(KvRobot* robot);
  virtual ~KvPTZ();
  KvPTZ(const KvPTZ&) = delete;
  KvPTZ& operator=(const KvPTZ&) = delete;

  virtual bool init() = 0;
  // Pan and tilt to 0, 0, and the smallest zoom when the camera zooms.
  virtual void reset();
  virtual bool pan(double degrees) = 0;
  virtual bool panRel(double degrees) = 0;
  virtual bool tilt(double degrees) = 0;
  virtual bool tiltRel(double degrees) = 0;
  virtual bool panTilt(double pan, double tilt) = 0;
  virtual bool panTiltRel(double pan, double tilt) = 0;
  virtual bool canZoom() const = 0;
  virtual bool zoom(int value);
  virtual bool zoomRel(int value);
  virtual double getPan() const = 0;
  virtual double getTilt() const = 0;
  virtual int getZoom() const { return 0; }
  virtual bool canGetRealPanTilt() const { return false; }
  virtual bool canGetRealZoom() const { return false; }
  virtual double getMaxPosPan() const = 0;
  virtual double getMaxNegPan() const = 0;
  virtual double getMaxPosTilt() const = 0;
  virtual double getMaxNegTilt() const = 0;
  virtual int getMaxZoom() const { return 0; }
  virtual int getMinZoom() const { return 0; }
  virtual bool canGetFOV() { return false; }
  virtual double getFOVAtMaxZoom() { return 0; }
  virtual double getFOVAtMinZoom() { return 0; }

  // Switches for good from the auxiliary port to connection; with
  // driveFromRobotLoop its replies are read in every robot cycle. False
  // without a robot or a connection, or when the connection does not open.
  virtual bool setDeviceConnection(KvDeviceConnection* connection, bool driveFromRobotLoop = true);
  virtual KvDeviceConnection* getDeviceConnection() { return myConn; }
  // 1 or 2; false for any other port.
  virtual bool setAuxPort(int auxPort);
  virtual int getAuxPort() const { return myAuxPort; }
  // The next complete packet from the device connection, NULL when none.
  virtual KvBasePacket* readPacket() { return NULL; }
  // Finalises the packet and sends it by whichever transport is in use.
  virtual bool sendPacket(KvBasePacket* packet);
  // One reply from the camera.
  virtual bool packetHandler(KvBasePacket*) { return false; }
  virtual bool robotPacketHandler(KvRobotPacket* packet);
  virtual void connectHandler();
  virtual void sensorInterpHandler();

 protected:
  KvRobot* myRobot;
  KvDeviceConnection* myConn;
  KvFunctorC<KvPTZ> myConnectCB;
  KvFunctorC<KvPTZ> mySensorInterpCB;
  int myAuxPort;
  int myAuxTxCmd;
  int myAuxRxCmd;
  KvRetFunctor1C<bool, KvPTZ, KvRobotPacket*> myRobotPacketHandlerCB;
};
