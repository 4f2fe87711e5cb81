/*
 * Tests the pieces that describe a map change: KvMapFileLineSetWriter turns text lines into groups
 * of a parent line with child lines, and KvMapFileLineSet compares two such sets and logs them.
 * Further tests cover KvMapChangeDetails, which keeps added and deleted lines, points and segments
 * per scan type and per info name, and KvMapChangedHelper, which runs the callbacks registered for
 * a map change. makeSet builds sets from short text lists and describe flattens them back to
 * strings, so most expectations read as "number:text [number:child]".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

// A group as text: "number:parent" followed by " [number:child]" per child.
std::string describe(const KvMapFileLineGroup& group) {
  // Assumes each group has a parent line.
  std::string text = std::to_string(group.getParentLine()->getLineNum()) + ":" +
                     group.getParentLine()->getLineText();
  for (const KvMapFileLine& child : *group.getChildLines())
    text += " [" + std::to_string(child.getLineNum()) + ":" + child.getLineText() + "]";
  return text;
}

std::vector<std::string> describe(const KvMapFileLineSet& set) {
  std::vector<std::string> groups;
  for (const KvMapFileLineGroup& group : set) groups.push_back(describe(group));
  return groups;
}

// Lines beginning with '+' are children of the line before.
KvMapFileLineSet makeSet(const std::vector<std::string>& lines) {
  // Parents are numbered by their position among all lines fed to the writer, children counting
  // too, while child numbers restart at 1 under each parent: {"A","+B","C"} gives "1:A [1:B]" and
  // "3:C".
  KvMapFileLineSet set;
  KvMapFileLineSetWriter writer(&set);
  for (const std::string& line : lines) {
    const bool child = !line.empty() && line[0] == '+';
    // Set before each line because the flag stays in force for the lines that follow.
    writer.setAddingChildren(child);
    // The '+' marker is stripped, so the writer sees only the text.
    writer.invoke(child ? line.c_str() + 1 : line.c_str());
  }
  return set;
}

// Files one parent line, numbered lineNum, in set.
void addLine(KvMapFileLineSet* set, int lineNum, const char* text) {
  // Builds a group with no children, numbered as the caller says.
  set->push_back(KvMapFileLineGroup(KvMapFileLine(lineNum, text)));
}

// ---- KvMapFileLineSetWriter ----

TEST(MapFileLineSetWriter, GroupsChildLinesUnderTheirParent) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> groups;
  } cases[] = {
      {"parent, child, parent", {"A", "+B", "C"}, {"1:A [1:B]", "3:C"}},
      {"child runs restart", {"A", "+B", "+C", "D", "+E"}, {"1:A [1:B] [2:C]", "4:D [1:E]"}},
      {"child into an empty set", {"+B", "C"}, {"2:C"}},
      {"no children", {"A", "B"}, {"1:A", "2:B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(makeSet(c.lines)), c.groups);
  }
}

TEST(MapFileLineSetWriter, CountsLinesItCannotFile) {
  // Without a target set the line has nowhere to go.
  KvMapFileLineSetWriter dropping(nullptr);
  dropping.invoke("lost");
  KvMapFileLineSet set;
  KvMapFileLineSetWriter writer(&set);
  writer.invoke(static_cast<const char*>(nullptr));
  writer.invoke("A");
  writer.setAddingChildren(true);
  writer.invoke("B");
  writer.setAddingChildren(true);
  writer.invoke("C");
  // The call without text adds nothing, leaving one group with two children.
  writer.invoke();
  EXPECT_EQ(describe(set), (std::vector<std::string>{"2:A [1:B] [2:C]"}));
}

// ---- KvMapFileLineSet ----

TEST(MapFileLineSet, CalculatesDeletedAndAddedGroups) {
  // Groups are paired by text, not position, and results are in line order. Each old group pairs
  // with at most one new one, so two of three equal "A" lines are deleted. With checkChildren
  // true, differing or reordered children mark the whole group as changed; with it false, children
  // are ignored.
  const struct {
    const char* what;
    std::vector<std::string> oldLines;
    std::vector<std::string> newLines;
    bool checkChildren;
    std::vector<std::string> deleted;
    std::vector<std::string> added;
  } cases[] = {
      {"same groups reordered", {"A", "B", "C"}, {"C", "A", "B"}, true, {}, {}},
      {"edited parent", {"A", "B", "C"}, {"A", "X", "C"}, false, {"2:B"}, {"2:X"}},
      {"outputs in line order", {"Z", "M", "A"}, {"Y", "N", "B"}, false,
       {"1:Z", "2:M", "3:A"}, {"1:Y", "2:N", "3:B"}},
      {"equal texts pair one for one", {"A", "A", "A"}, {"A"}, false, {"2:A", "3:A"}, {}},
      {"changed child, checked", {"A", "+x", "B"}, {"A", "+y", "B"}, true,
       {"1:A [1:x]"}, {"1:A [1:y]"}},
      {"changed child, not checked", {"A", "+x", "B"}, {"A", "+y", "B"}, false, {}, {}},
      {"child moved to another number", {"A", "+x", "+y"}, {"A", "+y", "+x"}, true,
       {"1:A [1:x] [2:y]"}, {"1:A [1:y] [2:x]"}},
      {"everything new", {}, {"A", "B"}, true, {}, {"1:A", "2:B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KvMapFileLineSet oldSet = makeSet(c.oldLines);
    KvMapFileLineSet newSet = makeSet(c.newLines);
    KvMapFileLineSet deleted;
    KvMapFileLineSet added;
    ASSERT_TRUE(
        KvMapFileLineSet::calculateChanges(oldSet, newSet, &deleted, &added, c.checkChildren));
    EXPECT_EQ(describe(deleted), c.deleted);
    EXPECT_EQ(describe(added), c.added);
  }
}

TEST(MapFileLineSet, KeepsGroupsAlreadyInTheOutputs) {
  KvMapFileLineSet oldSet = makeSet({"A", "B"});
  KvMapFileLineSet newSet = makeSet({"A"});
  // Prefilled with x, y and z, numbered 1 to 3, to show the output is not cleared.
  KvMapFileLineSet deleted = makeSet({"x", "y", "z"});
  KvMapFileLineSet added;
  ASSERT_TRUE(KvMapFileLineSet::calculateChanges(oldSet, newSet, &deleted, &added, false));
  EXPECT_EQ(describe(deleted), (std::vector<std::string>{"1:x", "2:y", "2:B", "3:z"}));
}

TEST(MapFileLineSet, RefusesAMissingOutput) {
  KvMapFileLineSet oldSet = makeSet({"B", "A"});
  KvMapFileLineSet newSet = makeSet({"C"});
  KvMapFileLineSet out;
  EXPECT_FALSE(KvMapFileLineSet::calculateChanges(oldSet, newSet, nullptr, &out, true));
  EXPECT_FALSE(KvMapFileLineSet::calculateChanges(oldSet, newSet, &out, nullptr, true));
  EXPECT_TRUE(out.empty());
  // Neither output was written and the input kept its order.
  EXPECT_EQ(describe(oldSet), (std::vector<std::string>{"1:B", "2:A"}));
}

TEST(MapFileLineSet, FindsAGroupByLineNumber) {
  KvMapFileLineSet set = makeSet({"A", "B", "C"});
  {
    kvtest::LogCapture log;
    // The lookup is by line number; on a match the group is logged.
    auto found = set.find(KvMapFileLine(2, "B"));
    ASSERT_NE(found, set.end());
    EXPECT_EQ(describe(*found), "2:B");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Found #2 : B"});
  }
  {
    kvtest::LogCapture log;
    // A text mismatch is logged but the group with that number is still returned.
    auto found = set.find(KvMapFileLine(3, "Q"));
    ASSERT_NE(found, set.end());
    EXPECT_EQ(describe(*found), "3:C");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Line #i text does not match:", "\"C\"",
                                                     "\"Q\"", "Found #3 : Q"}));
  }
  // No group is numbered 7, even though one has the text "A".
  EXPECT_EQ(set.find(KvMapFileLine(7, "A")), set.end());
}

TEST(MapFileLineSet, LogsAtMostAHundredGroups) {
  const struct {
    int groups;
    size_t lines;
    bool continued;
  } cases[] = {{100, 101, false}, {150, 103, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.groups);
    std::vector<std::string> lines;
    for (int i = 0; i < c.groups; ++i) lines.push_back("line " + std::to_string(i));
    const KvMapFileLineSet set = makeSet(lines);
    kvtest::LogCapture log;
    set.log("Prefix");
    ASSERT_EQ(log.lines().size(), c.lines);
    EXPECT_EQ(log.lines()[0], "Prefix");
    EXPECT_EQ(log.lines()[1], "#1   : line 0");
    EXPECT_EQ(log.hasLine("..... (cont.)"), c.continued);
    EXPECT_EQ(log.hasLine("Size = 150"), c.continued);
  }
}

TEST(MapFileLineSet, LogsChildLinesIndented) {
  const KvMapFileLineSet set = makeSet({"RouteInfo: r", "+RouteInfo: Task a"});
  kvtest::LogCapture log;
  // A null prefix prints no header line; the child is indented by five spaces.
  set.log(nullptr);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"#1   : RouteInfo: r", "     #1   : RouteInfo: Task a"}));
}

// ---- KvMapChangeDetails ----

TEST(MapChangeDetails, KnowsWhichFirstArgumentsMakeChildLines) {
  // Matching needs the exact case of both names. RouteInfo: children start with GoalTask or
  // _everyAfter and SchedInfo: children with Route or SchedTask; an empty or null name on either
  // side never matches.
  const struct {
    const char* infoName;
    const char* arg;
    bool child;
  } cases[] = {
      {"MapInfo:", "ArgDesc", true},      {"TaskInfo:", "ArgDesc", true},
      {"SchedTaskInfo:", "ArgDesc", true}, {"RouteInfo:", "GoalTask", true},
      {"RouteInfo:", "_everyAfter", true}, {"RouteInfo:", "goaltask", false},
      {"SchedInfo:", "Route", true},      {"SchedInfo:", "SchedTask", true},
      {"MapInfo:", "Task", false},        {"CairnInfo:", "ArgDesc", false},
      {"mapinfo:", "ArgDesc", false},     {"", "ArgDesc", false},
      {nullptr, "ArgDesc", false},        {"MapInfo:", "", false},
      {"MapInfo:", nullptr, false},
  };
  const KvMapChangeDetails details;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.infoName ? c.infoName : "(null)") << " "
                                    << (c.arg ? c.arg : "(null)"));
    EXPECT_EQ(details.isChildArg(c.infoName, c.arg), c.child);
  }
  KvArgumentBuilder words;
  // The builder form is false for an empty builder and for null, and true once it holds "Task
  // goal1".
  EXPECT_FALSE(details.isChildArg("RouteInfo:", &words));
  words.addPlain("Task goal1");
  EXPECT_TRUE(details.isChildArg("RouteInfo:", &words));
  EXPECT_FALSE(details.isChildArg("RouteInfo:", static_cast<KvArgumentBuilder*>(nullptr)));
}

TEST(MapChangeDetails, KeepsChangesPerScanType) {
  KvMapChangeDetails details;
  // Each getter creates the entry for its scan type on first use and returns a list to fill.
  details.getChangedPoints(KvMapChangeDetails::LINES_ADDED, "Laser")->push_back(KvPose(1, 2));
  details.getChangedLineSegments(KvMapChangeDetails::LINES_DELETED, "")
      ->push_back(KvLineSegment(0, 0, 10, 0));
  addLine(details.getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, "Laser"), 1,
          "LaserNumPoints: 1");
  details.getChangedPoints(KvMapChangeDetails::LINES_DELETED, nullptr)->push_back(KvPose(5, 5));

  // Types are kept in order of first use, and the null type earlier went to the "" entry instead
  // of adding a new one.
  EXPECT_EQ(*details.getScanTypes(), (std::list<std::string>{"Laser", ""}));
  const KvMapChangeDetails::KvMapScanChangeDetails* laser = details.getScanChangeDetails("Laser");
  EXPECT_EQ(laser->myChangedPoints[KvMapChangeDetails::LINES_ADDED].size(), 1u);
  EXPECT_TRUE(laser->myChangedPoints[KvMapChangeDetails::LINES_DELETED].empty());
  EXPECT_EQ(laser->myChangedSummaryLines[KvMapChangeDetails::LINES_ADDED].size(), 1u);
  EXPECT_EQ(details.getChangedLineSegments(KvMapChangeDetails::LINES_DELETED, "")->size(), 1u);
  EXPECT_EQ(details.getChangedPoints(KvMapChangeDetails::LINES_DELETED, nullptr)->size(), 1u);
  // Scan types are case-sensitive: "laser" is a new, empty entry, which makes the third type.
  EXPECT_TRUE(details.getChangedPoints(KvMapChangeDetails::LINES_DELETED, "laser")->empty());
  EXPECT_EQ(details.getScanTypes()->size(), 3u);
}

TEST(MapChangeDetails, ListsChangedInformationTypes) {
  KvMapChangeDetails details;
  addLine(details.getChangedInfoLines("TaskInfo:", KvMapChangeDetails::LINES_ADDED), 1,
          "TaskInfo: a");
  addLine(details.getChangedInfoLines("MapInfo:", KvMapChangeDetails::LINES_DELETED), 1,
          "MapInfo: a");
  addLine(details.getChangedInfoLines("MapInfo:", KvMapChangeDetails::LINES_ADDED), 1,
          "MapInfo: b");
  details.getChangedInfoLines("RouteInfo:", KvMapChangeDetails::LINES_ADDED);
  // RouteInfo: was only asked for and holds no lines, so it is not listed; MapInfo: comes first
  // even though TaskInfo: was filled first.
  EXPECT_EQ(details.findChangedInfoNames(), (std::list<std::string>{"MapInfo:", "TaskInfo:"}));
}

TEST(MapChangeDetails, KeepsAndLogsTheIdentitiesBeforeAndAfter) {
  KvMapChangeDetails details;
  const KvMapId before("", "a.map", nullptr, 0, 10, -1);
  const KvMapId after("", "a.map", nullptr, 0, 20, -1);
  {
    kvtest::LogCapture log;
    details.setOrigMapId(before);
    details.setNewMapId(after);
    EXPECT_TRUE(log.contains("KvMapChangeDetails::setOrigMapId map a.map"));
    EXPECT_TRUE(log.contains("KvMapChangeDetails::setNewMapId map a.map"));
  }
  KvMapId out;
  ASSERT_TRUE(details.getOrigMapId(&out));
  EXPECT_EQ(out, before);
  ASSERT_TRUE(details.getNewMapId(&out));
  EXPECT_EQ(out, after);
  // A null destination returns false.
  EXPECT_FALSE(details.getOrigMapId(nullptr));
  EXPECT_FALSE(details.getNewMapId(nullptr));
}

TEST(MapChangeDetails, CopiesChangesButBuildsItsOwnTables) {
  KvMapChangeDetails original;
  original.setNewMapId(KvMapId("", "a.map", nullptr, 0, 1, 2));
  original.getChangedPoints(KvMapChangeDetails::LINES_ADDED, "Laser")->push_back(KvPose(1, 2));
  addLine(original.getChangedObjectLines(KvMapChangeDetails::LINES_DELETED), 1, "Cairn: Goal");
  addLine(original.getChangedSupplementLines(KvMapChangeDetails::LINES_ADDED), 1,
          "OriginLatLongAlt:");
  addLine(original.getChangedInfoLines("MapInfo:", KvMapChangeDetails::LINES_ADDED), 1,
          "MapInfo: a");

  KvMapChangeDetails copy(original);
  KvMapChangeDetails assigned;
  // The Sonar entry must disappear on assignment, leaving only Laser.
  assigned.getChangedPoints(KvMapChangeDetails::LINES_ADDED, "Sonar");
  assigned = original;
  // Emptied after copying to show the copies hold their own lists.
  original.getChangedPoints(KvMapChangeDetails::LINES_ADDED, "Laser")->clear();
  for (KvMapChangeDetails* details : {&copy, &assigned}) {
    EXPECT_EQ(*details->getScanTypes(), std::list<std::string>{"Laser"});
    EXPECT_EQ(details->getChangedPoints(KvMapChangeDetails::LINES_ADDED, "Laser")->size(), 1u);
    EXPECT_EQ(details->getChangedObjectLines(KvMapChangeDetails::LINES_DELETED)->size(), 1u);
    EXPECT_EQ(details->getChangedSupplementLines(KvMapChangeDetails::LINES_ADDED)->size(), 1u);
    EXPECT_EQ(details->findChangedInfoNames(), std::list<std::string>{"MapInfo:"});
    KvMapId id;
    details->getNewMapId(&id);
    EXPECT_STREQ(id.getFileName(), "a.map");
    EXPECT_TRUE(details->isChildArg("MapInfo:", "ArgDesc"));
    // lock and unlock work on each copy and return 0.
    EXPECT_EQ(details->lock(), 0);
    EXPECT_EQ(details->unlock(), 0);
  }
}

TEST(MapChangeDetails, LogsBothSides) {
  KvMapChangeDetails details;
  details.getChangedPoints(KvMapChangeDetails::LINES_ADDED, "Laser")->push_back(KvPose(1, 2));
  addLine(details.getChangedObjectLines(KvMapChangeDetails::LINES_DELETED), 3,
          "Cairn: Goal 0 0 0.000000 \"\" ICON \"g\"");
  addLine(details.getChangedInfoLines("MapInfo:", KvMapChangeDetails::LINES_ADDED), 1,
          "MapInfo: a");
  kvtest::LogCapture log;
  details.log();
  // The Laser entry shows up on the deleted side with zero points because the added-side getter
  // created it. Categories with no lines, such as object lines on the added side, print nothing.
  const std::vector<std::string> expected = {
      "",
      "---- DELETED MAP LINES --------------",
      "Laser Point Count:  0",
      "Laser Line Segment Count:  0",
      "",
      "Map Object Lines",
      "#3   : Cairn: Goal 0 0 0.000000 \"\" ICON \"g\"",
      "---- ADDED MAP LINES ----------------",
      "Laser Point Count:  1",
      "Laser Line Segment Count:  0",
      "",
      "      MapInfo:",
      "#1   : MapInfo: a",
  };
  EXPECT_EQ(log.lines(), expected);
}

// ---- KvMapChangedHelper ----

// Records the order in which its callbacks run.
class CallOrder {
 public:
  // Functor i passes i to called(), so myCalls records the order, and each functor is named cbN
  // for the log.
  explicit CallOrder(KvMapChangedHelper* helper = nullptr) : myHelper(helper) {
    for (int i = 0; i < 4; ++i) {
      myFunctors[i] = KvFunctor1C<CallOrder, int>(this, &CallOrder::called, i);
      myFunctors[i].setNameVar("cb%d", i);
    }
  }
  void called(int which) {
    myCalls.push_back(which);
    // With a helper set, functor 0 removes functor 1 during the run.
    if (which == 0 && myHelper != nullptr) myHelper->remMapChangedCB(&myFunctors[1]);
  }
  KvFunctor1C<CallOrder, int> myFunctors[4];
  std::vector<int> myCalls;
  KvMapChangedHelper* myHelper;
};

TEST(MapChangedHelper, RunsPreCallbacksThenCallbacksInListOrder) {
  KvMapChangedHelper helper;
  CallOrder order;
  helper.addMapChangedCB(&order.myFunctors[0], KvListPos::LAST);
  helper.addMapChangedCB(&order.myFunctors[1], KvListPos::FIRST);
  helper.addMapChangedCB(&order.myFunctors[2], KvListPos::FIRST);
  helper.addPreMapChangedCB(&order.myFunctors[3], KvListPos::LAST);
  helper.invokeMapChangedCallbacks();
  // Pre callbacks run first (3); FIRST inserts at the front, so 2 ends up before 1, and 0 was
  // added last.
  EXPECT_EQ(order.myCalls, (std::vector<int>{3, 2, 1, 0}));
}

TEST(MapChangedHelper, RefusesAnInvalidPosition) {
  KvMapChangedHelper helper;
  CallOrder order;
  kvtest::LogCapture log;
  // Both cast positions are refused with a log line, and nothing is registered.
  helper.addMapChangedCB(&order.myFunctors[0], static_cast<KvListPos::Pos>(3));
  helper.addPreMapChangedCB(&order.myFunctors[0], static_cast<KvListPos::Pos>(0));
  EXPECT_TRUE(log.hasLine("KvMapChangedHelper::addMapChangedCB: Invalid position."));
  EXPECT_TRUE(log.hasLine("KvMapChangedHelper::addPreMapChangedCB: Invalid position."));
  helper.invokeMapChangedCallbacks();
  EXPECT_TRUE(order.myCalls.empty());
}

TEST(MapChangedHelper, RemovesEveryEntryOfAFunctor) {
  KvMapChangedHelper helper;
  CallOrder order;
  helper.addMapChangedCB(&order.myFunctors[0], KvListPos::FIRST);
  helper.addMapChangedCB(&order.myFunctors[0], KvListPos::FIRST);
  helper.addPreMapChangedCB(&order.myFunctors[1], KvListPos::FIRST);
  helper.addPreMapChangedCB(&order.myFunctors[1], KvListPos::LAST);
  helper.invokeMapChangedCallbacks();
  // A functor added twice runs twice; pre callbacks still come first.
  EXPECT_EQ(order.myCalls, (std::vector<int>{1, 1, 0, 0}));

  order.myCalls.clear();
  // One removal takes every entry of that functor.
  helper.remMapChangedCB(&order.myFunctors[0]);
  helper.remPreMapChangedCB(&order.myFunctors[1]);
  helper.invokeMapChangedCallbacks();
  EXPECT_TRUE(order.myCalls.empty());
}

TEST(MapChangedHelper, SkipsACallbackRemovedDuringTheRun) {
  KvMapChangedHelper helper;
  CallOrder order(&helper);
  helper.addMapChangedCB(&order.myFunctors[0], KvListPos::LAST);
  helper.addMapChangedCB(&order.myFunctors[1], KvListPos::LAST);
  helper.addMapChangedCB(&order.myFunctors[2], KvListPos::LAST);
  helper.invokeMapChangedCallbacks();
  // Functor 1, removed by functor 0 while the run was under way, is skipped; functor 2 still runs.
  EXPECT_EQ(order.myCalls, (std::vector<int>{0, 2}));
}

TEST(MapChangedHelper, NamesEachCallbackAtItsLogLevel) {
  KvMapChangedHelper helper;
  EXPECT_EQ(helper.getMapChangedLogLevel(), KvLog::Verbose);
  CallOrder order;
  order.myFunctors[1].setName("");
  helper.addPreMapChangedCB(&order.myFunctors[0], KvListPos::LAST);
  helper.addMapChangedCB(&order.myFunctors[1], KvListPos::LAST);
  {
    kvtest::LogCapture log(KvLog::Normal);
    helper.invokeMapChangedCallbacks();
    // At the default Verbose level the names fall below the Normal capture.
    EXPECT_TRUE(log.lines().empty());
  }
  helper.setMapChangedLogLevel(KvLog::Normal);
  EXPECT_EQ(helper.getMapChangedLogLevel(), KvLog::Normal);
  kvtest::LogCapture log(KvLog::Normal);
  helper.invokeMapChangedCallbacks();
  // An empty functor name is logged as '<unnamed>'.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"KvMap: Calling preMapChanged functor 'cb0'",
                                                   "KvMap: Calling mapChanged functor '<unnamed>'"}));
}

}  // namespace
