/*
 * Exercises the sonar localization task from outside: its configuration section and defaults, file
 * parsing and saving, setters and their bounds, map handling, the failure callback and how a new
 * scan model is swapped in between filter steps. Each test builds a TaskWorld holding a robot,
 * sonar and map, constructs the task over them and reads internals through
 * KvSonarLocalizationTaskInspector. Parameters live in the global configuration from
 * Lumo::getConfig(); a task registers its section there on construction and it is gone again once
 * the task is destroyed. Extra threads play a filter step holding the task's lock, to show that
 * parses and new scan models wait for that step to end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConnectedRobot.h"
#include "LambdaFunctor.h"
#include "LocalizationTaskFixtures.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "SonKesto.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::TaskWorld;

// Name under which the task registers its parameters; lookups and the saved file's header both use
// it.
const char* const kSection = "Sonar Localization settings";

// Every entry of the section in order: parameter names, and "#" plus the
// text for a description line.
std::vector<std::string> sectionEntries() {
  std::vector<std::string> entries;
  // Null when no task has registered the section, for example after the task is destroyed or when
  // its constructor refused a null input; an empty list is returned then.
  KvConfigSection* section = Lumo::getConfig()->findSection(kSection);
  if (section == nullptr) return entries;
  // Walks the params in stored order, so comparing the result also checks the order of
  // registration, not just the set of names.
  for (const KvConfigArg& arg : *section->getParams()) {
    // Description holders carry the group headings and the blank separators; a blank one yields
    // just "#".
    if (arg.getType() == KvConfigArg::DESCRIPTION_HOLDER)
      entries.push_back(std::string("#") + arg.getDescription());
    else
      entries.push_back(arg.getName());
  }
  // Returned by value, so callers compare against kExpectedEntries with ==.
  return entries;
}

// Four groups, each after the first preceded by a blank "#" separator and a heading. Comparison is
// exact, so adding, removing or moving a parameter in the task means editing this list too.
const std::vector<std::string> kExpectedEntries = {"#MCL Sonar Localization parameters",
                                                   "NumSamples",
                                                   "NumSamplesAtInit",
                                                   "AdjustNumSamplesFlag",
                                                   "PassThreshold",
                                                   "PeturbX",
                                                   "PeturbY",
                                                   "PeturbTh",
                                                   "FailedX",
                                                   "FailedY",
                                                   "FailedTh",
                                                   "RecoverOnFail",
                                                   "PeakStdX",
                                                   "PeakStdY",
                                                   "PeakStdTh",
                                                   "PeakFactor",
                                                   "#",
                                                   "#Stationary error settings",
                                                   "StdX",
                                                   "StdY",
                                                   "StdTh",
                                                   "#",
                                                   "#Motion error coefficients settings",
                                                   "KMmPerMm",
                                                   "KDegPerDeg",
                                                   "KDegPerMm",
                                                   "TriggerDistance",
                                                   "TriggerAngle",
                                                   "TriggerTimeEnabled",
                                                   "TriggerTime",
                                                   "IdleTimeTriggerX",
                                                   "IdleTimeTriggerY",
                                                   "IdleTimeTriggerTh",
                                                   "#",
                                                   "#Range sensor (laser) settings",
                                                   "SonarMaxRange",
                                                   "SonarAperture",
                                                   "SonarRangeRes",
                                                   "SonarAngleRes",
                                                   "SonarIncidenceLimit",
                                                   "SonarLambdaF",
                                                   "SonarLambdaR",
                                                   "SonarSigma",
                                                   "SonarBetaMin",
                                                   "SonarBetaMax",
                                                   "SonarMinLineSize",
                                                   "MinNumSamples",
                                                   "NumSamplesAngleFactor"};

TEST(SonarLocalizationTask, RegistersItsSectionInOrderAndTakesItBack) {
  TaskWorld world;
  {
    // The inner scope ends the task's life before the last check, which shows its section is taken
    // back.
    KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
    EXPECT_EQ(sectionEntries(), kExpectedEntries);
    // Besides the order, one parameter's lower bound and priority are checked, and one description
    // verbatim.
    KvConfigArg* numSamples = Lumo::getConfig()->findSection(kSection)->findParam("NumSamples");
    ASSERT_NE(numSamples, nullptr);
    // A minimum of 1 matches the setter ignoring 0 and negative counts in
    // SettersKeepTheirStatedQuirks.
    EXPECT_EQ(numSamples->getMinInt(), 1);
    EXPECT_EQ(numSamples->getConfigPriority(), KvPriority::INTERMEDIATE);
    EXPECT_STREQ(Lumo::getConfig()->findSection(kSection)->findParam("PeakStdY")->getDescription(),
                 "Extent of the ellipse in the X axis in mm beyond which the sample poses will be "
                 "considered multiple localizations after resampling.");
  }
  // Nothing of the section is left once the task is destroyed.
  EXPECT_TRUE(sectionEntries().empty());
}

TEST(SonarLocalizationTask, SavedConfigurationListsTheSectionWithValuesAndBounds) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  kvtest::TempDir dir;
  std::string path = dir.file("saved.p");
  // &path[0] hands saveParams the string's writable buffer.
  ASSERT_TRUE(task.saveParams(&path[0]));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string saved = text.str();
  // A section starts with a "Section " line followed by its name.
  ASSERT_NE(saved.find("Section Sonar Localization settings"), std::string::npos);
  // Each parameter in table order, with its default and bounds.
  const char* lines[] = {
      "NumSamples 2000",        "NumSamplesAtInit 10000", "AdjustNumSamplesFlag false",
      "PassThreshold 0.1",      "PeakFactor 0.9",         "StdX 400",
      "KDegPerMm 0.0025",       "TriggerTime 10000",      "SonarMaxRange 2000",
      "SonarAperture 30",       "SonarLambdaF 2e-05",     "MinNumSamples 200",
      "NumSamplesAngleFactor 1"};
  // Search start: each line must be found after the previous one, so table order is checked and
  // not just presence.
  size_t at = 0;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // The leading newline and trailing space anchor a whole entry: "\nNumSamples 2000 " cannot
    // match "NumSamplesAtInit 10000", and "2000 " cannot match a longer number such as 20000.
    const size_t found = saved.find(std::string("\n") + line + " ", at);
    ASSERT_NE(found, std::string::npos);
    // Moving just past the newline makes the next search start inside this line, after which later
    // lines follow.
    at = found + 1;
  }
  // Bounds come before the description, on the parameter's own line.
  auto lineOf = [&](const std::string& start) {
    // First line starting with start; an empty string when absent, so the find checks below then
    // fail instead of crashing.
    const size_t begin = saved.find("\n" + start);
    if (begin == std::string::npos) return std::string();
    // Length is the next newline's position minus the line's start; with no later newline find
    // gives npos and substr takes the rest of the text.
    return saved.substr(begin + 1, saved.find('\n', begin + 1) - begin - 1);
  };
  // On a parameter's line the value is followed by ";", the bounds text, two spaces and the
  // description; each text is compared verbatim.
  EXPECT_NE(lineOf("PassThreshold ").find("; range [0, 1],  After MCL"), std::string::npos);
  EXPECT_NE(lineOf("NumSamples ").find("; minumum 1,  No of pose"), std::string::npos);
  EXPECT_NE(lineOf("SonarAperture ").find("; range [0, 180],  Aperture"), std::string::npos);
  EXPECT_NE(lineOf("TriggerTime ").find("; minimum 1500,"), std::string::npos);
  // A heading is written as its own comment line starting with a semicolon and two spaces.
  EXPECT_EQ(lineOf(";  Range sensor"), ";  Range sensor (laser) settings");
}

TEST(SonarLocalizationTask, AppliesAParsedFileAndRebuildsTheScanModel) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  kvtest::TempDir dir;
  const std::string file = dir.write(
      "loc.p",
      "Section Sonar Localization settings\nNumSamples 500\nKMmPerMm 0.07\nSonarRangeRes 200\n"
      "SonarMaxRange 3000\nStdX 123\n");
  // The capture starts before the load so the success line is recorded.
  kvtest::LogCapture log(KvLog::Normal);
  // One file sets values from several groups, including both settings the sonar table depends on.
  ASSERT_TRUE(task.loadParamFile(file.c_str()));
  EXPECT_TRUE(log.hasLine("Loaded localization parameters from " + file + "."));
  EXPECT_EQ(task.getNumSamples(), 500);
  EXPECT_DOUBLE_EQ(task.getStdX(), 123);
  // KMmPerMm lands in motion error parameter 0.
  EXPECT_DOUBLE_EQ(inside.getMotionErrorParam(0), 0.07);
  // Changing SonarMaxRange and SonarRangeRes rebuilds the scan model, whose sonar model now has a
  // table.
  const KvSonarModel* model = inside.scanModel()->getSonarModel();
  ASSERT_NE(model->getTable(), nullptr);
  EXPECT_EQ(model->getTableDim2(), 16);  // 3000 mm in 200 mm bins
  // A parameter load leaves the map reloading flag off.
  EXPECT_FALSE(task.getReloadingMapFlag());
}

TEST(SonarLocalizationTask, AParseWaitsForAFilterStepToEnd) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  kvtest::TempDir dir;
  const std::string file =
      dir.write("loc.p", "Section Sonar Localization settings\nSonarRangeRes 50\n");
  // A filter step holds the thread's own lock throughout.
  ASSERT_EQ(task.lock(), 0);
  std::atomic<bool> parsed{false};
  // The parse runs on its own thread because it blocks until the lock is released.
  std::thread parser([&] {
    EXPECT_TRUE(task.loadParamFile(file.c_str()));
    parsed = true;
  });
  // The parse reads the file and then waits for the lock.
  EXPECT_FALSE(kvtest::waitUntil([&] { return parsed.load(); }, std::chrono::milliseconds(200)));
  // While blocked, the model still in use has no table: the new settings have not reached it.
  EXPECT_EQ(inside.scanModel()->getSonarModel()->getTable(), nullptr);
  // Releasing the lock lets the waiting parse apply its values and finish.
  task.unlock();
  parser.join();
  // The same count as 16 above, range over bin size plus one: the default SonarMaxRange 2000 over
  // 50 mm bins gives 2000 / 50 + 1 = 41.
  EXPECT_EQ(inside.scanModel()->getSonarModel()->getTableDim2(), 41);
}

// A parse writes the settings table's own cells; the task copies them in
// under its locks, so readers in other threads never race a parse. A value a
// setter gave stays when a later parse does not mention it.
TEST(SonarLocalizationTask, ParsesRaceNoReaderAndKeepWhatTheyDoNotSet) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  kvtest::TempDir dir;
  const std::string files[] = {
      dir.write("a.p",
                "Section Sonar Localization settings\nTriggerDistance 111\nTriggerAngle 11\n"),
      dir.write("b.p",
                "Section Sonar Localization settings\nTriggerDistance 222\nTriggerAngle 22\n")};
  // NumSamples is set by a setter and named in neither file, to show a parse keeps it.
  task.setNumSamples(777);
  std::atomic<bool> parsing{true};
  // Polls TriggerDistance as fast as it can while the parses run.
  std::thread reader([&] {
    while (parsing) {
      const double delR = task.getTriggerDelR();
      // Only the default 200 or one file's whole value may be seen; any other number would mean a
      // read overlapped a half-applied parse.
      EXPECT_TRUE(delR == 111 || delR == 222 || delR == 200) << delR;
    }
  });
  // Loads a, b, a, b, a, b; i = 5 gives 5 % 2 = 1, so b is applied last.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(task.loadParamFile(files[i % 2].c_str()));
  parsing = false;
  reader.join();
  // Both of b's values are in place: 222 mm and 22 degrees.
  EXPECT_DOUBLE_EQ(task.getTriggerDelR(), 222);
  EXPECT_DOUBLE_EQ(task.getTriggerDelT(), 22);
  EXPECT_EQ(task.getNumSamples(), 777);  // not in the files
}

TEST(SonarLocalizationTask, RefusesOutOfBoundsSettingsAndKeepsTheOldValue) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  // One refused line per case: the file's text, a word the error must contain, how to read the
  // value back, and the default that must survive.
  struct Case {
    const char* line;
    const char* error;
    std::function<double()> value;
    double kept;
  } cases[] = {
      {"NumSamples 0", "NumSamples", [&] { return task.getNumSamples(); }, 2000},
      {"PassThreshold 1.5", "PassThreshold", [&] { return task.getPassThreshold(); }, 0.1},
      {"TriggerTime 1000", "TriggerTime", [&] { return task.getTriggerTime(); }, 10000},
      {"SonarAperture 200", "SonarAperture", [&] { return inside.sonarAperture(); }, 30},
      {"StdX nan", "StdX", [&] { return task.getStdX(); }, 400},
  };
  kvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string file =
        dir.write("bad.p", std::string("Section Sonar Localization settings\n") + c.line + "\n");
    // Starts empty, so a failure that writes no message fails the check on the next line.
    char error[512] = "";
    // Parses through the configuration directly so its error text can be read; the task itself
    // gives only a bool.
    EXPECT_FALSE(Lumo::getConfig()->parseFile(file.c_str(), false, true, error, sizeof(error)));
    EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
    // The refused value never reaches the task.
    EXPECT_EQ(c.value(), c.kept);
    // The task's own load reports the same file as failed.
    EXPECT_FALSE(task.loadParamFile(file.c_str()));
  }
  kvtest::LogCapture log(KvLog::Normal);
  // A missing file returns false and logs its path.
  EXPECT_FALSE(task.loadParamFile("/nonexistent/loc.p"));
  EXPECT_TRUE(log.hasLine(
      "KvSonarLocalizationTask::loadParamFile: Could not find file '/nonexistent/loc.p' to load."));
}

TEST(SonarLocalizationTask, AccessorsStartAtTheDefaults) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  struct Case {
    const char* operation;
    std::function<double()> get;
    double expected;
  } cases[] = {
      {"getNumSamples", [&] { return task.getNumSamples(); }, 2000},
      {"getNumSamplesAtInit", [&] { return task.getNumSamplesAtInit(); }, 10000},
      {"getCurrentNumSamples", [&] { return task.getCurrentNumSamples(); }, 2000},
      {"getMinNumSamples", [&] { return task.getMinNumSamples(); }, 200},
      {"getNumSamplesAngleFactor", [&] { return task.getNumSamplesAngleFactor(); }, 1},
      {"getAdjustNumSamplesFlag", [&] { return task.getAdjustNumSamplesFlag(); }, 0},
      {"getTriggerDelR", [&] { return task.getTriggerDelR(); }, 200},
      {"getTriggerDelT", [&] { return task.getTriggerDelT(); }, 5},
      {"getTriggerTimeFlag", [&] { return task.getTriggerTimeFlag(); }, 0},
      {"getTriggerTime", [&] { return task.getTriggerTime(); }, 10000},
      {"getTriggerTimeX", [&] { return task.getTriggerTimeX(); }, 200},
      {"getTriggerTimeY", [&] { return task.getTriggerTimeY(); }, 200},
      {"getTriggerTimeTh", [&] { return task.getTriggerTimeTh(); }, 15},
      {"getPassThreshold", [&] { return task.getPassThreshold(); }, 0.1},
      {"getTempPassThreshold", [&] { return task.getTempPassThreshold(); }, -1},
      {"getUsingPassThreshold", [&] { return task.getUsingPassThreshold(); }, 0.1},
      {"getVerboseFlag", [&] { return task.getVerboseFlag(); }, 0},
      {"getRecoverOnFailedFlag", [&] { return task.getRecoverOnFailedFlag(); }, 0},
      {"getIdleFlag", [&] { return task.getIdleFlag(); }, 0},
      {"getReloadingMapFlag", [&] { return task.getReloadingMapFlag(); }, 0},
      {"getInitializedFlag", [&] { return task.getInitializedFlag(); }, 0},
      {"getRobotIsLostFlag", [&] { return task.getRobotIsLostFlag(); }, 1},
      {"getState", [&] { return task.getState(); }, KvBaseLocalizationTask::NOT_INITIALIZED},
      {"getLocalizationScore", [&] { return task.getLocalizationScore(); }, 0},
      {"getStdX", [&] { return task.getStdX(); }, 400},
      {"getStdY", [&] { return task.getStdY(); }, 400},
      {"getStdTh", [&] { return task.getStdTh(); }, 30},
      {"getErrorMmPerMm", [&] { return task.getErrorMmPerMm(); }, 0.05},
      {"getErrorDegPerDeg", [&] { return task.getErrorDegPerDeg(); }, 0.05},
      {"getErrorDegPerMm", [&] { return task.getErrorDegPerMm(); }, 0.0025},
      {"getSensorBelief", [&] { return task.getSensorBelief(); }, 0.9},
      {"getPeakFactor", [&] { return task.getPeakFactor(); }, 0.9},
      {"getPeakStdX", [&] { return task.getPeakStdX(); }, 100},
      {"getPeakStdY", [&] { return task.getPeakStdY(); }, 100},
      {"getPeakStdTh", [&] { return task.getPeakStdTh(); }, 2},
      {"getPeturbRangeX", [&] { return task.getPeturbRangeX(); }, 10},
      {"getPeturbRangeY", [&] { return task.getPeturbRangeY(); }, 10},
      {"getPeturbRangeTh", [&] { return task.getPeturbRangeTh(); }, 1},
      {"getFailedRangeX", [&] { return task.getFailedRangeX(); }, 300},
      {"getFailedRangeY", [&] { return task.getFailedRangeY(); }, 300},
      {"getFailedRangeTh", [&] { return task.getFailedRangeTh(); }, 45},
      {"getSonarMaxRange", [&] { return task.getSonarMaxRange(); }, 2000},
      {"getSonarMinLineSize", [&] { return task.getSonarMinLineSize(); }, 100},
      {"getBufferSize", [&] { return task.getBufferSize(); }, 0},
      {"motion error 0 (mm per mm)", [&] { return inside.getMotionErrorParam(0); }, 0.05},
      {"motion error 1 (deg per deg)", [&] { return inside.getMotionErrorParam(1); }, 0.05},
      {"motion error 2 (deg per mm)", [&] { return inside.getMotionErrorParam(2); }, 0.0025},
  };
  // Flags, counts and the state enum are compared as doubles.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.get(), c.expected) << c.operation;
  EXPECT_EQ(task.getRobotHome(), KvPose());
  EXPECT_EQ(task.getCurrentLocaPose(), KvPose());
  EXPECT_EQ(task.getLumoMap(), &world.map);
  // Starts non-zero so the call must overwrite it.
  KvPose forcePose(1, 2, 3);
  int forceSamples = 0;
  double xStd = 0, yStd = 0, tStd = 0;
  task.getForceUpdateParams(forcePose, forceSamples, xStd, yStd, tStd);
  EXPECT_EQ(forcePose, KvPose());
  // The forced-update defaults: 2000 samples with spreads 200, 200 and 30, which differ from the
  // 400, 400 and 30 of StdX, StdY and StdTh.
  EXPECT_EQ(forceSamples, 2000);
  EXPECT_EQ(xStd, 200);
  EXPECT_EQ(yStd, 200);
  EXPECT_EQ(tStd, 30);
}

TEST(SonarLocalizationTask, SettersKeepTheirStatedQuirks) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  // Zero and negative counts are ignored by all three setters.
  for (int ignored : {0, -5}) {
    task.setNumSamples(ignored);
    task.setNumSamplesAtInit(ignored);
    task.setCurrentNumSamples(ignored);
  }
  EXPECT_EQ(task.getNumSamples(), 2000);
  EXPECT_EQ(task.getNumSamplesAtInit(), 10000);
  // Unlike the other counts, MinNumSamples accepts 0.
  task.setMinNumSamples(0);
  EXPECT_EQ(task.getMinNumSamples(), 0);

  // The value is stored but not reported while AdjustNumSamplesFlag is off; turning the flag on
  // reveals it.
  task.setCurrentNumSamples(700);
  EXPECT_EQ(task.getCurrentNumSamples(), 2000);  // AdjustNumSamplesFlag off
  task.setAdjustNumSamplesFlag(true);
  EXPECT_EQ(task.getCurrentNumSamples(), 700);

  // A temporary threshold overrides PassThreshold until cleared, after which the -1 marker
  // returns.
  task.setTempPassThreshold(0.3);
  EXPECT_EQ(task.getUsingPassThreshold(), 0.3);
  EXPECT_EQ(task.getTempPassThreshold(), 0.3);
  task.clearTempPassThreshold();
  EXPECT_EQ(task.getUsingPassThreshold(), 0.1);
  EXPECT_EQ(task.getTempPassThreshold(), -1);

  // Zero and negative ranges fall back to 1000, the section's minimum for SonarMaxRange.
  for (double fallback : {0.0, -1.0}) {
    task.setSonarMaxRange(fallback);
    EXPECT_EQ(task.getSonarMaxRange(), 1000);
  }
  task.setSonarMaxRange(4000);
  EXPECT_EQ(task.getSonarMaxRange(), 4000);

  // Sensor belief above 1 is clamped to 1.
  task.setSensorBelief(1.7);
  EXPECT_EQ(task.getSensorBelief(), 1);
  task.setCurrentLocaPose(1, 2, 3);
  EXPECT_EQ(task.getCurrentLocaPose(), KvPose(1, 2, 3));

  inside.setMotionErrorParam(1, 0.2);
  EXPECT_EQ(inside.getMotionErrorParam(1), 0.2);
  // Index 5 is outside the three parameters: the write is dropped, the read gives 0 and entries 0
  // to 2 keep their values.
  inside.setMotionErrorParam(5, 9);
  EXPECT_EQ(inside.getMotionErrorParam(0), 0.05);
  EXPECT_EQ(inside.getMotionErrorParam(1), 0.2);
  EXPECT_EQ(inside.getMotionErrorParam(2), 0.0025);
  EXPECT_EQ(inside.getMotionErrorParam(5), 0);
  // The sixth value lands in motion error 2 and the seventh in sensor belief, while the
  // configuration-backed getErrorDegPerMm keeps its setting.
  EXPECT_TRUE(task.setLocaParams(1, 2, 3, 0.4, 0.5, 0.6, 0.7));
  EXPECT_EQ(inside.getMotionErrorParam(2), 0.6);
  EXPECT_EQ(task.getSensorBelief(), 0.7);
  EXPECT_EQ(task.getErrorDegPerMm(), 0.0025);  // the settings stay
}

TEST(SonarLocalizationTask, WithoutRobotSonarOrMapStaysInert) {
  TaskWorld world;
  struct Case {
    const char* log;
    std::function<std::unique_ptr<KvSonarLocalizationTask>()> make;
  } cases[] = {
      {"Cannot initialize Sonar Localization with NULL sonar or NULL robot or NULL map",
       [&] {
         // The cast picks the map-pointer constructor; a bare nullptr would also fit the file-name
         // overload.
         return std::make_unique<KvSonarLocalizationTask>(&world.robot, &world.sonar,
                                                          static_cast<KvMapInterface*>(nullptr));
       }},
      {"Cannot initialize Sonar Localization with NULL sonar or NULL robot or NULL map",
       [&] {
         // A null robot gives the same message as a null map.
         return std::make_unique<KvSonarLocalizationTask>(nullptr, &world.sonar, &world.map);
       }},
      {"Cannot initialize Sonar Localization with NULL sonar or robot",
       [&] {
         // The file-name constructor with a null sonar logs its own, shorter message.
         char name[] = "none.map";
         return std::make_unique<KvSonarLocalizationTask>(&world.robot, nullptr, name);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    kvtest::LogCapture log(KvLog::Normal);
    std::unique_ptr<KvSonarLocalizationTask> task = c.make();
    EXPECT_TRUE(log.hasLine(c.log));
    // An inert task reports belief -1, refuses setLocaParams, has no map, starts no thread,
    // registers no section and cannot convert a scan.
    EXPECT_EQ(task->getSensorBelief(), -1);
    EXPECT_FALSE(task->setLocaParams(1, 1, 1, 1, 1, 1, 1));
    EXPECT_EQ(task->getLumoMap(), nullptr);
    EXPECT_FALSE(task->isThreadStarted());
    EXPECT_TRUE(sectionEntries().empty());
    std::vector<KvPose> points;
    EXPECT_FALSE(task->scanToGlobalCoords(KvPose(), points));
  }
}

TEST(SonarLocalizationTask, FileNameFormBuildsItsOwnMapEvenWhenTheFileIsMissing) {
  TaskWorld world;
  kvtest::LogCapture log(KvLog::Normal);
  // A path that does not exist: the task still builds its own map, which has no lines.
  char name[] = "/nonexistent/none.map";
  {
    KvSonarLocalizationTask task(&world.robot, &world.sonar, name);
    EXPECT_TRUE(log.hasLine("Cannot localize in a map with zero lines!"));
    ASSERT_NE(task.getLumoMap(), nullptr);
    EXPECT_STREQ(task.getMapName(), name);
    // The thread is named even though the map is empty.
    EXPECT_STREQ(task.getThreadName(), "KvSonarLocalization");
    // The task's own map adds a "Files" section with a "Map" parameter, removed again with the
    // task.
    ASSERT_NE(Lumo::getConfig()->findSection("Files"), nullptr);
    EXPECT_NE(Lumo::getConfig()->findSection("Files")->findParam("Map"), nullptr);
  }
  // The own map went with the task (once: AddressSanitizer watches), and
  // with it its parameter.
  EXPECT_EQ(Lumo::getConfig()->findSection("Files")->findParam("Map"), nullptr);
}

TEST(SonarLocalizationTask, FollowsOnlyTheMapItWasBuiltWith) {
  TaskWorld world;
  // Declared before the task, so it is destroyed after it.
  KvMapSimple other;  // outlives the task, which holds it at the end
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  // The task copies the lines of the map it was built with; TaskWorld's map has two.
  EXPECT_EQ(inside.lines().size(), 2u);
  EXPECT_STREQ(task.getMapName(), world.map.getFileName());

  kvtest::LogCapture log(KvLog::Normal);
  // Changing that map reaches the task: its lines empty out and the task logs that it cannot
  // localize.
  world.setLines(&world.map, {});
  EXPECT_TRUE(inside.lines().empty());
  EXPECT_TRUE(log.hasLine("Cannot localize in a map with any lines!"));

  world.setLines(&other, {KvLineSegment(0, 0, 10, 10)});
  // Switching maps returns the new one and takes its single line once.
  EXPECT_EQ(task.readLumoMap(&other), &other);
  EXPECT_EQ(task.getLumoMap(), &other);
  EXPECT_EQ(inside.lines().size(), 1u);
  // Neither the replaced map nor the new one reaches the task.
  world.setLines(&world.map, {KvLineSegment(0, 0, 1, 1), KvLineSegment(1, 1, 2, 2)});
  EXPECT_EQ(inside.lines().size(), 1u);
  world.setLines(&other, {KvLineSegment(0, 0, 10, 10), KvLineSegment(0, 0, -10, 10),
                          KvLineSegment(0, 0, 10, -10)});
  EXPECT_EQ(inside.lines().size(), 1u);
  // Nor does a map read from a file: its reload keeps the lines the task took.
  kvtest::TempDir dir;
  std::string file = dir.write("room.map", "2D-Map\nLINES\n0 0 4000 0\n0 0 0 4000\nDATA\n");
  // A map read from a file becomes the task's own map, and its two lines are copied.
  KvMapInterface* own = task.readMapFromFile(&file[0]);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(inside.lines().size(), 2u);
  // Rewriting the file and reloading the map gives the map one line, while the task keeps the two
  // it took.
  dir.write("room.map", "2D-Map\nLINES\n0 0 4000 0\nDATA\n");
  ASSERT_TRUE(own->readFile(file.c_str(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(own->getNumLines(""), 1);
  EXPECT_EQ(inside.lines().size(), 2u);
}

TEST(SonarLocalizationTask, ReadsItsOwnMapFromAFileOrIsLeftWithout) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  kvtest::TempDir dir;
  std::string good =
      dir.write("room.map", "2D-Map\nLINES\n0 0 4000 0\n0 0 0 4000\n4000 0 4000 4000\nDATA\n");
  // The own map becomes the task's map, and the map name is the file's path.
  KvMapInterface* own = task.readMapFromFile(&good[0]);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(task.getLumoMap(), own);
  EXPECT_EQ(inside.lines().size(), 3u);
  EXPECT_STREQ(task.getMapName(), good.c_str());

  kvtest::LogCapture log(KvLog::Normal);
  std::string bad = dir.file("missing.map");
  // A missing file returns null, logs the path and leaves the task with no map rather than the
  // caller's.
  EXPECT_EQ(task.readMapFromFile(&bad[0]), nullptr);
  EXPECT_TRUE(log.hasLine("Cannot read mapfile " + bad));
  EXPECT_EQ(task.getLumoMap(), nullptr);
  // The caller's map was left alone throughout.
  world.setLines(&world.map, {KvLineSegment(0, 0, 1, 1)});
  EXPECT_EQ(world.map.getNumLines(""), 1);
}

// A null name from a script refuses the call and changes nothing.
TEST(SonarLocalizationTask, RefusesNullFileNames) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  struct Case {
    const char* log;
    std::function<bool()> call;
  } cases[] = {
      {"KvSonarLocalizationTask::loadParamFile: No file name given",
       [&] { return task.loadParamFile(nullptr); }},
      {"KvSonarLocalizationTask::saveParams: No file name given",
       [&] { return task.saveParams(nullptr); }},
      {"KvSonarLocalizationTask::readMapFromFile: No map file name given",
       [&] { return task.readMapFromFile(nullptr) != nullptr; }},
  };
  // Each null name is refused with its own log line and the task keeps its map.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    kvtest::LogCapture log(KvLog::Normal);
    EXPECT_FALSE(c.call());
    EXPECT_TRUE(log.hasLine(c.log));
    EXPECT_EQ(task.getLumoMap(), &world.map);
  }
}

// A null failure callback is refused: stored, the localization thread would
// call it at the next failure.
TEST(SonarLocalizationTask, RefusesANullFailureCallback) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  kvtest::LogCapture log(KvLog::Normal);
  // Refused and logged instead of stored.
  task.addFailedLocalizationCB(nullptr);
  EXPECT_TRUE(
      log.hasLine("KvSonarLocalizationTask::addFailedLocalizationCB: NULL callback refused"));
  // The callback runs on the localization thread, so the record is guarded.
  std::mutex mutex;
  std::vector<int> heard;
  // Records the argument of each call.
  kvtest::LambdaFunctor1<int> listed([&](int times) {
    std::lock_guard<std::mutex> hold(mutex);
    heard.push_back(times);
  });
  task.addFailedLocalizationCB(&listed);
  // The robot has no sonar readings, so the forced localization fails.
  task.setRobotPose(KvPose(500, 500, 0), KvPose(50, 50, 5), 100);
  // Waits for the failure to reach the callback.
  EXPECT_TRUE(kvtest::waitUntil([&] {
    std::lock_guard<std::mutex> hold(mutex);
    return !heard.empty();
  }));
  // listed is local, so it is removed from the task before the test's end destroys it.
  task.remFailedLocalizationCB(&listed);
}

// Resuming localizes where the robot stands, whether or not its cycle has
// run since it got there.
TEST(SonarLocalizationTask, ResumingFromIdleForcesALocalizationAtTheRobotsPose) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  // The robot is moved without the task's cycle having run.
  world.robot.place(KvPose(1200, -300, 45));
  // Going idle and resuming is what forces the localization.
  task.setIdleFlag(true);
  task.setIdleFlag(false);
  KvPose pose;
  int count;
  double xStd, yStd, tStd;
  // The forced pose is read back directly, without waiting for a step.
  task.getForceUpdateParams(pose, count, xStd, yStd, tStd);
  EXPECT_EQ(pose, KvPose(1200, -300, 45));
}

// The robot's connect callback replaces the scan model; while a filter step
// holds the thread's lock the step keeps its model, and the next step takes
// the new one.
TEST(SonarLocalizationTask, AScanModelBuiltDuringAStepWaitsForTheNextStep) {
  TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(&task);
  // The model a step would be using when it starts.
  KvRobotAndSonar* inUse = inside.scanModel();
  // held tells the main thread the step has the lock; release lets the step end.
  std::promise<void> held, release;
  std::thread step([&] {
    task.lock();
    held.set_value();
    release.get_future().wait();
    task.unlock();
  });
  // Only once the step holds the lock does the test trigger the new model.
  held.get_future().wait();
  // The build reports success, but the step's model is not replaced under it.
  EXPECT_TRUE(inside.configureSonar());
  EXPECT_EQ(inside.scanModel(), inUse);
  // The step still reads its model (AddressSanitizer watches).
  EXPECT_EQ(inUse->getSonarModel()->getTable(), nullptr);
  release.set_value();
  step.join();
  // With no readings the call fails, but its turn still adopts the waiting model first.
  EXPECT_FALSE(task.localizeRobotInMapMoved(100, 1, 1, 0.1));  // no readings
  ASSERT_NE(inside.scanModel(), inUse);
  // The adopted model is the one built during the step, with its table.
  EXPECT_NE(inside.scanModel()->getSonarModel()->getTable(), nullptr);
  // Without a step running the model is replaced at once.
  KvRobotAndSonar* adopted = inside.scanModel();
  // No lock is held now, so the next model is installed at once.
  EXPECT_TRUE(inside.configureSonar());
  EXPECT_NE(inside.scanModel(), adopted);
}

TEST(SonarLocalizationTask, BuildsItsTableWhenTheRobotConnectsAndDiesSafelyWhileTheCycleRuns) {
  // A robot that really connects and runs its cycle on another thread.
  kvtest::ConnectedRobot connected;
  KvSonarDevice sonar(24, 64, "sonar");
  connected.robot.addRangeDevice(&sonar);
  TaskWorld world;
  auto task = std::make_unique<KvSonarLocalizationTask>(&connected.robot, &sonar, &world.map);
  KvSonarLocalizationTaskInspector inside(task.get());
  // Before connecting, the sonar model has no table.
  EXPECT_EQ(inside.scanModel()->getSonarModel()->getTable(), nullptr);
  // The connection triggers the task's callback, which builds the table.
  ASSERT_TRUE(connected.connect());
  EXPECT_NE(inside.scanModel()->getSonarModel()->getTable(), nullptr);
  // The cycle copies the robot's poses into the task.
  const unsigned int start = connected.locked([&] { return connected.robot.getCounter(); });
  // The counter passing start + 2 shows several cycles have run.
  ASSERT_TRUE(kvtest::waitUntil(
      [&] { return connected.locked([&] { return connected.robot.getCounter(); }) > start + 2; }));
  // The task is destroyed while the cycle still runs; the cycle must keep advancing afterwards.
  task.reset();
  const unsigned int after = connected.locked([&] { return connected.robot.getCounter(); });
  EXPECT_TRUE(kvtest::waitUntil(
      [&] { return connected.locked([&] { return connected.robot.getCounter(); }) > after + 2; }));
  // A second task comes and goes while the cycle runs.
  for (int i = 0; i < 3; ++i) KvSonarLocalizationTask again(&connected.robot, &sonar, &world.map);
  // The sonar goes before the robot: the cycle stops first.
  connected.robot.stopRunning(false);
  connected.robot.waitForRunExit(2000);
  connected.robot.remRangeDevice(&sonar);
}

}  // namespace
