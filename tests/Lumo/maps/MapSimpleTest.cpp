/*
 * Unit tests for KvMapSimple, driven only through its public calls, covering category upgrades,
 * scan lookup, copying, reading, change callbacks, locking, object parameters and file naming.
 * CallRecorder hands out functors that log their own name and note whether isLockedElsewhere saw
 * the map locked while they ran. readMap reads a file with every optional argument left empty,
 * words builds a one-line argument builder that the caller must delete, and infoLines turns an
 * information type back into space-joined strings. Log output is checked through LogCapture, and
 * map content is compared as exact file text through mapText.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "TempDir.h"

namespace {

using kvtest::isLockedElsewhere;
using kvtest::kGoldenExtendedMap;
using kvtest::kGoldenMap;
using kvtest::kGoldenMultiScanMap;
using kvtest::mapText;

// Records each call of its callbacks, with whether the map was locked then.
class CallRecorder {
 public:
  // The map pointer is kept only so callbacks can probe its lock; functor pointers handed out by
  // make stay valid only while this recorder lives, so it must outlive any map use of them.
  explicit CallRecorder(KvMapInterface* map) : myMap(map) {}

  // A functor that records name when invoked; kept by the recorder.
  KvFunctor* make(const std::string& name) {
    // Each Callback lives on the heap behind a unique_ptr so its address never changes as the
    // vector grows; the functor is bound to that address, and a by-value element would move and
    // leave the map holding dangling functors.
    myCallbacks.emplace_back(new Callback(this, name));
    return &myCallbacks.back()->myFunctor;
  }
  const std::vector<std::string>& calls() const { return myCalls; }
  // Stays true until some callback runs while the map is not locked elsewhere, and never turns
  // back to true.
  bool wasAlwaysLocked() const { return myWasAlwaysLocked; }
  // Only the call log is reset; the handed-out callbacks and the locked flag are kept.
  void clear() { myCalls.clear(); }

 private:
  struct Callback {
    // myFunctor is bound to this object's call, so a Callback must never be copied or moved once
    // built.
    Callback(CallRecorder* recorder, const std::string& name)
        : myRecorder(recorder), myName(name), myFunctor(this, &Callback::call) {}
    void call() {
      myRecorder->myCalls.push_back(myName);
      // One unlocked call is enough to clear the flag for the rest of the recorder's life.
      if (!isLockedElsewhere(myRecorder->myMap)) myRecorder->myWasAlwaysLocked = false;
    }
    CallRecorder* myRecorder;
    std::string myName;
    KvFunctorC<Callback> myFunctor;
  };

  KvMapInterface* myMap;
  std::vector<std::unique_ptr<Callback>> myCallbacks;
  std::vector<std::string> myCalls;
  bool myWasAlwaysLocked = true;
};

bool readMap(KvMapInterface* map, const std::string& path) {
  // The name buffer and its size arguments are passed as null and 0; the result is readFile's own
  // success flag.
  return map->readFile(path.c_str(), nullptr, 0, nullptr, 0);
}

KvArgumentBuilder* words(const char* text) {
  // Every word of text is added to a 512-sized builder; ownership passes to the caller.
  KvArgumentBuilder* builder = new KvArgumentBuilder(512);
  builder->addPlain(text);
  return builder;
}

// The named type must yield a list, since getInfo's result is dereferenced directly; each line's
// arguments are joined with one space and no trailing separator.
std::vector<std::string> infoLines(KvMapInterface* map, const char* infoName) {
  std::vector<std::string> lines;
  for (const KvArgumentBuilder* line : *map->getInfo(infoName)) {
    std::string joined;
    for (size_t i = 0; i < line->getArgc(); ++i)
      joined += (i > 0 ? " " : "") + std::string(line->getArg(i));
    lines.push_back(joined);
  }
  return lines;
}

// A map with one more information type than the default table.
class WiderMap : public KvMapSimple {
 public:
  // Reporting one information type more than KvMapSimple makes set reject this map as a source, as
  // SetCopiesTheContentButNotTheCategory checks.
  int getInfoCount() override { return KvMapSimple::getInfoCount() + 1; }
};

// Category moves only upward: 2D-Map, then 2D-Map-Ex for a named scan type or several scans, then
// 2D-Map-Ex2 for extended information, each change logged with its reason.
TEST(MapSimple, CategoryRisesWithScanTypesAndExtendedInformation) {
  KvMapSimple map;
  EXPECT_STREQ("2D-Map", map.getMapCategory());
  ASSERT_TRUE(map.setScanTypes({"Laser"}));
  kvtest::LogCapture capture;
  map.updateMapCategory(nullptr);
  EXPECT_STREQ("2D-Map-Ex", map.getMapCategory());
  EXPECT_TRUE(capture.hasLine(
      "KvMapSimple::updateMapCategory() changing category to 2D-Map-Ex from 2D-Map because scan "
      "type is Laser"));

  // Only the information named is looked at.
  std::list<KvArgumentBuilder*> custom = {words("Color red")};
  map.setInfo("CustomInfo:", &custom, nullptr);
  // TaskInfo: was never set, so asking about it changes nothing.
  map.updateMapCategory("TaskInfo:");
  EXPECT_STREQ("2D-Map-Ex", map.getMapCategory());
  // The lower-case name still finds CustomInfo:, so the information name is matched without case.
  map.updateMapCategory("customInfo:");
  EXPECT_STREQ("2D-Map-Ex2", map.getMapCategory());
  EXPECT_TRUE(capture.hasLine(
      "KvMapSimple::updateMapCategory() changing category to 2D-Map-Ex2 from 2D-Map-Ex because "
      "CustomInfo: found"));
  // setInfo keeps its own copy of the lines, so the caller deletes the builder it passed.
  delete custom.front();

  // A map never leaves the extended category.
  map.setInfo("CustomInfo:", nullptr, nullptr);
  // A single empty scan name with CustomInfo: cleared would otherwise fit plain 2D-Map, yet Ex2 is
  // kept.
  ASSERT_TRUE(map.setScanTypes({""}));
  map.updateMapCategory(nullptr);
  EXPECT_STREQ("2D-Map-Ex2", map.getMapCategory());

  KvMapSimple argDesc;
  std::list<KvArgumentBuilder*> mapInfo = {words("argdesc speed")};
  // An argdesc map-info line alone takes a fresh map straight from 2D-Map to 2D-Map-Ex2.
  argDesc.setMapInfo(&mapInfo, nullptr);
  argDesc.updateMapCategory(nullptr);
  EXPECT_STREQ("2D-Map-Ex2", argDesc.getMapCategory());
  delete mapInfo.front();

  KvMapSimple two;
  // Two scan types raise the category even without extended information, logged as "2 scan types".
  ASSERT_TRUE(two.setScanTypes({"Laser", "Sonar"}));
  two.updateMapCategory(nullptr);
  EXPECT_TRUE(capture.hasLine(
      "KvMapSimple::updateMapCategory() changing category to 2D-Map-Ex from 2D-Map because 2 "
      "scan types"));
}

// The category read from the file survives removal of every line that earned it, so the written
// file still opens with 2D-Map-Ex2.
TEST(MapSimple, ExtendedFileKeepsItsCategoryAfterItsExtendedLinesGo) {
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("ex2.map", kGoldenExtendedMap)));
  map.setInfo("CustomInfo:", nullptr, nullptr);
  map.setInfo("CairnInfo:", nullptr, nullptr);
  map.setMapInfo(nullptr, nullptr);
  ASSERT_TRUE(map.writeFile(dir.file("out.map").c_str(), false, nullptr, 0, -1));
  EXPECT_EQ("2D-Map-Ex2\nResolution: 100\nDATA\n", kvtest::readFile(dir.file("out.map")));
}

TEST(MapSimple, SingleSickLaserScanLeavesTheMultiSourceCategory) {
  kvtest::TempDir dir;
  KvMapSimple map;
  // A file labelled 2D-Map-Ex whose only source is SickLaser is taken back down to 2D-Map on
  // reading, and later updates do not raise it.
  ASSERT_TRUE(readMap(&map, dir.write("sick.map", "2D-Map-Ex\nSources: SickLaser\nDATA\n")));
  EXPECT_STREQ("2D-Map", map.getMapCategory());
  map.updateMapCategory(nullptr);
  EXPECT_STREQ("2D-Map", map.getMapCategory());
  // Writing adds a Display line naming the source and a Resolution of 0 that the input lacked.
  EXPECT_EQ("2D-Map\nSources: SickLaser\nDisplay: \"SickLaser\"\nResolution: 0\nDATA\n",
            mapText(&map));
}

// With one scan, an empty or null type returns that scan, type names match without case, and an
// unknown type gives null.
TEST(MapSimple, ScansAreFoundByTypeWithFallbacks) {
  KvMapSimple map;
  ASSERT_TRUE(map.setScanTypes({"Laser"}));
  ASSERT_NE(nullptr, map.getScan(""));
  EXPECT_STREQ("Laser", map.getScan("")->getScanType());
  EXPECT_EQ(map.getScan("LASER"), map.getScan(nullptr));
  EXPECT_EQ(nullptr, map.getScan("Sonar"));

  ASSERT_TRUE(map.setScanTypes({"Laser", "Sonar"}));
  // With two scans, a null type gives a summary scan distinct from each named scan.
  ASSERT_NE(nullptr, map.getScan(nullptr));
  EXPECT_NE(map.getScan("Laser"), map.getScan(nullptr));
  EXPECT_NE(map.getScan("Sonar"), map.getScan(nullptr));

  kvtest::LogCapture capture;
  // The summary scan has no points, lines or display string; each call returns null or empty and
  // logs that it is unsupported.
  EXPECT_EQ(nullptr, map.getPoints(nullptr));
  EXPECT_EQ(nullptr, map.getLines(nullptr));
  EXPECT_STREQ("", map.getDisplayString(nullptr));
  EXPECT_TRUE(capture.hasLine("KvMapSimple::getPoints() summary of points is not supported"));
  EXPECT_TRUE(capture.hasLine("KvMapSimple::getLines() summary of lines is not supported"));
  EXPECT_TRUE(capture.hasLine("KvMapSimple::getDisplayString() summary display is not supported"));
  // Queries for a type the map lacks return null, 0, a default pose and false instead of failing.
  EXPECT_EQ(nullptr, map.getPoints("Radar"));
  EXPECT_EQ(0, map.getNumPoints("Radar"));
  EXPECT_EQ(KvPose(), map.getLineMaxPose("Radar"));
  EXPECT_FALSE(map.isSortedLines("Radar"));
}

// Every rejected list must leave the earlier scan types and the very same Radar scan object in
// place.
TEST(MapSimple, InvalidScanTypeListsKeepTheScans) {
  const struct {
    std::list<std::string> scanTypes;
    const char* message;
  } cases[] = {
      {{}, "KvMapSimple::createScans() scan type list must be non-empty"},
      {{"Laser", "laser"},
       "KvMapSimple::createScans() duplicate scan names are not allowed (laser)"},
      {{"Laser", ""},
       "KvMapSimple::createScans() empty scan name is valid only when there is one scan type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    KvMapSimple map;
    ASSERT_TRUE(map.setScanTypes({"Radar"}));
    KvMapScan* radar = map.getScan("Radar");
    kvtest::LogCapture capture;
    EXPECT_FALSE(map.setScanTypes(c.scanTypes));
    EXPECT_TRUE(capture.hasLine(c.message));
    EXPECT_EQ(std::list<std::string>{"Radar"}, map.getScanTypes());
    EXPECT_EQ(radar, map.getScan("Radar"));
  }
}

// set copies scan types, file name, base directory, points and resolutions from the source; the
// category is raised from the copied scans, but a target already at a higher category keeps it.
TEST(MapSimple, SetCopiesTheContentButNotTheCategory) {
  kvtest::TempDir dir;
  KvMapSimple source(dir.path().c_str());
  ASSERT_TRUE(readMap(&source, dir.write("multi.map", kGoldenMultiScanMap)));
  const std::vector<KvPose> unsorted = {KvPose(9, 9), KvPose(1, 1)};
  source.getPoints("Sonar")->assign(unsorted.begin(), unsorted.end());
  KvMapSimple target;
  std::list<KvArgumentBuilder*> custom = {words("Color red")};
  ASSERT_TRUE(target.setScanTypes({"Old"}));

  ASSERT_TRUE(target.set(&source));
  EXPECT_EQ(source.getScanTypes(), target.getScanTypes());
  EXPECT_STREQ(source.getFileName(), target.getFileName());
  // The target was built without a base directory and takes the source's.
  EXPECT_STREQ(dir.path().c_str(), target.getBaseDirectory());
  EXPECT_EQ(*source.getPoints("Laser"), *target.getPoints("Laser"));
  EXPECT_EQ(20, target.getResolution("Laser"));
  // Sonar's points came unsorted but flagged sorted, and are taken as they are.
  EXPECT_EQ(unsorted, *target.getPoints("Sonar"));
  // The target was 2D-Map with one scan; copying the two-scan source raises it to 2D-Map-Ex.
  EXPECT_STREQ("2D-Map-Ex", target.getMapCategory());

  KvMapSimple extended;
  extended.setInfo("CustomInfo:", &custom, nullptr);
  extended.updateMapCategory(nullptr);
  ASSERT_TRUE(extended.set(&source));
  // This target was already 2D-Map-Ex2, which outranks the source's 2D-Map-Ex, so it keeps Ex2.
  EXPECT_STREQ("2D-Map-Ex2", extended.getMapCategory());
  delete custom.front();

  WiderMap wider;
  const std::string before = mapText(&target);
  // A failed set, from an incompatible map or from null, leaves the target's text unchanged.
  EXPECT_FALSE(target.set(&wider));
  EXPECT_FALSE(target.set(nullptr));
  EXPECT_EQ(before, mapText(&target));
}

// clone and the assignment operator both reproduce the read file exactly, and the assigned map
// reports the same identity.
TEST(MapSimple, CloneAndCopyWriteTheSameText) {
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("golden.map", kGoldenMap)));
  std::unique_ptr<KvMapInterface> clone(map.clone());
  EXPECT_EQ(kGoldenMap, mapText(clone.get()));
  EXPECT_STREQ(map.getFileName(), clone->getFileName());
  KvMapSimple assigned;
  assigned = map;
  EXPECT_EQ(kGoldenMap, mapText(&assigned));
  KvMapId mapId;
  KvMapId assignedId;
  ASSERT_TRUE(map.getMapId(&mapId, false));
  ASSERT_TRUE(assigned.getMapId(&assignedId, false));
  EXPECT_EQ(mapId, assignedId);
}

TEST(MapSimple, ReadingRunsTheCallbacksOnceWithTheMapLocked) {
  kvtest::TempDir dir;
  const std::string golden = dir.write("golden.map", kGoldenMap);
  // Right after construction too: a change in the first millisecond counts.
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    KvMapSimple map;
    CallRecorder recorder(&map);
    // FIRST inserts at the front, so "changed before first", added last, runs first; pre callbacks
    // run before all changed callbacks.
    map.addMapChangedCB(recorder.make("changed last"), KvListPos::LAST);
    map.addMapChangedCB(recorder.make("changed first"), KvListPos::FIRST);
    map.addMapChangedCB(recorder.make("changed before first"), KvListPos::FIRST);
    map.addPreMapChangedCB(recorder.make("pre"), KvListPos::LAST);
    ASSERT_TRUE(readMap(&map, golden));
    EXPECT_EQ(
        (std::vector<std::string>{"pre", "changed before first", "changed first", "changed last"}),
        recorder.calls());
    // All four callbacks ran while the reader held the map's lock, and the lock is released once
    // the read returns.
    EXPECT_TRUE(recorder.wasAlwaysLocked());
    EXPECT_FALSE(isLockedElsewhere(&map));

    recorder.clear();
    // Rereading the same unchanged file still fires all four callbacks.
    ASSERT_TRUE(readMap(&map, golden));
    EXPECT_EQ(4u, recorder.calls().size());
    EXPECT_EQ(kGoldenMap, mapText(&map));
  }
}

TEST(MapSimple, ChangeDetectionSeesEveryComponent) {
  KvMapSimple map;
  ASSERT_TRUE(map.setScanTypes({"Laser", "Sonar"}));
  CallRecorder recorder(&map);
  map.addMapChangedCB(recorder.make("changed"), KvListPos::LAST);
  // The first mapChanged reports the setScanTypes change; the second finds no newer component and
  // fires nothing.
  map.mapChanged();
  recorder.clear();
  kvtest::LogCapture capture;
  map.mapChanged();
  EXPECT_TRUE(recorder.calls().empty());
  EXPECT_TRUE(capture.hasLine("KvMapSimple::mapChanged(): Map was not changed"));

  const std::vector<KvPose> points = {KvPose(1, 2)};
  // Each of the five following setters marks its own component, so each mapChanged after it fires
  // exactly one callback, 5 in all.
  map.setPoints(&points, "Sonar", true, nullptr);
  map.mapChanged();
  EXPECT_EQ(1u, recorder.calls().size());
  // The null-type count covers the one Sonar point, since Laser has none.
  EXPECT_EQ(1, map.getNumPoints(nullptr));

  map.setOriginLatLongAlt(true, KvPose(1, 2), 3, nullptr);
  map.mapChanged();
  std::list<KvArgumentBuilder*> info = {words("ArgDesc speed")};
  map.setMapInfo(&info, nullptr);
  map.mapChanged();
  delete info.front();
  // The ArgDesc map-info line raised the category without an explicit updateMapCategory call.
  EXPECT_STREQ("2D-Map-Ex2", map.getMapCategory());
  std::list<KvMapObject*> none;
  // Setting an empty object list still counts as a change of the objects component.
  map.setMapObjects(&none, true, nullptr);
  map.mapChanged();
  map.setResolution(25, "Laser", nullptr);
  map.mapChanged();
  EXPECT_EQ(5u, recorder.calls().size());
}

TEST(MapSimple, FailedReadLeavesItsContentAndRunsNoCallback) {
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("golden.map", kGoldenMap)));
  CallRecorder recorder(&map);
  map.addMapChangedCB(recorder.make("changed"), KvListPos::LAST);
  // The missing file yields false and no callback; afterwards the map writes as an empty 2D-Map
  // while getFileName still names golden.map.
  EXPECT_FALSE(readMap(&map, dir.file("missing.map")));
  EXPECT_TRUE(recorder.calls().empty());
  EXPECT_EQ("2D-Map\nResolution: 0\nDATA\n", mapText(&map));
  EXPECT_EQ(dir.file("golden.map"), map.getFileName());

  // What a failing read got so far stays.
  EXPECT_FALSE(readMap(&map, dir.write("partial.map", "2D-Map\nResolution: 9\nFoo: x\n")));
  // Lines read before the failure stay, the unknown "Foo: x" included, and writing appends the
  // DATA tag.
  EXPECT_EQ("2D-Map\nResolution: 9\nFoo: x\nDATA\n", mapText(&map));
  EXPECT_TRUE(recorder.calls().empty());
}

TEST(MapSimple, ClearEmptiesTheContentAndKeepsTheShape) {
  kvtest::TempDir dir;
  KvMapSimple map(dir.path().c_str());
  ASSERT_TRUE(readMap(&map, dir.write("multi.map", kGoldenMultiScanMap)));
  CallRecorder recorder(&map);
  map.addMapChangedCB(recorder.make("changed"), KvListPos::LAST);
  // clear fires one changed callback under the lock, keeps scan types, category and base
  // directory, and empties file name, points and identity.
  map.clear();
  EXPECT_EQ(1u, recorder.calls().size());
  EXPECT_TRUE(recorder.wasAlwaysLocked());
  EXPECT_EQ((std::list<std::string>{"Laser", "Sonar"}), map.getScanTypes());
  EXPECT_STREQ("2D-Map-Ex", map.getMapCategory());
  EXPECT_STREQ("", map.getFileName());
  EXPECT_STREQ(dir.path().c_str(), map.getBaseDirectory());
  EXPECT_EQ(0, map.getNumPoints("Laser"));
  KvMapId mapId;
  ASSERT_TRUE(map.getMapId(&mapId, false));
  EXPECT_TRUE(mapId.isNull());
}

TEST(MapSimple, CopiesKeepTheirOwnCallbacks) {
  kvtest::TempDir dir;
  KvMapSimple current;
  CallRecorder recorder(&current);
  current.addMapChangedCB(recorder.make("current"), KvListPos::LAST);
  KvMapSimple loaded;
  ASSERT_TRUE(readMap(&loaded, dir.write("golden.map", kGoldenMap)));
  CallRecorder loadedRecorder(&loaded);
  loaded.addMapChangedCB(loadedRecorder.make("loaded"), KvListPos::LAST);

  // The assignment brings the loaded components' later change times along.
  current = loaded;
  // Callbacks are not copied by assignment: only current's own callback fires, though the
  // components' change times came from loaded.
  current.mapChanged();
  EXPECT_EQ(std::vector<std::string>{"current"}, recorder.calls());
  EXPECT_EQ(kGoldenMap, mapText(&current));
  // The copy constructor does not carry loaded's callbacks either, so clearing the copy leaves
  // loadedRecorder silent.
  KvMapSimple copy(loaded);
  copy.clear();
  EXPECT_TRUE(loadedRecorder.calls().empty());
}

// Each Params line in CairnInfo: holds one object's parameters keyed by its quoted name.
TEST(MapSimple, ObjectParametersLiveInCairnInfoLines) {
  KvMapSimple map;
  std::list<KvArgumentBuilder*> cairnInfo = {words("Params \"a\" speed 1"),
                                             words("Params \"c\" speed 3")};
  map.setInfo("CairnInfo:", &cairnInfo, nullptr);
  // The map keeps its own copies, so the lookups below still work after these builders are
  // deleted.
  for (KvArgumentBuilder* line : cairnInfo) delete line;

  KvArgumentBuilder* found = map.findMapObjectParams("a");
  ASSERT_NE(nullptr, found);
  // The returned builder holds only what follows the name, here speed and 1.
  EXPECT_EQ(2u, found->getArgc());
  EXPECT_STREQ("speed", found->getArg(0));
  // Names match without case; empty and null names find nothing.
  EXPECT_EQ(found, map.findMapObjectParams("A"));
  EXPECT_EQ(nullptr, map.findMapObjectParams("b"));
  EXPECT_EQ(nullptr, map.findMapObjectParams(""));
  EXPECT_EQ(nullptr, map.findMapObjectParams(nullptr));

  std::unique_ptr<KvArgumentBuilder> params(words("speed 2 wait 5"));
  KvMapChangeDetails details;
  // A new name gets a new line placed in name order, between a and c, and the details record one
  // added line.
  ASSERT_TRUE(map.setMapObjectParams("b", params.get(), &details));
  EXPECT_EQ((std::vector<std::string>{"Params \"a\" speed 1", "Params \"b\" speed 2 wait 5",
                                      "Params \"c\" speed 3"}),
            infoLines(&map, "CairnInfo:"));
  EXPECT_EQ(1u, details.getChangedInfoLines("CairnInfo:", KvMapChangeDetails::LINES_ADDED)->size());
  ASSERT_NE(nullptr, map.findMapObjectParams("b"));
  EXPECT_EQ(4u, map.findMapObjectParams("b")->getArgc());

  std::unique_ptr<KvArgumentBuilder> replacement(words("speed 9"));
  ASSERT_TRUE(map.setMapObjectParams("a", replacement.get(), nullptr));
  EXPECT_STREQ("9", map.findMapObjectParams("a")->getArg(1));
  // Null parameters remove the object's line.
  ASSERT_TRUE(map.setMapObjectParams("c", nullptr, nullptr));
  EXPECT_EQ(nullptr, map.findMapObjectParams("c"));
  // A name holding a percent sign is stored as written and sorts ahead of a.
  ASSERT_TRUE(map.setMapObjectParams("50%s", replacement.get(), nullptr));
  EXPECT_EQ((std::vector<std::string>{"Params \"50%s\" speed 9", "Params \"a\" speed 9",
                                      "Params \"b\" speed 2 wait 5"}),
            infoLines(&map, "CairnInfo:"));
  // An empty object name is refused.
  EXPECT_FALSE(map.setMapObjectParams("", replacement.get(), nullptr));
  map.updateMapCategory(nullptr);
  // Params lines in CairnInfo: put the map in 2D-Map-Ex2.
  EXPECT_STREQ("2D-Map-Ex2", map.getMapCategory());
}

TEST(MapSimple, WritesTakeTheLockUnlessTheCallerHoldsIt) {
  kvtest::TempDir dir;
  KvMapSimple map;
  kvtest::LockProbe probe(&map);
  map.addPreWriteFileCB(probe.functor(), KvListPos::FIRST);
  ASSERT_TRUE(map.writeFile(dir.file("a.map").c_str(), false, nullptr, 0, -1));
  ASSERT_TRUE(map.writeFile(dir.file("b.map").c_str(), true, nullptr, 0, -1));
  // With false the write takes the lock, so the pre-write callback sees it held; with true it
  // takes none, and the callback sees the map unlocked.
  EXPECT_EQ((std::vector<bool>{true, false}), probe.lockedPerRun());
  EXPECT_FALSE(isLockedElsewhere(&map));
}

TEST(MapSimple, WriteCallbackListsCheckTheirArguments) {
  kvtest::TempDir dir;
  KvMapSimple map;
  CallRecorder recorder(&map);
  KvFunctor* first = recorder.make("first");
  KvFunctor* last = recorder.make("last");
  kvtest::LogCapture capture;
  // The same functor may be listed twice; null functors and out-of-range positions are refused and
  // logged, leaving first, last, last.
  map.addPostWriteFileCB(last, KvListPos::LAST);
  map.addPostWriteFileCB(first, KvListPos::FIRST);
  map.addPostWriteFileCB(last, KvListPos::LAST);
  map.addPostWriteFileCB(nullptr, KvListPos::LAST);
  map.addPostWriteFileCB(first, static_cast<KvListPos::Pos>(7));
  map.remPreWriteFileCB(nullptr);
  EXPECT_TRUE(capture.hasLine("KvMapSimple::addToCallbackList cannot add null functor"));
  EXPECT_TRUE(capture.hasLine("KvMapSimple::addToCallbackList invalid position (7)"));
  EXPECT_TRUE(capture.hasLine("KvMapSimple::remFromCallbackList cannot remove null functor"));
  ASSERT_TRUE(map.writeFile(dir.file("a.map").c_str(), false, nullptr, 0, -1));
  EXPECT_EQ((std::vector<std::string>{"first", "last", "last"}), recorder.calls());
  recorder.clear();
  // Removal drops both entries of last, so only first runs on the next write.
  map.remPostWriteFileCB(last);
  ASSERT_TRUE(map.writeFile(dir.file("a.map").c_str(), false, nullptr, 0, -1));
  EXPECT_EQ(std::vector<std::string>{"first"}, recorder.calls());
}

TEST(MapSimple, LoadsLineByLine) {
  KvMapSimple map;
  char category[] = "2D-Map\n";
  char resolution[] = "Resolution: 40\n";
  char tag[] = "LINES\n";
  char segment[] = "0 0 10 10\n";
  // Lines can be fed one at a time; the LINES tag starts the line section and the data section is
  // not yet begun.
  EXPECT_TRUE(map.parseLine(category));
  EXPECT_TRUE(map.parseLine(resolution));
  EXPECT_FALSE(map.isLoadingLinesStarted());
  map.parseLine(tag);
  EXPECT_TRUE(map.isLoadingLinesStarted());
  EXPECT_FALSE(map.isLoadingDataStarted());
  EXPECT_TRUE(map.readLineSegment(segment));
  // loadDataPoint adds a point without a text line, and parsingComplete ends the load and frees
  // the lock.
  map.loadDataPoint(3, 4);
  map.parsingComplete();
  EXPECT_FALSE(isLockedElsewhere(&map));
  EXPECT_EQ("2D-Map\nResolution: 40\nLINES\n0 0 10 10\nDATA\n3 4\n", mapText(&map));
}

// A file under the base directory is kept relative to it, with or without a trailing slash; a file
// elsewhere keeps its full path, and a null name is stored as empty.
TEST(MapSimple, NamesAndDirectories) {
  const struct {
    const char* baseDirectory;
    const char* fileName;
    const char* stored;
  } cases[] = {
      {"maps", "maps/a.map", "a.map"},
      {"maps/", "maps/a.map", "a.map"},
      {"maps", "other/a.map", "other/a.map"},
      {"", "a.map", "a.map"},
      {"maps", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    KvMapSimple map(c.baseDirectory);
    map.setSourceFileName("source", c.fileName, false);
    KvMapId mapId;
    ASSERT_TRUE(map.getMapId(&mapId, false));
    EXPECT_STREQ(c.stored, mapId.getFileName());
    EXPECT_STREQ("source", mapId.getSourceName());
  }
  // Backslashes in the temp directory become forward slashes and a trailing slash is added.
  KvMapSimple map(nullptr, "C:\\temp");
  EXPECT_STREQ("C:/temp/", map.getTempDirectory());
  map.setTempDirectory(nullptr);
  EXPECT_EQ(nullptr, map.getTempDirectory());
  map.setTempDirectory("/var/tmp/");
  EXPECT_STREQ("/var/tmp/", map.getTempDirectory());
  map.setBaseDirectory(nullptr);
  EXPECT_STREQ("", map.getBaseDirectory());
  map.setBaseDirectory("maps");
  // createRealFileName joins the base directory and the name with a slash.
  EXPECT_EQ("maps/a.map", map.createRealFileName("a.map"));
  kvtest::LogCapture capture;
  // refresh reports success although it only logs that it is not implemented.
  EXPECT_TRUE(map.refresh());
  EXPECT_TRUE(capture.hasLine("KvMapSimple::refresh() not implemented"));
}

}  // namespace
