// The section "Sonar Localization settings" after parses that fail: what the
// configuration reports, what a file written from it says and what the task
// uses stay the same, through a file and through a client's setConfig.
#include <gtest/gtest.h>

#include <string>

#include "LocalizationTaskFixtures.h"
#include "SettingsChecks.h"
#include "TempDir.h"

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

}  // namespace
