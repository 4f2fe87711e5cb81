/*
 * Holds a robot's physical, conversion, accessory, movement, sonar, IR, GPS, compass and per-laser
 * settings, and registers each one with the KvConfig base so a parameter file can be read into
 * these fields and written back out from them. The constructor sets defaults, creates one
 * LaserData record per laser number and only then binds the fields, so every binding points at
 * storage that already holds a value. SonarUnit and IRUnit lines go through functors: parsing
 * stores each line in a map keyed by unit number, and listing rebuilds owned argument lines from
 * that map. Assignment copies the values and then rebinds every parameter to this object. Laser
 * getters return fixed fallbacks when a laser number has no record.
 */
#include "Lumo/KvRobotParams.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/LumoCore.h"

namespace {

// Order of the words after the unit number on a unit line, as field indices.
const int kSonarLineFields[] = {0, 1, 2};  // x, y, heading
// An IR line's four words land under field indices 2, 3, 0 and 1 in that order, so the stored keys
// need not follow the order the words are written in.
const int kIRLineFields[] = {2, 3, 0, 1};  // type, persistence, x, y

// snprintf writes at most N-1 characters and always ends the array with a terminator, so text
// longer than the array is cut short rather than running past it.
template <size_t N>
void copyText(char (&dest)[N], const char* text) {
  snprintf(dest, N, "%s", text);
}

// Accepts a line only when it holds exactly N+1 integer words: the unit number followed by one
// value per field. For a sonar line with the words 3 100 -50 90, N is 3 and argc is 4, so unit 3
// gets fields 0, 1 and 2 set to 100, -50 and 90. A line with the wrong count or any non-integer
// word is logged and rejected, and nothing is stored.
template <size_t N>
bool parseUnitLine(KvArgumentBuilder* builder, const int (&lineFields)[N],
                   std::map<int, std::map<int, int>>* units, const char* key) {
  bool valid = builder != nullptr && builder->getArgc() == N + 1;
  // The loop stops at the first word that is not an integer, because valid is part of its
  // condition.
  for (size_t i = 0; valid && i <= N; ++i) valid = builder->isArgInt(i);
  if (!valid) {
    KvLog::log(KvLog::Terse, "KvRobotParams: %s parameters invalid", key);
    return false;
  }
  // operator[] creates the unit when its number is new. A repeated number reuses the existing
  // entry, and its fields are overwritten by the later line.
  std::map<int, int>& unit = (*units)[builder->getArgInt(0)];
  for (size_t i = 0; i < N; ++i) unit[lineFields[i]] = builder->getArgInt(i + 1);
  return true;
}

// The list owns its lines, so each one is deleted before the list is emptied.
void deleteLines(std::list<KvArgumentBuilder*>* lines) {
  for (KvArgumentBuilder* line : *lines) delete line;
  lines->clear();
}

// Rebuilds the list from scratch on every call. Lines and pointers handed out by an earlier call
// are deleted first, so a caller must not keep them past the next call. Units come out in
// ascending number because std::map is ordered. Each line repeats the parse order: the unit
// number, then each field in lineFields order. A field the unit lacks is written as 0, so every
// listed line has the word count that parseUnitLine accepts.
template <size_t N>
void listUnitLines(const std::map<int, std::map<int, int>>& units, const int (&lineFields)[N],
                   std::list<KvArgumentBuilder*>* lines) {
  deleteLines(lines);
  for (const auto& unit : units) {
    KvArgumentBuilder* line = new KvArgumentBuilder(512, '\0');
    line->addFormatted("%d", unit.first);
    for (int field : lineFields) {
      auto value = unit.second.find(field);
      line->addFormatted("%d", value != unit.second.end() ? value->second : 0);
    }
    lines->push_back(line);
  }
}

using LaserData = KvRobotParams::LaserData;

// Reads a field through a pointer to member, so one helper serves every numeric laser setting.
// When the laser record is missing, it returns the fallback value instead.
template <class T>
T laserValue(const LaserData* laser, T LaserData::*field, T missing) {
  return laser != nullptr ? laser->*field : missing;
}

// Returns a pointer into the record's own 256-char array, or nullptr when there is no record, so
// callers must check for null before reading the text.
const char* laserText(const LaserData* laser, char (LaserData::*field)[256]) {
  return laser != nullptr ? laser->*field : nullptr;
}

}  // namespace

// The numeric and flag fields start at zero or false, except LaserPowerControlled, which starts
// true. Each listed text array is made an empty string by writing a terminator at index 0.
KvRobotParams::LaserData::LaserData()
    : myLaserAutoConnect(false),
      myLaserFlipped(false),
      myLaserPowerControlled(true),
      myLaserMaxRange(0),
      myLaserCumulativeBufferSize(0),
      myLaserX(0),
      myLaserY(0),
      myLaserTh(0),
      myLaserZ(0) {
  for (char* text : {myLaserType, myLaserPortType, myLaserPort, myLaserIgnore, myLaserStartDegrees,
                     myLaserEndDegrees, myLaserDegreesChoice, myLaserIncrement,
                     myLaserIncrementChoice, myLaserUnitsChoice, myLaserReflectorBitsChoice,
                     myLaserStartingBaudChoice, myLaserAutoBaudChoice}) {
    text[0] = '\0';
  }
}

KvRobotParams::LaserData::~LaserData() = default;

// The four functors are bound to this object, so the SonarUnit and IRUnit parameters parse into
// and list from this instance's maps.
KvRobotParams::KvRobotParams()
    : KvConfig(nullptr, true, false, false, true),
      mySonarUnitGetFunctor(this, &KvRobotParams::getSonarUnits),
      mySonarUnitSetFunctor(this, &KvRobotParams::parseSonarUnit),
      myIRUnitGetFunctor(this, &KvRobotParams::getIRUnits),
      myIRUnitSetFunctor(this, &KvRobotParams::parseIRUnit) {
  // Defaults must be in place before addParams binds the fields, and the laser map must be filled
  // before it too, because addParams adds one laser section per record it finds. Laser numbers run
  // from 1 up to Lumo::getMaxNumLasers(); if that is below 1, no laser records and no laser
  // sections are created.
  setBaseDefaults();
  for (int number = 1; number <= Lumo::getMaxNumLasers(); ++number) {
    myLaserMap[number] = std::make_shared<LaserData>();
  }
  addParams();
}

// Frees the argument lines built by getSonarUnits and getIRUnits. The maps they were built from
// clean themselves up.
KvRobotParams::~KvRobotParams() {
  deleteLines(&mySonarUnitList);
  deleteLines(&myIRUnitList);
}

void KvRobotParams::setBaseDefaults() {
  copyText(myClass, "Kuvamo");
  mySubclass[0] = '\0';
  myRobotRadius = 250;
  myRobotDiagonal = 120;
  myRobotWidth = 400;
  myRobotLength = 500;
  myRobotLengthFront = 0;
  myRobotLengthRear = 0;
  myHolonomic = true;
  myMaxRVelocity = 0;
  myMaxVelocity = 0;
  myHasMoveCommand = true;
  myRequestIOPackets = false;
  myRequestEncoderPackets = false;
  mySwitchToBaudRate = 38400;
  // 0.001534 is 2π/4096 rounded, which matches the AngleConvFactor description.
  myAngleConvFactor = 0.001534;
  myDistConvFactor = 1;
  myVelConvFactor = 1;
  myRangeConvFactor = 1;
  myDiffConvFactor = 0.0056;  // the generic model's; every other model sets its own
  myVel2Divisor = 20;
  myGyroScaler = 1.626;
  myTableSensingIR = false;
  myNewTableSensingIR = false;
  myFrontBumpers = false;
  myNumFrontBumpers = 5;
  myRearBumpers = false;
  myNumRearBumpers = 5;
  mySettableVelMaxes = true;
  myTransVelMax = 0;
  myRotVelMax = 0;
  mySettableAccsDecs = true;
  myTransAccel = 0;
  myTransDecel = 0;
  myRotAccel = 0;
  myRotDecel = 0;
  myHasLatVel = false;
  myLatVelMax = 0;
  myLatAccel = 0;
  myLatDecel = 0;
  myMaxLatVelocity = 0;
  mySonarNum = 0;
  myIRNum = 0;
  myGPSPX = 0;
  myGPSPY = 0;
  copyText(myGPSPort, "COM2");
  copyText(myGPSType, "standard");
  myGPSBaud = 9600;
  copyText(myCompassType, "robot");
  myCompassPort[0] = '\0';
}

// Binds every parameter to this object's fields and to the records of the
// laser map, in the order a written file lists them.
void KvRobotParams::addParams() {
  addComment("Robot parameter file", "", KvPriority::INTERMEDIATE);
  addGeneralParams();
  addConversionParams();
  addAccessoryParams();
  addUnitParams();
  addMovementParams();
  addGpsAndCompassParams();
  // Laser sections follow every other section and appear in ascending laser number, because the
  // map is ordered.
  for (auto& laser : myLaserMap) addLaserParams(laser.first, laser.second.get());
}

// Each string parameter is given sizeof of its own array as the limit, which ties the limit to the
// field's declared size.
void KvRobotParams::addGeneralParams() {
  const char* section = "General settings";
  addParam(KvConfigArg("Class", myClass, "general type of robot", sizeof(myClass)), section,
           KvPriority::ADVANCED);
  addParam(KvConfigArg("Subclass", mySubclass, "specific type of robot", sizeof(mySubclass)),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("RobotRadius", &myRobotRadius, "radius in mm"), section,
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("RobotDiagonal", &myRobotDiagonal, "half-height to diagonal of octagon"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("RobotWidth", &myRobotWidth, "width in mm"), section,
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("RobotLength", &myRobotLength, "length in mm of the whole robot"), section,
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("RobotLengthFront", &myRobotLengthFront,
                       "length in mm to the front of the robot (if this is 0 (or non existant) "
                       "this value will be set to half of RobotLength)"),
           section, KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("RobotLengthRear", &myRobotLengthRear,
                       "length in mm to the rear of the robot (if this is 0 (or non existant) "
                       "this value will be set to half of RobotLength)"),
           section, KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("Holonomic", &myHolonomic, "turns in own radius"), section,
           KvPriority::ADVANCED);
  addParam(KvConfigArg("MaxRVelocity", &myMaxRVelocity, "absolute maximum degrees / sec"), section,
           KvPriority::ADVANCED);
  addParam(KvConfigArg("MaxVelocity", &myMaxVelocity, "absolute maximum mm / sec"), section,
           KvPriority::ADVANCED);
  addParam(KvConfigArg("MaxLatVelocity", &myMaxLatVelocity, "absolute lateral maximum mm / sec"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("HasMoveCommand", &myHasMoveCommand, "has built in move command"), section,
           KvPriority::ADVANCED);
  addParam(KvConfigArg("RequestIOPackets", &myRequestIOPackets, "automatically request IO packets"),
           section, KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("RequestEncoderPackets", &myRequestEncoderPackets,
                       "automatically request encoder packets"),
           section, KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("SwitchToBaudRate", &mySwitchToBaudRate,
                       "switch to this baud if non-0 and supported on robot"),
           section, KvPriority::BASIC);
}

void KvRobotParams::addConversionParams() {
  const char* section = "Conversion factors";
  addParam(
      KvConfigArg("AngleConvFactor", &myAngleConvFactor, "radians per angular unit (2PI/4096)"),
      section, KvPriority::ADVANCED);
  addParam(KvConfigArg("DistConvFactor", &myDistConvFactor, "multiplier to mm from robot units"),
           section, KvPriority::BASIC);
  addParam(KvConfigArg("VelConvFactor", &myVelConvFactor, "multiplier to mm/sec from robot units"),
           section, KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("RangeConvFactor", &myRangeConvFactor, "multiplier to mm from sonar units"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("DiffConvFactor", &myDiffConvFactor,
                       "ratio of angular velocity to wheel velocity (unused in newer firmware "
                       "that calculates and returns this)"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("Vel2Divisor", &myVel2Divisor, "divisor for VEL2 commands"), section,
           KvPriority::ADVANCED);
  addParam(KvConfigArg("GyroScaler", &myGyroScaler, "Scaling factor for gyro readings"), section,
           KvPriority::BASIC);
}

void KvRobotParams::addAccessoryParams() {
  const char* section = "Accessories the robot has";
  addParam(KvConfigArg("TableSensingIR", &myTableSensingIR,
                       "if robot has upwards facing table sensing IR"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("NewTableSensingIR", &myNewTableSensingIR,
                       "if table sensing IR are sent in IO packet"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("FrontBumpers", &myFrontBumpers, "if robot has a front bump ring"), section,
           KvPriority::BASIC);
  addParam(
      KvConfigArg("NumFrontBumpers", &myNumFrontBumpers, "number of front bumpers on the robot"),
      section, KvPriority::ADVANCED);
  addParam(KvConfigArg("RearBumpers", &myRearBumpers, "if the robot has a rear bump ring"), section,
           KvPriority::BASIC);
  addParam(KvConfigArg("NumRearBumpers", &myNumRearBumpers, "number of rear bumpers on the robot"),
           section, KvPriority::ADVANCED);
}

// The unit counts are plain integers, but the unit lines use the set and get functors, so each
// file line is routed to parseSonarUnit or parseIRUnit on read and comes from getSonarUnits or
// getIRUnits on write.
void KvRobotParams::addUnitParams() {
  addParam(KvConfigArg("SonarNum", &mySonarNum, "number of sonar on the robot"), "Sonar parameters",
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("SonarUnit", &mySonarUnitSetFunctor, &mySonarUnitGetFunctor,
                       "SonarUnit <sonarNumber> <x position, mm> <y position, mm> <heading of "
                       "disc, degrees>"),
           "Sonar parameters", KvPriority::ADVANCED);
  addParam(KvConfigArg("IRNum", &myIRNum, "number of IRs on the robot"), "IR parameters",
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("IRUnit", &myIRUnitSetFunctor, &myIRUnitGetFunctor,
                       "IRUnit <IR Number> <IR Type> <Persistance, cycles> <x position, mm> <y "
                       "position, mm>"),
           "IR parameters", KvPriority::ADVANCED);
}

void KvRobotParams::addMovementParams() {
  const char* section = "Movement control parameters";
  // The section comment is set before the section's first parameter is added.
  setSectionComment(section,
                    "if these are 0 the parameters from robot flash will be used, otherwise "
                    "these values will be used");
  addParam(KvConfigArg("SettableVelMaxes", &mySettableVelMaxes,
                       "if TransVelMax and RotVelMax can be set"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("TransVelMax", &myTransVelMax,
                       "maximum desired translational velocity for the robot"),
           section, KvPriority::BASIC);
  addParam(
      KvConfigArg("RotVelMax", &myRotVelMax, "maximum desired rotational velocity for the robot"),
      section, KvPriority::BASIC);
  addParam(KvConfigArg("SettableAccsDecs", &mySettableAccsDecs,
                       "if the accel and decel parameters can be set"),
           section, KvPriority::ADVANCED);
  addParam(KvConfigArg("TransAccel", &myTransAccel, "translational acceleration"), section,
           KvPriority::BASIC);
  addParam(KvConfigArg("TransDecel", &myTransDecel, "translational deceleration"), section,
           KvPriority::BASIC);
  addParam(KvConfigArg("RotAccel", &myRotAccel, "rotational acceleration"), section,
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("RotDecel", &myRotDecel, "rotational deceleration"), section,
           KvPriority::BASIC);
  addParam(KvConfigArg("HasLatVel", &myHasLatVel, "if the robot has lateral velocity"), section,
           KvPriority::ADVANCED);
  addParam(KvConfigArg("LatVelMax", &myLatVelMax, "maximum desired lateral velocity for the robot"),
           section, KvPriority::BASIC);
  addParam(KvConfigArg("LatAccel", &myLatAccel, "lateral acceleration"), section,
           KvPriority::BASIC);
  addParam(KvConfigArg("LatDecel", &myLatDecel, "lateral deceleration"), section,
           KvPriority::BASIC);
}

void KvRobotParams::addGpsAndCompassParams() {
  const char* gps = "GPS parameters";
  addParam(KvConfigArg("GPSPX", &myGPSPX, "x location of gps receiver antenna on robot, mm"), gps,
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("GPSPY", &myGPSPY, "y location of gps receiver antenna on robot, mm"), gps,
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("GPSType", myGPSType, "type of gps receiver (trimble, novatel, standard)",
                       sizeof(myGPSType)),
           gps, KvPriority::BASIC);
  addParam(KvConfigArg("GPSPort", myGPSPort, "port the gps is on", sizeof(myGPSPort)), gps,
           KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("GPSBaud", &myGPSBaud, "gps baud rate (9600, 19200, 38400, etc.)"), gps,
           KvPriority::INTERMEDIATE);
  const char* compass = "Compass parameters";
  addParam(KvConfigArg("CompassType", myCompassType,
                       "type of compass: robot (typical configuration), or serialTCM (computer "
                       "serial port)",
                       sizeof(myCompassType)),
           compass, KvPriority::INTERMEDIATE);
  addParam(KvConfigArg("CompassPort", myCompassPort,
                       "serial port name, if CompassType is serialTCM", sizeof(myCompassPort)),
           compass, KvPriority::INTERMEDIATE);
}

// Laser 1 gets the section "Laser parameters" and any other laser gets a numbered name, so laser 2
// goes under "Laser 2 parameters". Every laser uses the same parameter names, so only the section
// tells lasers apart.
void KvRobotParams::addLaserParams(int laserNumber, LaserData* laser) {
  char section[64];
  if (laserNumber == 1) {
    copyText(section, "Laser parameters");
  } else {
    snprintf(section, sizeof(section), "Laser %d parameters", laserNumber);
  }
  // Text fields are passed 256 as their limit, the size of the char[256] arrays that laserText
  // reads.
  auto addText = [&](const char* name, char* text, const char* description,
                     KvPriority::Priority priority) {
    addParam(KvConfigArg(name, text, description, 256), section, priority);
  };
  auto add = [&](const KvConfigArg& arg, KvPriority::Priority priority) {
    addParam(arg, section, priority);
  };
  const KvPriority::Priority mid = KvPriority::INTERMEDIATE;
  addText("LaserType", laser->myLaserType, "type of laser", mid);
  addText("LaserPortType", laser->myLaserPortType, "type of port the laser is on", mid);
  addText("LaserPort", laser->myLaserPort, "port the laser is on", mid);
  add(KvConfigArg("LaserAutoConnect", &laser->myLaserAutoConnect,
                  "if the laser connector should autoconnect this laser or not"),
      mid);
  add(KvConfigArg("LaserFlipped", &laser->myLaserFlipped, "if the laser is upside-down or not"),
      mid);
  add(KvConfigArg("LaserPowerControlled", &laser->myLaserPowerControlled,
                  "if the power to the laser is controlled by serial"),
      KvPriority::ADVANCED);
  add(KvConfigArg("LaserMaxRange", &laser->myLaserMaxRange,
                  "Max range to use for the laser, 0 to use default (only use if you want to "
                  "shorten it from the default), mm"),
      mid);
  add(KvConfigArg("LaserCumulativeBufferSize", &laser->myLaserCumulativeBufferSize,
                  "Cumulative buffer size to use for the laser, 0 to use default"),
      mid);
  add(KvConfigArg("LaserX", &laser->myLaserX, "x location of laser, mm"), mid);
  add(KvConfigArg("LaserY", &laser->myLaserY, "y location of laser, mm"), mid);
  add(KvConfigArg("LaserTh", &laser->myLaserTh, "rotation of laser, deg"), mid);
  add(KvConfigArg("LaserZ", &laser->myLaserZ,
                  "height of the laser off the ground, mm (0 means unknown)"),
      mid);
  addText("LaserIgnore", laser->myLaserIgnore,
          "Readings within a degree of the listed degrees (separated by a space) will be ignored",
          mid);
  const char* degreesText =
      "start degrees for the sensor (leave blank for default, use this to constrain the range) "
      "(double)";
  addText("LaserStartDegrees", laser->myLaserStartDegrees, degreesText, mid);
  addText("LaserEndDegrees", laser->myLaserEndDegrees, degreesText, mid);
  addText("LaserDegreesChoice", laser->myLaserDegreesChoice,
          "degrees choice for the sensor (leave blank for default, use this to constrain the "
          "range)",
          mid);
  addText("LaserIncrement", laser->myLaserIncrement,
          "Increment for the sensor  (leave blank for default, use this to have a custom "
          "increment) (double)",
          mid);
  addText("LaserIncrementChoice", laser->myLaserIncrementChoice,
          "Increment for the sensor  (leave blank for default, use this to have a larger "
          "increment)",
          mid);
  addText("LaserUnitsChoice", laser->myLaserUnitsChoice,
          "Units for the sensor  (leave blank for default, use this to have a larger units)", mid);
  addText("LaserReflectorBitsChoice", laser->myLaserReflectorBitsChoice,
          "ReflectorBits for the sensor  (leave blank for default, use this to have a larger "
          "units)",
          mid);
  addText("LaserStartingBaudChoice", laser->myLaserStartingBaudChoice,
          "StartingBaud for the sensor  (leave blank for default, use this to have a larger "
          "StartingBaud)",
          mid);
  addText("LaserAutoBaudChoice", laser->myLaserAutoBaudChoice,
          "AutoBaud for the sensor  (leave blank for default, use this to have a larger units)",
          mid);
}

KvRobotParams& KvRobotParams::operator=(const KvRobotParams& other) {
  // Assigning an object to itself returns at once and leaves its bindings untouched.
  if (this == &other) return *this;
  KvConfig::operator=(other);
  copyValues(other);
  // The sections just copied are bound to other's fields, functors and (old)
  // laser records; bind them to ours so that nothing here points into an
  // object that may be deleted first.
  clearSections();
  addParams();
  return *this;
}

// Copies every setting field. The functors and the two unit-line lists are not copied: the
// functors stay bound to this object, and the lists are rebuilt from the unit maps whenever they
// are requested. memcpy copies whole text arrays, terminator included, and does so safely because
// source and destination are the same member.
void KvRobotParams::copyValues(const KvRobotParams& other) {
  memcpy(myClass, other.myClass, sizeof(myClass));
  memcpy(mySubclass, other.mySubclass, sizeof(mySubclass));
  myRobotRadius = other.myRobotRadius;
  myRobotDiagonal = other.myRobotDiagonal;
  myRobotWidth = other.myRobotWidth;
  myRobotLength = other.myRobotLength;
  myRobotLengthFront = other.myRobotLengthFront;
  myRobotLengthRear = other.myRobotLengthRear;
  myHolonomic = other.myHolonomic;
  myMaxRVelocity = other.myMaxRVelocity;
  myMaxVelocity = other.myMaxVelocity;
  myHasMoveCommand = other.myHasMoveCommand;
  myRequestIOPackets = other.myRequestIOPackets;
  myRequestEncoderPackets = other.myRequestEncoderPackets;
  mySwitchToBaudRate = other.mySwitchToBaudRate;
  myAngleConvFactor = other.myAngleConvFactor;
  myDistConvFactor = other.myDistConvFactor;
  myVelConvFactor = other.myVelConvFactor;
  myRangeConvFactor = other.myRangeConvFactor;
  myDiffConvFactor = other.myDiffConvFactor;
  myVel2Divisor = other.myVel2Divisor;
  myGyroScaler = other.myGyroScaler;
  myTableSensingIR = other.myTableSensingIR;
  myNewTableSensingIR = other.myNewTableSensingIR;
  myFrontBumpers = other.myFrontBumpers;
  myNumFrontBumpers = other.myNumFrontBumpers;
  myRearBumpers = other.myRearBumpers;
  myNumRearBumpers = other.myNumRearBumpers;
  // This copies the shared pointers, so after assignment both objects refer to the same LaserData
  // records.
  myLaserMap = other.myLaserMap;
  mySettableVelMaxes = other.mySettableVelMaxes;
  myTransVelMax = other.myTransVelMax;
  myRotVelMax = other.myRotVelMax;
  mySettableAccsDecs = other.mySettableAccsDecs;
  myTransAccel = other.myTransAccel;
  myTransDecel = other.myTransDecel;
  myRotAccel = other.myRotAccel;
  myRotDecel = other.myRotDecel;
  myHasLatVel = other.myHasLatVel;
  myLatVelMax = other.myLatVelMax;
  myLatAccel = other.myLatAccel;
  myLatDecel = other.myLatDecel;
  myMaxLatVelocity = other.myMaxLatVelocity;
  mySonarNum = other.mySonarNum;
  mySonarMap = other.mySonarMap;
  myIRNum = other.myIRNum;
  myIRMap = other.myIRMap;
  myGPSPX = other.myGPSPX;
  myGPSPY = other.myGPSPY;
  memcpy(myGPSPort, other.myGPSPort, sizeof(myGPSPort));
  memcpy(myGPSType, other.myGPSType, sizeof(myGPSType));
  myGPSBaud = other.myGPSBaud;
  memcpy(myCompassType, other.myCompassType, sizeof(myCompassType));
  memcpy(myCompassPort, other.myCompassPort, sizeof(myCompassPort));
}

// Called through mySonarUnitSetFunctor for each SonarUnit line; returns false on a malformed line
// so the caller can report it.
bool KvRobotParams::parseSonarUnit(KvArgumentBuilder* builder) {
  return parseUnitLine(builder, kSonarLineFields, &mySonarMap, "SonarUnit");
}

// The returned list stays owned by this object and is valid until the next call or until
// destruction.
const std::list<KvArgumentBuilder*>* KvRobotParams::getSonarUnits() {
  listUnitLines(mySonarMap, kSonarLineFields, &mySonarUnitList);
  return &mySonarUnitList;
}

bool KvRobotParams::parseIRUnit(KvArgumentBuilder* builder) {
  return parseUnitLine(builder, kIRLineFields, &myIRMap, "IRUnit");
}

const std::list<KvArgumentBuilder*>* KvRobotParams::getIRUnits() {
  listUnitLines(myIRMap, kIRLineFields, &myIRUnitList);
  return &myIRUnitList;
}

// Creates the unit when the number is new. Each of its three fields is overwritten, so the call
// replaces a unit that a SonarUnit line set earlier.
void KvRobotParams::setSonarUnit(int number, int x, int y, int heading) {
  std::map<int, int>& unit = mySonarMap[number];
  unit[SONAR_X] = x;
  unit[SONAR_Y] = y;
  unit[SONAR_TH] = heading;
}

// As with setSonarUnit, all four fields are written, so any earlier values for this unit number
// are replaced.
void KvRobotParams::setIRUnit(int number, int type, int persistence, int x, int y) {
  std::map<int, int>& unit = myIRMap[number];
  unit[IR_X] = x;
  unit[IR_Y] = y;
  unit[IR_TYPE] = type;
  unit[IR_CYCLES] = persistence;
}

// Points the base directory at the params folder under Lumo::getDirectory() and writes the file
// named after the subclass with a .p suffix. The base directory remains changed after the call.
// The result is whatever writeFile returns.
bool KvRobotParams::save() {
  std::string directory = std::string(Lumo::getDirectory()) + "params/";
  setBaseDirectory(directory.c_str());
  std::string fileName = std::string(mySubclass) + ".p";
  return writeFile(fileName.c_str(), false, nullptr, false, nullptr);
}

// Returns 0 both when the unit number is absent and when the unit lacks the field, so a missing
// value cannot be told apart from a stored 0.
int KvRobotParams::unitField(const UnitMap& units, int number, int field) {
  auto unit = units.find(number);
  if (unit == units.end()) return 0;
  auto value = unit->second.find(field);
  return value != unit->second.end() ? value->second : 0;
}

// The returned pointer is owned by the shared_ptr in the map and is nullptr for any number the map
// does not hold, such as 0 or a number above the configured laser count.
KvRobotParams::LaserData* KvRobotParams::getLaserData(int laserNumber) const {
  auto laser = myLaserMap.find(laserNumber);
  return laser != myLaserMap.end() ? laser->second.get() : nullptr;
}

bool KvRobotParams::getLaserFlipped(int laserNumber) const {
  return laserValue(getLaserData(laserNumber), &LaserData::myLaserFlipped, false);
}

// A laser number with no record yields false here, even though a new record defaults to true.
bool KvRobotParams::getLaserPowerControlled(int laserNumber) const {
  return laserValue(getLaserData(laserNumber), &LaserData::myLaserPowerControlled, false);
}

int KvRobotParams::getLaserMaxRange(int laserNumber) const {
  return laserValue(getLaserData(laserNumber), &LaserData::myLaserMaxRange, 0);
}

int KvRobotParams::getLaserCumulativeBufferSize(int laserNumber) const {
  return laserValue(getLaserData(laserNumber), &LaserData::myLaserCumulativeBufferSize, 0);
}

int KvRobotParams::getLaserX(int laserNumber) const {
  return laserValue(getLaserData(laserNumber), &LaserData::myLaserX, 0);
}

int KvRobotParams::getLaserY(int laserNumber) const {
  return laserValue(getLaserData(laserNumber), &LaserData::myLaserY, 0);
}

// The fallback is written as 0.0 so that T is deduced as double, matching the field's type.
double KvRobotParams::getLaserTh(int laserNumber) const {
  return laserValue(getLaserData(laserNumber), &LaserData::myLaserTh, 0.0);
}

// This and the other text getters return nullptr for an unknown laser, and an empty string for a
// known laser whose text has not been set.
const char* KvRobotParams::getLaserIgnore(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserIgnore);
}

const char* KvRobotParams::getLaserStartDegrees(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserStartDegrees);
}

const char* KvRobotParams::getLaserEndDegrees(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserEndDegrees);
}

const char* KvRobotParams::getLaserDegreesChoice(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserDegreesChoice);
}

const char* KvRobotParams::getLaserIncrement(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserIncrement);
}

const char* KvRobotParams::getLaserIncrementChoice(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserIncrementChoice);
}

const char* KvRobotParams::getLaserUnitsChoice(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserUnitsChoice);
}

const char* KvRobotParams::getLaserReflectorBitsChoice(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserReflectorBitsChoice);
}

const char* KvRobotParams::getLaserStartingBaudChoice(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserStartingBaudChoice);
}

const char* KvRobotParams::getLaserAutoBaudChoice(int laserNumber) const {
  return laserText(getLaserData(laserNumber), &LaserData::myLaserAutoBaudChoice);
}
