#pragma once

#include <ctime>
#include <list>
#include <map>
#include <set>
#include <string>

#include "Lumo/KvCallbackList.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvRangeDeviceThreaded.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvTransform.h"

class KvDeviceConnection;
class KvFunctor;

// The base of every laser range finder: the laser's number and name, its
// device connection, the settings a driver offers (bounded numbers or named
// choices), the angles whose readings are ignored, the taking of unset
// settings from the robot's parameter file, the filing of a scan's raw
// readings into the buffers, the detection of a silent sensor and five
// callback lists (connected, failed to connect, disconnected on error,
// disconnected normally, new data).
//
// A driver enables its settings in its constructor and, when it connects,
// calls laserPullUnsetParamsFromRobot, laserCheckParams, then laserConnect or
// laserFailedConnect; per scan it fills myRawReadings and calls
// laserStoreReadings with the device lock held.
//
// Thread rules: the settings carry no lock (they are made before connecting
// and read by the thread that connects). The device lock guards the buffers,
// the raw readings, myLastReading, myRobotRunningAndConnected and the reading
// counts; laserStoreReadings and laserCheckLostConnection expect it held.
// myConnMutex guards myDeviceConn and every use of it; it is taken after the
// device lock, never before. The callback lists lock themselves.
class KvLaser : public KvRangeDeviceThreaded {
 public:
  KvLaser(int laserNumber, const char* name, unsigned int absoluteMaxRange, bool locationDependent,
          bool appendLaserNumberToName);
  ~KvLaser() override;

  virtual bool blockingConnect() = 0;
  virtual bool asyncConnect() = 0;
  virtual bool disconnect() = 0;
  virtual bool isConnected() = 0;
  virtual bool isTryingToConnect() = 0;
  // Seconds of silence before the connection counts as lost; 0 or less
  // turns the check off.
  virtual void setConnectionTimeoutSeconds(double seconds);
  virtual double getConnectionTimeoutSeconds() const;
  virtual void setDeviceConnection(KvDeviceConnection* conn);
  virtual KvDeviceConnection* getDeviceConnection();
  // Turns the chosen settings into sensor parameters; false when unusable.
  virtual bool laserCheckParams() { return true; }
  // Names the device, its thread and its callback lists.
  virtual void laserSetName(const char* name);

  void setMaxRange(unsigned int maxRange) override;
  void setCumulativeBufferSize(size_t size) override;
  void applyTransform(KvTransform trans, bool doCumulative) override;

  int getLaserNumber() const { return myLaserNumber; }
  void setAbsoluteMaxRange(unsigned int maxRange);
  unsigned int getAbsoluteMaxRange() const { return myAbsoluteMaxRange; }

  // Each list holds its own lock while it runs (KvCallbackList). Connected
  // and failed-to-connect callbacks run in the thread that connects, where a
  // driver may still hold the device lock and myConnMutex (KvLMS2xx does);
  // disconnected ones in the thread that disconnects or notices the loss;
  // data callbacks in the laser's thread, holding the device lock. A
  // callback may not connect or disconnect the laser, remove from its own
  // list, nor wait for a thread that takes the device lock.
  void addConnectCB(KvFunctor* functor, int priority = 50);
  void remConnectCB(KvFunctor* functor);
  void addFailedConnectCB(KvFunctor* functor, int priority = 50);
  void remFailedConnectCB(KvFunctor* functor);
  void addDisconnectOnErrorCB(KvFunctor* functor, int priority = 50);
  void remDisconnectOnErrorCB(KvFunctor* functor);
  void addDisconnectNormallyCB(KvFunctor* functor, int priority = 50);
  void remDisconnectNormallyCB(KvFunctor* functor);
  void addDataCB(KvFunctor* functor, int priority = 50);
  void remDataCB(KvFunctor* functor);

  // Settings; each returns whether the value was taken.
  bool setStartDegrees(double startDegrees);
  bool setEndDegrees(double endDegrees);
  bool chooseDegrees(const char* degreesChoice);
  bool setIncrement(double increment);
  bool chooseIncrement(const char* incrementChoice);
  bool chooseUnits(const char* unitsChoice);
  bool chooseReflectorBits(const char* reflectorBitsChoice);
  bool setPowerControlled(bool powerControlled);
  bool chooseStartingBaud(const char* startingBaudChoice);
  bool chooseAutoBaud(const char* autoBaudChoice);
  bool setFlipped(bool flipped);
  bool getFlipped() const { return myLaserFlipped; }

  bool canSetDegrees() const { return myCanSetDegrees; }
  bool canChooseDegrees() const { return myCanChooseDegrees; }
  bool canSetIncrement() const { return myCanSetIncrement; }
  bool canChooseIncrement() const { return myCanChooseIncrement; }
  bool canChooseUnits() const { return myCanChooseUnits; }
  bool canChooseReflectorBits() const { return myCanChooseReflectorBits; }
  bool canSetPowerControlled() const { return myCanSetPowerControlled; }
  bool canChooseStartingBaud() const { return myCanChooseStartingBaud; }
  bool canChooseAutoBaud() const { return myCanChooseAutoBaud; }
  double getStartDegrees() const { return myStartDegrees; }
  double getEndDegrees() const { return myEndDegrees; }
  double getIncrement() const { return myIncrement; }
  double getDegreesChoiceDouble() const { return myDegreesChoiceDouble; }
  double getIncrementChoiceDouble() const { return myIncrementChoiceDouble; }
  // The chosen texts as the caller wrote them.
  const char* getDegreesChoice() const { return myDegreesChoice.c_str(); }
  const char* getIncrementChoice() const { return myIncrementChoice.c_str(); }
  const char* getUnitsChoice() const { return myUnitsChoice.c_str(); }
  const char* getReflectorBitsChoice() const { return myReflectorBitsChoice.c_str(); }
  const char* getStartingBaudChoice() const { return myStartingBaudChoice.c_str(); }
  const char* getAutoBaudChoice() const { return myAutoBaudChoice.c_str(); }
  // The offered names joined by "|".
  const char* getDegreesChoicesString() const { return myDegreesChoicesString.c_str(); }
  const char* getIncrementChoicesString() const { return myIncrementChoicesString.c_str(); }
  const char* getUnitsChoicesString() const { return myUnitsChoicesString.c_str(); }
  const char* getReflectorBitsChoicesString() const { return myReflectorBitsChoicesString.c_str(); }
  const char* getStartingBaudChoicesString() const { return myStartingBaudChoicesString.c_str(); }
  const char* getAutoBaudChoicesString() const { return myAutoBaudChoicesString.c_str(); }
  bool getPowerControlled() const { return myPowerControlled; }

  void setDefaultTcpPort(int port) { myDefaultTcpPort = port; }
  int getDefaultTcpPort() const { return myDefaultTcpPort; }
  void setDefaultPortType(const char* portType) { myDefaultPortType = portType ? portType : ""; }
  const char* getDefaultPortType() const { return myDefaultPortType.c_str(); }

  // mm and degrees, on the robot.
  void setSensorPosition(double x, double y, double th);
  void setSensorPosition(KvPose pose);
  KvPose getSensorPosition() const { return mySensorPose; }
  bool hasSensorPosition() const { return myHaveSensorPose; }

  // Degrees, rounded to whole ones.
  void addIgnoreReading(double angle);
  // Numbers and begin-end ranges, separated by commas or blanks.
  bool addIgnoreReadings(const char* list);
  const std::set<int>* getIgnoreReadings() const { return &myIgnoreReadings; }

  // mm from a beam within which an old cumulative reading goes.
  void setCumulativeCleanDist(double dist);
  void setCumulativeCleanInterval(int milliSeconds);
  void setCumulativeCleanOffset(int milliSeconds);
  void resetLastCumulativeCleanTime();

  // Scans filed in the last complete second.
  int getReadingCount();
  KvLog::LogLevel getInfoLogLevel() const { return myInfoLogLevel; }
  void setInfoLogLevel(KvLog::LogLevel level) { myInfoLogLevel = level; }

  // Driver services.
  bool laserPullUnsetParamsFromRobot();
  // Files the raw readings into the buffers; the device lock is held.
  void laserStoreReadings();
  // Whether the sensor has been silent too long; the device lock is held.
  bool laserCheckLostConnection();
  // Seconds since the last scan (or connection).
  double getSecondsSinceLastReading() const;

 protected:
  // What a driver reports; a driver may override each (calling the base's)
  // to act on the event itself.
  virtual void laserConnect();
  virtual void laserFailedConnect();
  virtual void laserDisconnectNormally();
  virtual void laserDisconnectOnError();
  // Runs after laserStoreReadings has filed a scan.
  virtual void laserProcessReadings();

  void laserEnableSetDegrees(double defaultStartDegrees, double startDegreesMin,
                             double startDegreesMax, double defaultEndDegrees, double endDegreesMin,
                             double endDegreesMax);
  void laserEnableDegreesChoices(const char* defaultDegreesChoice,
                                 std::map<std::string, double> degreesChoices);
  void laserEnableSetIncrement(double defaultIncrement, double incrementMin, double incrementMax);
  void laserEnableIncrementChoices(const char* defaultIncrementChoice,
                                   std::map<std::string, double> incrementChoices);
  void laserEnableUnitsChoices(const char* defaultUnitsChoice, std::list<std::string> unitsChoices);
  void laserEnableReflectorBitsChoices(const char* defaultReflectorBitsChoice,
                                       std::list<std::string> reflectorBitsChoices);
  void laserEnableSetPowerControlled(bool defaultPowerControlled);
  void laserEnableStartingBaudChoices(const char* defaultStartingBaudChoice,
                                      std::list<std::string> startingBaudChoices);
  void laserEnableAutoBaudChoices(const char* defaultAutoBaudChoice,
                                  std::list<std::string> autoBaudChoices);

  int myLaserNumber;
  KvDeviceConnection* myDeviceConn;  // not owned
  KvMutex myConnMutex;
  double myConnectionTimeoutSeconds;
  KvPose mySensorPose;
  bool myHaveSensorPose;
  double myCumulativeCleanDist;  // mm
  double myCumulativeCleanDistSquared;
  int myCumulativeCleanInterval;  // ms
  int myCumulativeCleanOffset;    // ms
  KvTime myCumulativeLastClean;
  std::set<int> myIgnoreReadings;   // whole degrees
  unsigned int myAbsoluteMaxRange;  // mm
  bool myMaxRangeSet;
  bool myCumulativeBufferSizeSet;
  bool myFlippedSet;
  bool myLaserFlipped;

  bool myCanSetDegrees;
  double myStartDegreesMin;
  double myStartDegreesMax;
  bool myStartDegreesSet;
  double myStartDegrees;
  double myEndDegreesMin;
  double myEndDegreesMax;
  bool myEndDegreesSet;
  double myEndDegrees;

  bool myCanChooseDegrees;
  std::map<std::string, double> myDegreesChoices;
  std::list<std::string> myDegreesChoicesList;
  bool myDegreesChoiceSet;
  std::string myDegreesChoicesString;
  std::string myDegreesChoice;
  double myDegreesChoiceDouble;

  bool myCanSetIncrement;
  double myIncrementMin;
  double myIncrementMax;
  bool myIncrementSet;
  double myIncrement;

  bool myCanChooseIncrement;
  std::map<std::string, double> myIncrementChoices;
  std::list<std::string> myIncrementChoicesList;
  std::string myIncrementChoicesString;
  bool myIncrementChoiceSet;
  std::string myIncrementChoice;
  double myIncrementChoiceDouble;

  bool myCanChooseUnits;
  std::list<std::string> myUnitsChoices;
  std::string myUnitsChoicesString;
  bool myUnitsChoiceSet;
  std::string myUnitsChoice;

  bool myCanChooseReflectorBits;
  std::list<std::string> myReflectorBitsChoices;
  std::string myReflectorBitsChoicesString;
  bool myReflectorBitsChoiceSet;
  std::string myReflectorBitsChoice;

  bool myCanSetPowerControlled;
  bool myPowerControlledSet;
  bool myPowerControlled;

  bool myCanChooseStartingBaud;
  std::list<std::string> myStartingBaudChoices;
  std::string myStartingBaudChoicesString;
  bool myStartingBaudChoiceSet;
  std::string myStartingBaudChoice;

  bool myCanChooseAutoBaud;
  std::list<std::string> myAutoBaudChoices;
  std::string myAutoBaudChoicesString;
  bool myAutoBaudChoiceSet;
  std::string myAutoBaudChoice;

  int myDefaultTcpPort;
  std::string myDefaultPortType;

  KvCallbackList myConnectCBList;
  KvCallbackList myFailedConnectCBList;
  KvCallbackList myDisconnectOnErrorCBList;
  KvCallbackList myDisconnectNormallyCBList;
  KvCallbackList myDataCBList;

  KvLog::LogLevel myInfoLogLevel;
  KvTime myLastReading;
  time_t myReadingCountSecond;
  int myReadingCountCurrent;
  int myReadingCountPrevious;
  bool myRobotRunningAndConnected;

 private:
  // The accepted entry of names, or NULL after the refusal's log line.
  const std::string* checkChoice(const char* operation, const char* choice,
                                 const std::list<std::string>& names,
                                 const std::string& joined) const;
  bool refuseUnless(bool allowed, const char* operation, const char* what) const;
  // One chooser: refuses unless offered and known, else stores the caller's
  // text and marks it set; entry (may be NULL) gets the matched name.
  bool applyChoice(const char* operation, const char* what, bool offered, const char* choice,
                   const std::list<std::string>& names, const std::string& joined,
                   std::string* chosen, bool* set, const std::string** entry = nullptr);
  // One enable operation of a choice group; the default is not marked set.
  void enableChoices(const char* defaultChoice, const std::list<std::string>& names, bool* offered,
                     std::list<std::string>* list, std::string* joined, bool* set,
                     bool (KvLaser::*chooser)(const char*));
  // The cumulative step of one reading (mm).
  void storeCumulative(double x, double y, double range, bool clean, bool onlyClean);
  // A setting from a parameter text; false when the text is not a number.
  bool pullNumberParam(const char* key, const char* what, const char* text, bool offered,
                       bool alreadySet, bool (KvLaser::*setter)(double));
  void pullChoiceParam(const char* what, const char* text, bool offered, bool alreadySet,
                       bool (KvLaser::*chooser)(const char*));
  void addIgnoreRange(double begin, double end);
};
