#pragma once

#include <list>
#include <map>
#include <memory>

#include "Lumo/KvConfig.h"
#include "Lumo/KvFunctor.h"

class KvArgumentBuilder;

// One robot's body and controller: size, absolute speed limits, the factors
// that turn controller units into mm, degrees and mm/sec, accessories, the
// sonar and infrared positions, the motion-control values sent at
// connection, GPS and compass settings and one record per laser. Every value
// is a parameter of a named section bound to a field, so a robot parameter
// file is a configuration file that may set any subset of them.
//
// No lock: filled by the thread that connects the robot, then only read,
// by other threads under the robot's lock.
class KvRobotParams : public KvConfig {
 public:
  // The settings of one laser. The text fields hold what the file gave;
  // empty means the file gave nothing and the laser keeps its own default.
  class LaserData {
   public:
    LaserData();
    virtual ~LaserData();

    char myLaserType[256];
    char myLaserPortType[256];
    char myLaserPort[256];
    bool myLaserAutoConnect;
    bool myLaserFlipped;
    bool myLaserPowerControlled;
    int myLaserMaxRange;  // mm, 0 for the laser's default
    int myLaserCumulativeBufferSize;
    int myLaserX;      // mm
    int myLaserY;      // mm
    double myLaserTh;  // degrees
    int myLaserZ;      // mm above the ground, 0 when unknown
    char myLaserIgnore[256];
    char myLaserStartDegrees[256];
    char myLaserEndDegrees[256];
    char myLaserDegreesChoice[256];
    char myLaserIncrement[256];
    char myLaserIncrementChoice[256];
    char myLaserUnitsChoice[256];
    char myLaserReflectorBitsChoice[256];
    char myLaserStartingBaudChoice[256];
    char myLaserAutoBaudChoice[256];
  };

  KvRobotParams();
  // A copy shares the laser records and is a snapshot read through the
  // accessors; its own configuration stays bound to its own fields.
  KvRobotParams& operator=(const KvRobotParams& other);
  // The unit functors are bound to this object: copy by assignment only.
  KvRobotParams(const KvRobotParams&) = delete;
  ~KvRobotParams() override;

  // The unit lines; false (and nothing changes) for a malformed line.
  bool parseSonarUnit(KvArgumentBuilder* builder);
  // Owned by this object, rebuilt by every call.
  const std::list<KvArgumentBuilder*>* getSonarUnits();
  bool parseIRUnit(KvArgumentBuilder* builder);
  const std::list<KvArgumentBuilder*>* getIRUnits();
  // Heading of the transducer's disc in degrees, positions in mm.
  void setSonarUnit(int number, int x, int y, int heading);
  // Persistence in robot cycles, positions in mm.
  void setIRUnit(int number, int type, int persistence, int x, int y);
  // Writes "<Subclass>.p" in "params/" under the library directory.
  bool save();

  const char* getSubClassName() const { return mySubclass; }
  double getRobotRadius() const { return myRobotRadius; }
  double getRobotWidth() const { return myRobotWidth; }
  double getRobotLength() const { return myRobotLength; }
  // 0 means half of the length.
  double getRobotLengthFront() const { return myRobotLengthFront; }
  double getRobotLengthRear() const { return myRobotLengthRear; }
  int getAbsoluteMaxVelocity() const { return myMaxVelocity; }
  int getAbsoluteMaxRotVelocity() const { return myMaxRVelocity; }
  int getAbsoluteMaxLatVelocity() const { return myMaxLatVelocity; }
  bool hasMoveCommand() const { return myHasMoveCommand; }
  bool getRequestIOPackets() const { return myRequestIOPackets; }
  bool getRequestEncoderPackets() const { return myRequestEncoderPackets; }
  int getSwitchToBaudRate() const { return mySwitchToBaudRate; }
  double getAngleConvFactor() const { return myAngleConvFactor; }
  double getDistConvFactor() const { return myDistConvFactor; }
  double getVelConvFactor() const { return myVelConvFactor; }
  double getRangeConvFactor() const { return myRangeConvFactor; }
  double getDiffConvFactor() const { return myDiffConvFactor; }
  double getVel2Divisor() const { return myVel2Divisor; }
  double getGyroScaler() const { return myGyroScaler; }
  bool haveTableSensingIR() const { return myTableSensingIR; }
  bool haveNewTableSensingIR() const { return myNewTableSensingIR; }
  bool haveFrontBumpers() const { return myFrontBumpers; }
  int getNumFrontBumpers() const { return myNumFrontBumpers; }
  bool haveRearBumpers() const { return myRearBumpers; }
  int getNumRearBumpers() const { return myNumRearBumpers; }
  bool hasSettableVelMaxes() const { return mySettableVelMaxes; }
  int getTransVelMax() const { return myTransVelMax; }
  int getRotVelMax() const { return myRotVelMax; }
  bool hasSettableAccsDecs() const { return mySettableAccsDecs; }
  int getTransAccel() const { return myTransAccel; }
  int getTransDecel() const { return myTransDecel; }
  int getRotAccel() const { return myRotAccel; }
  int getRotDecel() const { return myRotDecel; }
  bool hasLatVel() const { return myHasLatVel; }
  int getLatVelMax() const { return myLatVelMax; }
  int getLatAccel() const { return myLatAccel; }
  int getLatDecel() const { return myLatDecel; }

  // The robot uses sonar 0 to getNumSonar() - 1, whatever units are set;
  // a unit or field that is not set reads as 0.
  int getNumSonar() const { return mySonarNum; }
  int getSonarX(int number) const { return unitField(mySonarMap, number, SONAR_X); }
  int getSonarY(int number) const { return unitField(mySonarMap, number, SONAR_Y); }
  int getSonarTh(int number) const { return unitField(mySonarMap, number, SONAR_TH); }
  int getNumIR() const { return myIRNum; }
  int getIRX(int number) const { return unitField(myIRMap, number, IR_X); }
  int getIRY(int number) const { return unitField(myIRMap, number, IR_Y); }
  int getIRType(int number) const { return unitField(myIRMap, number, IR_TYPE); }
  int getIRCycles(int number) const { return unitField(myIRMap, number, IR_CYCLES); }

  // Null, false, 0 or null text when there is no record for that laser.
  LaserData* getLaserData(int laserNumber) const;
  bool getLaserFlipped(int laserNumber) const;
  bool getLaserPowerControlled(int laserNumber) const;
  int getLaserMaxRange(int laserNumber) const;
  int getLaserCumulativeBufferSize(int laserNumber) const;
  int getLaserX(int laserNumber) const;
  int getLaserY(int laserNumber) const;
  double getLaserTh(int laserNumber) const;
  const char* getLaserIgnore(int laserNumber) const;
  const char* getLaserStartDegrees(int laserNumber) const;
  const char* getLaserEndDegrees(int laserNumber) const;
  const char* getLaserDegreesChoice(int laserNumber) const;
  const char* getLaserIncrement(int laserNumber) const;
  const char* getLaserIncrementChoice(int laserNumber) const;
  const char* getLaserUnitsChoice(int laserNumber) const;
  const char* getLaserReflectorBitsChoice(int laserNumber) const;
  const char* getLaserStartingBaudChoice(int laserNumber) const;
  const char* getLaserAutoBaudChoice(int laserNumber) const;

 protected:
  // The built-in models store their values directly in the fields.
  friend class KvRobotModelTable;

  // unit number -> field index -> value
  using UnitMap = std::map<int, std::map<int, int>>;
  using UnitList = std::list<KvArgumentBuilder*>;
  using UnitGetFunctor = KvRetFunctorC<const UnitList*, KvRobotParams>;
  using UnitSetFunctor = KvRetFunctor1C<bool, KvRobotParams, KvArgumentBuilder*>;

  // Field indices of the unit maps.
  enum { SONAR_X = 0, SONAR_Y = 1, SONAR_TH = 2 };
  enum { IR_X = 0, IR_Y = 1, IR_TYPE = 2, IR_CYCLES = 3 };

  static int unitField(const UnitMap& units, int number, int field);
  void setBaseDefaults();
  void addParams();
  void addGeneralParams();
  void addConversionParams();
  void addAccessoryParams();
  void addUnitParams();
  void addMovementParams();
  void addGpsAndCompassParams();
  void addLaserParams(int laserNumber, LaserData* laser);
  void copyValues(const KvRobotParams& other);

  char myClass[1024];
  char mySubclass[1024];
  double myRobotRadius;       // mm
  double myRobotDiagonal;     // mm
  double myRobotWidth;        // mm
  double myRobotLength;       // mm
  double myRobotLengthFront;  // mm
  double myRobotLengthRear;   // mm
  bool myHolonomic;
  int myMaxRVelocity;  // degrees/sec
  int myMaxVelocity;   // mm/sec
  bool myHasMoveCommand;
  bool myRequestIOPackets;
  bool myRequestEncoderPackets;
  int mySwitchToBaudRate;
  double myAngleConvFactor;
  double myDistConvFactor;
  double myVelConvFactor;
  double myRangeConvFactor;
  double myDiffConvFactor;
  double myVel2Divisor;
  double myGyroScaler;
  bool myTableSensingIR;
  bool myNewTableSensingIR;
  bool myFrontBumpers;
  int myNumFrontBumpers;
  bool myRearBumpers;
  int myNumRearBumpers;
  // Laser 1 to the library's maximum as it stood at construction; copies
  // made by assignment share the records.
  std::map<int, std::shared_ptr<LaserData>> myLaserMap;
  bool mySettableVelMaxes;
  int myTransVelMax;
  int myRotVelMax;
  bool mySettableAccsDecs;
  int myTransAccel;
  int myTransDecel;
  int myRotAccel;
  int myRotDecel;
  bool myHasLatVel;
  int myLatVelMax;
  int myLatAccel;
  int myLatDecel;
  int myMaxLatVelocity;  // mm/sec
  int mySonarNum;
  UnitMap mySonarMap;
  UnitList mySonarUnitList;  // builders owned
  UnitGetFunctor mySonarUnitGetFunctor;
  UnitSetFunctor mySonarUnitSetFunctor;
  int myIRNum;
  UnitMap myIRMap;
  UnitList myIRUnitList;  // builders owned
  UnitGetFunctor myIRUnitGetFunctor;
  UnitSetFunctor myIRUnitSetFunctor;
  int myGPSPX;  // mm
  int myGPSPY;  // mm
  char myGPSPort[256];
  char myGPSType[256];
  int myGPSBaud;
  char myCompassType[256];
  char myCompassPort[256];
};
