/*
 * Tests map objects one at a time and as a list. Each object line is parsed by
 * KvMapObject::createMapObject and checked field by field and against its toString text.
 * KvMapObjects lists are filled from the office lines through a keyword reader, then written back,
 * searched by name and type, replaced with setMapObjects and copied. The change tests pass a
 * KvMapChangeDetails to setMapObjects and compare the object lines it records as removed and
 * added. Every test builds its own objects, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"

namespace {

using kvtest::LineCollector;

using ObjectReader = kvtest::HeaderReader<KvMapObjects>;

// Collects each line the list writes. Each collected line keeps the given line end, so the "\r\n"
// round trip compares the read lines with "\r\n" appended.
std::vector<std::string> written(KvMapObjects& objects, const char* endOfLine = "\n") {
  LineCollector lines;
  objects.writeObjectListToFunctor(&lines, endOfLine);
  return lines.lines();
}

// The object of a line's words after the keyword; NULL when refused.
KvMapObject* parse(const std::string& words) {
  // The whole text goes in as one plain argument. The logged refusal further down shows the words
  // joined again by single spaces, so the builder splits the text on runs of white space.
  KvArgumentBuilder arg;
  arg.addPlain(words.c_str());
  return KvMapObject::createMapObject(&arg);
}

// Corners of a turned rectangle come from sines and cosines, so they are compared with a small
// tolerance instead of exactly.
void expectNear(const KvPose& pose, double x, double y) {
  EXPECT_NEAR(pose.getX(), x, 1e-6);
  EXPECT_NEAR(pose.getY(), y, 1e-6);
}

// ---- KvMapObject ----

TEST(MapObject, ParsesObjectLines) {
  // Each case holds the expected fields and the text toString gives back. In the text, x and y are
  // printed as rounded integers and the heading with six decimals: RobotHome 10.4 20.6 -45.5 keeps
  // the pose (10.4, 20.6) but prints "10 21 -45.500000". A quoted text after the name, or after
  // the four from/to numbers, replaces the description: "old" becomes "new text" for Dock, and
  // "keep out" becomes the ForbiddenArea description. GoalWithHeading reports Goal as its base
  // type, while WithHeading and SectorWithHeading keep their own type as base.
  const struct {
    const char* words;
    const char* type;
    const char* baseType;
    const char* name;
    const char* description;
    const char* icon;
    double x, y, th;
    bool hasFromTo;
    double fromX, fromY, toX, toY;
    const char* text;
  } cases[] = {
      {"Goal 1000 -200 0 \"\" ICON \"Dock\"", "Goal", "Goal", "Dock", "", "ICON", 1000, -200, 0,
       false, 0, 0, 0, 0, "Goal 1000 -200 0.000000 \"\" ICON \"Dock\""},
      {"GoalWithHeading 1200 -350 90 \"\" ICON \"Lab\"", "GoalWithHeading", "Goal", "Lab", "",
       "ICON", 1200, -350, 90, false, 0, 0, 0, 0,
       "GoalWithHeading 1200 -350 90.000000 \"\" ICON \"Lab\""},
      {"RobotHome 10.4 20.6 -45.5 \"charger side\" ICON \"Home base\"", "RobotHome", "RobotHome",
       "Home base", "charger side", "ICON", 10.4, 20.6, -45.5, false, 0, 0, 0, 0,
       "RobotHome 10 21 -45.500000 \"charger side\" ICON \"Home base\""},
      {"ForbiddenLine 0 0 0 \"\" ICON \"wall\" -100 50 2000.6 50", "ForbiddenLine",
       "ForbiddenLine", "wall", "", "ICON", 0, 0, 0, true, -100, 50, 2000.6, 50,
       "ForbiddenLine 0 0 0.000000 \"\" ICON \"wall\" -100 50 2001 50"},
      {"ForbiddenArea 500 500 30 \"\" ICON \"pit\" 0 0 1000 800 \"keep out\"", "ForbiddenArea",
       "ForbiddenArea", "pit", "keep out", "ICON", 500, 500, 30, true, 0, 0, 1000, 800,
       "ForbiddenArea 500 500 30.000000 \"keep out\" ICON \"pit\" 0 0 1000 800"},
      {"Dock 1 2 3 \"old\" ICON \"d\" \"new text\"", "Dock", "Dock", "d", "new text", "ICON", 1,
       2, 3, false, 0, 0, 0, 0, "Dock 1 2 3.000000 \"new text\" ICON \"d\""},
      {"SectorWithHeading 0 0 0 \"\" ICON \"s\" 1 2 3 4", "SectorWithHeading", "SectorWithHeading",
       "s", "", "ICON", 0, 0, 0, true, 1, 2, 3, 4,
       "SectorWithHeading 0 0 0.000000 \"\" ICON \"s\" 1 2 3 4"},
      {"WithHeading 0 0 0 \"\" ICON \"w\"", "WithHeading", "WithHeading", "w", "", "ICON", 0, 0,
       0, false, 0, 0, 0, 0, "WithHeading 0 0 0.000000 \"\" ICON \"w\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    KvMapObject* object = parse(c.words);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->getType(), c.type);
    EXPECT_STREQ(object->getBaseType(), c.baseType);
    EXPECT_STREQ(object->getName(), c.name);
    EXPECT_STREQ(object->getDescription(), c.description);
    // The file name is read from the same text as the description.
    EXPECT_STREQ(object->getFileName(), c.description);
    EXPECT_STREQ(object->getIconName(), c.icon);
    EXPECT_DOUBLE_EQ(object->getPose().getX(), c.x);
    EXPECT_DOUBLE_EQ(object->getPose().getY(), c.y);
    EXPECT_DOUBLE_EQ(object->getPose().getTh(), c.th);
    EXPECT_EQ(object->hasFromTo(), c.hasFromTo);
    // Every object with from/to poses gives four segments, the ForbiddenLine included; all other
    // objects give none.
    EXPECT_EQ(object->getFromToSegments().size(), c.hasFromTo ? 4u : 0u);
    EXPECT_EQ(object->getFromPose(), KvPose(c.fromX, c.fromY, 0));
    EXPECT_EQ(object->getToPose(), KvPose(c.toX, c.toY, 0));
    // For objects with from/to poses the rotation equals the heading; for all other objects it is
    // zero.
    EXPECT_DOUBLE_EQ(object->getFromToRotation(), c.hasFromTo ? c.th : 0);
    EXPECT_STREQ(object->toString(), c.text);
    // The object returned by createMapObject belongs to the caller.
    delete object;
  }
}

TEST(MapObject, RefusesLinesThatAreNotObjects) {
  // Lines with too few words are refused with one logged line. Words that are not plain finite
  // numbers are refused without any log line: a non-numeric word, a unit suffix, an overflowing
  // 1e999, nan and INF. The same holds for a bad from/to coordinate.
  const struct {
    const char* words;
    bool logged;
  } cases[] = {
      {"Goal 1 2 3 \"\" ICON", true},
      {"Goal 1 2 3 \"a b\" ICON", true},
      {"Goal x 2 3 \"\" ICON \"g\"", false},
      {"Goal 1 2 3deg \"\" ICON \"g\"", false},
      {"Goal 1e999 2 3 \"\" ICON \"g\"", false},
      {"Goal nan 2 3 \"\" ICON \"g\"", false},
      {"Goal INF 2 3 \"\" ICON \"g\"", false},
      {"ForbiddenLine 0 0 0 \"\" ICON \"l\" 0 zero 10 10", false},
      {"ForbiddenLine 0 0 0 \"\" ICON \"l\" 0 0 10 -1e400", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    kvtest::LogCapture log;
    EXPECT_EQ(parse(c.words), nullptr);
    EXPECT_EQ(log.contains("KvMapObject: 'Cairn:' insufficient arguments"), c.logged);
    // A logged refusal must write exactly one line, and a silent refusal none at all.
    EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u);
  }
  kvtest::LogCapture log;
  EXPECT_EQ(parse("Goal 1 2 3 \"a   b\" ICON"), nullptr);
  EXPECT_TRUE(log.hasLine("KvMapObject: 'Cairn:' insufficient arguments 'Goal 1 2 3 \"a b\" ICON'"));
  // A null argument list gives no object and no crash.
  EXPECT_EQ(KvMapObject::createMapObject(nullptr), nullptr);
}

// Heading 90 turns the from/to rectangle about the origin, (x, y) to (-y, x). The object's own
// pose (777, -888) does not move it. The corners (0,0), (1000,0), (1000,500) and (0,500) become
// (0,0), (0,1000), (-500,1000) and (-500,0).
TEST(MapObject, TurnsItsRectangleByItsHeading) {
  KvMapObject* area = parse("ForbiddenArea 777 -888 90 \"\" ICON \"a\" 0 0 1000 500");
  ASSERT_NE(area, nullptr);
  const std::list<KvLineSegment> sides = area->getFromToSegments();
  ASSERT_EQ(sides.size(), 4u);
  const double corners[5][2] = {{0, 0}, {0, 1000}, {-500, 1000}, {-500, 0}, {0, 0}};
  int i = 0;
  for (const KvLineSegment& side : sides) {
    SCOPED_TRACE(i);
    expectNear(side.getEndPoint1(), corners[i][0], corners[i][1]);
    expectNear(side.getEndPoint2(), corners[i + 1][0], corners[i + 1][1]);
    ++i;
  }
  // The centre (500, 250) of the unturned rectangle turns to (-250, 500), and the centre carries
  // no heading.
  const KvPose center = area->getFromToCenter();
  expectNear(center, -250, 500);
  EXPECT_DOUBLE_EQ(center.getTh(), 0);
  delete area;

  // Without from/to poses, the centre is simply the pose, heading included.
  const KvMapObject goal("Goal", KvPose(5, 6, 7), "", "ICON", "g", false, KvPose(), KvPose());
  EXPECT_EQ(goal.getFromToCenter(), KvPose(5, 6, 7));
}

TEST(MapObject, NullTextsAreEmpty) {
  // Null texts are stored as empty strings. The text then starts with a space, and the icon
  // appears only as an empty field between two spaces.
  KvMapObject object(nullptr, KvPose(), nullptr, nullptr, nullptr, false, KvPose(), KvPose());
  EXPECT_STREQ(object.getType(), "");
  EXPECT_STREQ(object.getName(), "");
  EXPECT_STREQ(object.getIconName(), "");
  object.setDescription(nullptr);
  EXPECT_STREQ(object.getDescription(), "");
  EXPECT_STREQ(object.toString(), " 0 0 0.000000 \"\"  \"\"");
}

TEST(MapObject, TextFollowsANewDescription) {
  KvMapObject goal("Goal", KvPose(1, 2, 0), "old", "ICON", "g", false, KvPose(), KvPose());
  EXPECT_STREQ(goal.toString(), "Goal 1 2 0.000000 \"old\" ICON \"g\"");
  goal.setDescription("new");
  EXPECT_STREQ(goal.toString(), "Goal 1 2 0.000000 \"new\" ICON \"g\"");
  // Both the copy and the assignment must take the changed description and therefore the changed
  // text.
  KvMapObject copy(goal);
  KvMapObject assigned("X", KvPose(), "", "", "", false, KvPose(), KvPose());
  assigned = goal;
  for (KvMapObject* object : {&copy, &assigned}) {
    EXPECT_STREQ(object->getDescription(), "new");
    EXPECT_STREQ(object->toString(), goal.toString());
  }
}

TEST(MapObject, LogsItsLine) {
  KvMapObject goal("Goal", KvPose(1, 2, 0), "", "ICON", "g", false, KvPose(), KvPose());
  const struct {
    const char* intro;
    const char* line;
  } cases[] = {
      {"Adding", "Adding Cairn:Goal 1 2 0.000000 \"\" ICON \"g\""},
      {"", "Cairn:Goal 1 2 0.000000 \"\" ICON \"g\""},
      {nullptr, "Cairn:Goal 1 2 0.000000 \"\" ICON \"g\""},
  };
  // A non-empty intro is followed by one space; an empty or null intro adds nothing before
  // "Cairn:".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    kvtest::LogCapture log;
    goal.log(c.intro);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

// Object a at (0,5) sorts before b at (1,0), so x decides before y. The ForbiddenLine sorts before
// both. An object is never less than itself.
TEST(MapObject, OrdersByFromPoseOrPose) {
  const KvMapObject a("Goal", KvPose(0, 5), "", "", "a", false, KvPose(), KvPose());
  const KvMapObject b("Goal", KvPose(1, 0), "", "", "b", false, KvPose(), KvPose());
  const KvMapObject line("ForbiddenLine", KvPose(-50, 0), "", "", "l", true, KvPose(0, 1),
                         KvPose(9, 9));
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(line < a);
  EXPECT_FALSE(a < line);
  EXPECT_TRUE(line < b);
  EXPECT_FALSE(a < a);
}

// ---- KvMapObjects ----

const char* const kOfficeLines[] = {
    "Cairn: Goal 3000 0 0.000000 \"\" ICON \"Kitchen\"",
    "Cairn: RobotHome 0 0 0.000000 \"\" ICON \"Home\"",
    "Cairn: GoalWithHeading 1000 500 90.000000 \"\" ICON \"Lab\"",
    "Cairn: ForbiddenLine 0 0 0.000000 \"\" ICON \"stairs\" -100 200 1000 200",
};

// An ASSERT inside this helper leaves only the helper, so a calling test goes on even if a line
// was refused.
void readOffice(KvMapObjects* objects) {
  ObjectReader reader(objects);
  for (const char* line : kOfficeLines) ASSERT_TRUE(reader.read(line));
}

// Written lines must equal the read lines byte for byte, six-decimal headings and from/to numbers
// included.
TEST(MapObjects, ReadsAndWritesObjectLinesExactly) {
  KvMapObjects objects;
  readOffice(&objects);
  std::vector<std::string> expected;
  for (const char* line : kOfficeLines) expected.push_back(std::string(line) + "\r\n");
  EXPECT_EQ(written(objects, "\r\n"), expected);
}

// The keyword matches without regard to case and despite extra spaces, and it is written back in
// its stored form with single spaces. The active "Cairn:" line is accepted by the reader, but it
// is not stored in this inactive list.
TEST(MapObjects, InactiveObjectsUseTheirOwnKeyword) {
  KvMapObjects inactive("_Cairn:");
  ObjectReader reader(&inactive);
  EXPECT_TRUE(reader.read("_cairn:   Goal 1 2 0 \"\" ICON   \"Old goal\""));
  EXPECT_TRUE(reader.read("Cairn: Goal 1 2 0 \"\" ICON \"active\""));
  EXPECT_EQ(written(inactive),
            std::vector<std::string>{"_Cairn: Goal 1 2 0.000000 \"\" ICON \"Old goal\"\n"});
}

// A refused object line makes the read fail and adds nothing, whether too short or out of range.
TEST(MapObjects, RefusedLineFailsTheParse) {
  KvMapObjects objects;
  ObjectReader reader(&objects);
  kvtest::LogCapture log;
  EXPECT_FALSE(reader.read("Cairn: Goal 1 2"));
  EXPECT_FALSE(reader.read("Cairn: Goal 1e999 2 0 \"\" ICON \"far\""));
  EXPECT_TRUE(objects.getMapObjects()->empty());
}

TEST(MapObjects, FindsObjectsByNameAndType) {
  KvMapObjects objects;
  readOffice(&objects);
  // Name and type match without regard to case, and a null name or type matches any. Type "Goal"
  // finds GoalWithHeading objects only when the flag is true. Asking for "GoalWithHeading" with
  // the flag true finds nothing.
  const struct {
    const char* name;
    const char* type;
    bool withHeading;
    const char* found;
  } cases[] = {
      {"kitchen", "goal", false, "Kitchen"},
      {"Lab", "Goal", false, nullptr},
      {"Lab", "Goal", true, "Lab"},
      {"Lab", "GoalWithHeading", false, "Lab"},
      {"Lab", "GoalWithHeading", true, nullptr},
      {"home", nullptr, false, "Home"},
      {nullptr, "ForbiddenLine", false, "stairs"},
      {nullptr, nullptr, false, "stairs"},
      {"Cellar", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(any)") << " "
                                    << (c.type ? c.type : "(any)") << " " << c.withHeading);
    // findFirstMapObject and findMapObject must agree on every case.
    for (KvMapObject* object : {objects.findFirstMapObject(c.name, c.type, c.withHeading),
                                objects.findMapObject(c.name, c.type, c.withHeading)}) {
      if (c.found == nullptr) {
        EXPECT_EQ(object, nullptr);
      } else {
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->getName(), c.found);
      }
    }
  }
}

std::vector<std::string> names(const std::list<KvMapObject*>& objects) {
  std::vector<std::string> result;
  for (const KvMapObject* object : objects) result.push_back(object->getName());
  return result;
}

// Before the full list has been asked for, type searches return objects in read order. The flag
// lets "goal" also match GoalWithHeading.
TEST(MapObjects, ListsObjectsOfATypeInPresentOrder) {
  KvMapObjects objects;
  readOffice(&objects);
  EXPECT_EQ(names(objects.findMapObjectsOfType("goal", true)),
            (std::vector<std::string>{"Kitchen", "Lab"}));
  EXPECT_EQ(names(objects.findMapObjectsOfType("Goal", false)), std::vector<std::string>{"Kitchen"});
  EXPECT_EQ(names(objects.findMapObjectsOfType(nullptr, false)),
            (std::vector<std::string>{"Kitchen", "Home", "Lab", "stairs"}));
  // Sorting happens on first use of the whole list.
  EXPECT_EQ(names(*objects.getMapObjects()),
            (std::vector<std::string>{"stairs", "Home", "Lab", "Kitchen"}));
  EXPECT_EQ(names(objects.findMapObjectsOfType(nullptr, false)),
            (std::vector<std::string>{"stairs", "Home", "Lab", "Kitchen"}));
}

// setMapObjects stores copies of the given objects and skips the null entry, so a list of two
// leaves one object.
TEST(MapObjects, ReplacesObjectsWithCopies) {
  KvMapObjects objects;
  readOffice(&objects);
  KvMapObject mine("Goal", KvPose(7, 7), "", "ICON", "mine", false, KvPose(), KvPose());
  std::list<KvMapObject*> replacement = {&mine, nullptr};
  objects.setMapObjects(&replacement, false, nullptr);
  ASSERT_EQ(objects.getMapObjects()->size(), 1u);
  KvMapObject* kept = objects.getMapObjects()->front();
  EXPECT_NE(kept, &mine);
  EXPECT_STREQ(kept->toString(), mine.toString());
}

// The assignment also takes the source keyword: the list made with "_Cairn:" then accepts "Cairn:"
// lines. Clearing the source must leave both the copy and the assigned list with all four objects.
TEST(MapObjects, CopiesAndAssignmentsAreDeep) {
  KvMapObjects objects;
  readOffice(&objects);
  KvMapObjects copy(objects);
  KvMapObjects assigned("_Cairn:");
  assigned = objects;
  objects.clear();
  EXPECT_TRUE(objects.getMapObjects()->empty());
  for (KvMapObjects* other : {&copy, &assigned}) {
    EXPECT_EQ(written(*other).size(), 4u);
    ObjectReader reader(other);
    EXPECT_TRUE(reader.read("Cairn: Goal 1 1 0 \"\" ICON \"new\""));
    EXPECT_NE(other->findMapObject("new", nullptr, false), nullptr);
  }
}

// A parser holds one handler per keyword. A second list with the same keyword is refused and
// logged until the first one removes its handler. A null parser is refused both ways.
TEST(MapObjects, RegistersItsKeywordOnce) {
  KvMapObjects objects;
  KvMapObjects other;
  KvFileParser parser(nullptr);
  EXPECT_FALSE(objects.addToFileParser(nullptr));
  EXPECT_FALSE(objects.remFromFileParser(nullptr));
  ASSERT_TRUE(objects.addToFileParser(&parser));
  kvtest::LogCapture log;
  EXPECT_FALSE(other.addToFileParser(&parser));
  EXPECT_TRUE(log.hasLine("KvMapObjects::addToFileParser: could not add handlers"));
  EXPECT_TRUE(objects.remFromFileParser(&parser));
  EXPECT_TRUE(other.addToFileParser(&parser));
  EXPECT_TRUE(other.remFromFileParser(&parser));
}

// ---- Change records of the objects ----

std::vector<std::string> texts(const KvMapFileLineSet& set) {
  std::vector<std::string> result;
  // Each recorded group's parent line carries the full object line, line end included.
  for (const KvMapFileLineGroup& group : set) result.push_back(group.getParentLine()->getLineText());
  return result;
}

// Lab and stairs are passed back as the same objects and are not recorded. Home is removed,
// Kitchen moves from 3000 to 3100 and Porch is new. Both records come in the sort order of the
// poses: Home (0) before Kitchen (3000), and Porch (-5) before Kitchen (3100).
TEST(MapObjectChanges, RecordsTheObjectLinesRemovedAndAdded) {
  KvMapObjects objects;
  readOffice(&objects);
  KvMapObject moved("Goal", KvPose(3100, 0), "", "ICON", "Kitchen", false, KvPose(), KvPose());
  KvMapObject added("Goal", KvPose(-5, -5), "", "ICON", "Porch", false, KvPose(), KvPose());
  std::list<KvMapObject*> replacement;
  for (KvMapObject* object : *objects.getMapObjects())
    if (strcmp(object->getName(), "Kitchen") != 0 && strcmp(object->getName(), "Home") != 0)
      replacement.push_back(object);
  replacement.push_back(&moved);
  replacement.push_back(&added);

  KvMapChangeDetails changes;
  objects.setMapObjects(&replacement, false, &changes);
  EXPECT_EQ(texts(*changes.getChangedObjectLines(KvMapChangeDetails::LINES_DELETED)),
            (std::vector<std::string>{"Cairn: RobotHome 0 0 0.000000 \"\" ICON \"Home\"\n",
                                      "Cairn: Goal 3000 0 0.000000 \"\" ICON \"Kitchen\"\n"}));
  EXPECT_EQ(texts(*changes.getChangedObjectLines(KvMapChangeDetails::LINES_ADDED)),
            (std::vector<std::string>{"Cairn: Goal -5 -5 0.000000 \"\" ICON \"Porch\"\n",
                                      "Cairn: Goal 3100 0 0.000000 \"\" ICON \"Kitchen\"\n"}));
  EXPECT_EQ(names(*objects.getMapObjects()),
            (std::vector<std::string>{"stairs", "Porch", "Lab", "Kitchen"}));
}

// Passing the list's own pointer rebuilds it from copies, so the front pointer changes. The
// written text stays the same and no change is recorded.
TEST(MapObjectChanges, OwnListGivesCopiesAndNoChange) {
  KvMapObjects objects;
  readOffice(&objects);
  const KvMapObject* first = objects.getMapObjects()->front();
  const std::vector<std::string> before = written(objects);
  KvMapChangeDetails changes;
  objects.setMapObjects(objects.getMapObjects(), true, &changes);
  EXPECT_EQ(written(objects), before);
  EXPECT_NE(objects.getMapObjects()->front(), first);
  EXPECT_TRUE(changes.getChangedObjectLines(KvMapChangeDetails::LINES_DELETED)->empty());
  EXPECT_TRUE(changes.getChangedObjectLines(KvMapChangeDetails::LINES_ADDED)->empty());
}

// A null list removes all four objects and records each of them as a deleted line.
TEST(MapObjectChanges, NullListRemovesEveryObject) {
  KvMapObjects objects;
  readOffice(&objects);
  KvMapChangeDetails changes;
  objects.setMapObjects(nullptr, false, &changes);
  EXPECT_TRUE(objects.getMapObjects()->empty());
  EXPECT_EQ(changes.getChangedObjectLines(KvMapChangeDetails::LINES_DELETED)->size(), 4u);
  EXPECT_TRUE(changes.getChangedObjectLines(KvMapChangeDetails::LINES_ADDED)->empty());
}

}  // namespace
