/*
 * Tests the robot parameter set: the sections and keys it defines, its base defaults, reading and
 * writing parameter files, sonar and IR unit lines, copies, saving into the library's params
 * directory, and the defaults of each robot model class. The tables kParamDefs and kLaserKeyDefs
 * list the expected keys in file order, and the tests walk them against the sections of a newly
 * built KvRobotParams. The RobotParamsFiles fixture either writes text into a temporary directory
 * and parses it, or writes the parameters out and hands back the file's text. kModelCases records
 * how each model differs from the base defaults, and expectModel merges those differences with the
 * base tables before it checks every key, sonar unit, IR unit and laser section. The library's
 * laser maximum and directory are process-wide settings, so tests set them before they build the
 * parameter object they examine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "Lumo/LumoCore.h"
#include "TempDir.h"

namespace {

// ---- The parameter tables ----

struct ParamDef {
  // The section name exactly as it follows "Section " in a file; findParam looks the key up under
  // this name.
  const char* section;
  const char* key;
  // Compared with getType(), and used by expectValue to choose how defaultValue is converted
  // before comparing.
  KvConfigArg::Type type;
  // Compared with getConfigPriority() of the defined parameter.
  KvPriority::Priority priority;
  const char* defaultValue;  // as written in a file; "" for none
  // Compared word for word with getDescription(), so any change to a description in the library
  // must be made here as well.
  const char* description;
};

// clang-format off
const ParamDef kParamDefs[] = {
    {"General settings", "Class", KvConfigArg::STRING, KvPriority::ADVANCED, "Kuvamo",
     "general type of robot"},
    {"General settings", "Subclass", KvConfigArg::STRING, KvPriority::ADVANCED, "",
     "specific type of robot"},
    {"General settings", "RobotRadius", KvConfigArg::DOUBLE, KvPriority::INTERMEDIATE, "250",
     "radius in mm"},
    {"General settings", "RobotDiagonal", KvConfigArg::DOUBLE, KvPriority::ADVANCED, "120",
     "half-height to diagonal of octagon"},
    {"General settings", "RobotWidth", KvConfigArg::DOUBLE, KvPriority::INTERMEDIATE, "400",
     "width in mm"},
    {"General settings", "RobotLength", KvConfigArg::DOUBLE, KvPriority::INTERMEDIATE, "500",
     "length in mm of the whole robot"},
    {"General settings", "RobotLengthFront", KvConfigArg::DOUBLE, KvPriority::INTERMEDIATE, "0",
     "length in mm to the front of the robot (if this is 0 (or non existant) this value will be set to half of RobotLength)"},
    {"General settings", "RobotLengthRear", KvConfigArg::DOUBLE, KvPriority::INTERMEDIATE, "0",
     "length in mm to the rear of the robot (if this is 0 (or non existant) this value will be set to half of RobotLength)"},
    {"General settings", "Holonomic", KvConfigArg::BOOL, KvPriority::ADVANCED, "true",
     "turns in own radius"},
    {"General settings", "MaxRVelocity", KvConfigArg::INT, KvPriority::ADVANCED, "0",
     "absolute maximum degrees / sec"},
    {"General settings", "MaxVelocity", KvConfigArg::INT, KvPriority::ADVANCED, "0",
     "absolute maximum mm / sec"},
    {"General settings", "MaxLatVelocity", KvConfigArg::INT, KvPriority::ADVANCED, "0",
     "absolute lateral maximum mm / sec"},
    {"General settings", "HasMoveCommand", KvConfigArg::BOOL, KvPriority::ADVANCED, "true",
     "has built in move command"},
    {"General settings", "RequestIOPackets", KvConfigArg::BOOL, KvPriority::INTERMEDIATE, "false",
     "automatically request IO packets"},
    {"General settings", "RequestEncoderPackets", KvConfigArg::BOOL, KvPriority::INTERMEDIATE, "false",
     "automatically request encoder packets"},
    {"General settings", "SwitchToBaudRate", KvConfigArg::INT, KvPriority::BASIC, "38400",
     "switch to this baud if non-0 and supported on robot"},
    {"Conversion factors", "AngleConvFactor", KvConfigArg::DOUBLE, KvPriority::ADVANCED, "0.001534",
     "radians per angular unit (2PI/4096)"},
    {"Conversion factors", "DistConvFactor", KvConfigArg::DOUBLE, KvPriority::BASIC, "1",
     "multiplier to mm from robot units"},
    {"Conversion factors", "VelConvFactor", KvConfigArg::DOUBLE, KvPriority::INTERMEDIATE, "1",
     "multiplier to mm/sec from robot units"},
    {"Conversion factors", "RangeConvFactor", KvConfigArg::DOUBLE, KvPriority::ADVANCED, "1",
     "multiplier to mm from sonar units"},
    {"Conversion factors", "DiffConvFactor", KvConfigArg::DOUBLE, KvPriority::ADVANCED, "0.0056",
     "ratio of angular velocity to wheel velocity (unused in newer firmware that calculates and returns this)"},
    {"Conversion factors", "Vel2Divisor", KvConfigArg::DOUBLE, KvPriority::ADVANCED, "20",
     "divisor for VEL2 commands"},
    {"Conversion factors", "GyroScaler", KvConfigArg::DOUBLE, KvPriority::BASIC, "1.626",
     "Scaling factor for gyro readings"},
    {"Accessories the robot has", "TableSensingIR", KvConfigArg::BOOL, KvPriority::ADVANCED, "false",
     "if robot has upwards facing table sensing IR"},
    {"Accessories the robot has", "NewTableSensingIR", KvConfigArg::BOOL, KvPriority::ADVANCED, "false",
     "if table sensing IR are sent in IO packet"},
    {"Accessories the robot has", "FrontBumpers", KvConfigArg::BOOL, KvPriority::BASIC, "false",
     "if robot has a front bump ring"},
    {"Accessories the robot has", "NumFrontBumpers", KvConfigArg::INT, KvPriority::ADVANCED, "5",
     "number of front bumpers on the robot"},
    {"Accessories the robot has", "RearBumpers", KvConfigArg::BOOL, KvPriority::BASIC, "false",
     "if the robot has a rear bump ring"},
    {"Accessories the robot has", "NumRearBumpers", KvConfigArg::INT, KvPriority::ADVANCED, "5",
     "number of rear bumpers on the robot"},
    {"Sonar parameters", "SonarNum", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "number of sonar on the robot"},
    {"Sonar parameters", "SonarUnit", KvConfigArg::FUNCTOR, KvPriority::ADVANCED, "",
     "SonarUnit <sonarNumber> <x position, mm> <y position, mm> <heading of disc, degrees>"},
    {"IR parameters", "IRNum", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "number of IRs on the robot"},
    {"IR parameters", "IRUnit", KvConfigArg::FUNCTOR, KvPriority::ADVANCED, "",
     "IRUnit <IR Number> <IR Type> <Persistance, cycles> <x position, mm> <y position, mm>"},
    {"Movement control parameters", "SettableVelMaxes", KvConfigArg::BOOL, KvPriority::ADVANCED, "true",
     "if TransVelMax and RotVelMax can be set"},
    {"Movement control parameters", "TransVelMax", KvConfigArg::INT, KvPriority::BASIC, "0",
     "maximum desired translational velocity for the robot"},
    {"Movement control parameters", "RotVelMax", KvConfigArg::INT, KvPriority::BASIC, "0",
     "maximum desired rotational velocity for the robot"},
    {"Movement control parameters", "SettableAccsDecs", KvConfigArg::BOOL, KvPriority::ADVANCED, "true",
     "if the accel and decel parameters can be set"},
    {"Movement control parameters", "TransAccel", KvConfigArg::INT, KvPriority::BASIC, "0",
     "translational acceleration"},
    {"Movement control parameters", "TransDecel", KvConfigArg::INT, KvPriority::BASIC, "0",
     "translational deceleration"},
    {"Movement control parameters", "RotAccel", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "rotational acceleration"},
    {"Movement control parameters", "RotDecel", KvConfigArg::INT, KvPriority::BASIC, "0",
     "rotational deceleration"},
    {"Movement control parameters", "HasLatVel", KvConfigArg::BOOL, KvPriority::ADVANCED, "false",
     "if the robot has lateral velocity"},
    {"Movement control parameters", "LatVelMax", KvConfigArg::INT, KvPriority::BASIC, "0",
     "maximum desired lateral velocity for the robot"},
    {"Movement control parameters", "LatAccel", KvConfigArg::INT, KvPriority::BASIC, "0",
     "lateral acceleration"},
    {"Movement control parameters", "LatDecel", KvConfigArg::INT, KvPriority::BASIC, "0",
     "lateral deceleration"},
    {"GPS parameters", "GPSPX", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "x location of gps receiver antenna on robot, mm"},
    {"GPS parameters", "GPSPY", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "y location of gps receiver antenna on robot, mm"},
    {"GPS parameters", "GPSType", KvConfigArg::STRING, KvPriority::BASIC, "standard",
     "type of gps receiver (trimble, novatel, standard)"},
    {"GPS parameters", "GPSPort", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "COM2",
     "port the gps is on"},
    {"GPS parameters", "GPSBaud", KvConfigArg::INT, KvPriority::INTERMEDIATE, "9600",
     "gps baud rate (9600, 19200, 38400, etc.)"},
    {"Compass parameters", "CompassType", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "robot",
     "type of compass: robot (typical configuration), or serialTCM (computer serial port)"},
    {"Compass parameters", "CompassPort", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "serial port name, if CompassType is serialTCM"}
};

// The keys of every laser section.
struct LaserKeyDef {
  // The key is the same in every laser section; laserSection supplies the section name that goes
  // with a laser number.
  const char* key;
  KvConfigArg::Type type;
  KvPriority::Priority priority;
  // Text as a file would hold it, converted by expectValue according to type; expectModel starts
  // every laser section from these values.
  const char* defaultValue;
  const char* description;
};

// The keys of each laser section, in order. DefinesEveryParameterInFileOrder requires each laser
// section to hold exactly these keys in this order, and expectModel overlays a model's laser1 or
// laser2 settings on these defaults.
const LaserKeyDef kLaserKeyDefs[] = {
    {"LaserType", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "type of laser"},
    {"LaserPortType", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "type of port the laser is on"},
    {"LaserPort", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "port the laser is on"},
    {"LaserAutoConnect", KvConfigArg::BOOL, KvPriority::INTERMEDIATE, "false",
     "if the laser connector should autoconnect this laser or not"},
    {"LaserFlipped", KvConfigArg::BOOL, KvPriority::INTERMEDIATE, "false",
     "if the laser is upside-down or not"},
    {"LaserPowerControlled", KvConfigArg::BOOL, KvPriority::ADVANCED, "true",
     "if the power to the laser is controlled by serial"},
    {"LaserMaxRange", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "Max range to use for the laser, 0 to use default (only use if you want to shorten it from the default), mm"},
    {"LaserCumulativeBufferSize", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "Cumulative buffer size to use for the laser, 0 to use default"},
    {"LaserX", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "x location of laser, mm"},
    {"LaserY", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "y location of laser, mm"},
    {"LaserTh", KvConfigArg::DOUBLE, KvPriority::INTERMEDIATE, "0",
     "rotation of laser, deg"},
    {"LaserZ", KvConfigArg::INT, KvPriority::INTERMEDIATE, "0",
     "height of the laser off the ground, mm (0 means unknown)"},
    {"LaserIgnore", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "Readings within a degree of the listed degrees (separated by a space) will be ignored"},
    {"LaserStartDegrees", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "start degrees for the sensor (leave blank for default, use this to constrain the range) (double)"},
    {"LaserEndDegrees", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "start degrees for the sensor (leave blank for default, use this to constrain the range) (double)"},
    {"LaserDegreesChoice", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "degrees choice for the sensor (leave blank for default, use this to constrain the range)"},
    {"LaserIncrement", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "Increment for the sensor  (leave blank for default, use this to have a custom increment) (double)"},
    {"LaserIncrementChoice", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "Increment for the sensor  (leave blank for default, use this to have a larger increment)"},
    {"LaserUnitsChoice", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "Units for the sensor  (leave blank for default, use this to have a larger units)"},
    {"LaserReflectorBitsChoice", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "ReflectorBits for the sensor  (leave blank for default, use this to have a larger units)"},
    {"LaserStartingBaudChoice", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "StartingBaud for the sensor  (leave blank for default, use this to have a larger StartingBaud)"},
    {"LaserAutoBaudChoice", KvConfigArg::STRING, KvPriority::INTERMEDIATE, "",
     "AutoBaud for the sensor  (leave blank for default, use this to have a larger units)"}
};
// clang-format on

const char* const kSectionOrder[] = {"",
                                     "General settings",
                                     "Conversion factors",
                                     "Accessories the robot has",
                                     "Sonar parameters",
                                     "IR parameters",
                                     "Movement control parameters",
                                     "GPS parameters",
                                     "Compass parameters"};

// The section name for a laser number. Laser 1 carries no number, so laserSection(1) gives "Laser
// parameters" and laserSection(3) gives "Laser 3 parameters".
std::string laserSection(int number) {
  // Only the first laser's section leaves out the number.
  if (number == 1) return "Laser parameters";
  return "Laser " + std::to_string(number) + " parameters";
}

// ---- Helpers ----

// Restores the library's maximum number of lasers.
class MaxLasers {
 public:
  // Saves the current maximum before replacing it, so the destructor can put it back. The new
  // value only reaches parameter objects built while it is in force, as
  // LaserSectionsFollowTheLibraryMaximumAtConstruction shows.
  explicit MaxLasers(int maxNumLasers) : mySaved(Lumo::getMaxNumLasers()) {
    Lumo::setMaxNumLasers(maxNumLasers);
  }
  // Restoring the maximum matters because later tests, such as StartsWithTheBaseDefaults, assert
  // that it is 9.
  ~MaxLasers() { Lumo::setMaxNumLasers(mySaved); }

 private:
  // The maximum in force before the constructor ran.
  int mySaved;
};

// Gives null when the section does not exist, and otherwise whatever the section's own lookup
// returns for the key. Callers therefore check a single pointer.
KvConfigArg* findParam(KvRobotParams& params, const std::string& section, const char* key) {
  // Section names are matched through findSection, which takes a C string.
  KvConfigSection* found = params.findSection(section.c_str());
  return found != nullptr ? found->findParam(key) : nullptr;
}

// A linear search of kParamDefs that returns the first entry whose key equals the given one;
// expectModel uses it to find the section and type for every key in a model's expected values.
const ParamDef& paramDef(const std::string& key) {
  for (const ParamDef& def : kParamDefs) {
    if (key == def.key) return def;
  }
  // An unknown key, for example a typo in a model's "others" list, shows up as a test failure
  // instead of a crash.
  ADD_FAILURE() << "no parameter " << key;
  // A reference still has to be returned, so the first entry is handed back and the caller's check
  // runs on it.
  return kParamDefs[0];
}

// Doubles compare as the file writer keeps them: six significant digits.
double asWritten(double value) {
  // Big enough for any "%g" rendering of a double.
  char text[64];
  // "%g" keeps six significant digits, so 0.0033333333333333335 is printed as "0.00333333".
  snprintf(text, sizeof(text), "%g", value);
  // Reading the text back gives the double a saved file would produce, which is the value
  // expectSameValue compares against.
  return atof(text);
}

// Checks a parameter against the text a file would hold, converting that text according to the
// parameter's own type: atoi for INT, atof for DOUBLE, equality with "true" for BOOL, and a string
// comparison for STRING.
void expectValue(KvConfigArg* param, const std::string& expected) {
  // ASSERT_NE returns only from this helper, so a missing parameter fails this check while the
  // caller's loop keeps going.
  ASSERT_NE(nullptr, param);
  // Failures name the parameter, because callers check many parameters in one loop.
  SCOPED_TRACE(param->getName());
  switch (param->getType()) {
    case KvConfigArg::INT:
      EXPECT_EQ(atoi(expected.c_str()), param->getInt());
      break;
    case KvConfigArg::DOUBLE:
      // The comparison is exact, so the stored double must equal what atof makes of the same text,
      // for example "0.0056".
      EXPECT_EQ(atof(expected.c_str()), param->getDouble());
      break;
    case KvConfigArg::BOOL:
      // Any text other than "true" expects false.
      EXPECT_EQ(expected == "true", param->getBool());
      break;
    case KvConfigArg::STRING:
      EXPECT_STREQ(expected.c_str(), param->getString());
      break;
    // Holder and functor types have no single value; callers skip FUNCTOR parameters before they
    // get here.
    default:
      ADD_FAILURE() << "not a value parameter";
  }
}

// Compares a parameter from a saved model with the same parameter read back from the file. The
// expected side comes from the object that was saved, and the actual side from the object that
// read the file.
void expectSameValue(const KvConfigArg& expected, const KvConfigArg* actual) {
  ASSERT_NE(nullptr, actual);
  SCOPED_TRACE(expected.getName());
  // The types are asserted before any getter is called, because a getter of the wrong type would
  // compare values that mean nothing.
  ASSERT_EQ(expected.getType(), actual->getType());
  switch (expected.getType()) {
    case KvConfigArg::INT:
      EXPECT_EQ(expected.getInt(), actual->getInt());
      break;
    case KvConfigArg::DOUBLE:
      // The written file holds six significant digits, so the saved double is first rounded the
      // same way. For example, 0.0033333333333333335 is expected back as 0.00333333.
      EXPECT_EQ(asWritten(expected.getDouble()), actual->getDouble());
      break;
    case KvConfigArg::BOOL:
      EXPECT_EQ(expected.getBool(), actual->getBool());
      break;
    case KvConfigArg::STRING:
      EXPECT_STREQ(expected.getString(), actual->getString());
      break;
    // The other types carry no value; SavedAndReadBackGivesTheSameValues skips FUNCTOR and
    // DESCRIPTION_HOLDER parameters anyway.
    default:
      break;
  }
}

// Turns each unit line into its joined text, for example "0 69 136 90" for a sonar unit, so that
// unit lists can be compared as vectors of strings in list order.
std::vector<std::string> joined(const std::list<KvArgumentBuilder*>* lines) {
  std::vector<std::string> texts;
  // The list is taken by pointer, as getSonarUnits and getIRUnits hand it out, and must not be
  // null.
  for (const KvArgumentBuilder* line : *lines) texts.push_back(line->getJoinedString());
  return texts;
}

// getline strips each newline, and a final newline does not add an empty last line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Empty lines in the middle of the text are kept, which
  // WritesEverySectionInOrderWithoutBlankLinesBetweenParameters depends on.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps the lines that begin with the prefix, in file order. A line shorter than the prefix never
// matches.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : splitLines(text)) {
    // compare(0, n, prefix) looks at no more than the line's own length, so a short line simply
    // fails the comparison.
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

// The value line of key: its name and value before the comment column.
bool hasValueLine(const std::string& text, const std::string& keyAndValue) {
  // A value line may be followed by a comment on the same line, so the line is only required to
  // start with the key and its value.
  for (const std::string& line : linesStartingWith(text, keyAndValue)) {
    // The prefix must end the line or be followed by a space, so "LaserX 38" does not match a line
    // reading "LaserX 380".
    if (line.size() == keyAndValue.size() || line[keyAndValue.size()] == ' ') return true;
  }
  return false;
}

// Each test gets a new TempDir. read writes the text under a file name and parses it, and written
// writes the parameters out and returns the text of the file.
class RobotParamsFiles : public testing::Test {
 protected:
  // The file name matters to callers, so a test that reads two files into one object passes a
  // different name for each.
  bool read(KvRobotParams& params, const std::string& text, const char* name = "robot.p") {
    // write returns the full path of the file it created in the temporary directory.
    const std::string path = myDir.write(name, text);
    // Both flags are passed as they stand; the result is true only if parsing reported no bad
    // line, as BadLinesAreReportedAndReadingGoesOn shows.
    return params.parseFile(path.c_str(), true, true);
  }
  // Each call overwrites the same "written.p", so calling it twice writes the file twice.
  std::string written(KvRobotParams& params) {
    const std::string path = myDir.file("written.p");
    // EXPECT is used instead of ASSERT because ASSERT_* can only be used in functions that return
    // void.
    EXPECT_TRUE(params.writeFile(path.c_str()));
    return kvtest::readFile(path);
  }
  // The library directory, with its "params" directory.
  std::string makeLibraryDirectory() {
    // The library directory lives inside the temporary directory, so it goes away with it.
    const std::string library = myDir.file("library");
    // mkdir fails when the directory already exists, so this helper can run only once per test.
    EXPECT_EQ(0, mkdir(library.c_str(), 0755));
    EXPECT_EQ(0, mkdir((library + "/params").c_str(), 0755));
    // This sets the library's process-wide directory and leaves it set after the test; every test
    // that saves sets it again first.
    Lumo::setDirectory(library.c_str());
    // The trailing slash lets callers append a file name such as "velk.p" directly; it also
    // matches what getBaseDirectory returns.
    return library + "/params/";
  }

  // Owns the temporary directory, which lasts as long as the fixture and therefore one test.
  kvtest::TempDir myDir;
};

}  // namespace

// ---- Definition and defaults ----

TEST(RobotParams, DefinesEveryParameterInFileOrder) {
  // The expected sections are the entries of kSectionOrder, starting with the unnamed header
  // section, followed by one laser section for each laser up to the library maximum.
  KvRobotParams params;
  std::vector<std::string> expectedSections(std::begin(kSectionOrder), std::end(kSectionOrder));
  for (int number = 1; number <= Lumo::getMaxNumLasers(); ++number) {
    // Laser sections come after all the other sections, numbered from 1.
    expectedSections.push_back(laserSection(number));
  }
  std::vector<std::string> sections;
  // getSections gives the sections in the order they were defined, and that order is the order of
  // the file.
  for (KvConfigSection* section : *params.getSections()) sections.push_back(section->getName());
  EXPECT_EQ(expectedSections, sections);

  // The unnamed first section holds only the file's description holder.
  const std::list<KvConfigArg>& header = *params.findSection("")->getParams();
  ASSERT_EQ(1u, header.size());
  EXPECT_EQ(KvConfigArg::DESCRIPTION_HOLDER, header.front().getType());
  EXPECT_STREQ("Robot parameter file", header.front().getDescription());
  // The holder carries a priority of its own, which must be INTERMEDIATE.
  EXPECT_EQ(KvPriority::INTERMEDIATE, header.front().getConfigPriority());
  // The movement section carries a comment of its own as well as the descriptions of its keys.
  EXPECT_STREQ(
      "if these are 0 the parameters from robot flash will be used, otherwise these values will "
      "be used",
      params.findSection("Movement control parameters")->getComment());

  // Checks one defined parameter against a table row: name, type, priority and description, plus
  // the absence of a display hint and of any bounds.
  auto expectParam = [](const KvConfigArg& param, const char* key, KvConfigArg::Type type,
                        KvPriority::Priority priority, const char* description) {
    SCOPED_TRACE(key);
    EXPECT_STREQ(key, param.getName());
    EXPECT_EQ(type, param.getType());
    EXPECT_EQ(priority, param.getConfigPriority());
    EXPECT_STREQ(description, param.getDescription());
    // No parameter in these tables has a display hint.
    EXPECT_EQ(nullptr, param.getDisplayHint());
    // No bounds: the whole int range, doubles unbounded.
    if (type == KvConfigArg::INT) {
      EXPECT_EQ(INT_MIN, param.getMinInt());
      EXPECT_EQ(INT_MAX, param.getMaxInt());
    }
    if (type == KvConfigArg::DOUBLE) {
      // The minimum has to be negative infinity, not just a large negative number.
      EXPECT_TRUE(std::isinf(param.getMinDouble()) && param.getMinDouble() < 0);
      EXPECT_TRUE(std::isinf(param.getMaxDouble()) && param.getMaxDouble() > 0);
    }
  };
  // Each named section is matched in order against the kParamDefs rows that belong to it; the
  // unnamed header section was checked above.
  for (const char* name : kSectionOrder) {
    if (name[0] == '\0') continue;
    SCOPED_TRACE(name);
    const std::list<KvConfigArg>& defined = *params.findSection(name)->getParams();
    // The iterator moves forward once for each table row of this section, so the order in the file
    // has to match the order in the table.
    auto param = defined.begin();
    for (const ParamDef& def : kParamDefs) {
      if (std::string(def.section) != name) continue;
      // Asserting before the dereference stops a section with too few parameters from running past
      // its end.
      ASSERT_NE(defined.end(), param);
      expectParam(*param++, def.key, def.type, def.priority, def.description);
    }
    // Reaching the end here means the section holds no parameters beyond the table.
    EXPECT_EQ(defined.end(), param);
  }
  for (int number = 1; number <= Lumo::getMaxNumLasers(); ++number) {
    SCOPED_TRACE(laserSection(number));
    const std::list<KvConfigArg>& defined =
        *params.findSection(laserSection(number).c_str())->getParams();
    // Checking the size first keeps the unchecked iterator inside the list during the loop below.
    ASSERT_EQ(std::size(kLaserKeyDefs), defined.size());
    auto param = defined.begin();
    for (const LaserKeyDef& def : kLaserKeyDefs) {
      expectParam(*param++, def.key, def.type, def.priority, def.description);
    }
  }
}

// A newly built KvRobotParams holds the base defaults of every table row, empty sonar and IR
// lists, and a laser record for each laser from 1 to 9.
TEST(RobotParams, StartsWithTheBaseDefaults) {
  KvRobotParams params;
  for (const ParamDef& def : kParamDefs) {
    // FUNCTOR keys such as SonarUnit have no single value; their lists are checked for emptiness
    // below.
    if (def.type != KvConfigArg::FUNCTOR)
      expectValue(findParam(params, def.section, def.key), def.defaultValue);
  }
  // The accessor has to give the same default that the parameter table does.
  EXPECT_EQ(0.0056, params.getDiffConvFactor());
  EXPECT_TRUE(params.getSonarUnits()->empty());
  EXPECT_TRUE(params.getIRUnits()->empty());
  // The loop below assumes nine lasers, so the library maximum must still be 9 at this point.
  ASSERT_EQ(9, Lumo::getMaxNumLasers());
  for (int number = 1; number <= 9; ++number) {
    SCOPED_TRACE(number);
    ASSERT_NE(nullptr, params.getLaserData(number));
    for (const LaserKeyDef& def : kLaserKeyDefs) {
      // Every laser section starts from the same defaults, whatever its number.
      expectValue(findParam(params, laserSection(number), def.key), def.defaultValue);
    }
  }
  // Laser numbers outside 1 to 9 have no record.
  EXPECT_EQ(nullptr, params.getLaserData(0));
  EXPECT_EQ(nullptr, params.getLaserData(10));
}

// ---- Reading files ----

TEST_F(RobotParamsFiles, AccessorsReadTheirOwnKeys) {
  // A single file gives every accessor-backed key a value of its own, so an accessor that reads
  // the wrong key shows up as a mismatch.
  KvRobotParams params;
  // Sonar unit 4 and IR unit 5 are set through unit lines, and laser 2 through its numbered
  // section.
  ASSERT_TRUE(read(params,
                   "Section General settings\n"
                   "Subclass my-robot\nRobotRadius 301\nRobotWidth 302\nRobotLength 303\n"
                   "RobotLengthFront 304\nRobotLengthRear 305\nMaxRVelocity 306\n"
                   "MaxVelocity 307\nMaxLatVelocity 308\nHasMoveCommand false\n"
                   "RequestIOPackets true\nRequestEncoderPackets true\nSwitchToBaudRate 115200\n"
                   "Section Conversion factors\n"
                   "AngleConvFactor 0.25\nDistConvFactor 0.5\nVelConvFactor 0.75\n"
                   "RangeConvFactor 1.25\nDiffConvFactor 1.5\nVel2Divisor 1.75\n"
                   "GyroScaler 2.25\n"
                   "Section Accessories the robot has\n"
                   "TableSensingIR true\nNewTableSensingIR true\nFrontBumpers true\n"
                   "NumFrontBumpers 11\nRearBumpers true\nNumRearBumpers 12\n"
                   "Section Sonar parameters\nSonarNum 13\nSonarUnit 4 41 42 43\n"
                   "Section IR parameters\nIRNum 14\nIRUnit 5 51 52 53 54\n"
                   "Section Movement control parameters\n"
                   "SettableVelMaxes false\nTransVelMax 500\nRotVelMax 401\n"
                   "SettableAccsDecs false\nTransAccel 402\nTransDecel 403\nRotAccel 404\n"
                   "RotDecel 405\nHasLatVel true\nLatVelMax 300\nLatAccel 406\nLatDecel 407\n"
                   "Section Laser 2 parameters\n"
                   "LaserFlipped true\nLaserPowerControlled false\nLaserMaxRange 20000\n"
                   "LaserCumulativeBufferSize 600\nLaserX 61\nLaserY -62\nLaserTh 63.5\n"
                   "LaserIgnore 10 20\nLaserStartDegrees -90\nLaserEndDegrees 90\n"
                   "LaserDegreesChoice 180\nLaserIncrement 0.5\nLaserIncrementChoice half\n"
                   "LaserUnitsChoice 1mm\nLaserReflectorBitsChoice 1ref\n"
                   "LaserStartingBaudChoice 9600\nLaserAutoBaudChoice 38400\n"));
  // Every call below goes through a const reference, so the accessors must work on a const object.
  const KvRobotParams& p = params;
  // Numeric and bool accessors are all compared as doubles, with bools as 0 or 1, so one table can
  // hold them all.
  struct Case {
    const char* accessor;
    double actual;
    double expected;
  } cases[] = {
      {"getRobotRadius", p.getRobotRadius(), 301},
      {"getRobotWidth", p.getRobotWidth(), 302},
      {"getRobotLength", p.getRobotLength(), 303},
      {"getRobotLengthFront", p.getRobotLengthFront(), 304},
      {"getRobotLengthRear", p.getRobotLengthRear(), 305},
      {"getAbsoluteMaxRotVelocity", double(p.getAbsoluteMaxRotVelocity()), 306},
      {"getAbsoluteMaxVelocity", double(p.getAbsoluteMaxVelocity()), 307},
      {"getAbsoluteMaxLatVelocity", double(p.getAbsoluteMaxLatVelocity()), 308},
      {"hasMoveCommand", double(p.hasMoveCommand()), 0},
      {"getRequestIOPackets", double(p.getRequestIOPackets()), 1},
      {"getRequestEncoderPackets", double(p.getRequestEncoderPackets()), 1},
      {"getSwitchToBaudRate", double(p.getSwitchToBaudRate()), 115200},
      {"getAngleConvFactor", p.getAngleConvFactor(), 0.25},
      {"getDistConvFactor", p.getDistConvFactor(), 0.5},
      {"getVelConvFactor", p.getVelConvFactor(), 0.75},
      {"getRangeConvFactor", p.getRangeConvFactor(), 1.25},
      {"getDiffConvFactor", p.getDiffConvFactor(), 1.5},
      {"getVel2Divisor", p.getVel2Divisor(), 1.75},
      {"getGyroScaler", p.getGyroScaler(), 2.25},
      {"haveTableSensingIR", double(p.haveTableSensingIR()), 1},
      {"haveNewTableSensingIR", double(p.haveNewTableSensingIR()), 1},
      {"haveFrontBumpers", double(p.haveFrontBumpers()), 1},
      {"getNumFrontBumpers", double(p.getNumFrontBumpers()), 11},
      {"haveRearBumpers", double(p.haveRearBumpers()), 1},
      {"getNumRearBumpers", double(p.getNumRearBumpers()), 12},
      {"getNumSonar", double(p.getNumSonar()), 13},
      {"getSonarX", double(p.getSonarX(4)), 41},
      {"getSonarY", double(p.getSonarY(4)), 42},
      {"getSonarTh", double(p.getSonarTh(4)), 43},
      {"getNumIR", double(p.getNumIR()), 14},
      {"getIRType", double(p.getIRType(5)), 51},
      {"getIRCycles", double(p.getIRCycles(5)), 52},
      {"getIRX", double(p.getIRX(5)), 53},
      {"getIRY", double(p.getIRY(5)), 54},
      {"hasSettableVelMaxes", double(p.hasSettableVelMaxes()), 0},
      {"getTransVelMax", double(p.getTransVelMax()), 500},
      {"getRotVelMax", double(p.getRotVelMax()), 401},
      {"hasSettableAccsDecs", double(p.hasSettableAccsDecs()), 0},
      {"getTransAccel", double(p.getTransAccel()), 402},
      {"getTransDecel", double(p.getTransDecel()), 403},
      {"getRotAccel", double(p.getRotAccel()), 404},
      {"getRotDecel", double(p.getRotDecel()), 405},
      {"hasLatVel", double(p.hasLatVel()), 1},
      {"getLatVelMax", double(p.getLatVelMax()), 300},
      {"getLatAccel", double(p.getLatAccel()), 406},
      {"getLatDecel", double(p.getLatDecel()), 407},
      {"getLaserFlipped", double(p.getLaserFlipped(2)), 1},
      {"getLaserPowerControlled", double(p.getLaserPowerControlled(2)), 0},
      {"getLaserMaxRange", double(p.getLaserMaxRange(2)), 20000},
      {"getLaserCumulativeBufferSize", double(p.getLaserCumulativeBufferSize(2)), 600},
      {"getLaserX", double(p.getLaserX(2)), 61},
      {"getLaserY", double(p.getLaserY(2)), -62},
      {"getLaserTh", p.getLaserTh(2), 63.5},
  };
  // The trace names the accessor, because all the cases share a single EXPECT.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accessor);
    EXPECT_EQ(c.expected, c.actual);
  }
  // The subclass name is text, so it is checked on its own.
  EXPECT_STREQ("my-robot", p.getSubClassName());
  // The string accessors of laser 2 must give back exactly the text that was in the file.
  struct TextCase {
    const char* accessor;
    const char* actual;
    const char* expected;
  } texts[] = {
      {"getLaserIgnore", p.getLaserIgnore(2), "10 20"},
      {"getLaserStartDegrees", p.getLaserStartDegrees(2), "-90"},
      {"getLaserEndDegrees", p.getLaserEndDegrees(2), "90"},
      {"getLaserDegreesChoice", p.getLaserDegreesChoice(2), "180"},
      {"getLaserIncrement", p.getLaserIncrement(2), "0.5"},
      {"getLaserIncrementChoice", p.getLaserIncrementChoice(2), "half"},
      {"getLaserUnitsChoice", p.getLaserUnitsChoice(2), "1mm"},
      {"getLaserReflectorBitsChoice", p.getLaserReflectorBitsChoice(2), "1ref"},
      {"getLaserStartingBaudChoice", p.getLaserStartingBaudChoice(2), "9600"},
      {"getLaserAutoBaudChoice", p.getLaserAutoBaudChoice(2), "38400"},
  };
  // EXPECT_STREQ compares the contents of the strings, not the pointers.
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.accessor);
    EXPECT_STREQ(c.expected, c.actual);
  }
  // Laser 1 was not named: its record keeps the defaults.
  EXPECT_FALSE(p.getLaserFlipped(1));
  // An unset string key of an existing laser reads as its default and not as null, unlike the
  // out-of-range lasers in the next test.
  EXPECT_STREQ("", p.getLaserIgnore(1));
}

// Asking about units or lasers that do not exist gives zeros, false or null, and adds nothing.
TEST(RobotParams, LaserAndUnitAccessorsGiveNothingForWhatDoesNotExist) {
  KvRobotParams params;
  // One sonar unit exists, so a lookup of any other number has to miss rather than find an empty
  // list.
  params.setSonarUnit(0, 1, 2, 3);
  // Unit 1 does not exist, so its x reads 0; the same holds for unit -1 below.
  EXPECT_EQ(0, params.getSonarX(1));
  EXPECT_EQ(0, params.getSonarTh(-1));
  // The IR list is empty, so every IR field reads 0.
  EXPECT_EQ(0, params.getIRX(0));
  EXPECT_EQ(0, params.getIRCycles(0));
  // 0, 10 and -1 all lie outside the valid range of 1 to 9.
  for (int number : {0, 10, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(nullptr, params.getLaserData(number));
    EXPECT_FALSE(params.getLaserFlipped(number));
    EXPECT_FALSE(params.getLaserPowerControlled(number));
    EXPECT_EQ(0, params.getLaserMaxRange(number));
    EXPECT_EQ(0, params.getLaserCumulativeBufferSize(number));
    EXPECT_EQ(0, params.getLaserX(number));
    EXPECT_EQ(0, params.getLaserY(number));
    EXPECT_EQ(0.0, params.getLaserTh(number));
    // Out of range, the string accessors give null and not "".
    EXPECT_EQ(nullptr, params.getLaserIgnore(number));
    EXPECT_EQ(nullptr, params.getLaserStartDegrees(number));
    EXPECT_EQ(nullptr, params.getLaserAutoBaudChoice(number));
  }
  // Reading created nothing.
  EXPECT_EQ(1u, params.getSonarUnits()->size());
  // Looking up IR units did not create any.
  EXPECT_TRUE(params.getIRUnits()->empty());
}

// KvRobotVelk supplies the model defaults underneath both files.
TEST_F(RobotParamsFiles, LaterFilesOverrideOnlyTheKeysTheyName) {
  // The first file, "velk.p", changes RobotRadius and two keys of laser 1.
  KvRobotVelk params;
  ASSERT_TRUE(read(params,
                   "Section General settings\nRobotRadius 333\n"
                   "Section Laser parameters\nLaserPort COM4\nLaserTh 1.5\n",
                   "velk.p"));
  // The second file, "robot1.p", overrides RobotRadius again and sets DistConvFactor.
  ASSERT_TRUE(read(params,
                   "Section General settings\nRobotRadius 444\n"
                   "Section Conversion factors\nDistConvFactor 0.9\n",
                   "robot1.p"));
  // The value from the second file, 444, wins over 333 from the first.
  EXPECT_EQ(444, params.getRobotRadius());
  // 425 is Velk's own RobotWidth, which neither file names.
  EXPECT_EQ(425, params.getRobotWidth());
  EXPECT_EQ(0.9, params.getDistConvFactor());
  // 0.268 is Velk's RangeConvFactor, which is kept because neither file names it.
  EXPECT_EQ(0.268, params.getRangeConvFactor());
  // The subclass name and the sonar units come from the model and survive both reads.
  EXPECT_STREQ("velk", params.getSubClassName());
  EXPECT_EQ(16, params.getNumSonar());
  EXPECT_EQ(69, params.getSonarX(0));
  KvRobotParams::LaserData* laser = params.getLaserData(1);
  // The laser type and LaserX come from the model, while the port and heading come from the first
  // file.
  EXPECT_STREQ("lms2xx", laser->myLaserType);
  EXPECT_STREQ("COM4", laser->myLaserPort);
  EXPECT_EQ(17, params.getLaserX(1));
  EXPECT_EQ(1.5, params.getLaserTh(1));
}

// A bad line is logged and makes parseFile return false, but the lines after it are still applied.
TEST_F(RobotParamsFiles, BadLinesAreReportedAndReadingGoesOn) {
  KvRobotParams params;
  // Terse level is enough to capture the "parameters invalid" message.
  kvtest::LogCapture log(KvLog::Terse);
  // "SonarUnit 1 2 3" has three values and is rejected, and "SonarNum many" is not a number;
  // "SonarUnit 2 5 6 7" and "RobotWidth 321" come after them and must still take effect.
  EXPECT_FALSE(read(params,
                    "Section Sonar parameters\n"
                    "SonarUnit 1 2 3\n"
                    "SonarNum many\n"
                    "SonarUnit 2 5 6 7\n"
                    "Section General settings\n"
                    "RobotWidth 321\n"));
  EXPECT_TRUE(log.hasLine("KvRobotParams: SonarUnit parameters invalid"));
  // Only the valid unit ends up in the list.
  EXPECT_EQ(std::vector<std::string>{"2 5 6 7"}, joined(params.getSonarUnits()));
  // SonarNum keeps its default of 0.
  EXPECT_EQ(0, params.getNumSonar());
  EXPECT_EQ(321, params.getRobotWidth());
}

// A key the parameter set does not define is kept and written back out.
TEST_F(RobotParamsFiles, KeepsUnknownKeysAndWritesThemBack) {
  KvRobotParams params;
  // "WheelCount" is not a defined key, and "spare" is a second word after its value.
  EXPECT_TRUE(read(params, "Section General settings\nWheelCount 4 spare\nRobotWidth 410\n"));
  EXPECT_EQ(410, params.getRobotWidth());
  const std::string text = written(params);
  // Only the key and its first word come back, as "WheelCount 4".
  EXPECT_EQ(std::vector<std::string>{"WheelCount 4"}, linesStartingWith(text, "WheelCount"));
}

// Each string parameter has a buffer of fixed size. A text of buffer - 1 characters is accepted,
// and one of buffer characters is rejected without touching the stored text.
TEST_F(RobotParamsFiles, TextValuesMustBeShorterThanTheirBuffer) {
  struct Case {
    // One string key from each buffer size, together with the first and last laser sections.
    const char* section;
    const char* key;
    size_t buffer;
  } cases[] = {
      {"General settings", "Class", 1024},
      {"General settings", "Subclass", 1024},
      {"GPS parameters", "GPSPort", 256},
      {"GPS parameters", "GPSType", 256},
      {"Compass parameters", "CompassType", 256},
      {"Compass parameters", "CompassPort", 256},
      {"Laser parameters", "LaserType", 256},
      {"Laser 9 parameters", "LaserAutoBaudChoice", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    KvRobotParams params;
    KvConfigArg* param = findParam(params, c.section, c.key);
    ASSERT_NE(nullptr, param);
    // For GPSPort with a buffer of 256, this is 255 'a' characters, the longest text that fits.
    const std::string longest(c.buffer - 1, 'a');
    EXPECT_TRUE(param->setString(longest.c_str()));
    EXPECT_EQ(longest, param->getString());
    // 256 'b' characters do not fit, so setString reports failure.
    EXPECT_FALSE(param->setString(std::string(c.buffer, 'b').c_str()));
    // The failed call left the earlier text in place.
    EXPECT_EQ(longest, param->getString());
  }
}

// ---- Unit lines ----

TEST(RobotParams, SonarUnitLines) {
  // A sonar unit line needs four integers: the unit number, x, y and heading.
  struct Case {
    const char* words;
    bool accepted;
    const char* listed;  // the unit list afterwards
  } cases[] = {
      {"0 69 136 90", true, "0 69 136 90"},
      {"0x10 1 2 3", true, "16 1 2 3"},
      {"-4 5 6 7", true, "-4 5 6 7"},
      {"3 1 2", false, ""},
      {"3 1 2 3 4", false, ""},
      {"3 1 two 3", false, ""},
      {"3 1.5 2 3", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    KvRobotParams params;
    // Add splits the text into words, which parseSonarUnit then reads.
    KvArgumentBuilder words;
    words.Add(c.words);
    // A new capture for each case, so one case's message cannot satisfy another.
    kvtest::LogCapture log(KvLog::Terse);
    EXPECT_EQ(c.accepted, params.parseSonarUnit(&words));
    // The message is logged exactly when the line is rejected.
    EXPECT_EQ(!c.accepted, log.hasLine("KvRobotParams: SonarUnit parameters invalid"));
    std::vector<std::string> expected;
    // An empty listed means the unit list has to stay empty.
    if (c.listed[0] != '\0') expected.push_back(c.listed);
    EXPECT_EQ(expected, joined(params.getSonarUnits()));
  }
}

// A unit line with an existing unit number replaces that unit instead of adding a second one.
TEST(RobotParams, SonarUnitLineReplacesAnExistingUnit) {
  KvRobotParams params;
  params.setSonarUnit(3, 1, 2, 3);
  KvArgumentBuilder words;
  words.Add("3 -7 8 -90");
  EXPECT_TRUE(params.parseSonarUnit(&words));
  EXPECT_EQ(-7, params.getSonarX(3));
  EXPECT_EQ(8, params.getSonarY(3));
  EXPECT_EQ(-90, params.getSonarTh(3));
  // The list still holds one unit.
  EXPECT_EQ(1u, params.getSonarUnits()->size());
}

// An IR unit line gives the number, type and persistence cycles before x and y, five integers in
// all.
TEST(RobotParams, IRUnitLinesGiveTypeAndPersistenceBeforePosition) {
  KvRobotParams params;
  KvArgumentBuilder words;
  words.Add("2 1 3 333 -233");
  EXPECT_TRUE(params.parseIRUnit(&words));
  EXPECT_EQ(1, params.getIRType(2));
  EXPECT_EQ(3, params.getIRCycles(2));
  EXPECT_EQ(333, params.getIRX(2));
  EXPECT_EQ(-233, params.getIRY(2));
  // The joined text keeps the same order as the input line.
  EXPECT_EQ(std::vector<std::string>{"2 1 3 333 -233"}, joined(params.getIRUnits()));

  // Four values, six values, and a word that is not a number are each rejected.
  for (const char* bad : {"2 1 3 333", "2 1 3 333 -233 9", "2 1 x 333 -233"}) {
    SCOPED_TRACE(bad);
    KvArgumentBuilder badWords;
    badWords.Add(bad);
    kvtest::LogCapture log(KvLog::Terse);
    EXPECT_FALSE(params.parseIRUnit(&badWords));
    EXPECT_TRUE(log.hasLine("KvRobotParams: IRUnit parameters invalid"));
    // A rejected line leaves the unit that was already accepted unchanged.
    EXPECT_EQ(std::vector<std::string>{"2 1 3 333 -233"}, joined(params.getIRUnits()));
  }
}

// Units are written in ascending order of their numbers, whatever order they were set in; -1 comes
// first.
TEST_F(RobotParamsFiles, WritesOneLinePerUnitInAscendingNumberEveryTime) {
  KvRobotParams params;
  params.setSonarUnit(5, 50, 51, 52);
  // Unit -1 is set after unit 5, so insertion order alone would not give the expected order.
  params.setSonarUnit(-1, 10, 11, 12);
  params.setSonarUnit(2, 20, 21, 22);
  params.setIRUnit(1, 3, 4, 5, 6);
  params.setIRUnit(0, 7, 8, 9, 10);
  const std::vector<std::string> sonar = {"SonarUnit -1 10 11 12", "SonarUnit 2 20 21 22",
                                          "SonarUnit 5 50 51 52"};
  const std::vector<std::string> ir = {"IRUnit 0 7 8 9 10", "IRUnit 1 3 4 5 6"};
  // The file is written twice, so writing must neither repeat nor reorder the lines of an earlier
  // write.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::string text = written(params);
    EXPECT_EQ(sonar, linesStartingWith(text, "SonarUnit "));
    EXPECT_EQ(ir, linesStartingWith(text, "IRUnit "));
  }
}

// SonarNum only sets the count; it neither removes model units nor creates new ones.
TEST_F(RobotParamsFiles, SonarNumNeverChangesTheUnits) {
  KvRobotVelk params;
  // KvRobotVelk starts with the 16 units of kLayoutD.
  ASSERT_TRUE(read(params, "Section Sonar parameters\nSonarNum 8\n"));
  EXPECT_EQ(8, params.getNumSonar());
  // Lowering the count to 8 keeps all 16 units, and all 16 are written.
  EXPECT_EQ(16u, params.getSonarUnits()->size());
  EXPECT_EQ(16u, linesStartingWith(written(params), "SonarUnit ").size());
  // -157 is the x of the last row of kLayoutD.
  EXPECT_EQ(-157, params.getSonarX(15));

  // Raising the count to 20 adds nothing, but the unit line for 18 adds one unit, giving 17.
  ASSERT_TRUE(read(params, "Section Sonar parameters\nSonarNum 20\nSonarUnit 18 1 2 3\n"));
  EXPECT_EQ(20, params.getNumSonar());
  EXPECT_EQ(17u, params.getSonarUnits()->size());
  EXPECT_EQ(1, params.getSonarX(18));
  // Units 16, 17 and 19 fall within the count but were never defined, so they read 0.
  for (int number : {16, 17, 19}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(0, params.getSonarX(number));
    EXPECT_EQ(0, params.getSonarY(number));
    EXPECT_EQ(0, params.getSonarTh(number));
  }
}

// ---- Writing files ----

TEST_F(RobotParamsFiles, WritesEverySectionInOrderWithoutBlankLinesBetweenParameters) {
  // A newly built KvRobotParams is written with all its defaults.
  KvRobotParams params;
  const std::string text = written(params);
  const std::vector<std::string> lines = splitLines(text);
  ASSERT_GE(lines.size(), 2u);
  // The second line of the file holds the header description.
  EXPECT_EQ(";  Robot parameter file", lines[1]);
  std::vector<std::string> sectionLines;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      // The only empty lines are those between two sections.
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(0u, lines[i + 1].find("Section ")) << "line " << i + 1;
    }
    // "Section " is 8 characters long, so substr(8) leaves just the section name.
    if (lines[i].compare(0, 8, "Section ") == 0) sectionLines.push_back(lines[i].substr(8));
  }
  // The + 1 skips the unnamed header section, which has no "Section" line.
  std::vector<std::string> expected(std::begin(kSectionOrder) + 1, std::end(kSectionOrder));
  for (int number = 1; number <= 9; ++number) expected.push_back(laserSection(number));
  EXPECT_EQ(expected, sectionLines);
  // Default values are written in text form, with doubles in "%g" style, such as "0.0056".
  for (const char* valueLine : {"Class Kuvamo", "SwitchToBaudRate 38400", "DiffConvFactor 0.0056",
                                "GyroScaler 1.626", "GPSPort COM2", "LaserPowerControlled true"}) {
    // hasValueLine allows for the comment that follows each value on its line.
    EXPECT_TRUE(hasValueLine(text, valueLine)) << valueLine;
  }
}

TEST_F(RobotParamsFiles, LaserSectionsFollowTheLibraryMaximumAtConstruction) {
  // Two lasers, set before the parameter object is built.
  MaxLasers two(2);
  KvRobotParams params;
  EXPECT_NE(nullptr, params.findSection("Laser 2 parameters"));
  EXPECT_EQ(nullptr, params.findSection("Laser 3 parameters"));
  // A section beyond the maximum does not make the read fail.
  EXPECT_TRUE(read(params,
                   "Section Laser 3 parameters\nLaserType urg\n"
                   "Section Laser 2 parameters\nLaserType lms2xx\n"));
  // No laser record exists for laser 3.
  EXPECT_EQ(nullptr, params.getLaserData(3));
  EXPECT_STREQ("lms2xx", params.getLaserData(2)->myLaserType);
  // The unknown section is kept as a section, holding what the file said.
  KvConfigSection* third = params.findSection("Laser 3 parameters");
  ASSERT_NE(nullptr, third);
  ASSERT_EQ(1u, third->getParams()->size());
  const KvConfigArg& kept = third->getParams()->front();
  // Its line is kept as a string holder instead of a laser key.
  EXPECT_EQ(KvConfigArg::STRING_HOLDER, kept.getType());
  // The name is compared without regard to case.
  EXPECT_STRCASEEQ("LaserType", kept.getName());
  EXPECT_STREQ("urg", kept.getString());
}

// ---- Copies ----

TEST_F(RobotParamsFiles, CopySharesTheLaserRecordsAndOutlivesItsSource) {
  // The source is on the heap, so it can be destroyed while the copy lives on.
  auto source = std::make_unique<KvRobotWenzaYN>();
  ASSERT_TRUE(read(*source,
                   "Section General settings\nRobotRadius 777\n"
                   "Section Laser 2 parameters\nLaserPort COM9\n"));
  KvRobotParams copy;
  // Copy assignment from a model class into the base class.
  copy = *source;
  KvRobotParams::LaserData* second = source->getLaserData(2);
  // Both objects hold the same laser record pointer, so laser data is shared.
  EXPECT_EQ(second, copy.getLaserData(2));
  // A change made through the source after the copy is seen by the copy as well, because the
  // record is shared.
  source->getLaserData(1)->myLaserX = 38;
  // Once the source is gone, the copy must still answer from its own data and from the shared
  // laser records.
  source.reset();

  EXPECT_EQ(777, copy.getRobotRadius());
  EXPECT_STREQ("wenza-yn", copy.getSubClassName());
  // RequestIOPackets is true among KvRobotWenzaYN's "others" settings.
  EXPECT_TRUE(copy.getRequestIOPackets());
  EXPECT_EQ(16u, copy.getSonarUnits()->size());
  // 169 is the x of unit 1 in kLayoutI.
  EXPECT_EQ(169, copy.getSonarX(1));
  EXPECT_EQ(38, copy.getLaserX(1));
  EXPECT_STREQ("COM9", copy.getLaserData(2)->myLaserPort);
  // "-75" comes from KvRobotWenzaYN's laser 2 settings.
  EXPECT_STREQ("-75", copy.getLaserStartDegrees(2));
  // The copy's own configuration reads the copy.
  const std::string text = written(copy);
  EXPECT_TRUE(hasValueLine(text, "RobotRadius 777"));
  EXPECT_TRUE(hasValueLine(text, "SonarUnit 1 169 202 55"));
  EXPECT_TRUE(hasValueLine(text, "LaserPort COM9"));
  EXPECT_TRUE(hasValueLine(text, "LaserX 38"));
}

// Sonar units and plain values are not shared: a change to the source after the copy leaves the
// copy as it was.
TEST(RobotParams, CopyKeepsItsOwnValuesWhenTheSourceChanges) {
  KvRobotVelk source;
  KvRobotParams copy;
  copy = source;
  // This replaces the source's unit 0 only.
  source.setSonarUnit(0, 1, 1, 1);
  // 69 is the x of unit 0 in kLayoutD, the value at the time of the copy.
  EXPECT_EQ(69, copy.getSonarX(0));
  // 0.84 is Velk's DistConvFactor.
  EXPECT_EQ(0.84, copy.getDistConvFactor());
}

// ---- Saving ----

TEST_F(RobotParamsFiles, SaveWritesTheSubclassFileInTheLibraryParamsDirectory) {
  // The library directory must exist before save is called.
  const std::string paramsDir = makeLibraryDirectory();
  KvRobotVelk params;
  // save writes the subclass name plus ".p" into the params directory.
  ASSERT_TRUE(params.save());
  // The base directory is the params directory, trailing slash included.
  EXPECT_EQ(paramsDir, params.getBaseDirectory());
  const std::string text = kvtest::readFile(paramsDir + "velk.p");
  EXPECT_TRUE(hasValueLine(text, "Subclass velk"));
  // The unit lines are saved along with the plain values.
  EXPECT_TRUE(hasValueLine(text, "SonarUnit 15 -157 136 90"));
}

TEST_F(RobotParamsFiles, SaveFailsWithoutAParamsDirectory) {
  // The library directory is the temporary directory, which has no "params" subdirectory.
  Lumo::setDirectory(myDir.path().c_str());
  KvRobotVelk params;
  kvtest::LogCapture log(KvLog::Terse);
  // save fails because the file cannot be opened.
  EXPECT_FALSE(params.save());
  // The message names the full path the library tried to write.
  EXPECT_TRUE(
      log.hasLine("KvConfig: Cannot open file '" + myDir.file("params/velk.p") + "' for writing"));
}

namespace {

// ---- The model tables ----

using Layout = std::vector<std::array<int, 3>>;                     // x, y, heading by sonar number
using Settings = std::vector<std::pair<std::string, std::string>>;  // key, value as in a file

// clang-format off
const Layout kLayoutA = {{76, 100, 90}, {125, 75, 41}, {150, 30, 15}, {150, -30, -15}, {125, -75, -41}, {76, -100, -90}, {-140, -58, -145}, {-140, 58, 145}};
// Row i holds the expected x, y and heading of sonar unit i; expectModel compares the rows by
// index.
const Layout kLayoutB = {{70, 100, 90}, {125, 75, 41}, {144, 30, 15}, {144, -30, -15}, {120, -75, -41}, {70, -100, -90}, {-146, -58, -145}, {-146, 58, 145}};
const Layout kLayoutC = {{147, 136, 90}, {193, 119, 50}, {227, 79, 30}, {245, 27, 10}, {245, -27, -10}, {227, -79, -30}, {193, -119, -50}, {147, -136, -90}, {-144, -136, -90}, {-189, -119, -130}, {-223, -79, -150}, {-241, -27, -170}, {-241, 27, 170}, {-223, 79, 150}, {-189, 119, 130}, {-144, 136, 90}};
const Layout kLayoutD = {{69, 136, 90}, {114, 119, 50}, {148, 78, 30}, {166, 27, 10}, {166, -27, -10}, {148, -78, -30}, {114, -119, -50}, {69, -136, -90}, {-157, -136, -90}, {-203, -119, -130}, {-237, -78, -150}, {-255, -27, -170}, {-255, 27, 170}, {-237, 78, 150}, {-203, 119, 130}, {-157, 136, 90}};
const Layout kLayoutE = {{69, 136, 90}, {114, 119, 50}, {148, 78, 30}, {166, 27, 10}, {166, -27, -10}, {148, -78, -30}, {114, -119, -50}, {69, -136, -90}, {-20, 136, 90}, {24, 119, 50}, {58, 78, 30}, {77, 27, 10}, {77, -27, -10}, {58, -78, -30}, {24, -119, -50}, {-20, -136, -90}, {-157, -136, -90}, {-203, -119, -130}, {-237, -78, -150}, {-255, -27, -170}, {-255, 27, 170}, {-237, 78, 150}, {-203, 119, 130}, {-157, 136, 90}};
const Layout kLayoutF = {{69, 136, 90}, {114, 119, 50}, {148, 78, 30}, {166, 27, 10}, {166, -27, -10}, {148, -78, -30}, {114, -119, -50}, {69, -136, -90}, {-20, 136, 90}, {24, 119, 50}, {58, 78, 30}, {77, 27, 10}, {77, -27, -10}, {58, -78, -30}, {24, -119, -50}, {-20, -136, -90}, {-157, -136, -90}, {-203, -119, -130}, {-237, -78, -150}, {-255, -27, -170}, {-255, 27, 170}, {-237, 78, 150}, {-203, 119, 130}, {-157, 136, 90}, {-191, -136, -90}, {-237, -119, -130}, {-271, -78, -150}, {-290, -27, -170}, {-290, 27, 170}, {-271, 78, 150}, {-237, 119, 130}, {-191, 136, 90}};
const Layout kLayoutG = {{100, 100, 90}, {120, 80, 30}, {130, 40, 15}, {130, 0, 0}, {130, -40, -15}, {120, -80, -30}, {100, -100, -90}};
// The rows are compared exactly as given, and this layout has 31 rows although KvRobotHevo's
// sonarNum is 32.
const Layout kLayoutH = {{152, 278, 90}, {200, 267, 65}, {241, 238, 45}, {274, 200, 35}, {300, 153, 25}, {320, 96, 15}, {332, 33, 5}, {0, 0, -180}, {332, -33, -5}, {320, -96, -15}, {300, -153, -25}, {274, -200, -35}, {241, -238, -45}, {200, -267, -65}, {152, -278, -90}, {0, 0, -180}, {-298, -278, -90}, {-347, -267, -115}, {-388, -238, -135}, {-420, -200, -145}, {-447, -153, -155}, {-467, -96, -165}, {-478, -33, -175}, {0, 0, -180}, {-478, 33, 175}, {-467, 96, 165}, {-447, 153, 155}, {-420, 200, 145}, {-388, 238, 135}, {-347, 267, 115}, {-298, 278, 90}};
const Layout kLayoutI = {{83, 229, 90}, {169, 202, 55}, {232, 134, 30}, {263, 46, 10}, {263, -46, -10}, {232, -134, -30}, {169, -202, -55}, {83, -229, -90}, {-83, -229, -90}, {-169, -202, -125}, {-232, -134, -150}, {-263, -46, -170}, {-263, 46, 170}, {-232, 134, 150}, {-169, 202, 125}, {-83, 229, 90}};
const Layout kLayoutJ = {{69, 136, 90}, {114, 119, 50}, {148, 78, 30}, {166, 27, 10}, {166, -27, -10}, {148, -78, -30}, {114, -119, -50}, {69, -136, -90}, {-157, -136, -90}, {-203, -119, -130}, {-237, -78, -150}, {-255, -27, -170}, {-255, 27, 170}, {-237, 78, 150}, {-203, 119, 130}, {-157, 136, 90}, {-20, 136, 90}, {24, 119, 50}, {58, 78, 30}, {77, 27, 10}, {77, -27, -10}, {58, -78, -30}, {24, -119, -50}, {-20, -136, -90}, {-191, -136, -90}, {-237, -119, -130}, {-271, -78, -150}, {-290, -27, -170}, {-290, 27, 170}, {-271, 78, 150}, {-237, 119, 130}, {-191, 136, 90}};
const Layout kLayoutK = {{152, 278, 90}, {200, 267, 65}, {241, 238, 45}, {274, 200, 35}, {300, 153, 25}, {320, 96, 15}, {332, 33, 5}, {0, 0, -180}, {332, -33, -5}, {320, -96, -15}, {300, -153, -25}, {274, -200, -35}, {241, -238, -45}, {200, -267, -65}, {152, -278, -90}, {0, 0, -180}, {-298, -278, -90}, {-347, -267, -115}, {-388, -238, -135}, {-420, -200, -145}, {-447, -153, -155}, {-467, -96, -165}, {-478, -33, -175}, {0, 0, -180}, {-478, 33, 175}, {-467, 96, 165}, {-447, 153, 155}, {-420, 200, 145}, {-388, 238, 135}, {-347, 267, 115}, {-298, 278, 90}, {0, 0, -180}};
const Layout kLayoutL = {{-298, -278, -90}, {-347, -267, -115}, {-388, -238, -135}, {-420, -200, -145}, {-447, -153, -155}, {-467, -96, -165}, {-478, -33, -175}, {0, 0, -180}, {-478, 33, 175}, {-467, 96, 165}, {-447, 153, 155}, {-420, 200, 145}, {-388, 238, 135}, {-347, 267, 115}, {-298, 278, 90}, {0, 0, -180}};
// clang-format on

struct ModelCase {
  // The class name also serves as the test name suffix and as the PrintTo output.
  const char* className;
  // Returns a new heap object owned by the caller; the tests hold it in a unique_ptr.
  KvRobotParams* (*make)();
  const char* subType;  // "" for the generic model
  double size[6];       // RobotRadius, RobotDiagonal, RobotWidth, RobotLength, front, rear
  // Expected MaxVelocity.
  int maxVelocity;
  // Expected MaxRVelocity.
  int maxRVelocity;
  // Expected SonarNum, which need not equal the layout's row count.
  int sonarNum;
  const Layout* sonar;   // null: no units
  double conversion[4];  // DistConvFactor, VelConvFactor, RangeConvFactor, DiffConvFactor
  Settings others;       // every other value that differs from the base defaults
  bool fourIR;           // the four infrared units of the table-sensing models
  // Laser 1 settings laid over the laser defaults; lasers 3 to 9 must keep the plain defaults.
  Settings laser1;
  // Laser 2 settings, used only by KvRobotWenzaYN.
  Settings laser2;
};

// Failures name the model instead of dumping its bytes.
void PrintTo(const ModelCase& model, std::ostream* out) {
  *out << model.className;
}

// A factory for each model class, so a table row can build a fresh object for every test.
template <class T>
KvRobotParams* make() {
  // The caller takes ownership.
  return new T;
}

// clang-format off
const ModelCase kModelCases[] = {
    {"KvRobotGeneric", make<KvRobotGeneric>, "", {250, 120, 400, 500, 0, 0}, 0, 0, 0, nullptr, {1, 1, 1, 0.0056},
     {}, false,
     {},
     {}},
    {"KvRobotTuvsa", make<KvRobotTuvsa>, "tuvsa", {180, 120, 279, 330, 160, 170}, 1000, 300, 8, &kLayoutA, {0.5083, 0.6154, 1, 0.011},
     {}, false,
     {},
     {}},
    {"KvRobotTuvsaYn", make<KvRobotTuvsaYn>, "tuvsa-yn", {180, 120, 279, 330, 160, 170}, 1000, 300, 8, &kLayoutB, {1, 1, 1, 0.011},
     {}, false,
     {},
     {}},
    {"KvRobotVomo", make<KvRobotVomo>, "vomo", {500, 120, 505, 626, 313, 313}, 1200, 300, 16, &kLayoutC, {1.32, 1, 0.268, 0.0034},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "160"}, {"LaserY", "7"}},
     {}},
    {"KvRobotVomu", make<KvRobotVomu>, "vomu", {500, 120, 505, 626, 313, 313}, 1200, 300, 16, &kLayoutC, {1.32, 1, 1, 0.0034},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "160"}, {"LaserY", "7"}},
     {}},
    {"KvRobotVozi", make<KvRobotVozi>, "vozi", {500, 120, 505, 626, 313, 313}, 1200, 300, 16, &kLayoutC, {1.136, 1, 0.268, 0.0032},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "160"}, {"LaserY", "7"}},
     {}},
    {"KvRobotVelk", make<KvRobotVelk>, "velk", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {0.84, 1, 0.268, 0.0056},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "17"}, {"LaserY", "8"}},
     {}},
    {"KvRobotVelq", make<KvRobotVelq>, "velq", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {0.969, 1, 0.268, 0.0056},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "17"}, {"LaserY", "8"}},
     {}},
    {"KvRobotVezu", make<KvRobotVezu>, "vezu", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {0.485, 1, 0.268, 0.006},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "17"}, {"LaserY", "8"}},
     {}},
    {"KvRobotVelw", make<KvRobotVelw>, "velw", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {0.485, 1, 1, 0.0056},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "18"}, {"LaserY", "0"}},
     {}},
    {"KvRobotVesk", make<KvRobotVesk>, "vesk", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {0.826, 1, 0.268, 0.0057},
     {}, false,
     {},
     {}},
    {"KvRobotVupi", make<KvRobotVupi>, "vupi", {300, 120, 425, 513, 0, 0}, 2200, 500, 24, &kLayoutE, {0.485, 1, 0.268, 0.006},
     {{"TableSensingIR", "true"}, {"FrontBumpers", "true"}, {"RearBumpers", "true"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "16"}, {"LaserY", "1"}},
     {}},
    {"KvRobotVubo", make<KvRobotVubo>, "vubo", {300, 120, 425, 513, 0, 0}, 2200, 500, 24, &kLayoutE, {0.424, 1, 0.268, 0.0056},
     {{"FrontBumpers", "true"}, {"RearBumpers", "true"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "17"}, {"LaserY", "8"}},
     {}},
    {"KvRobotBruxo", make<KvRobotBruxo>, "bruxo", {340, 120, 425, 513, 0, 0}, 2200, 500, 32, &kLayoutF, {0.485, 1, 1, 0.006},
     {{"RequestIOPackets", "true"}, {"TableSensingIR", "true"}, {"NewTableSensingIR", "true"}, {"FrontBumpers", "true"}, {"RearBumpers", "true"}, {"IRNum", "4"}}, true,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "21"}, {"LaserY", "0"}},
     {}},
    {"KvRobotKadu", make<KvRobotKadu>, "kadu", {220, 90, 400, 500, 0, 0}, 400, 100, 7, &kLayoutG, {0.05066, 2.5332, 0.1734, 0.0033333333333333335},
     {{"HasMoveCommand", "false"}, {"SwitchToBaudRate", "0"}, {"AngleConvFactor", "0.0061359"}, {"Vel2Divisor", "4"}, {"NumFrontBumpers", "0"}, {"NumRearBumpers", "0"}, {"TransVelMax", "400"}, {"RotVelMax", "100"}, {"SettableAccsDecs", "false"}}, false,
     {},
     {}},
    {"KvRobotSemu", make<KvRobotSemu>, "semu", {220, 90, 400, 500, 0, 0}, 400, 100, 7, &kLayoutG, {0.05066, 2.5332, 0.1734, 0.0033333333333333335},
     {{"HasMoveCommand", "false"}, {"SwitchToBaudRate", "0"}, {"AngleConvFactor", "0.0061359"}, {"Vel2Divisor", "4"}, {"NumFrontBumpers", "0"}, {"NumRearBumpers", "0"}, {"TransVelMax", "400"}, {"RotVelMax", "100"}, {"SettableAccsDecs", "false"}}, false,
     {},
     {}},
    {"KvRobotSemo", make<KvRobotSemo>, "semo", {220, 90, 400, 500, 0, 0}, 400, 100, 7, &kLayoutG, {0.05066, 2.5332, 0.1734, 0.0033333333333333335},
     {{"HasMoveCommand", "false"}, {"SwitchToBaudRate", "0"}, {"AngleConvFactor", "0.0061359"}, {"Vel2Divisor", "4"}, {"NumFrontBumpers", "0"}, {"NumRearBumpers", "0"}, {"TransVelMax", "400"}, {"RotVelMax", "100"}, {"SettableAccsDecs", "false"}}, false,
     {},
     {}},
    {"KvRobotKado", make<KvRobotKado>, "kado", {330, 120, 400, 500, 0, 0}, 500, 100, 7, &kLayoutG, {0.07, 2.5332, 0.1734, 0.0033333333333333335},
     {{"HasMoveCommand", "false"}, {"SwitchToBaudRate", "0"}, {"AngleConvFactor", "0.0061359"}, {"Vel2Divisor", "4"}, {"NumFrontBumpers", "0"}, {"NumRearBumpers", "0"}, {"TransVelMax", "400"}, {"RotVelMax", "100"}, {"SettableAccsDecs", "false"}}, false,
     {},
     {}},
    {"KvRobotKuzi", make<KvRobotKuzi>, "kuzi", {220, 90, 400, 500, 0, 0}, 400, 100, 7, &kLayoutG, {0.05066, 2.5332, 0.1734, 0.0033333333333333335},
     {{"HasMoveCommand", "false"}, {"SwitchToBaudRate", "0"}, {"AngleConvFactor", "0.0061359"}, {"Vel2Divisor", "4"}, {"NumFrontBumpers", "0"}, {"NumRearBumpers", "0"}, {"TransVelMax", "400"}, {"RotVelMax", "100"}, {"SettableAccsDecs", "false"}}, false,
     {},
     {}},
    {"KvRobotSebo", make<KvRobotSebo>, "sebo", {220, 90, 400, 500, 0, 0}, 400, 100, 7, &kLayoutG, {0.05066, 2.5332, 0.1734, 0.0033333333333333335},
     {{"HasMoveCommand", "false"}, {"SwitchToBaudRate", "0"}, {"AngleConvFactor", "0.0061359"}, {"Vel2Divisor", "4"}, {"NumFrontBumpers", "0"}, {"NumRearBumpers", "0"}, {"TransVelMax", "400"}, {"RotVelMax", "100"}, {"SettableAccsDecs", "false"}}, false,
     {},
     {}},
    {"KvRobotLuvo", make<KvRobotLuvo>, "luvo", {180, 120, 400, 500, 0, 0}, 0, 0, 0, nullptr, {1, 0.6154, 1, 0.011},
     {{"HasMoveCommand", "false"}, {"SwitchToBaudRate", "0"}, {"NumFrontBumpers", "0"}, {"NumRearBumpers", "0"}, {"SettableVelMaxes", "false"}, {"SettableAccsDecs", "false"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "312"}, {"LaserY", "0"}, {"LaserFlipped", "false"}, {"LaserPowerControlled", "false"}},
     {}},
    {"KvRobotHevo", make<KvRobotHevo>, "hevo", {550, 240, 680, 911, 369, 542}, 2000, 360, 32, &kLayoutH, {0.5813, 1, 1, 0.00373},
     {{"FrontBumpers", "true"}, {"NumFrontBumpers", "7"}, {"RearBumpers", "true"}, {"GPSPort", "COM3"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM2"}, {"LaserX", "251"}, {"LaserY", "0"}, {"LaserFlipped", "true"}},
     {}},
    {"KvRobotVelwPlus", make<KvRobotVelwPlus>, "velw+", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {0.485, 1, 1, 0.0056},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "18"}, {"LaserY", "0"}},
     {}},
    {"KvRobotVomuPlus", make<KvRobotVomuPlus>, "vomu+", {500, 120, 505, 626, 313, 313}, 1200, 300, 16, &kLayoutC, {0.465, 1, 1, 0.0034},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "160"}, {"LaserY", "7"}},
     {}},
    {"KvRobotGomo", make<KvRobotGomo>, "gomo", {500, 120, 505, 626, 313, 313}, 1200, 300, 16, &kLayoutC, {0.465, 1, 1, 0.0034},
     {{"GPSPX", "-160"}, {"GPSPY", "120"}, {"GPSType", "novatel"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "160"}, {"LaserY", "0"}},
     {}},
    {"KvRobotGelk", make<KvRobotGelk>, "gelk", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {0.485, 1, 1, 0.0056},
     {}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "18"}, {"LaserY", "0"}},
     {}},
    {"KvRobotBruxoPlus", make<KvRobotBruxoPlus>, "bruxo+", {340, 120, 425, 511, 210, 301}, 2200, 500, 32, &kLayoutF, {0.485, 1, 1, 0.006},
     {{"RequestIOPackets", "true"}, {"TableSensingIR", "true"}, {"NewTableSensingIR", "true"}, {"FrontBumpers", "true"}, {"RearBumpers", "true"}, {"IRNum", "4"}}, true,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "21"}, {"LaserY", "0"}},
     {}},
    {"KvRobotGelkYN", make<KvRobotGelkYN>, "gelk-yn", {250, 120, 425, 511, 210, 301}, 2200, 500, 16, &kLayoutD, {1, 1, 1, 0.0056},
     {{"GPSPX", "-160"}, {"GPSPY", "120"}, {"GPSType", "novatel"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "21"}, {"LaserY", "0"}},
     {}},
    {"KvRobotGomoYN", make<KvRobotGomoYN>, "gomo-yn", {500, 120, 505, 626, 313, 313}, 1200, 300, 16, &kLayoutC, {1, 1, 1, 0.0034},
     {{"GPSPX", "-160"}, {"GPSPY", "120"}, {"GPSType", "novatel"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "125"}, {"LaserY", "0"}},
     {}},
    {"KvRobotGomivYN", make<KvRobotGomivYN>, "gomiv-yn", {500, 120, 490, 626, 313, 313}, 1200, 300, 16, &kLayoutC, {1, 1, 1, 0.0034},
     {{"GPSPX", "-160"}, {"GPSPY", "120"}, {"GPSType", "novatel"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "125"}, {"LaserY", "0"}},
     {}},
    {"KvRobotWenzaYN", make<KvRobotWenzaYN>, "wenza-yn", {250, 120, 425, 510, 255, 255}, 2200, 500, 16, &kLayoutI, {1, 1, 1, 0.0056},
     {{"RequestIOPackets", "true"}, {"FrontBumpers", "true"}, {"NumFrontBumpers", "6"}, {"RearBumpers", "true"}, {"NumRearBumpers", "6"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "37"}, {"LaserY", "0"}, {"LaserFlipped", "true"}, {"LaserPowerControlled", "false"}, {"LaserIgnore", "-76--72 72-76"}},
     {{"LaserType", "urg"}, {"LaserPortType", "serial"}, {"LaserPort", "COM1"}, {"LaserX", "200"}, {"LaserY", "0"}, {"LaserFlipped", "true"}, {"LaserStartDegrees", "-75"}, {"LaserEndDegrees", "75"}, {"LaserIncrement", "1.0"}}},
    {"KvRobotFintaYN", make<KvRobotFintaYN>, "finta-yn", {340, 120, 425, 513, 0, 0}, 2200, 500, 32, &kLayoutJ, {1, 1, 1, 0.006},
     {{"RequestIOPackets", "true"}, {"TableSensingIR", "true"}, {"NewTableSensingIR", "true"}, {"FrontBumpers", "true"}, {"RearBumpers", "true"}, {"IRNum", "4"}}, true,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "21"}, {"LaserY", "0"}},
     {}},
    {"KvRobotHevoYN", make<KvRobotHevoYN>, "hevo-yn", {550, 240, 680, 911, 369, 542}, 2000, 360, 32, &kLayoutK, {1, 1, 1, 0.00373},
     {{"FrontBumpers", "true"}, {"NumFrontBumpers", "7"}, {"RearBumpers", "true"}, {"GPSPort", "COM3"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM2"}, {"LaserX", "251"}, {"LaserY", "0"}, {"LaserFlipped", "true"}},
     {}},
    {"KvRobotHevoYNtikra", make<KvRobotHevoYNtikra>, "hevo-yn-tikra", {550, 240, 680, 911, 369, 542}, 2000, 360, 16, &kLayoutL, {1, 1, 1, 0.00373},
     {{"FrontBumpers", "true"}, {"NumFrontBumpers", "7"}, {"RearBumpers", "true"}, {"GPSPort", "COM3"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM2"}, {"LaserX", "251"}, {"LaserY", "0"}, {"LaserFlipped", "true"}},
     {}},
    {"KvRobotRolvaYN", make<KvRobotRolvaYN>, "rolva-yn", {550, 300, 680, 1340, 0, 0}, 2000, 360, 0, nullptr, {1, 1, 1, 0.00373},
     {{"FrontBumpers", "true"}, {"NumFrontBumpers", "4"}, {"RearBumpers", "true"}, {"NumRearBumpers", "3"}, {"SettableVelMaxes", "false"}, {"GPSPort", "COM3"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM2"}, {"LaserX", "-418"}, {"LaserY", "0"}, {"LaserFlipped", "true"}, {"LaserPowerControlled", "true"}},
     {}},
    {"KvRobotDunko", make<KvRobotDunko>, "dunko", {833, 400, 1270, 1410, 0, 0}, 2200, 190, 0, nullptr, {1, 1, 1, 0.0056},
     {{"MaxLatVelocity", "2200"}, {"HasMoveCommand", "false"}, {"FrontBumpers", "true"}, {"RearBumpers", "true"}, {"NumRearBumpers", "3"}, {"HasLatVel", "true"}, {"GPSPX", "-200"}, {"GPSType", "trimble"}, {"GPSBaud", "38400"}}, false,
     {{"LaserType", "lms2xx"}, {"LaserPortType", "serial"}, {"LaserPort", "COM3"}, {"LaserX", "690"}, {"LaserY", "0"}, {"LaserFlipped", "false"}, {"LaserPowerControlled", "true"}},
     {}},
};
// clang-format on

std::string number(double value) {
  // Prints a double so that atof can read back the very same value.
  std::ostringstream text;
  // With 17 significant digits, 0.0033333333333333335 keeps all its digits, while 250 is still
  // printed as "250".
  text.precision(17);
  // expectValue later compares the atof of this text exactly.
  text << value;
  return text.str();
}

// Every non-laser key of the model, from the base defaults and the tables.
std::map<std::string, std::string> expectedValues(const ModelCase& model) {
  // The expected text of every non-laser key for the model.
  std::map<std::string, std::string> values;
  // Starts from the base default of every table key; FUNCTOR keys are included and skipped later.
  for (const ParamDef& def : kParamDefs) values[def.key] = def.defaultValue;
  // The Subclass is the model's subtype, which is "" for the generic model.
  values["Subclass"] = model.subType;
  const char* sizeKeys[] = {"RobotRadius", "RobotDiagonal",    "RobotWidth",
                            "RobotLength", "RobotLengthFront", "RobotLengthRear"};
  // The six size fields map in order onto the size keys.
  for (int i = 0; i < 6; ++i) values[sizeKeys[i]] = number(model.size[i]);
  values["MaxVelocity"] = std::to_string(model.maxVelocity);
  values["MaxRVelocity"] = std::to_string(model.maxRVelocity);
  values["SonarNum"] = std::to_string(model.sonarNum);
  const char* conversionKeys[] = {"DistConvFactor", "VelConvFactor", "RangeConvFactor",
                                  "DiffConvFactor"};
  // The four conversion fields map in order onto the conversion keys.
  for (int i = 0; i < 4; ++i) values[conversionKeys[i]] = number(model.conversion[i]);
  // The "others" settings are applied last, so they override anything set above; for KvRobotKadu
  // this is where AngleConvFactor becomes "0.0061359".
  for (const auto& other : model.others) values[other.first] = other.second;
  return values;
}

// Checks that a parameter object holds exactly the model's values: every table key, every sonar
// and IR unit, and every laser section.
void expectModel(KvRobotParams& params, const ModelCase& model) {
  for (const auto& value : expectedValues(model)) {
    // A key in "others" that is not in kParamDefs fails the test inside paramDef.
    const ParamDef& def = paramDef(value.first);
    if (def.type != KvConfigArg::FUNCTOR)
      expectValue(findParam(params, def.section, def.key), value.second);
  }
  const Layout empty;
  // A model with no layout is expected to have an empty unit list.
  const Layout& sonar = model.sonar != nullptr ? *model.sonar : empty;
  // The number of units must equal the layout's row count, not sonarNum.
  EXPECT_EQ(sonar.size(), params.getSonarUnits()->size());
  // The loop runs to the larger of the row count and sonarNum, so numbers past the end of the
  // layout are checked too. For KvRobotHevo that means unit 31 must read 0.
  for (int unit = 0; unit < static_cast<int>(sonar.size()) || unit < model.sonarNum; ++unit) {
    SCOPED_TRACE("sonar " + std::to_string(unit));
    std::array<int, 3> expected = {0, 0, 0};  // no unit: everything reads 0
    // Only indices inside the layout carry values; the rest stay {0, 0, 0}.
    if (unit < static_cast<int>(sonar.size())) expected = sonar[unit];
    EXPECT_EQ(expected[0], params.getSonarX(unit));
    EXPECT_EQ(expected[1], params.getSonarY(unit));
    EXPECT_EQ(expected[2], params.getSonarTh(unit));
  }
  std::vector<std::string> ir;
  // The table-sensing models must have exactly these four IR unit lines; every other model must
  // have none.
  if (model.fourIR) ir = {"0 1 2 333 -233", "1 1 2 333 233", "2 1 2 -2 -116", "3 1 2 -2 116"};
  EXPECT_EQ(ir, joined(params.getIRUnits()));
  for (int laser = 1; laser <= 9; ++laser) {
    SCOPED_TRACE(laserSection(laser));
    std::map<std::string, std::string> values;
    for (const LaserKeyDef& def : kLaserKeyDefs) values[def.key] = def.defaultValue;
    // Only lasers 1 and 2 can have model settings; the others use the defaults.
    const Settings* described = laser == 1 ? &model.laser1 : laser == 2 ? &model.laser2 : nullptr;
    if (described != nullptr) {
      for (const auto& value : *described) values[value.first] = value.second;
    }
    for (const auto& value : values) {
      // Every laser key is checked, not only the ones the model changes.
      expectValue(findParam(params, laserSection(laser), value.first.c_str()), value.second);
    }
  }
}

}  // namespace

namespace {

// Runs once for each row of kModelCases.
class RobotModel : public testing::TestWithParam<ModelCase> {};

// Adds the temporary directory fixture to the parameterized tests, for those that save files.
class RobotModelFiles : public RobotParamsFiles, public testing::WithParamInterface<ModelCase> {};

// The model with every other letter of its subtype in capitals.
std::string mixedCase(const char* subType) {
  // For example, "gelk-yn" becomes "GeLk-yN": indices 0, 2, 4 and 6 are changed, and the "-" at
  // index 4 stays as it is.
  std::string text = subType;
  for (size_t i = 0; i < text.size(); i += 2) {
    // The cast to unsigned char keeps toupper away from negative char values, which it does not
    // accept.
    text[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  }
  return text;
}

// Uses the class name as the test name suffix.
std::string modelName(const testing::TestParamInfo<ModelCase>& info) {
  return info.param.className;
}

}  // namespace

TEST_P(RobotModel, HasTheValuesOfTheTables) {
  // The model built directly must match the table.
  std::unique_ptr<KvRobotParams> params(GetParam().make());
  expectModel(*params, GetParam());
}

TEST_P(RobotModel, IsChosenByItsSubtypeInAnyCase) {
  const ModelCase& model = GetParam();
  // Starting the flag at the opposite of the expected answer proves that create writes it.
  bool known = model.subType[0] == '\0';  // the opposite of what create must report
  std::unique_ptr<KvRobotParams> chosen(
      KvRobotModels::create(mixedCase(model.subType).c_str(), &known));
  std::unique_ptr<KvRobotParams> direct(model.make());
  // The generic model has no subtype: nothing selects it but the fallback.
  EXPECT_EQ(model.subType[0] != '\0', known);
  // typeid of a dereferenced polymorphic object gives its dynamic type, so create must build the
  // same class as the factory does.
  EXPECT_EQ(typeid(*direct), typeid(*chosen));
  // The chosen object reports the subtype in its own case, not in the mixed case it was looked up
  // with.
  EXPECT_STREQ(model.subType, chosen->getSubClassName());
}

// One test instance for each model, named after its class.
INSTANTIATE_TEST_SUITE_P(AllModels, RobotModel, testing::ValuesIn(kModelCases), modelName);

TEST_P(RobotModelFiles, SavedAndReadBackGivesTheSameValues) {
  // save needs the library's params directory.
  const std::string paramsDir = makeLibraryDirectory();
  std::unique_ptr<KvRobotParams> saved(GetParam().make());
  ASSERT_TRUE(saved->save());
  // Read into the generic model, so that every value has to come from the file.
  KvRobotGeneric readBack;
  // The file is named after the subtype, the name save gave it.
  ASSERT_TRUE(readBack.parseFile((paramsDir + GetParam().subType + ".p").c_str(), false, true));
  // Every value parameter of every saved section must come back equal to the saved value, rounded
  // to six significant digits for doubles.
  for (KvConfigSection* section : *saved->getSections()) {
    SCOPED_TRACE(section->getName());
    for (const KvConfigArg& param : *section->getParams()) {
      // Functors and description holders carry no value to compare; their units are compared as
      // lists below.
      if (param.getType() == KvConfigArg::FUNCTOR ||
          param.getType() == KvConfigArg::DESCRIPTION_HOLDER) {
        continue;
      }
      // Found by section and name in the object that read the file back.
      expectSameValue(param, findParam(readBack, section->getName(), param.getName()));
    }
  }
  // The unit lines must match in order and in text.
  EXPECT_EQ(joined(saved->getSonarUnits()), joined(readBack.getSonarUnits()));
  EXPECT_EQ(joined(saved->getIRUnits()), joined(readBack.getIRUnits()));
}

// The file round trip is run for every model.
INSTANTIATE_TEST_SUITE_P(AllModels, RobotModelFiles, testing::ValuesIn(kModelCases), modelName);

TEST_F(RobotParamsFiles, SavedDoublesKeepSixSignificantDigits) {
  const std::string paramsDir = makeLibraryDirectory();
  // Kadu's DiffConvFactor, 0.0033333333333333335, has more than six significant digits.
  KvRobotKadu saved;
  ASSERT_TRUE(saved.save());
  KvRobotKadu readBack;
  ASSERT_TRUE(readBack.parseFile((paramsDir + "kadu.p").c_str(), false, true));
  // The value comes back as 0.00333333, rounded to six significant digits.
  EXPECT_EQ(0.00333333, readBack.getDiffConvFactor());
  // 0.0061359 has five significant digits, so it comes back unchanged.
  EXPECT_EQ(0.0061359, readBack.getAngleConvFactor());
}

TEST(RobotModels, UnknownSubtypeGivesTheGenericModel) {
  // A subtype not in the list, an empty name, "velk " with a trailing space, and null all fall
  // back to the generic model.
  for (const char* subType : {"nosuch", "", "velk ", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(subType != nullptr ? subType : "null");
    // Starting at true proves that create clears the flag.
    bool known = true;
    std::unique_ptr<KvRobotParams> chosen(KvRobotModels::create(subType, &known));
    EXPECT_FALSE(known);
    EXPECT_EQ(typeid(KvRobotGeneric), typeid(*chosen));
    // The fallback holds the base values, as kModelCases[0] describes.
    expectModel(*chosen, kModelCases[0]);
  }
  // The flag pointer is optional, and a known subtype is still matched without it.
  std::unique_ptr<KvRobotParams> withoutFlag(KvRobotModels::create("hevo-yn"));
  EXPECT_EQ(typeid(KvRobotHevoYN), typeid(*withoutFlag));
}

TEST(RobotModels, ModelWithMoreLasersThanTheLibraryKeepsOnlyTheFirstSilently) {
  // Only one laser is allowed while this model is built.
  MaxLasers one(1);
  // Normal level captures more than Terse does, and still nothing may be logged.
  kvtest::LogCapture log(KvLog::Normal);
  // KvRobotWenzaYN sets up two lasers.
  KvRobotWenzaYN params;
  EXPECT_TRUE(log.lines().empty());
  // Laser 2 gets no record and no section.
  EXPECT_EQ(nullptr, params.getLaserData(2));
  EXPECT_STREQ("lms2xx", params.getLaserData(1)->myLaserType);
  // Laser 1 keeps the model's settings, including its ignore list.
  EXPECT_STREQ("-76--72 72-76", params.getLaserIgnore(1));
  EXPECT_EQ(nullptr, params.findSection("Laser 2 parameters"));
}
