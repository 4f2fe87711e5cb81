/*
 * Tests KvMapInfo, which stores map-header information lines grouped by type keyword, and
 * KvMapSupplement, which stores the origin latitude, longitude and altitude line. Lines come in
 * through the HeaderReader fixture or through the setters, and leave through writeInfoToFunctor,
 * writeSupplementToFunctor or writeInfoToLineSet. When a setter is given a KvMapChangeDetails, it
 * records the lines removed and added for each type, and several cases check those records.
 * Registration with a KvFileParser lets only one object hold a keyword at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"

namespace {

using kvtest::HeaderReader;
using kvtest::LineCollector;

// Each collected line keeps the "\n" ending passed here, which is why the expected lines end with
// a newline.
std::vector<std::string> writtenInfo(KvMapInfo& info) {
  LineCollector lines;
  info.writeInfoToFunctor(&lines, "\n");
  return lines.lines();
}

// Lists only the words after the keyword; in "MapInfo: GoalType Name=Goal" the words are GoalType
// and Name=Goal.
std::vector<std::string> words(const KvArgumentBuilder* line) {
  std::vector<std::string> result;
  for (size_t i = 0; i < line->getArgc(); ++i) result.push_back(line->getArg(i));
  return result;
}

// Owned word lists, one per text.
class Lines {
 public:
  // Each text goes in through addPlain. The destructor deletes every builder, so setInfo must
  // store copies rather than these pointers.
  explicit Lines(const std::vector<const char*>& texts) {
    for (const char* text : texts) {
      KvArgumentBuilder* line = new KvArgumentBuilder();
      line->addPlain(text);
      myList.push_back(line);
    }
  }
  ~Lines() {
    for (KvArgumentBuilder* line : myList) delete line;
  }
  std::list<KvArgumentBuilder*> myList;
};

// Turns each group into its parent line's text, followed by every child line joined with " | "; a
// parent with one child reads "MapInfo: a | MapInfo: ArgDesc x".
std::vector<std::string> texts(const KvMapFileLineSet& set) {
  std::vector<std::string> result;
  for (const KvMapFileLineGroup& group : set) {
    std::string text = group.getParentLine()->getLineText();
    for (const KvMapFileLine& child : *group.getChildLines())
      text += std::string(" | ") + child.getLineText();
    result.push_back(text);
  }
  return result;
}

// ---- KvMapInfo ----

TEST(MapInfo, KnowsTheEightDefaultTypes) {
  // A default KvMapInfo holds eight types. getInfoNames returns them in alphabetical order, while
  // type numbers follow the fixed order in byNumber, so 0 is MapInfo: and 2 is TaskInfo:.
  KvMapInfo info;
  EXPECT_EQ(info.getInfoCount(), 8);
  EXPECT_EQ(info.getInfoNames(),
            (std::list<std::string>{"CairnInfo:", "CustomInfo:", "MapInfo:", "MetaInfo:",
                                    "RouteInfo:", "SchedInfo:", "SchedTaskInfo:", "TaskInfo:"}));
  const char* byNumber[] = {"MapInfo:",       "MetaInfo:",  "TaskInfo:",  "RouteInfo:",
                            "SchedTaskInfo:", "SchedInfo:", "CairnInfo:", "CustomInfo:"};
  for (int type = 0; type < 8; ++type) {
    SCOPED_TRACE(type);
    EXPECT_STREQ(info.getInfoName(type), byNumber[type]);
    EXPECT_EQ(info.getInfo(type), info.getInfo(byNumber[type]));
    ASSERT_NE(info.getInfo(type), nullptr);
    EXPECT_NE(info.getInfoData(byNumber[type]), nullptr);
  }
  // Numbers outside 0 to 7, unknown names, empty names and null all give nullptr. Name lookup
  // ignores case, so "mapinfo:" finds the MapInfo list.
  EXPECT_EQ(info.getInfoName(8), nullptr);
  EXPECT_EQ(info.getInfoName(-1), nullptr);
  EXPECT_EQ(info.getInfo(8), nullptr);
  EXPECT_EQ(info.getInfo("Other:"), nullptr);
  EXPECT_EQ(info.getInfo(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(info.getInfoData(""), nullptr);
  EXPECT_EQ(info.getMapInfo(), info.getInfo("mapinfo:"));
  EXPECT_STREQ(KvMapInfoInterface::MAP_INFO_NAME, "MapInfo:");
  EXPECT_STREQ(KvMapInfoInterface::CUSTOM_INFO_NAME, "CustomInfo:");
}

TEST(MapInfo, ReadsAndWritesInformationLines) {
  // Case table. A "_" prefix makes the keywords "_MapInfo:" and so on, while the type names stay
  // unprefixed. Runs of spaces collapse, and a quoted phrase stays one word with its inner spaces
  // collapsed too. Keywords are written in their stored case, and a line with no words writes the
  // keyword followed by a space.
  const struct {
    const char* prefix;
    const char* line;
    const char* type;
    std::vector<std::string> words;
    const char* written;
  } cases[] = {
      {"", "MapInfo: GoalType Name=Goal", "MapInfo:", {"GoalType", "Name=Goal"},
       "MapInfo: GoalType Name=Goal\n"},
      {"", "mapinfo:   a   b", "MapInfo:", {"a", "b"}, "MapInfo: a b\n"},
      {"", "TaskInfo: Patrol \"around   the lab\" 3", "TaskInfo:",
       {"Patrol", "\"around the lab\"", "3"}, "TaskInfo: Patrol \"around the lab\" 3\n"},
      {"", "CustomInfo:", "CustomInfo:", {}, "CustomInfo: \n"},
      {"_", "_MapInfo: old line", "MapInfo:", {"old", "line"}, "_MapInfo: old line\n"},
      {"_", "_routeinfo: r", "RouteInfo:", {"r"}, "_RouteInfo: r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    KvMapInfo info(nullptr, 0, c.prefix);
    {
      HeaderReader<KvMapInfo> reader(&info);
      ASSERT_TRUE(reader.read(c.line));
    }
    ASSERT_EQ(info.getInfo(c.type)->size(), 1u);
    EXPECT_EQ(words(info.getInfo(c.type)->front()), c.words);
    EXPECT_EQ(writtenInfo(info), std::vector<std::string>{c.written});
  }
}

// Types are written in alphabetical name order, but the lines within one type keep the order they
// were read, so m2 comes before m1.
TEST(MapInfo, WritesTypesInNameOrderAndLinesInFileOrder) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  for (const char* line : {"TaskInfo: t", "MapInfo: m2", "CairnInfo: c", "MapInfo: m1",
                           "SchedTaskInfo: st", "SchedInfo: s"})
    ASSERT_TRUE(reader.read(line));
  EXPECT_EQ(writtenInfo(info),
            (std::vector<std::string>{"CairnInfo: c\n", "MapInfo: m2\n", "MapInfo: m1\n",
                                      "SchedInfo: s\n", "SchedTaskInfo: st\n", "TaskInfo: t\n"}));
}

TEST(MapInfo, InactiveKeywordsAreNotActiveOnes) {
  KvMapInfo active;
  HeaderReader<KvMapInfo> reader(&active);
  // With no prefix, a "_MapInfo:" line is accepted by the reader but stored in no list.
  EXPECT_TRUE(reader.read("_MapInfo: unhandled"));
  EXPECT_TRUE(active.getMapInfo()->empty());

  KvArgumentBuilder line;
  line.addPlain("x");
  line.setKeyword("_MapInfo:");
  kvtest::LogCapture log;
  // Passing that keyword straight to handleInfo fails with a log line, and the keyword lookup,
  // which ignores case as "TASKINFO:" shows, does not find it either.
  EXPECT_FALSE(active.handleInfo(&line));
  EXPECT_TRUE(log.hasLine("KvMapInfo::handleInfo cannot process _MapInfo:"));
  EXPECT_EQ(active.findInfoDataByKeyword("_MapInfo:"), nullptr);
  EXPECT_NE(active.findInfoDataByKeyword("TASKINFO:"), nullptr);
}

TEST(MapInfo, SetInfoReplacesLinesWithCopies) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  ASSERT_TRUE(reader.read("RouteInfo: old"));
  {
    Lines lines({"r1 a", "r2 b"});
    // Lookup by name ignores case, and the stored builders are new copies, not the pointers from
    // lines.
    ASSERT_TRUE(info.setInfo("routeinfo:", &lines.myList, nullptr));
    ASSERT_EQ(info.getInfo("RouteInfo:")->size(), 2u);
    EXPECT_NE(info.getInfo("RouteInfo:")->front(), lines.myList.front());
  }
  EXPECT_EQ(writtenInfo(info), (std::vector<std::string>{"RouteInfo: r1 a\n", "RouteInfo: r2 b\n"}));
  Lines byNumber({"t"});
  // Type number 2 is TaskInfo:. After that, setMapInfo replaces MapInfo:, and a null list empties
  // RouteInfo:.
  ASSERT_TRUE(info.setInfo(2, &byNumber.myList, nullptr));
  Lines mapInfo({"m"});
  ASSERT_TRUE(info.setMapInfo(&mapInfo.myList, nullptr));
  ASSERT_TRUE(info.setInfo("RouteInfo:", nullptr, nullptr));
  EXPECT_EQ(writtenInfo(info), (std::vector<std::string>{"MapInfo: m\n", "TaskInfo: t\n"}));
}

TEST(MapInfo, SetInfoRefusesUnknownTypesAndItsOwnList) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  ASSERT_TRUE(reader.read("MapInfo: keep"));
  Lines lines({"x"});
  // An unknown name, a null name or type number 8 is refused, and the existing line stays.
  EXPECT_FALSE(info.setInfo("Other:", &lines.myList, nullptr));
  EXPECT_FALSE(info.setInfo(static_cast<const char*>(nullptr), &lines.myList, nullptr));
  EXPECT_FALSE(info.setInfo(8, &lines.myList, nullptr));
  kvtest::LogCapture log;
  // Passing a type's own list as the new value is refused with a log line, and the list is left
  // unchanged.
  EXPECT_FALSE(info.setInfo("MapInfo:", info.getMapInfo(), nullptr));
  EXPECT_TRUE(log.hasLine("KvMapInfo::setInfo() cannot set to original list"));
  EXPECT_EQ(writtenInfo(info), std::vector<std::string>{"MapInfo: keep\n"});
}

TEST(MapInfo, SetInfoMayReuseItsOwnLines) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  ASSERT_TRUE(reader.read("MapInfo: a"));
  ASSERT_TRUE(reader.read("MapInfo: b"));
  // A new list that holds the object's own pointers in reverse order is allowed, because it is a
  // different list object, and it reverses the written order.
  std::list<KvArgumentBuilder*> reversed(info.getMapInfo()->rbegin(), info.getMapInfo()->rend());
  ASSERT_TRUE(info.setMapInfo(&reversed, nullptr));
  EXPECT_EQ(writtenInfo(info), (std::vector<std::string>{"MapInfo: b\n", "MapInfo: a\n"}));
}

TEST(MapInfo, ClearKeepsTheTypes) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  ASSERT_TRUE(reader.read("MapInfo: a"));
  const std::list<std::string> names = info.getInfoNames();
  // clear empties every list but keeps all eight types and their names.
  info.clear();
  EXPECT_TRUE(writtenInfo(info).empty());
  EXPECT_EQ(info.getInfoCount(), 8);
  EXPECT_EQ(info.getInfoNames(), names);
}

TEST(MapInfo, TakesTypesFromANameList) {
  const char* names[] = {"Zones:", "", nullptr, "Beacons:", "zones:"};
  // A name list replaces the default types. Empty and null names are skipped, and "zones:" is
  // dropped as a case-insensitive duplicate of "Zones:". Each listed type gets number -1 and the
  // keyword prefix plus name. getInfoName(0) still returns "MapInfo:" even though this object
  // holds no such list.
  KvMapInfo info(names, 5, "_");
  EXPECT_EQ(info.getInfoCount(), 2);
  EXPECT_EQ(info.getInfoNames(), (std::list<std::string>{"Beacons:", "Zones:"}));
  EXPECT_EQ(info.getInfoData("Zones:")->myType, -1);
  EXPECT_EQ(info.getInfoData("Zones:")->myKeyword, "_Zones:");
  EXPECT_EQ(info.getInfo("MapInfo:"), nullptr);
  EXPECT_STREQ(info.getInfoName(0), "MapInfo:");
  HeaderReader<KvMapInfo> reader(&info);
  ASSERT_TRUE(reader.read("_Beacons: b1"));
  EXPECT_EQ(writtenInfo(info), std::vector<std::string>{"_Beacons: b1\n"});
}

TEST(MapInfo, CopiesAreDeepWithTheirOwnHandlers) {
  KvMapInfo original(nullptr, 0, "_");
  {
    HeaderReader<KvMapInfo> reader(&original);
    ASSERT_TRUE(reader.read("_MapInfo: a"));
  }
  // Copies must own both their lines and their handlers. After the original is cleared, each copy
  // reads a new line into itself and writes both lines, while the original writes nothing.
  KvMapInfo copy(original);
  KvMapInfo assigned;
  assigned = original;
  original.clear();
  for (KvMapInfo* info : {&copy, &assigned}) {
    HeaderReader<KvMapInfo> reader(info);
    ASSERT_TRUE(reader.read("_MapInfo: b"));
    EXPECT_EQ(writtenInfo(*info), (std::vector<std::string>{"_MapInfo: a\n", "_MapInfo: b\n"}));
  }
  EXPECT_TRUE(writtenInfo(original).empty());
}

TEST(MapInfo, RegistersEveryKeywordOnce) {
  KvMapInfo info;
  KvMapInfo other;
  KvFileParser parser(nullptr);
  // A null parser is refused both for adding and for removing.
  EXPECT_FALSE(info.addToFileParser(nullptr));
  EXPECT_FALSE(info.remFromFileParser(nullptr));
  ASSERT_TRUE(info.addToFileParser(&parser));
  kvtest::LogCapture log;
  // A second KvMapInfo cannot claim keywords that are already registered. It fails at CairnInfo:,
  // the first name in alphabetical order, and it succeeds once the first object has removed its
  // handlers.
  EXPECT_FALSE(other.addToFileParser(&parser));
  EXPECT_TRUE(log.hasLine("KvMapInfo::addToFileParser: could not add handler for CairnInfo:"));
  EXPECT_TRUE(info.remFromFileParser(&parser));
  EXPECT_TRUE(other.addToFileParser(&parser));
}

// ---- Change records of the information lines ----

TEST(MapInfoChanges, RecordsLinesRemovedAndAddedPerType) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  for (const char* line : {"TaskInfo: keep", "TaskInfo: drop", "MapInfo: other"})
    ASSERT_TRUE(reader.read(line));
  Lines lines({"keep", "new one"});
  KvMapChangeDetails changes;
  // "keep" is in both lists and is not recorded; "drop" is recorded as deleted and "new one" as
  // added, each with its keyword. MapInfo: is untouched, so only TaskInfo: is named as changed.
  ASSERT_TRUE(info.setInfo("taskinfo:", &lines.myList, &changes));
  EXPECT_EQ(texts(*changes.getChangedInfoLines("TaskInfo:", KvMapChangeDetails::LINES_DELETED)),
            std::vector<std::string>{"TaskInfo: drop"});
  EXPECT_EQ(texts(*changes.getChangedInfoLines("TaskInfo:", KvMapChangeDetails::LINES_ADDED)),
            std::vector<std::string>{"TaskInfo: new one"});
  EXPECT_EQ(changes.findChangedInfoNames(), std::list<std::string>{"TaskInfo:"});
}

TEST(MapInfoChanges, AChangedChildLineReplacesItsWholeGroup) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  for (const char* line : {"RouteInfo: Patrol", "RouteInfo: Task say hi", "RouteInfo: Goal a",
                           "RouteInfo: Other"})
    ASSERT_TRUE(reader.read(line));
  Lines lines({"Patrol", "Task say bye", "Goal a", "Other"});
  KvMapChangeDetails changes;
  // The records show Patrol and its Task line as one group. Changing the child Task line records
  // the whole group as deleted and again as added, while the unchanged "Goal a" and "Other" lines
  // are not recorded.
  ASSERT_TRUE(info.setInfo("RouteInfo:", &lines.myList, &changes));
  EXPECT_EQ(texts(*changes.getChangedInfoLines("RouteInfo:", KvMapChangeDetails::LINES_DELETED)),
            std::vector<std::string>{"RouteInfo: Patrol | RouteInfo: Task say hi"});
  EXPECT_EQ(texts(*changes.getChangedInfoLines("RouteInfo:", KvMapChangeDetails::LINES_ADDED)),
            std::vector<std::string>{"RouteInfo: Patrol | RouteInfo: Task say bye"});
}

TEST(MapInfoChanges, SameLinesRecordNothing) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  ASSERT_TRUE(reader.read("MapInfo: a"));
  ASSERT_TRUE(reader.read("MapInfo: ArgDesc x"));
  Lines lines({"a", "ArgDesc x"});
  KvMapChangeDetails changes;
  // Identical lines, including the ArgDesc line that sits under "a" as a child, produce no changed
  // type names.
  ASSERT_TRUE(info.setMapInfo(&lines.myList, &changes));
  EXPECT_TRUE(changes.findChangedInfoNames().empty());
}

TEST(MapInfoChanges, WritesLineSetsWithChildrenOnlyForAChangeRecord) {
  KvMapInfo info;
  HeaderReader<KvMapInfo> reader(&info);
  ASSERT_TRUE(reader.read("MapInfo: a"));
  ASSERT_TRUE(reader.read("MapInfo: ArgDesc x"));
  KvMapChangeDetails changes;
  KvMapFileLineSet withChildren;
  // Child lines are grouped under their parent only when a change record is passed; without one,
  // every line is its own group. An unknown type writes nothing.
  info.writeInfoToLineSet("MapInfo:", &withChildren, &changes);
  EXPECT_EQ(texts(withChildren), std::vector<std::string>{"MapInfo: a | MapInfo: ArgDesc x"});
  KvMapFileLineSet flat;
  info.writeInfoToLineSet("MapInfo:", &flat, nullptr);
  EXPECT_EQ(texts(flat), (std::vector<std::string>{"MapInfo: a", "MapInfo: ArgDesc x"}));
  KvMapFileLineSet none;
  info.writeInfoToLineSet("Other:", &none, &changes);
  EXPECT_TRUE(none.empty());
}

// ---- KvMapSupplement ----

std::vector<std::string> writtenSupplement(KvMapSupplement& supplement) {
  // The "\r\n" ending is kept at the end of each collected line.
  LineCollector lines;
  supplement.writeSupplementToFunctor(&lines, "\r\n");
  return lines.lines();
}

TEST(MapSupplement, ReadsTheOriginLine) {
  // An origin line needs three numbers: any extra words are ignored, and a bare keyword is
  // accepted and clears the origin. Too few values, a word that is not a number, or an
  // out-of-range 1e999 is rejected with a log line and leaves the earlier origin in place. The
  // keyword ignores case.
  const struct {
    const char* line;
    bool accepted;
    bool hasOrigin;
    double lat, lon, alt;
  } cases[] = {
      {"OriginLatLongAlt: 42.5 -71.25 10", true, true, 42.5, -71.25, 10},
      {"originlatlongalt: 1 2 3 ignored", true, true, 1, 2, 3},
      {"OriginLatLongAlt:", true, false, 0, 0, 0},
      {"OriginLatLongAlt: 1 2", false, true, 9, 9, 9},
      {"OriginLatLongAlt: 1", false, true, 9, 9, 9},
      {"OriginLatLongAlt: 1 north 3", false, true, 9, 9, 9},
      {"OriginLatLongAlt: 1 2 1e999", false, true, 9, 9, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    KvMapSupplement supplement;
    // The origin is preset to 9,9,9 so that a rejected line can be seen to leave it unchanged.
    supplement.setOriginLatLongAlt(true, KvPose(9, 9), 9, nullptr);
    HeaderReader<KvMapSupplement> reader(&supplement);
    kvtest::LogCapture log;
    EXPECT_EQ(reader.read(c.line), c.accepted);
    EXPECT_EQ(log.contains("KvMap::handleOriginLatLongAlt: line wrong, should be x, y, altitude "
                           "point (in lat long altitude) as doulbles but is"),
              !c.accepted);
    EXPECT_EQ(supplement.hasOriginLatLongAlt(), c.hasOrigin);
    // getOriginLatLong returns a pose with a third value of 0, because the altitude is kept
    // separately.
    EXPECT_EQ(supplement.getOriginLatLong(), KvPose(c.lat, c.lon, 0));
    EXPECT_DOUBLE_EQ(supplement.getOriginAltitude(), c.alt);
  }
}

TEST(MapSupplement, WritesTheOriginOnlyWhenThereIsOne) {
  KvMapSupplement supplement;
  EXPECT_TRUE(writtenSupplement(supplement).empty());
  supplement.setOriginLatLongAlt(true, KvPose(42.5, -71.25), 10, nullptr);
  // The origin is written with six decimals and only when one is set. The copies made below keep
  // their origin after the source object is cleared.
  EXPECT_EQ(writtenSupplement(supplement),
            std::vector<std::string>{"OriginLatLongAlt: 42.500000 -71.250000 10.000000\r\n"});
  KvMapSupplement copy(supplement);
  KvMapSupplement assigned;
  assigned = supplement;
  supplement.clear();
  EXPECT_FALSE(supplement.hasOriginLatLongAlt());
  EXPECT_EQ(supplement.getOriginLatLong(), KvPose(0, 0, 0));
  EXPECT_TRUE(writtenSupplement(supplement).empty());
  for (KvMapSupplement* other : {&copy, &assigned}) EXPECT_EQ(writtenSupplement(*other).size(), 1u);
}

TEST(MapSupplement, RegistersItsKeywordOnce) {
  KvMapSupplement supplement;
  KvMapSupplement other;
  KvFileParser parser(nullptr);
  EXPECT_FALSE(supplement.addToFileParser(nullptr));
  EXPECT_FALSE(supplement.remFromFileParser(nullptr));
  {
    // The first registration logs its success, a second supplement is refused with a log line, and
    // it succeeds once the first has removed its handlers.
    kvtest::LogCapture log;
    ASSERT_TRUE(supplement.addToFileParser(&parser));
    EXPECT_TRUE(log.hasLine("KvMapSupplement::addToFileParser() successfully added handlers"));
  }
  kvtest::LogCapture log;
  EXPECT_FALSE(other.addToFileParser(&parser));
  EXPECT_TRUE(log.hasLine("KvMapSupplement::addToFileParser: could not add handlers"));
  EXPECT_TRUE(supplement.remFromFileParser(&parser));
  EXPECT_TRUE(other.addToFileParser(&parser));
}

// ---- Change records of the supplement ----

TEST(MapSupplementChanges, RecordsTheOldLineAsDeletedAndTheNewAsAdded) {
  const struct {
    // The old line is recorded as deleted and the new one as added, and a missing origin appears
    // as the bare keyword "OriginLatLongAlt:". The values 4,5,6 are stored even when the origin is
    // switched off.
    const char* what;
    bool hadOrigin;
    bool hasOrigin;
    std::vector<std::string> deleted;
    std::vector<std::string> added;
  } cases[] = {
      {"origin moved", true, true, {"OriginLatLongAlt: 1.000000 2.000000 3.000000"},
       {"OriginLatLongAlt: 4.000000 5.000000 6.000000"}},
      {"origin added", false, true, {"OriginLatLongAlt:"},
       {"OriginLatLongAlt: 4.000000 5.000000 6.000000"}},
      {"origin removed", true, false, {"OriginLatLongAlt: 1.000000 2.000000 3.000000"},
       {"OriginLatLongAlt:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KvMapSupplement supplement;
    if (c.hadOrigin) supplement.setOriginLatLongAlt(true, KvPose(1, 2), 3, nullptr);
    KvMapChangeDetails changes;
    supplement.setOriginLatLongAlt(c.hasOrigin, KvPose(4, 5), 6, &changes);
    EXPECT_EQ(texts(*changes.getChangedSupplementLines(KvMapChangeDetails::LINES_DELETED)),
              c.deleted);
    EXPECT_EQ(texts(*changes.getChangedSupplementLines(KvMapChangeDetails::LINES_ADDED)), c.added);
    EXPECT_EQ(supplement.hasOriginLatLongAlt(), c.hasOrigin);
    EXPECT_EQ(supplement.getOriginLatLong(), KvPose(4, 5));
  }
}

TEST(MapSupplementChanges, SameValuesRecordNothing) {
  KvMapSupplement supplement;
  supplement.setOriginLatLongAlt(true, KvPose(1, 2), 3, nullptr);
  KvMapChangeDetails changes;
  // Differences of 1e-10 count as unchanged, so nothing is recorded and the stored values stay
  // exactly 1 and 2.
  supplement.setOriginLatLongAlt(true, KvPose(1 + 1e-10, 2), 3 + 1e-10, &changes);
  EXPECT_TRUE(changes.getChangedSupplementLines(KvMapChangeDetails::LINES_DELETED)->empty());
  EXPECT_TRUE(changes.getChangedSupplementLines(KvMapChangeDetails::LINES_ADDED)->empty());
  EXPECT_EQ(supplement.getOriginLatLong(), KvPose(1, 2));
}

}  // namespace
