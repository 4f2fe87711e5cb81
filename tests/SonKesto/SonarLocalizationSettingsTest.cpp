// The section "Sonar Localization settings" after parses that fail: what the
// configuration reports, what a file written from it says and what the task
// uses stay the same, through a file and through a client's setConfig.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LocalizationTaskFixtures.h"
#include "LogCapture.h"
#include "SettingsChecks.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

const char* const kSection = "Sonar Localization settings";

class SonarLocalizationSettings : public ::testing::Test {
 protected:
  // The good values before and after one refused value (SonarMaxRange's
  // minimum is 1000) are used, the refused one is not.
  void expectGoodValuesEverywhere() {
    KvSonarLocalizationTaskInspector inside(&task);
    KvConfig* config = Lumo::getConfig();
    kvtest::expectSettingEverywhere(config, kSection, "TriggerDistance", task.getTriggerDelR(),
                                    300);
    kvtest::expectSettingEverywhere(config, kSection, "KMmPerMm", inside.getMotionErrorParam(0),
                                    0.07);
    kvtest::expectSettingEverywhere(config, kSection, "SonarMaxRange", task.getSonarMaxRange(),
                                    2000);
  }

  kvtest::TaskWorld world;
  KvSonarLocalizationTask task{&world.robot, &world.sonar, &world.map};
};

// The file's lines stop at the refused one.
TEST_F(SonarLocalizationSettings, AFileWithOneRefusedValueLeavesTheTaskAsTheConfigurationSays) {
  kvtest::TempDir dir;
  const std::string file =
      dir.write("loc.p", std::string("Section ") + kSection +
                             "\nTriggerDistance 300\nKMmPerMm 0.07\nSonarMaxRange 10\n");
  EXPECT_FALSE(task.loadParamFile(file.c_str()));
  expectGoodValuesEverywhere();
}

// A client's pairs are all applied, the refused one reported.
TEST_F(SonarLocalizationSettings,
       AClientsChangeWithOneRefusedValueLeavesTheTaskAsTheConfigurationSays) {
  EXPECT_EQ(
      kvtest::setConfigFromClient(Lumo::getConfig(), {"Section", kSection, "TriggerDistance", "300",
                                                      "SonarMaxRange", "10", "KMmPerMm", "0.07"}),
      "SonarMaxRange value of 10 is below minimum of 1000.");
  expectGoodValuesEverywhere();
}

// The scan model follows the accepted SonarMaxRange although a later value
// was refused (SonarAperture's maximum is 180).
TEST_F(SonarLocalizationSettings, AFileWithOneRefusedValueRebuildsTheScanModel) {
  KvSonarLocalizationTaskInspector inside(&task);
  const KvRobotAndSonar* before = inside.scanModel();
  kvtest::TempDir dir;
  const std::string file = dir.write(
      "loc.p", std::string("Section ") + kSection + "\nSonarMaxRange 3000\nSonarAperture 500\n");
  EXPECT_FALSE(task.loadParamFile(file.c_str()));
  EXPECT_NE(inside.scanModel(), before);
  kvtest::expectSettingEverywhere(Lumo::getConfig(), kSection, "SonarMaxRange",
                                  task.getSonarMaxRange(), 3000);
}

// A setter refuses what a parse would refuse, so the configuration, a file
// written from it and the task keep the old value, and the file parses back.
TEST_F(SonarLocalizationSettings, SettersRefuseValuesOutsideTheConfigurationsBounds) {
  using T = KvSonarLocalizationTask;
  const struct {
    const char* name;
    void (T::*set)(double);
    double (T::*get)();
    double refused;
    double kept;
  } cases[] = {
      {"SonarMaxRange", &T::setSonarMaxRange, &T::getSonarMaxRange, 500, 2000},
      {"TriggerTime", &T::setTriggerTime, &T::getTriggerTime, 100, 10000},
      {"PassThreshold", &T::setPassThreshold, &T::getPassThreshold, 3, 0.1},
  };
  KvConfig* config = Lumo::getConfig();
  kvtest::TempDir dir;
  const std::string file = dir.file("written.p");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log(KvLog::Normal);
    (task.*c.set)(c.refused);
    EXPECT_EQ(log.count(std::string("KvConfigArg of ") + c.name + ": "), 1);
    kvtest::expectSettingEverywhere(config, kSection, c.name, (task.*c.get)(), c.kept);
    ASSERT_TRUE(config->writeFile(file.c_str()));
    EXPECT_TRUE(config->parseFile(file.c_str()));
  }
}

// A model built while a step held the thread's lock waits for the next step;
// a newer one installed at once replaces it, and the step keeps the newer.
TEST_F(SonarLocalizationSettings, TheNewestScanModelWins) {
  KvSonarLocalizationTaskInspector inside(&task);
  std::atomic<bool> held{false}, release{false};
  std::thread step([&] {
    task.lock();
    held = true;
    kvtest::waitUntil([&] { return release.load(); }, std::chrono::seconds(5));
    task.unlock();
  });
  ASSERT_TRUE(kvtest::waitUntil([&] { return held.load(); }));
  const KvRobotAndSonar* before = inside.scanModel();
  EXPECT_TRUE(inside.configureSonar());  // the robot reconnected during the step
  EXPECT_EQ(inside.scanModel(), before);
  release = true;
  step.join();
  kvtest::TempDir dir;
  const std::string file =
      dir.write("loc.p", std::string("Section ") + kSection + "\nSonarMaxRange 3000\n");
  EXPECT_TRUE(task.loadParamFile(file.c_str()));
  const KvRobotAndSonar* newest = inside.scanModel();
  EXPECT_NE(newest, before);
  // The next step's turn adopts whatever model waits.
  task.localizeRobotInMapInit(KvPose(), 10, 100, 100, 10, 1, false, false);
  EXPECT_EQ(inside.scanModel(), newest);
}

}  // namespace
