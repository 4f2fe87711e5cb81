/*
 * Checks that a map switcher bound to a connected fake robot and a map answers a map file read
 * with a frame of command 236 carrying the file name, refuses a name too long, and sends nothing
 * for the fake's default robot. The fixture connects under a chosen serial, writes and reads map
 * files through the map, and picks the data block of the last matching frame the fake received.
 */
#include <gtest/gtest.h>

#include <string>

#include "ConnectedRobot.h"
#include "KvSimMapSwitcher.h"
#include "LogCapture.h"
#include "Lumo/KvMap.h"
#include "WaitUntil.h"

namespace {

// The command the switcher's frames carry; every check finds them by this number.
const int SIM_MAP_LOAD = 236;

class SimMapSwitcher : public ::testing::Test {
 protected:
  bool connect(const std::string& serial) {
    kvtest::FakeRobotConfig config;
    config.serialNumber = serial;
    return mySetup.connect(config);
  }

  // Loads a map file named name (made in the robot's directory).
  void load(KvMap* map, const std::string& name) {
    mySetup.dir.write(name, "2D-Map\nDATA\n");
    ASSERT_TRUE(map->readFile(name.c_str()));
  }

  // The data block of the last command 236, empty when none came.
  std::string lastMapLoad() {
    std::string data;
    // Later matches overwrite earlier ones, so the last frame of command 236 wins.
    for (const kvtest::FakeRobotFrame& frame : mySetup.fake.frames())
      if (frame.command == SIM_MAP_LOAD) data = frame.dataArgument();
    return data;
  }

  kvtest::ConnectedRobot mySetup;
};

TEST_F(SimMapSwitcher, SimulatorLoadsTheNewMap) {
  ASSERT_TRUE(connect("SIM"));
  KvMap map(mySetup.dir.path().c_str(), false, "", "", "", true, KvPriority::BASIC, nullptr);
  KvSimMapSwitcher switcher(&mySetup.robot, &map);
  // 189 gives 185 'm's plus ".map", one below the 190 refused in the next test.
  for (size_t length : {8u, 189u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'm') + ".map";
    // Without this, the second pass could find the first pass's frame.
    mySetup.fake.clearFrames();
    load(&map, name);
    ASSERT_TRUE(mySetup.fake.waitForCommand(SIM_MAP_LOAD, std::chrono::seconds(2)));
    const std::string data = lastMapLoad();
    // Two fixed bytes, the length low byte first, the name and a NUL: 189 gives 194 bytes with 189
    // and 0 as its length bytes.
    EXPECT_EQ(data.size(), length + 5);
    std::string expected("\x01\x00", 2);
    expected += static_cast<char>(length & 0xFF);
    expected += static_cast<char>(length >> 8);
    expected += name;
    expected += '\0';
    EXPECT_EQ(data, expected);
  }
}

TEST_F(SimMapSwitcher, NameOf190CharactersIsRefused) {
  ASSERT_TRUE(connect("SIM"));
  KvMap map(mySetup.dir.path().c_str(), false, "", "", "", true, KvPriority::BASIC, nullptr);
  KvSimMapSwitcher switcher(&mySetup.robot, &map);
  kvtest::LogCapture log;
  load(&map, std::string(186, 'l') + ".map");
  EXPECT_TRUE(kvtest::waitUntil([&] {
    return log.contains("KvSimMapSwitcher: Cannot load map since its filename is too long");
  }));
  // Only 200 ms, since here the frame must not come at all.
  EXPECT_FALSE(mySetup.fake.waitForCommand(SIM_MAP_LOAD, std::chrono::milliseconds(200)));
}

TEST(SimMapSwitcherReal, RealRobotGetsNothing) {
  kvtest::ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  KvMap map(setup.dir.path().c_str(), false, "", "", "", true, KvPriority::BASIC, nullptr);
  KvSimMapSwitcher switcher(&setup.robot, &map);
  setup.dir.write("real.map", "2D-Map\nDATA\n");
  ASSERT_TRUE(map.readFile("real.map"));
  EXPECT_FALSE(setup.fake.waitForCommand(SIM_MAP_LOAD, std::chrono::milliseconds(200)));
}

}  // namespace
