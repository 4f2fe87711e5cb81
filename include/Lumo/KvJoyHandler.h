#pragma once

#include <cstdio>
#include <map>

#include "Lumo/KvTime.h"

// Reads a joystick attached to the computer through the Linux joystick
// driver: the event interface ("/dev/input/js%d", 8-byte events) or the old
// one ("/dev/js0", 12-byte status records). Reads never block and happen at
// most once every 5 ms; while no device is open the event interface is
// probed again every 125 ms.
//
// A read error, end of file or a short record closes the device: every
// button is released and every axis centred, so a lost joystick never keeps
// the robot driving.
//
// Created by the first drive input that needs it; afterwards used only from
// the robot cycle thread. No locks.
class KvJoyHandler {
 public:
  KvJoyHandler(bool useOSCal = true, bool useOld = false);
  ~KvJoyHandler();
  KvJoyHandler(const KvJoyHandler&) = delete;
  KvJoyHandler& operator=(const KvJoyHandler&) = delete;

  bool init();
  bool haveJoystick() const { return myInitialized; }
  bool haveZAxis() const { return myHaveZ; }
  void setUseOSCal(bool useOSCal) { myUseOSCal = useOSCal; }
  bool getUseOSCal() const { return myUseOSCal; }

  // Buttons and axes count from 1.
  bool getButton(unsigned int button);
  // raw / 128; does not refresh the readings.
  double getAxis(unsigned int axis) const;
  unsigned int getNumAxes() const { return static_cast<unsigned int>(myAxes.size()); }
  unsigned int getNumButtons() const { return static_cast<unsigned int>(myButtons.size()); }

  // Raw units run from about -128 to 128.
  void getRaw(int* x, int* y, int* z = NULL);
  // -1 to 1.
  void getNormalized(double* x, double* y, double* z = NULL);
  // Scaled to the speeds.
  void getScaled(int* x, int* y, int* z = NULL);
  void getSpeeds(int* x, int* y, int* z = NULL) const;
  void setSpeeds(int x, int y, int z = 0);

  void startCalibration();
  void endCalibration();
  void getCalibration(int* maxX, int* minX, int* maxY, int* minY, int* cenX, int* cenY) const;
  void setCalibration(int maxX, int minX, int maxY, int minY, int cenX, int cenY);

  // The printf pattern of the event devices, "/dev/input/js%d" unless set;
  // a host with its devices elsewhere (or a test) sets its own.
  void setEventDevicePattern(const char* pattern);

 private:
  void getData();
  void getOldData();
  void getNewData();
  void rescanNewDevice();
  bool openNewDevice(int number, int flags);
  void takeEvent(const unsigned char* event);
  void loseDevice(const char* why);
  void releaseAll();
  int rawAxis(unsigned int axis);
  static int scaleAxis(int raw, int center, int max, int min, int speed);
  static double normalizeAxis(int raw, int center, int max, int min);

  int myMaxX, myMinX, myMaxY, myMinY, myCenX, myCenY;
  int mySpeedX, mySpeedY, mySpeedZ;
  bool myHaveZ;
  std::map<unsigned int, int> myAxes;
  std::map<unsigned int, bool> myButtons;
  bool myInitialized;
  bool myUseOSCal;
  bool myUseOld;
  bool myFirstData;
  KvTime myLastDataGathered;
  int myJoyNumber;
  char myJoyNameTemp[512];
  KvTime myLastOpenTry;
  struct {
    int buttons;
    int x;
    int y;
  } myOldData;
  FILE* myOldJoyDesc;
  int myJoyDesc;
  char myEventPattern[256];
};
