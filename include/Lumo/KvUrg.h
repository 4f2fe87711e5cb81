#pragma once

#include <atomic>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLaser.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvRobot;

// The driver of a URG laser speaking the SCIP 1.x text protocol. Its thread
// connects ("V", a baud change on a serial port, "L1") and then requests one
// scan after the other ("G" with first step, last step and cluster count);
// the robot task "urg" (priority 90), or the thread itself without a robot,
// decodes the newest scan's two-character values into the raw readings and
// files them.
//
// Steps 0 to 768 lie 0.3515625 degrees apart, step 0 at +135 degrees of the
// sensor's heading (-135 when flipped). Ranges are mm, at most 4095.
//
// Thread rules. Lock order: the device lock, then myConnMutex, then
// myReadingMutex / myDataMutex (which are never held together).
// - device lock: the three state flags and the buffers;
// - myConnMutex: the device connection, for one whole line;
// - myReadingMutex: the hand-over of the newest scan and its time;
// - myDataMutex: the steps, the request line and the raw readings.
// Any thread may call setParams, blockingConnect, asyncConnect, disconnect.
class KvUrg : public KvLaser {
 public:
  // ms; the sensor's own by default, shorter in tests.
  struct Timing {
    unsigned int lineWait = 10000;  // one line of a reply
    unsigned int baudSleep = 1000;  // around baud changes
  };

  KvUrg(int laserNumber, const char* name = "urg");
  ~KvUrg() override;

  void setRobot(KvRobot* robot) override;
  void* runThread(void* arg) override;
  bool blockingConnect() override;
  bool asyncConnect() override;
  bool disconnect() override;
  bool isConnected() override;
  bool isTryingToConnect() override;
  bool laserCheckParams() override;
  void laserSetName(const char* name) override;

  // Degrees; false (and nothing changed) for angles outside -135..135 or a
  // negative increment.
  bool setParams(double startingDegrees, double endingDegrees, double incrementDegrees,
                 bool flipped);
  bool setParamsBySteps(int startingStep, int endingStep, int clusterCount, bool flipped);
  // The request line, e.g. "G00076803\n".
  std::string getRequestString();
  // Logs the version texts.
  void log();
  const char* getVendor() const { return myVendor.c_str(); }
  const char* getProduct() const { return myProduct.c_str(); }
  const char* getFirmwareVersion() const { return myFirmwareVersion.c_str(); }
  const char* getProtocolVersion() const { return myProtocolVersion.c_str(); }
  const char* getSerialNumber() const { return mySerialNumber.c_str(); }
  const char* getStat() const { return myStat.c_str(); }
  void setTiming(const Timing& timing) { myTiming = timing; }

  // The robot task "urg".
  void sensorInterp();
  // The range of one two-character value ('0'-based six bits each); values
  // below 20 are the sensor's error codes and give 4096, beyond any range.
  static int decodeValue(char high, char low);

 protected:
  bool writeLine(const char* line);
  // One line into buf, ending at a line feed or carriage return (kept);
  // false on a read error, a full buffer or after msWait ms (0: no limit).
  bool readLine(char* buf, unsigned int size, unsigned int msWait);
  // Whether the next line begins with prefix (case-insensitively); the line
  // is left in buf.
  bool readLineStarting(char* buf, unsigned int size, const char* prefix);
  void failedToConnect();
  // A Normal log line, then the failure; false.
  bool failWith(const char* message, const char* text = nullptr);
  bool exchangeVersion(bool serial, const char* failMessage);
  bool setPortBaud(const char* choice);
  bool readInformation();
  bool switchLaserOn();
  void readScan();
  void deleteRawReadings();

  KvMutex myReadingMutex;
  KvMutex myDataMutex;
  KvTime myReadingRequestTime;
  std::string myReading;
  int myStartingStep;
  int myEndingStep;
  int myClusterCount;
  bool myFlipped;
  char myRequestString[1024];
  double myClusterHalfAngle;  // degrees
  // Written under the device lock; atomic so the getters need no lock.
  std::atomic<bool> myIsConnected;
  std::atomic<bool> myTryingToConnect;
  std::atomic<bool> myStartConnect;
  std::string myVendor;
  std::string myProduct;
  std::string myFirmwareVersion;
  std::string myProtocolVersion;
  std::string mySerialNumber;
  std::string myStat;
  KvFunctorC<KvUrg> mySensorInterpCB;
  KvRetFunctorC<bool, KvUrg> myExitCB;
  Timing myTiming;
};
