/*
 * Tests for KvMap, a map facade bound to a configuration parameter: constructing it registers that
 * parameter, and processing a configuration that names a map file reads it, fires change callbacks
 * under the facade's lock, and reloads only when the name or file time changes. ChangeCounter
 * registers itself on construction and removes itself on destruction, so the map it watches must
 * outlive it. The MapFacade fixture builds a facade over a temporary directory, and parseConfig
 * writes a two-line configuration and feeds it to the global Lumo configuration, which every test
 * here shares.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "TempDir.h"

namespace {

using kvtest::isLockedElsewhere;
using kvtest::kGoldenMap;
using kvtest::kGoldenMultiScanMap;
using kvtest::mapText;

// Counts the map-changed callbacks and notes whether the facade was locked.
class ChangeCounter {
 public:
  // Registered at LAST, so it runs after any earlier changed callbacks.
  explicit ChangeCounter(KvMapInterface* map) : myMap(map), myFunctor(this, &ChangeCounter::count) {
    map->addMapChangedCB(&myFunctor, KvListPos::LAST);
  }
  ~ChangeCounter() { myMap->remMapChangedCB(&myFunctor); }
  void count() {
    ++myCount;
    if (!isLockedElsewhere(myMap)) myWasAlwaysLocked = false;
  }
  int myCount = 0;
  bool myWasAlwaysLocked = true;

 private:
  KvMapInterface* myMap;
  KvFunctorC<ChangeCounter> myFunctor;
};

// The program's map: named by "Map" in section "Files" of the global configuration.
class MapFacade : public testing::Test {
 protected:
  MapFacade()
      : myMap(new KvMap(myDir.path().c_str(), true, "Files", "Map",
                        "Map of the environment that the robot uses for navigation", true,
                        KvPriority::BASIC, nullptr)) {}

  bool parseConfig(const std::string& mapName) {
    const std::string path = myDir.write("robot.p", "Section Files\nMap " + mapName + "\n");
    // A parse error is written into myError, which failing assertions print.
    return Lumo::getConfig()->parseFile(path.c_str(), false, false, myError, sizeof(myError));
  }

  kvtest::TempDir myDir;
  std::unique_ptr<KvMap> myMap;
  char myError[512] = "";
};

TEST_F(MapFacade, ConfiguredMapIsLoadedWhenTheConfigurationIsProcessed) {
  KvConfigArg* param = Lumo::getConfig()->findSection("Files")->findParam("Map");
  ASSERT_NE(nullptr, param);
  EXPECT_STREQ("Map of the environment that the robot uses for navigation",
               param->getDescription());
  EXPECT_STREQ("RobotFile:Map Files (*.map)|*.map", param->getDisplayHint());
  EXPECT_EQ(KvPriority::BASIC, param->getConfigPriority());

  // Loading through the configuration fires one changed callback under the lock; the stored name
  // stays relative, while createRealFileName resolves it inside the directory.
  myDir.write("a.map", kGoldenMap);
  ChangeCounter changes(myMap.get());
  ASSERT_TRUE(parseConfig("a.map")) << myError;
  EXPECT_EQ(1, changes.myCount);
  EXPECT_TRUE(changes.myWasAlwaysLocked);
  EXPECT_STREQ("a.map", myMap->getFileName());
  EXPECT_EQ(kGoldenMap, mapText(myMap.get()));
  EXPECT_EQ(myDir.file("a.map"), myMap->createRealFileName("a.map"));
  KvMapId mapId;
  ASSERT_TRUE(myMap->getMapId(&mapId, false));
  EXPECT_STREQ("a.map", mapId.getFileName());
  // The display checksum is the MD5 of the file text.
  EXPECT_EQ(kvtest::md5Hex(kGoldenMap), mapId.getDisplayChecksum());
}

TEST_F(MapFacade, ReloadsOnlyWhenTheFileNameOrTimeChanges) {
  myDir.write("a.map", kGoldenMap);
  myDir.write("b.map", kGoldenMultiScanMap);
  // A fixed modification time lets the test control when the file counts as changed.
  ASSERT_TRUE(KvUtil::changeFileTimestamp(myDir.file("a.map").c_str(), 1500000000));
  ChangeCounter changes(myMap.get());
  ASSERT_TRUE(parseConfig("a.map"));
  ASSERT_EQ(1, changes.myCount);

  kvtest::LogCapture capture;
  EXPECT_TRUE(myMap->refresh());
  // Neither refresh nor reparsing the same name reloads while the file time is unchanged.
  EXPECT_TRUE(parseConfig("a.map"));
  EXPECT_EQ(1, changes.myCount);
  EXPECT_FALSE(capture.contains("Loading map because"));

  ASSERT_TRUE(KvUtil::changeFileTimestamp(myDir.file("a.map").c_str(), 1600000000));
  // The new time, 1600000000 against the 1500000000 read before, gives the logged difference of
  // 100000000 and one reload.
  EXPECT_TRUE(myMap->refresh());
  EXPECT_EQ(2, changes.myCount);
  EXPECT_TRUE(capture.hasLine(
      "KvMap::processFile Loading map because configProcessedBefore 1 myFileName \"a.map\" "
      "configFileName \"a.map\" mapFileTime 1600000000 readFileTime 1500000000 (Diff 100000000)"));

  // Renaming the configured map loads the other file at once, the third load.
  EXPECT_TRUE(myMap->changeConfigMapName("b.map"));
  EXPECT_EQ(3, changes.myCount);
  EXPECT_EQ(kGoldenMultiScanMap, mapText(myMap.get()));
  EXPECT_STREQ("b.map", myMap->getFileName());
}

TEST_F(MapFacade, EmptyNameGivesAnEmptyMapWhenAllowed) {
  myDir.write("a.map", kGoldenMap);
  ASSERT_TRUE(parseConfig("a.map"));
  ChangeCounter changes(myMap.get());
  kvtest::LogCapture capture;
  // This facade accepts an empty name as an empty map, with one callback and an empty file name.
  EXPECT_TRUE(myMap->changeConfigMapName(""));
  EXPECT_TRUE(capture.hasLine("Using an empty map since empty map file name"));
  EXPECT_EQ(1, changes.myCount);
  EXPECT_STREQ("", myMap->getFileName());
  EXPECT_EQ("2D-Map\nResolution: 0\nDATA\n", mapText(myMap.get()));

  // Otherwise the empty name is read like any other, and names no map file.
  KvMap strict(myDir.path().c_str(), false, nullptr, nullptr, nullptr, false, KvPriority::BASIC,
               nullptr);
  EXPECT_FALSE(strict.getIgnoreEmptyFileName());
  // A facade built with empty names not ignored fails on an empty name.
  EXPECT_FALSE(strict.changeConfigMapName(""));
}

TEST_F(MapFacade, FailedLoadKeepsTheOldMapAndItsCallbacks) {
  myDir.write("a.map", kGoldenMap);
  ASSERT_TRUE(parseConfig("a.map"));
  ChangeCounter changes(myMap.get());
  kvtest::LogCapture capture;
  EXPECT_FALSE(parseConfig("missing.map"));
  EXPECT_TRUE(capture.hasLine(
      "KvMap: failed to read new map file \"missing.map\": Map invalid: cannot open file "
      "'missing.map'."));
  // The failed load fires nothing and keeps a.map's content and name, yet a later refresh succeeds
  // once missing.map exists, so the failed name stays configured.
  EXPECT_EQ(0, changes.myCount);
  EXPECT_EQ(kGoldenMap, mapText(myMap.get()));
  EXPECT_STREQ("a.map", myMap->getFileName());

  myDir.write("missing.map", kGoldenMultiScanMap);
  EXPECT_TRUE(myMap->refresh());
  EXPECT_EQ(1, changes.myCount);
  EXPECT_EQ(kGoldenMultiScanMap, mapText(myMap.get()));
}

TEST_F(MapFacade, NamesAreMatchedWithoutCaseWhenAsked) {
  myDir.write("Office.map", kGoldenMap);
  // With case ignored, OFFICE.MAP finds Office.map while the configured spelling is kept as the
  // file name.
  myMap->setIgnoreCase(true);
  EXPECT_TRUE(myMap->getIgnoreCase());
  ASSERT_TRUE(parseConfig("OFFICE.MAP")) << myError;
  EXPECT_EQ(kGoldenMap, mapText(myMap.get()));
  EXPECT_STREQ("OFFICE.MAP", myMap->getFileName());
}

TEST_F(MapFacade, LoadingMapOfAFailedReadCanBeCompletedByHand) {
  kvtest::LogCapture capture;
  // With nothing loading, parsingComplete only logs and parseLine returns false.
  myMap->parsingComplete();
  EXPECT_TRUE(capture.hasLine("KvMap::parsingComplete() no map is loading"));
  char line[] = "2D-Map\n";
  EXPECT_FALSE(myMap->parseLine(line));
  EXPECT_FALSE(myMap->isLoadingDataStarted());

  // The read fails for lack of a DATA section but leaves its load open, so lines can still be fed
  // by hand until parsingComplete copies the result into the current map.
  EXPECT_FALSE(myMap->readFile(myDir.write("half.map", "2D-Map\nResolution: 30\n").c_str()));
  char tag[] = "DATA\n";
  char point[] = "4 5\n";
  myMap->parseLine(tag);
  EXPECT_TRUE(myMap->isLoadingDataStarted());
  EXPECT_TRUE(myMap->readDataPoint(point));
  ChangeCounter changes(myMap.get());
  myMap->parsingComplete();
  EXPECT_EQ(1, changes.myCount);
  // The copy into the current map counts the point that was loaded.
  EXPECT_EQ(
      "2D-Map\nMinPos: 0 0\nMaxPos: 4 5\nNumPoints: 1\nPointsAreSorted: false\nResolution: 30\n"
      "DATA\n4 5\n",
      mapText(myMap.get()));
  // Once complete, no load is open and further data points are refused.
  EXPECT_FALSE(myMap->readDataPoint(point));
}

TEST_F(MapFacade, WritesAndIdentityTakeTheFacadeLockUnlessHeld) {
  kvtest::LockProbe probe(myMap.get());
  myMap->addPreWriteFileCB(probe.functor(), KvListPos::FIRST);
  // The one-argument write takes the lock and places the file in the base directory.
  ASSERT_TRUE(myMap->writeFile("a.map"));
  ASSERT_TRUE(myMap->writeFile("b.map", true, nullptr, 0, -1));
  EXPECT_EQ((std::vector<bool>{true, false}), probe.lockedPerRun());
  EXPECT_EQ("2D-Map\nResolution: 0\nDATA\n", kvtest::readFile(myDir.file("a.map")));
  myMap->remPreWriteFileCB(probe.functor());

  // lock returns 0 on success; identity and source-name calls made while the test holds it
  // complete, and the new source name shows after unlock.
  ASSERT_EQ(0, myMap->lock());
  KvMapId mapId;
  EXPECT_TRUE(myMap->getMapId(&mapId, false));
  myMap->setSourceFileName("robot", "a.map", false);
  EXPECT_TRUE(isLockedElsewhere(myMap.get()));
  ASSERT_EQ(0, myMap->unlock());
  EXPECT_FALSE(isLockedElsewhere(myMap.get()));
  ASSERT_TRUE(myMap->getMapId(&mapId, false));
  EXPECT_STREQ("robot", mapId.getSourceName());
}

TEST_F(MapFacade, CopiesAreSimpleMapsOrUnboundFacades) {
  KvMap assigned(nullptr, false, nullptr, nullptr, nullptr, false, KvPriority::BASIC, nullptr);
  ChangeCounter changes(&assigned);
  myDir.write("a.map", kGoldenMap);
  ASSERT_TRUE(parseConfig("a.map"));
  // clone gives a plain KvMapSimple rather than a facade.
  std::unique_ptr<KvMapInterface> clone(myMap->clone());
  EXPECT_NE(nullptr, dynamic_cast<KvMapSimple*>(clone.get()));
  EXPECT_EQ(kGoldenMap, mapText(clone.get()));
  EXPECT_FALSE(myMap->set(nullptr));

  KvMap copy(*myMap);
  EXPECT_EQ(kGoldenMap, mapText(&copy));
  EXPECT_STREQ("a.map", copy.getFileName());
  // The assigned facade gets the content but keeps its own callback list, so only its own counter
  // fires.
  assigned = *myMap;
  assigned.mapChanged();
  EXPECT_EQ(1, changes.myCount);
  EXPECT_EQ(kGoldenMap, mapText(&assigned));
}

TEST(MapFacadeConfig, DestroyedFacadeLeavesTheConfiguration) {
  kvtest::TempDir dir;
  {
    KvMap map(dir.path().c_str(), true, "Files", "Map", "", true, KvPriority::BASIC, nullptr);
    EXPECT_NE(nullptr, Lumo::getConfig()->findSection("Files")->findParam("Map"));
  }
  // Destroying the facade removes its parameter, and processing the configuration afterwards still
  // succeeds.
  EXPECT_EQ(nullptr, Lumo::getConfig()->findSection("Files")->findParam("Map"));
  EXPECT_TRUE(Lumo::getConfig()->runProcessFileCallbacks(false));
}

}  // namespace
