/*
 * Tests a map scan: its summary lines, its fast text parsers for point and segment data, its
 * writers, its change records and its union into a summary scan. The scan type decides the prefix
 * of the keywords and data tags the scan reads and writes. The helpers below gather what the write
 * methods send to a functor and pass data lines in as writable copies of the text. Summary lines
 * go through SummaryReader as a map's parser would hand them over, while data lines go straight to
 * readDataPoint and readLineSegment.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "WaitUntil.h"

namespace {

using kvtest::LineCollector;

// Summary lines as writeScanToFunctor sends them, each ending in the given line end.
std::vector<std::string> written(KvMapScan* scan, const char* endOfLineChars = "\n") {
  LineCollector lines;
  scan->writeScanToFunctor(&lines, endOfLineChars, nullptr);
  return lines.lines();
}

// The whole point block as one text, tag line included, so an empty scan still gives "DATA\n".
std::string pointsText(KvMapScan* scan, const char* endOfLineChars = "\n") {
  LineCollector lines;
  scan->writePointsAsTextToFunctor(&lines, endOfLineChars, nullptr);
  return lines.text();
}

// Unlike the point block, a scan with no segments writes no lines block at all, not even the tag.
std::string linesText(KvMapScan* scan, const char* endOfLineChars = "\n") {
  LineCollector lines;
  scan->writeLinesAsTextToFunctor(&lines, endOfLineChars, nullptr);
  return lines.text();
}

// Recorded summary lines carry no line end, unlike the written ones.
std::vector<std::string> parentTexts(KvMapFileLineSet* lineSet) {
  std::vector<std::string> texts;
  for (const KvMapFileLineGroup& group : *lineSet)
    texts.push_back(group.getParentLine()->getLineText());
  return texts;
}

// A scan's summary lines read through a keyword parser, as a map reads them.
using SummaryReader = kvtest::HeaderReader<KvMapScan>;

bool readPoint(KvMapScan* scan, const std::string& line) {
  return scan->readDataPoint(kvtest::writableLine(line).data());
}

bool readSegment(KvMapScan* scan, const std::string& line) {
  return scan->readLineSegment(kvtest::writableLine(line).data());
}

// A null type counts as summary, an empty string as default, and any other text as neither.
TEST(MapInterface, ScanTypeTestsLookOnlyAtThePointerAndFirstCharacter) {
  EXPECT_TRUE(KvMapInterface::isSummaryScanType(nullptr));
  EXPECT_FALSE(KvMapInterface::isDefaultScanType(nullptr));
  EXPECT_TRUE(KvMapInterface::isDefaultScanType(""));
  EXPECT_FALSE(KvMapInterface::isSummaryScanType(""));
  EXPECT_FALSE(KvMapInterface::isDefaultScanType("SickLaser"));
  EXPECT_FALSE(KvMapInterface::isSummaryScanType("SickLaser"));
}

// A null or empty type stores "" and uses the plain keywords. "SickLaser" and "sicklaser" also
// keep the plain tags and keywords, but they add a Display line. "Upper" puts "Upper_" before the
// data tags and "Upper" before each summary keyword. The extents are taken per coordinate: the
// points (-100,50) and (300,-20) give MinPos -100 -20 and MaxPos 300 50.
TEST(MapScan, TypeGivesKeywordsTagsAndDisplayName) {
  const struct {
    const char* scanType;
    const char* scanTypeStored;
    const char* pointsTag;
    const char* linesTag;
    const char* minPosLine;
    const char* displayLine;  // "" for none
  } cases[] = {
      {nullptr, "", "DATA", "LINES", "MinPos: -100 -20\n", ""},
      {"", "", "DATA", "LINES", "MinPos: -100 -20\n", ""},
      {"SickLaser", "SickLaser", "DATA", "LINES", "MinPos: -100 -20\n", "Display: \"SickLaser\"\n"},
      {"sicklaser", "sicklaser", "DATA", "LINES", "MinPos: -100 -20\n", "Display: \"sicklaser\"\n"},
      {"Upper", "Upper", "Upper_DATA", "Upper_LINES", "UpperMinPos: -100 -20\n",
       "UpperDisplay: \"Upper\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scanType != nullptr ? c.scanType : "(null)");
    KvMapScan scan(c.scanType);
    const std::vector<KvPose> points = {KvPose(-100, 50), KvPose(300, -20)};
    scan.setPoints(&points, nullptr, false, nullptr);
    scan.setResolution(100, nullptr, nullptr);
    EXPECT_STREQ(c.scanTypeStored, scan.getScanType());
    EXPECT_STREQ(c.pointsTag, scan.getPointsKeyword());
    EXPECT_STREQ(c.linesTag, scan.getLinesKeyword());
    // The prefix is whatever stands before "MinPos:", so it is "" or "Upper".
    const std::string prefix =
        std::string(c.minPosLine).substr(0, std::string(c.minPosLine).find("MinPos:"));
    std::vector<std::string> expected;
    // Only a scan with a non-default type writes the Display line, and it comes first.
    if (c.displayLine[0] != '\0') expected.push_back(c.displayLine);
    expected.push_back(c.minPosLine);
    expected.push_back(prefix + "MaxPos: 300 50\n");
    expected.push_back(prefix + "NumPoints: 2\n");
    expected.push_back(prefix + "PointsAreSorted: true\n");
    expected.push_back(prefix + "Resolution: 100\n");
    EXPECT_EQ(expected, written(&scan));
  }
}

// With segments but no points, only the line summary is written. A resolution of -1 is left out
// rather than written.
TEST(MapScan, NewAndClearedScansWriteOnlyAResolutionOfZero) {
  KvMapScan scan("");
  EXPECT_EQ(std::vector<std::string>{"Resolution: 0\n"}, written(&scan));
  EXPECT_EQ("DATA\n", pointsText(&scan));
  EXPECT_EQ("", linesText(&scan));

  const std::vector<KvLineSegment> lines = {KvLineSegment(0, 0, 10, 0)};
  scan.setLines(&lines, nullptr, true, nullptr);
  scan.setResolution(-1, nullptr, nullptr);
  EXPECT_EQ((std::vector<std::string>{"LineMinPos: 0 0\n", "LineMaxPos: 10 0\n", "NumLines: 1\n",
                                      "LinesAreSorted: true\n"}),
            written(&scan));
  // clear resets the resolution line and moves the line extents back to the origin.
  scan.clear();
  EXPECT_EQ(std::vector<std::string>{"Resolution: 0\n"}, written(&scan));
  EXPECT_EQ(0, scan.getNumLines(nullptr));
  EXPECT_EQ(KvPose(0, 0, 0), scan.getLineMaxPose(nullptr));
}

// The fast parser needs a line end and two integers that start right away. A leading space, a plus
// sign or a decimal point is refused. A lone minus reads as 0, so "- 6" gives (0, 6) and "--5"
// gives 0. Whatever follows y is ignored. Leading zeros are allowed. The full int range is
// accepted, but one past either end is refused.
TEST(MapScan, FastPointParserTakesIntegersApartByWhiteSpace) {
  const struct {
    const char* line;
    bool accepted;
    int x;
    int y;
  } cases[] = {
      {"10 20\n", true, 10, 20},
      {"10 20", false, 0, 0},
      {" 10 20\n", false, 0, 0},
      {"10\t20\n", true, 10, 20},
      {"-5 -6\n", true, -5, -6},
      {"+5 6\n", false, 0, 0},
      {"- 6\n", true, 0, 6},
      {"10 20 30\n", true, 10, 20},
      {"10   20\n", true, 10, 20},
      {"10 20x\n", true, 10, 20},
      {"007 -0008\n", true, 7, -8},
      {"-0 00000000002147483647\n", true, 0, INT_MAX},
      {"10 \n", false, 0, 0},
      {"10 --5\n", true, 10, 0},
      {"10.5 20\n", false, 0, 0},
      {"10 20\r\n", true, 10, 20},
      {"\n", false, 0, 0},
      {"", false, 0, 0},
      {"-2147483648 2147483647\n", true, INT_MIN, INT_MAX},
      {"2147483648 0\n", false, 0, 0},
      {"0 -99999999999999999999\n", false, 0, 0},
      {"0 -2147483649\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KvLogText::escape(c.line));
    KvMapScan scan("");
    EXPECT_EQ(c.accepted, readPoint(&scan, c.line));
    // A refused line must add no point.
    ASSERT_EQ(c.accepted ? 1u : 0u, scan.getPoints(nullptr)->size());
    if (!c.accepted) continue;
    EXPECT_EQ(KvPose(c.x, c.y, 0), scan.getPoints(nullptr)->front());
  }
}

// The message names the step and gives startIndex and lineLen. lineLen counts the characters from
// startIndex to the end plus one: "10 20" fails at y, startIndex 3, with 5 - 3 + 1 = 3. The line
// is quoted with its line end escaped, and a typed scan puts its type before the message.
TEST(MapScan, FastParsersNameTheFailingStep) {
  const struct {
    bool isSegment;
    const char* line;
    const char* message;
  } cases[] = {
      {false, "10 20",
       "KvMapScan::readDataPoint error parsing y (startIndex = 3, lineLen = 3) in '10 20'"},
      {false, " 10 20\n",
       "KvMapScan::readDataPoint error parsing x (startIndex = 0, lineLen = 8) in ' 10 20\\n'"},
      {false, "10.5 20\n",
       "KvMapScan::readDataPoint error parsing first whitespace (startIndex = 2, lineLen = 7) in "
       "'10.5 20\\n'"},
      {true, "1 2 3\n",
       "KvMapScan::readLineSegment error parsing third whitespace (startIndex = 5, lineLen = 2) in "
       "'1 2 3\\n'"},
      {true, "1 2 3 4",
       "KvMapScan::readLineSegment error parsing y2 (startIndex = 6, lineLen = 2) in '1 2 3 4'"},
      {true, "1 x 3 4\n",
       "KvMapScan::readLineSegment error parsing y1 (startIndex = 2, lineLen = 7) in '1 x 3 4\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    KvMapScan scan("");
    kvtest::LogCapture capture;
    EXPECT_FALSE(c.isSegment ? readSegment(&scan, c.line) : readPoint(&scan, c.line));
    EXPECT_TRUE(capture.hasLine(c.message));
  }
  KvMapScan laser("Laser");
  kvtest::LogCapture capture;
  EXPECT_FALSE(readPoint(&laser, "x"));
  EXPECT_TRUE(capture.hasLine(
      "Laser KvMapScan::readDataPoint error parsing x (startIndex = 0, lineLen = 2) in 'x'"));
}

// Min and max are taken per coordinate over both ends of every segment: (-10, -40) and (30, 20).
// Loading segments does not raise the line count.
TEST(MapScan, FastSegmentParserLoadsAndWidensTheLineExtents) {
  KvMapScan scan("");
  EXPECT_TRUE(readSegment(&scan, "1 2 3 4\n"));
  EXPECT_TRUE(readSegment(&scan, "-10\t20 30 -40\r\n"));
  ASSERT_EQ(2u, scan.getLines(nullptr)->size());
  EXPECT_EQ(KvLineSegment(-10, 20, 30, -40), scan.getLines(nullptr)->back());
  // Extents start at the origin after construction; the loaders only widen them.
  EXPECT_EQ(KvPose(-10, -40, 0), scan.getLineMinPose(nullptr));
  EXPECT_EQ(KvPose(30, 20, 0), scan.getLineMaxPose(nullptr));
  EXPECT_EQ(0, scan.getNumLines(nullptr));
}

// Positions need exactly two integers, and hex such as 0x10 is read as 16. Resolution needs
// exactly one number. Counts may be followed by extra words but must fit in an int. Booleans match
// without regard to case. Display needs a quoted text.
TEST(MapScan, SummaryLinesAreCheckedWhenRead) {
  const struct {
    const char* line;
    bool accepted;
  } cases[] = {
      {"MinPos: 1.5 2", false},
      {"MinPos: 1", false},
      {"MinPos: 1 2 3", false},
      {"MinPos: 0x10 -5", true},
      {"Resolution: 100 200", false},
      {"Resolution: 100", true},
      {"NumPoints: 12 extra", true},
      {"NumPoints: many", false},
      {"NumPoints: 99999999999", false},
      {"NumLines:", false},
      {"PointsAreSorted: TRUE", true},
      {"LinesAreSorted: maybe", false},
      {"Display:", false},
      {"Display: \"My Laser\" extra", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    KvMapScan scan("");
    SummaryReader reader(&scan);
    EXPECT_EQ(c.accepted, reader.read(c.line));
  }
  KvMapScan scan("");
  SummaryReader reader(&scan);
  ASSERT_TRUE(reader.read("MinPos: 0x10 -5"));
  ASSERT_TRUE(reader.read("NumPoints: 12 extra"));
  ASSERT_TRUE(reader.read("PointsAreSorted: TRUE"));
  ASSERT_TRUE(reader.read("Display: \"My Laser\" extra"));
  // A refused line leaves its value unchanged, so the resolution stays 0.
  ASSERT_FALSE(reader.read("Resolution: 100 200"));
  EXPECT_EQ(KvPose(16, -5, 0), scan.getMinPose(nullptr));
  EXPECT_EQ(12, scan.getNumPoints(nullptr));
  EXPECT_TRUE(scan.isSortedPoints(nullptr));
  EXPECT_STREQ("My Laser", scan.getDisplayString(nullptr));
  EXPECT_EQ(0, scan.getResolution(nullptr));
}

// Refusals are logged with the type before the message and the full prefixed keyword.
TEST(MapScan, RefusedSummaryLinesAreLoggedWithThePrefix) {
  KvMapScan scan("Upper");
  SummaryReader reader(&scan);
  kvtest::LogCapture capture;
  EXPECT_FALSE(reader.read("UpperMinPos: a b"));
  EXPECT_FALSE(reader.read("UpperNumLines: x"));
  EXPECT_TRUE(
      capture.hasLine("Upper KvMapScan: 'UpperMinPos:' bad arguments, should be two integers x y"));
  EXPECT_TRUE(
      capture.hasLine("Upper KvMapScan: 'UpperNumLines:' bad argument, should be one integer "
                      "(number of data points)"));
}

// A count of 0, and for segments also -1, sets the maximum to INT_MIN and the minimum to INT_MAX.
// The first point read then sets both extents to itself, as (7, -3) shows.
TEST(MapScan, CountOfZeroInvertsTheExtents) {
  KvMapScan scan("");
  SummaryReader reader(&scan);
  ASSERT_TRUE(reader.read("NumPoints: 0"));
  ASSERT_TRUE(reader.read("NumLines: -1"));
  EXPECT_EQ(KvPose(-2147483648.0, -2147483648.0, 0), scan.getMaxPose(nullptr));
  EXPECT_EQ(KvPose(2147483647.0, 2147483647.0, 0), scan.getMinPose(nullptr));
  EXPECT_EQ(KvPose(-2147483648.0, -2147483648.0, 0), scan.getLineMaxPose(nullptr));
  EXPECT_TRUE(readPoint(&scan, "7 -3\n"));
  EXPECT_EQ(KvPose(7, -3, 0), scan.getMinPose(nullptr));
  EXPECT_EQ(KvPose(7, -3, 0), scan.getMaxPose(nullptr));
}

// "SickLaser" uses the plain keywords, as the type table shows, so its handlers clash with the
// default scan's until those are removed.
TEST(MapScan, RegisteringStopsAtAKeywordTakenAlready) {
  KvMapScan first("");
  KvMapScan second("SickLaser");
  KvFileParser parser(nullptr);
  ASSERT_TRUE(first.addToFileParser(&parser));
  kvtest::LogCapture capture;
  EXPECT_FALSE(second.addToFileParser(&parser));
  EXPECT_TRUE(capture.hasLine("SickLaser KvMapScan::addToFileParser: could not add handlers"));
  EXPECT_TRUE(first.remFromFileParser(&parser));
  EXPECT_TRUE(second.addToFileParser(&parser));
  EXPECT_FALSE(first.addToFileParser(nullptr));
}

// The extra handlers take bare data lines from the parser. With false, a line of three numbers is
// refused. With true, a line of four numbers is read as a segment, and the point read earlier
// stays.
TEST(MapScan, ExtraHandlersReadDataLinesThroughTheParser) {
  KvMapScan scan("");
  KvFileParser parser(nullptr);
  ASSERT_TRUE(scan.addExtraToFileParser(&parser, false));
  char point[] = "10 20";
  char badPoint[] = "10 20 30";
  EXPECT_TRUE(parser.parseLine(point));
  EXPECT_FALSE(parser.parseLine(badPoint));
  ASSERT_TRUE(scan.remExtraFromFileParser(&parser));
  ASSERT_TRUE(scan.addExtraToFileParser(&parser, true));
  char line[] = "1 2 3 4";
  EXPECT_TRUE(parser.parseLine(line));
  EXPECT_EQ(1u, scan.getPoints(nullptr)->size());
  EXPECT_EQ(1u, scan.getLines(nullptr)->size());
}

// Setting equal points records no difference and no summary line, but the change time is still set
// again. The points are stored sorted.
TEST(MapScan, SettingTheSamePointsRecordsNothingButMovesTheTime) {
  KvMapScan scan("");
  const std::vector<KvPose> points = {KvPose(3, 4), KvPose(1, 2)};
  scan.setPoints(&points, nullptr, false, nullptr);
  const KvTime before = scan.getTimeChanged();
  // Waits until the clock has moved past the first change time, so the second call's time can be
  // told apart from it.
  ASSERT_TRUE(kvtest::waitUntil([&] { return before.isAfter(KvTime()); }));
  KvMapChangeDetails details;
  scan.setPoints(&points, nullptr, false, &details);
  EXPECT_TRUE(details.getChangedPoints(KvMapChangeDetails::LINES_DELETED, "")->empty());
  EXPECT_TRUE(details.getChangedPoints(KvMapChangeDetails::LINES_ADDED, "")->empty());
  EXPECT_TRUE(details.getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, "")->empty());
  EXPECT_TRUE(before.isAfter(scan.getTimeChanged()));
  EXPECT_EQ((std::vector<KvPose>{KvPose(1, 2), KvPose(3, 4)}), *scan.getPoints(nullptr));
}

// The record holds only the difference, sorted: (10,10) removed, and (5,-5) and (20,5) added.
// Summary lines are recorded in the order count, min, max, with the prefix. The resolution is
// unchanged and is not recorded.
TEST(MapScan, SettingPointsRecordsTheDifferenceAndTheSummaryLines) {
  KvMapScan scan("Laser");
  const std::vector<KvPose> before = {KvPose(0, 0), KvPose(10, 10)};
  const std::vector<KvPose> after = {KvPose(20, 5), KvPose(0, 0), KvPose(5, -5)};
  scan.setPoints(&before, nullptr, true, nullptr);
  KvMapChangeDetails details;
  scan.setPoints(&after, nullptr, false, &details);
  EXPECT_EQ(std::vector<KvPose>{KvPose(10, 10)},
            *details.getChangedPoints(KvMapChangeDetails::LINES_DELETED, "Laser"));
  EXPECT_EQ((std::vector<KvPose>{KvPose(5, -5), KvPose(20, 5)}),
            *details.getChangedPoints(KvMapChangeDetails::LINES_ADDED, "Laser"));
  EXPECT_EQ(
      (std::vector<std::string>{"LaserNumPoints: 2", "LaserMinPos: 0 0", "LaserMaxPos: 10 10"}),
      parentTexts(details.getChangedSummaryLines(KvMapChangeDetails::LINES_DELETED, "Laser")));
  EXPECT_EQ(
      (std::vector<std::string>{"LaserNumPoints: 3", "LaserMinPos: 0 -5", "LaserMaxPos: 20 5"}),
      parentTexts(details.getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, "Laser")));
  EXPECT_EQ(3, scan.getNumPoints(nullptr));
  EXPECT_TRUE(scan.isSortedPoints(nullptr));
}

// A null vector deletes every point and inverts the extents. Only the new count is recorded as
// added, with no MinPos or MaxPos line.
TEST(MapScan, SettingNoPointsDeletesThemAll) {
  KvMapScan scan("");
  const std::vector<KvPose> points = {KvPose(1, 2), KvPose(3, 4)};
  scan.setPoints(&points, nullptr, true, nullptr);
  KvMapChangeDetails details;
  scan.setPoints(nullptr, nullptr, false, &details);
  EXPECT_EQ(points, *details.getChangedPoints(KvMapChangeDetails::LINES_DELETED, ""));
  EXPECT_EQ(0, scan.getNumPoints(nullptr));
  EXPECT_TRUE(scan.getPoints(nullptr)->empty());
  EXPECT_EQ(KvPose(-2147483648.0, -2147483648.0, 0), scan.getMaxPose(nullptr));
  EXPECT_EQ(KvPose(2147483647.0, 2147483647.0, 0), scan.getMinPose(nullptr));
  EXPECT_EQ((std::vector<std::string>{"NumPoints: 2", "MinPos: 1 2", "MaxPos: 3 4"}),
            parentTexts(details.getChangedSummaryLines(KvMapChangeDetails::LINES_DELETED, "")));
  EXPECT_EQ(std::vector<std::string>{"NumPoints: 0"},
            parentTexts(details.getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, "")));
}

// The unchanged segment is not recorded. The new line extents are taken per coordinate over both
// segments: min (-5, 0) and max (10, 8).
TEST(MapScan, SettingLinesRecordsTheDifferenceAndTheSummaryLines) {
  KvMapScan scan("");
  const std::vector<KvLineSegment> before = {KvLineSegment(0, 0, 10, 0)};
  const std::vector<KvLineSegment> after = {KvLineSegment(0, 0, 10, 0), KvLineSegment(-5, 2, 5, 8)};
  scan.setLines(&before, nullptr, true, nullptr);
  KvMapChangeDetails details;
  scan.setLines(&after, nullptr, false, &details);
  EXPECT_TRUE(details.getChangedLineSegments(KvMapChangeDetails::LINES_DELETED, "")->empty());
  EXPECT_EQ(std::vector<KvLineSegment>{KvLineSegment(-5, 2, 5, 8)},
            *details.getChangedLineSegments(KvMapChangeDetails::LINES_ADDED, ""));
  EXPECT_EQ((std::vector<std::string>{"NumLines: 2", "LineMinPos: -5 0", "LineMaxPos: 10 8"}),
            parentTexts(details.getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, "")));
  EXPECT_EQ(KvLineSegment(-5, 2, 5, 8), scan.getLines(nullptr)->front());
}

// Setting the resolution to its current value records nothing. A real change records the old and
// the new line.
TEST(MapScan, ResolutionChangesAreRecorded) {
  KvMapScan scan("");
  KvMapChangeDetails details;
  scan.setResolution(0, nullptr, &details);
  EXPECT_TRUE(details.getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, "")->empty());
  scan.setResolution(50, nullptr, &details);
  EXPECT_EQ(std::vector<std::string>{"Resolution: 0"},
            parentTexts(details.getChangedSummaryLines(KvMapChangeDetails::LINES_DELETED, "")));
  EXPECT_EQ(std::vector<std::string>{"Resolution: 50"},
            parentTexts(details.getChangedSummaryLines(KvMapChangeDetails::LINES_ADDED, "")));
  EXPECT_EQ(50, scan.getResolution(nullptr));
}

// With "\n", values are cut toward zero: 12.7 becomes 12 and -0.6 becomes 0. With "\r\n" they are
// rounded: 12.7 becomes 13, 2.5 becomes 2 and 3.5 becomes 4.
TEST(MapScan, DataLinesAreCutInTheFastFormAndRoundedOtherwise) {
  KvMapScan scan("");
  const std::vector<KvPose> points = {KvPose(12.7, -12.7)};
  const std::vector<KvLineSegment> lines = {KvLineSegment(0.6, -0.6, 2.5, 3.5)};
  scan.setPoints(&points, nullptr, true, nullptr);
  scan.setLines(&lines, nullptr, true, nullptr);
  EXPECT_EQ("DATA\n12 -12\n", pointsText(&scan));
  EXPECT_EQ("DATA\r\n13 -13\r\n", pointsText(&scan, "\r\n"));
  EXPECT_EQ("LINES\n0 0 2 3\n", linesText(&scan));
  EXPECT_EQ("LINES\r\n1 -1 2 4\r\n", linesText(&scan, "\r\n"));

  // An extent on the edge of the 32-bit range forces the rounded form.
  SummaryReader reader(&scan);
  // Once an extent reaches the edge of the int range, the rounded form is used even with "\n".
  ASSERT_TRUE(reader.read("MaxPos: 2147483647 0"));
  ASSERT_TRUE(reader.read("LineMinPos: -2147483648 0"));
  EXPECT_EQ("DATA\n13 -13\n", pointsText(&scan));
  EXPECT_EQ("LINES\n1 -1 2 4\n", linesText(&scan));
}

// The functor gets the claimed count of 7 from the summary, not the one point held, and a pointer
// to the scan's own vector. The tag goes to the separate line functor.
TEST(MapScan, BlockFunctorsGetTheTagTheCountAndTheVector) {
  KvMapScan scan("Laser");
  SummaryReader reader(&scan);
  ASSERT_TRUE(reader.read("LaserNumPoints: 7"));
  ASSERT_TRUE(readPoint(&scan, "1 1\n"));
  struct Receiver {
    void points(int count, std::vector<KvPose>* points) {
      myCount = count;
      myPoints = points;
    }
    int myCount = -1;
    std::vector<KvPose>* myPoints = nullptr;
  } receiver;
  KvFunctor2C<Receiver, int, std::vector<KvPose>*> functor(&receiver, &Receiver::points);
  LineCollector tags;
  scan.writePointsToFunctor(&functor, nullptr, &tags);
  EXPECT_EQ(std::vector<std::string>{"Laser_DATA"}, tags.lines());
  EXPECT_EQ(7, receiver.myCount);
  EXPECT_EQ(scan.getPoints(nullptr), receiver.myPoints);
}

// Uniting into a cleared summary copies the resolution, counts, extents, sorted flag and change
// time. With false, the points themselves are not taken. A null source is refused.
TEST(MapScan, UnitingIntoAClearedSummaryCopiesTheSummary) {
  KvMapScan laser("Laser");
  SummaryReader reader(&laser);
  ASSERT_TRUE(reader.read("LaserResolution: -1"));
  const std::vector<KvPose> points = {KvPose(-3, 4), KvPose(5, 6)};
  laser.setPoints(&points, nullptr, true, nullptr);
  const std::vector<KvLineSegment> lines = {KvLineSegment(0, 0, 1, 1)};
  laser.setLines(&lines, nullptr, true, nullptr);

  KvMapScan summary(nullptr);
  summary.clear();
  ASSERT_TRUE(summary.unite(&laser, false));
  EXPECT_EQ(-1, summary.getResolution(nullptr));
  EXPECT_EQ(2, summary.getNumPoints(nullptr));
  EXPECT_EQ(1, summary.getNumLines(nullptr));
  EXPECT_EQ(KvPose(-3, 4, 0), summary.getMinPose(nullptr));
  EXPECT_EQ(KvPose(5, 6, 0), summary.getMaxPose(nullptr));
  EXPECT_TRUE(summary.isSortedPoints(nullptr));
  EXPECT_TRUE(summary.getTimeChanged().isAt(laser.getTimeChanged()));
  EXPECT_TRUE(summary.getPoints(nullptr)->empty());
  EXPECT_FALSE(summary.unite(nullptr, false));
}

// Counts add up and extents widen: (-5, 0) to (10, 20). One unsorted source makes the summary
// unsorted, and with true the points are taken as well.
TEST(MapScan, UnitingWidensAddsCountsAndMayTakeTheData) {
  KvMapScan first("A");
  KvMapScan second("B");
  const std::vector<KvPose> firstPoints = {KvPose(0, 0), KvPose(10, 10)};
  const std::vector<KvPose> secondPoints = {KvPose(-5, 20)};
  first.setPoints(&firstPoints, nullptr, true, nullptr);
  first.setResolution(100, nullptr, nullptr);
  second.setPoints(&secondPoints, nullptr, true, nullptr);
  second.setResolution(200, nullptr, nullptr);
  SummaryReader reader(&second);
  ASSERT_TRUE(reader.read("BPointsAreSorted: false"));

  KvMapScan summary(nullptr);
  summary.clear();
  summary.unite(&first, true);
  summary.unite(&second, true);
  EXPECT_EQ(3, summary.getNumPoints(nullptr));
  EXPECT_EQ(KvPose(-5, 0, 0), summary.getMinPose(nullptr));
  EXPECT_EQ(KvPose(10, 20, 0), summary.getMaxPose(nullptr));
  EXPECT_EQ(200, summary.getResolution(nullptr));
  EXPECT_FALSE(summary.isSortedPoints(nullptr));
  EXPECT_EQ(3u, summary.getPoints(nullptr)->size());
}

// 2000000000 twice would overflow an int, so the sum stops at INT_MAX.
TEST(MapScan, UnitedCountsStayInRange) {
  KvMapScan first("A");
  KvMapScan second("B");
  SummaryReader firstReader(&first);
  SummaryReader secondReader(&second);
  ASSERT_TRUE(firstReader.read("ANumPoints: 2000000000"));
  ASSERT_TRUE(secondReader.read("BNumPoints: 2000000000"));
  KvMapScan summary(nullptr);
  summary.unite(&first, false);
  summary.unite(&second, false);
  EXPECT_EQ(INT_MAX, summary.getNumPoints(nullptr));
}

// A copy of a scan that holds data resets each claimed count to what it holds and logs the change:
// 5 points become 2, and 3 lines become 0.
TEST(MapScan, CopiesCountWhatTheyHoldUnlessSummaries) {
  KvMapScan scan("");
  SummaryReader reader(&scan);
  ASSERT_TRUE(reader.read("NumPoints: 5"));
  ASSERT_TRUE(reader.read("NumLines: 3"));
  ASSERT_TRUE(readPoint(&scan, "1 1\n"));
  ASSERT_TRUE(readPoint(&scan, "2 2\n"));
  kvtest::LogCapture capture;
  KvMapScan copy(scan);
  EXPECT_EQ(2, copy.getNumPoints(nullptr));
  EXPECT_EQ(0, copy.getNumLines(nullptr));
  EXPECT_EQ(2u, copy.getPoints(nullptr)->size());
  EXPECT_TRUE(capture.hasLine("KvMapScan copy constructor adjusted numLines from 3 to 0"));
  EXPECT_TRUE(capture.hasLine("KvMapScan copy constructor adjusted numPoints from 5 to 2"));

  KvMapScan assigned("Other");
  assigned = scan;
  // Assignment takes the source's type as well.
  EXPECT_STREQ("", assigned.getScanType());
  EXPECT_TRUE(capture.hasLine("KvMapScan operator= adjusted numPoints from 5 to 2"));
  // The copy's handlers act on the copy.
  SummaryReader copyReader(&copy);
  ASSERT_TRUE(copyReader.read("Resolution: 7"));
  EXPECT_EQ(7, copy.getResolution(nullptr));
  EXPECT_EQ(0, scan.getResolution(nullptr));

  KvMapScan summary(nullptr);
  summary.unite(&scan, false);
  // The summary holds no data, so its copy keeps the claimed count of 5.
  KvMapScan summaryCopy(summary);
  EXPECT_EQ(5, summaryCopy.getNumPoints(nullptr));
}

}  // namespace
