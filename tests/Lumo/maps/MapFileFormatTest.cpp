/*
 * Tests the map file reader and writer of KvMapSimple against golden texts and hand-made cases.
 * Each test writes a file into a kvtest::TempDir, reads it with readMap, and compares the map
 * text, digests, log lines and files on disk with expected strings. Digests come from three
 * sources that must agree: the one writeFile returns, calculateChecksum on the map in memory, and
 * KvMD5Calculator on the written file. Tests that change process-wide state, such as the static
 * temporary file counter, resource limits or the current directory, run inside runInChild so the
 * test process keeps its own state. The last two tests cover how
 * KvMapInterface::createRealFileName joins names and matches their spelling on disk.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "TempDir.h"

namespace {

using kvtest::kGoldenExtendedMap;
using kvtest::kGoldenMap;
using kvtest::kGoldenMultiScanMap;
using kvtest::mapText;
using kvtest::readMap;
using kvtest::ReadResult;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text,
  // as "\n" to "\r\n" does, is not matched again: "a\nb" becomes "a\r\nb".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The entries of a directory, "." and ".." left out.
std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  // A path that cannot be opened leaves dir null, so the loop never runs and an empty list is
  // returned.
  DIR* dir = opendir(path.c_str());
  while (dir != nullptr) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir != nullptr) closedir(dir);
  // The entries are sorted so tests can compare them with a fixed vector whatever order readdir
  // gives.
  std::sort(names.begin(), names.end());
  return names;
}

// Each golden text must survive a read and a write unchanged. The digest readMap reports must be
// the md5 of the golden bytes, and the digest writeFile returns, the in-memory checksum and the
// checksum of the written file must all equal it.
TEST(MapFileFormat, GoldenFilesReadAndWriteBackByteIdentical) {
  for (const char* golden : {kGoldenMap, kGoldenMultiScanMap, kGoldenExtendedMap}) {
    SCOPED_TRACE(golden);
    kvtest::TempDir dir;
    const std::string source = dir.write("in.map", golden);
    KvMapSimple map;
    const ReadResult read = readMap(&map, source);
    ASSERT_TRUE(read.isRead) << read.error;
    EXPECT_EQ(kvtest::md5Hex(golden), read.digest);
    EXPECT_EQ(golden, mapText(&map));

    unsigned char written[16];
    // The 16-byte buffer receives the written file's digest; the timestamp test below passes a
    // time where -1 stands here.
    ASSERT_TRUE(map.writeFile(dir.file("out.map").c_str(), false, written, sizeof(written), -1));
    EXPECT_EQ(golden, kvtest::readFile(dir.file("out.map")));
    unsigned char inMemory[16];
    unsigned char onDisk[16];
    ASSERT_TRUE(map.calculateChecksum(inMemory, sizeof(inMemory)));
    ASSERT_TRUE(
        KvMD5Calculator::calculateChecksum(dir.file("out.map").c_str(), onDisk, sizeof(onDisk)));
    EXPECT_EQ(read.digest, kvtest::digestHex(written));
    EXPECT_EQ(read.digest, kvtest::digestHex(inMemory));
    EXPECT_EQ(read.digest, kvtest::digestHex(onDisk));
    // The write leaves no extra file beside its target.
    EXPECT_EQ((std::vector<std::string>{"in.map", "out.map"}), listDirectory(dir.path()));
  }
}

// Each part of the golden map must land in its own component: points, lines, resolution, origin,
// map info, active and inactive objects, inactive info, and the unrecognised "Foo:" line kept in
// the remainder.
TEST(MapFileFormat, GoldenMapFillsEveryComponent) {
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("golden.map", kGoldenMap)).isRead);
  EXPECT_STREQ("2D-Map", map.getMapCategory());
  EXPECT_EQ((std::vector<KvPose>{KvPose(300, 50), KvPose(-100, 0), KvPose(0, -20)}),
            *map.getPoints(""));
  EXPECT_EQ(2u, map.getLines("")->size());
  EXPECT_EQ(100, map.getResolution(""));
  EXPECT_TRUE(map.hasOriginLatLongAlt());
  EXPECT_DOUBLE_EQ(12.0, map.getOriginAltitude());
  EXPECT_EQ(1u, map.getMapInfo()->size());
  ASSERT_NE(nullptr, map.findMapObject("Lab", nullptr, false));
  EXPECT_EQ(2u, map.getMapObjects()->size());
  EXPECT_EQ(1u, map.getInactiveObjects()->getMapObjects()->size());
  EXPECT_EQ(1u, map.getInactiveInfo()->getInfo("MapInfo:")->size());
  ASSERT_EQ(1u, map.getRemainder()->size());
  EXPECT_STREQ("Foo:", map.getRemainder()->front()->getArg(0));
  // getFileName returns the full path that was passed to readMap.
  EXPECT_EQ(dir.file("golden.map"), map.getFileName());
}

// A map with nothing set writes only the category line, a zero resolution and the DATA tag, and
// that minimal text must itself read back.
TEST(MapFileFormat, NewMapIsWrittenAsThreeLinesAndReadsBack) {
  kvtest::TempDir dir;
  KvMapSimple empty;
  ASSERT_TRUE(empty.writeFile(dir.file("empty.map").c_str(), false, nullptr, 0, -1));
  EXPECT_EQ("2D-Map\nResolution: 0\nDATA\n", kvtest::readFile(dir.file("empty.map")));
  KvMapSimple map;
  EXPECT_TRUE(readMap(&map, dir.file("empty.map")).isRead);
}

// Maps built through setters rather than read must get a category and per-scan header tags once
// updateMapCategory runs. Two scan types give the 2D-Map-Ex category and tags prefixed with the
// scan name, and each scan writes its own _LINES and _DATA blocks.
TEST(MapFileFormat, MapsBuiltInCodeGetTheirCategoryAndTags) {
  KvMapSimple multi;
  ASSERT_TRUE(multi.setScanTypes({"Laser", "Sonar"}));
  const std::vector<KvLineSegment> lines = {KvLineSegment(0, 0, 10, 0)};
  const std::vector<KvPose> points = {KvPose(1, 1)};
  multi.setLines(&lines, "Sonar", true, nullptr);
  multi.setPoints(&points, "Laser", true, nullptr);
  // With resolution -1, no Resolution line appears in either expected text.
  multi.setResolution(-1, "Laser", nullptr);
  multi.setResolution(-1, "Sonar", nullptr);
  multi.updateMapCategory(nullptr);
  // Scan headers follow the order given to setScanTypes, every LINES block comes before the DATA
  // blocks, and the empty Sonar_DATA block is still written.
  EXPECT_EQ(
      "2D-Map-Ex\n"
      "Sources: Laser Sonar\n"
      "LaserDisplay: \"Laser\"\n"
      "LaserMinPos: 1 1\nLaserMaxPos: 1 1\nLaserNumPoints: 1\nLaserPointsAreSorted: true\n"
      "SonarDisplay: \"Sonar\"\n"
      "SonarLineMinPos: 0 0\nSonarLineMaxPos: 10 0\nSonarNumLines: 1\nSonarLinesAreSorted: true\n"
      "Sonar_LINES\n0 0 10 0\n"
      "Laser_DATA\n1 1\n"
      "Sonar_DATA\n",
      mapText(&multi));

  // A single scan, even one not named with the default name, keeps the plain 2D-Map tags without a
  // prefix but still lists its Sources and Display.
  KvMapSimple sick;
  ASSERT_TRUE(sick.setScanTypes({"SickLaser"}));
  sick.setLines(&lines, "SickLaser", true, nullptr);
  sick.setResolution(-1, "SickLaser", nullptr);
  sick.updateMapCategory(nullptr);
  EXPECT_EQ(
      "2D-Map\n"
      "Sources: SickLaser\n"
      "Display: \"SickLaser\"\n"
      "LineMinPos: 0 0\nLineMaxPos: 10 0\nNumLines: 1\nLinesAreSorted: true\n"
      "LINES\n0 0 10 0\n"
      "DATA\n",
      mapText(&sick));
}

// The truncating integer form, which turns 12.7 into 12, is used only when the line end is "\n"
// and every coordinate fits an int. A "\r\n" line end, or any point such as 3e9, switches all
// points to a rounding form that gives 13 -13.
TEST(MapFileFormat, DataLinesUseTheIntegerFormOnlyForNewlinesInRange) {
  KvMapSimple map;
  const std::vector<KvPose> points = {KvPose(12.7, -12.7)};
  map.setPoints(&points, "", true, nullptr);
  EXPECT_NE(std::string::npos, mapText(&map).find("DATA\n12 -12\n"));
  EXPECT_NE(std::string::npos, mapText(&map, "\r\n").find("DATA\r\n13 -13\r\n"));
  const std::vector<KvPose> far = {KvPose(12.7, -12.7), KvPose(3e9, 0)};
  map.setPoints(&far, "", true, nullptr);
  EXPECT_NE(std::string::npos, mapText(&map).find("DATA\n13 -13\n3000000000 0\n"));
  // The checksum takes the same text, though it gathers the lines in blocks.
  unsigned char digest[16];
  // calculateChecksum must reproduce the md5 of exactly the text mapText yields, including the
  // rounded form.
  ASSERT_TRUE(map.calculateChecksum(digest, sizeof(digest)));
  EXPECT_EQ(kvtest::md5Hex(mapText(&map)), kvtest::digestHex(digest));
}

// A CRLF copy of the golden map reads into the same map, which writes plain newlines. The read
// digest covers the file's actual bytes, carriage returns included, so it differs from the golden
// digest.
TEST(MapFileFormat, CrLfFilesReadAsNewlineFilesWithTheirOwnChecksum) {
  kvtest::TempDir dir;
  const std::string crlf = replaceAll(kGoldenMap, "\n", "\r\n");
  KvMapSimple map;
  const ReadResult read = readMap(&map, dir.write("crlf.map", crlf));
  ASSERT_TRUE(read.isRead) << read.error;
  EXPECT_EQ(kGoldenMap, mapText(&map));
  EXPECT_EQ(kvtest::md5Hex(crlf), read.digest);
  EXPECT_NE(kvtest::md5Hex(kGoldenMap), read.digest);
}

// Lines before the category line are skipped, even one shaped like a header tag such as MinPos,
// yet they still count toward the read digest.
TEST(MapFileFormat, LinesBeforeTheCategoryAreIgnoredButCounted) {
  kvtest::TempDir dir;
  const std::string text = std::string("# made by hand\nMinPos: 1 2\n") + kGoldenMap;
  KvMapSimple map;
  const ReadResult read = readMap(&map, dir.write("lead.map", text));
  ASSERT_TRUE(read.isRead) << read.error;
  EXPECT_EQ(kGoldenMap, mapText(&map));
  EXPECT_EQ(kvtest::md5Hex(text), read.digest);
}

// Header lines are dispatched only until the first block tag. Tags match without regard to case
// and ignore any words after them. Unrecognised header lines are kept with their whitespace
// collapsed and written after the inactive objects. A Resolution line after DATA is not applied, a
// final line without a line end is dropped, and scan types that repeat apart from case are refused
// without stopping the read.
TEST(MapFileFormat, HeaderLinesAreDispatchedOnlyBeforeTheFirstTag) {
  const struct {
    const char* name;
    const char* file;
    const char* written;
  } cases[] = {
      {"unrecognised line normalised, after the inactive objects",
       "2D-Map\nFoo:   a    b\n_Cairn: Goal 5 5 0.000000 \"\" ICON \"Gone\"\nDATA\n",
       "2D-Map\nResolution: 0\n_Cairn: Goal 5 5 0.000000 \"\" ICON \"Gone\"\nFoo: a b\nDATA\n"},
      {"second category line kept", "2D-Map\n2D-Map-Ex\nDATA\n",
       "2D-Map\nResolution: 0\n2D-Map-Ex\nDATA\n"},
      {"lower-case tag ends the header", "2d-map\nResolution: 5\ndata\n3 4\n",
       "2D-Map\nResolution: 5\nDATA\n3 4\n"},
      {"tag with more words", "2D-Map\nDATA anything\n3 4\n", "2D-Map\nResolution: 0\nDATA\n3 4\n"},
      {"header line after the tag is data", "2D-Map\nDATA\n3 4\nResolution: 7\n",
       "2D-Map\nResolution: 0\nDATA\n3 4\n"},
      {"lines block then points", "2D-Map\nLINES\n0 0 5 5\ndata\n1 1\n",
       "2D-Map\nResolution: 0\nLINES\n0 0 5 5\nDATA\n1 1\n"},
      {"last line without line end", "2D-Map\nDATA\n3 4\nDA", "2D-Map\nResolution: 0\nDATA\n3 4\n"},
      {"repeated scan types refused, reading goes on", "2D-Map\nSources: Laser laser\nDATA\n1 2\n",
       "2D-Map\nResolution: 0\nDATA\n1 2\n"},
      {"comment characters are plain text", "2D-Map\n#Foo: ; x\nDATA\n",
       "2D-Map\nResolution: 0\n#Foo: ; x\nDATA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    KvMapSimple map;
    const ReadResult read = readMap(&map, dir.write("case.map", c.file));
    ASSERT_TRUE(read.isRead) << read.error;
    EXPECT_EQ(c.written, mapText(&map));
  }
}

// A Sources: line replaces the default scan list, and scan names are then looked up without regard
// to case, as "laser" shows. Passing nullptr to getNumPoints gives 3 here, where laser alone has
// 2.
TEST(MapFileFormat, SourcesReplaceTheScanTypes) {
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("multi.map", kGoldenMultiScanMap)).isRead);
  EXPECT_EQ((std::list<std::string>{"Laser", "Sonar"}), map.getScanTypes());
  EXPECT_EQ(2, map.getNumPoints("laser"));
  EXPECT_EQ(1u, map.getLines("Laser")->size());
  EXPECT_EQ(3, map.getNumPoints(nullptr));
  EXPECT_STREQ("2D-Map-Ex", map.getMapCategory());

  // The old default tags stay known, but name no scan of this map.
  const std::string stale = std::string(kGoldenMultiScanMap) + "DATA\n1 1\n";
  kvtest::LogCapture capture;
  // The read fails as a whole instead of skipping the block, and the log names the tag that found
  // no scan.
  EXPECT_FALSE(readMap(&map, dir.write("stale.map", stale)).isRead);
  EXPECT_TRUE(
      capture.hasLine("KvMapSimple::readFile() cannot find scan for data tag DATA (is line = 0)"));
}

// Each failing read must set the expected error text, log a matching line and leave the map
// without a file name.
TEST(MapFileFormat, FailuresGiveTheirMessages) {
  const struct {
    const char* name;
    const char* file;     // NULL: no such file
    const char* error;    // with %s for the file name; NULL: untouched
    const char* logLine;  // with %s for the file name
  } cases[] = {
      {"missing file", nullptr, "Map invalid: cannot open file '%s'", "Cannot open file '%s'"},
      {"no category", "MinPos: 1 2\nDATA\n", "Map invalid, '%s' was not a map file",
       "Could not load map file '%s' it was not a recognized map format"},
      {"refused header line", "2D-Map\nMinPos: a b\nDATA\n",
       "Map invalid: '%s' not a valid map (Line 2: )", "Could not load map file '%s'"},
      {"sources without names", "2D-Map\nSources:\nDATA\n",
       "Map invalid: '%s' not a valid map (Line 2: )",
       "KvMapSimple::handleSources() at least one source must be specified"},
      {"no data tag", "2D-Map\nResolution: 5\n", nullptr, "KvMapSimple::readFile() %s took"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    const std::string path =
        c.file != nullptr ? dir.write("bad.map", c.file) : dir.file("none.map");
    KvMapSimple map;
    kvtest::LogCapture capture;
    const ReadResult read = readMap(&map, path);
    EXPECT_FALSE(read.isRead);
    char expected[512];
    // A null error expects the literal "untouched", so in the no-data-tag case the read fails
    // without any error text being set. Each pattern holds at most one %s, which is filled with
    // the path.
    snprintf(expected, sizeof(expected), c.error != nullptr ? c.error : "untouched", path.c_str());
    EXPECT_EQ(expected, read.error);
    snprintf(expected, sizeof(expected), c.logLine, path.c_str());
    EXPECT_TRUE(capture.contains(expected)) << expected;
    EXPECT_STREQ("", map.getFileName());
  }
}

// Malformed data lines are skipped without failing the read. The two-number line in LINES, the
// non-numeric "x y" and the empty line are dropped, leaving one segment and the points 7 8 and 9
// 9. The skipped segment line is logged with its newline escaped.
TEST(MapFileFormat, BadDataLinesAreSkipped) {
  kvtest::TempDir dir;
  KvMapSimple map;
  kvtest::LogCapture capture;
  const ReadResult read =
      readMap(&map, dir.write("skip.map", "2D-Map\nLINES\n1 2\n0 0 5 5\nDATA\nx y\n7 8\n\n9 9\n"));
  ASSERT_TRUE(read.isRead);
  EXPECT_EQ(1u, map.getLines("")->size());
  EXPECT_EQ((std::vector<KvPose>{KvPose(7, 8), KvPose(9, 9)}), *map.getPoints(""));
  EXPECT_TRUE(capture.hasLine("KvMapSimple::readFile() error reading line data '1 2\\n'"));
}

TEST(MapFileFormat, ReadErrorsAreNotTakenForTheEndOfTheFile) {
  kvtest::TempDir dir;
  KvMapSimple map;
  // Passing a directory as the map path lets the open succeed but the read fail. That failure must
  // be reported as a read error, not taken for an empty file.
  const ReadResult read = readMap(&map, dir.path());
  EXPECT_FALSE(read.isRead);
  EXPECT_EQ("Map invalid: cannot read file '" + dir.path() + "'", read.error);
}

// writeObjectsToFunctor writes the category and header lines for clients. Without isSingle and
// with maxCategory null, 2D-Map-Ex or 2D-Map-Ex2 (matched without case), it writes every scan's
// header. With isSingle, or with maxCategory set to 2D-Map or an unknown name, it writes a single
// summary. The category line follows the name asked for where that name is known.
TEST(MapFileFormat, HeaderForClientsFollowsTheCategoryAsked) {
  const std::string summary =
      "MinPos: 0 0\nMaxPos: 10 10\nNumPoints: 3\nPointsAreSorted: true\nResolution: 50\n"
      "LineMinPos: 0 0\nLineMaxPos: 10 0\nNumLines: 1\nLinesAreSorted: false\n";
  const std::string golden = kGoldenMultiScanMap;
  // allScans is the golden text from the Sources: line up to the first LINES block, that is, all
  // scan headers.
  const std::string allScans =
      golden.substr(golden.find("Sources:"), golden.find("Laser_LINES") - golden.find("Sources:"));
  const struct {
    bool isSingle;
    const char* maxCategory;
    std::string expected;
  } cases[] = {
      {false, nullptr, "2D-Map-Ex\n" + allScans},
      {true, nullptr, "2D-Map\n" + summary},
      {false, "2d-map-ex2", "2D-Map-Ex2\n" + allScans},
      {true, "2D-Map-Ex", "2D-Map-Ex\n" + summary},
      {false, "2D-Map", "2D-Map\n" + summary},
      {false, "something else", "2D-Map\n" + summary},
  };
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("multi.map", kGoldenMultiScanMap)).isRead);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxCategory != nullptr ? c.maxCategory : "(null)");
    kvtest::LineCollector lines;
    map.writeObjectsToFunctor(&lines, "\n", c.isSingle, c.maxCategory);
    EXPECT_EQ(c.expected, lines.text());
  }
}

// A write given a time sets that time as the file's modification time and in the stat the map
// keeps. The map id then carries the source name, the file name, that time, the file's size and
// the digest writeFile returned; with a null id, getMapId returns false.
TEST(MapFileFormat, TimestampAndIdentityFollowTheWrite) {
  kvtest::TempDir dir;
  // The constructor's directory is the base for relative names, so "stamped.map" is written into
  // dir while getFileName keeps the relative name.
  KvMapSimple map(dir.path().c_str());
  map.setSourceFileName("robot", "stamped.map", false);
  unsigned char digest[16];
  ASSERT_TRUE(map.writeFile("stamped.map", false, digest, sizeof(digest), 1000000000));
  struct stat info;
  ASSERT_EQ(0, stat(dir.file("stamped.map").c_str(), &info));
  EXPECT_EQ(1000000000, info.st_mtime);
  EXPECT_EQ(1000000000, map.getReadFileStat().st_mtime);
  KvMapId id;
  ASSERT_TRUE(map.getMapId(&id, false));
  EXPECT_STREQ("robot", id.getSourceName());
  EXPECT_STREQ("stamped.map", id.getFileName());
  EXPECT_EQ(1000000000, id.getTimestamp());
  EXPECT_EQ(static_cast<long>(info.st_size), id.getSize());
  EXPECT_EQ(kvtest::digestHex(digest), id.getDisplayChecksum());
  EXPECT_STREQ("stamped.map", map.getFileName());
  EXPECT_FALSE(map.getMapId(nullptr, false));
}

// Temporary names take the form KvMap.<pid>.<n> in the temporary directory. Numbers already taken,
// by a plain file or by a symbolic link, must be passed over without writing through the link.
TEST(MapFileFormat, TemporaryFilesAreNumberedPerProcess) {
  kvtest::TempDir dir;
  const std::string temp = dir.file("tmp");
  ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
  // The test runs in a child so that resetting the static counter leaves the test process alone;
  // the child reports through its exit code.
  const kvtest::ChildResult child = kvtest::runInChild([&] {
    KvMapSimple::ourTempFileNumber = 0;  // as in a process that wrote no map yet
    const std::string prefix = temp + "/KvMap." + std::to_string(getpid()) + ".";
    // A leftover file and a planted link take the first two numbers.
    kvtest::TempDir scratch;
    const std::string victim = scratch.write("victim", "keep");
    const bool planted = symlink(victim.c_str(), (prefix + "2").c_str()) == 0 &&
                         !scratch.write("x", "").empty() &&
                         rename(scratch.file("x").c_str(), (prefix + "1").c_str()) == 0;
    kvtest::LogCapture capture;
    KvMapSimple first(dir.path().c_str(), temp.c_str());
    // The trailing slash must not change the temporary name, as the expected log lines show.
    KvMapSimple second(dir.path().c_str(), (temp + "/").c_str());
    const bool written = first.writeFile("a.map", false, nullptr, 0, -1) &&
                         second.writeFile("b.map", false, nullptr, 0, -1);
    const bool named = capture.contains("Writing map a.map to temp file " + prefix + "3") &&
                       capture.contains("Writing map b.map to temp file " + prefix + "4");
    const bool kept = kvtest::readFile(victim) == "keep";
    // _Exit ends the child without running the destructors of the state it copied from its parent.
    std::_Exit(planted && written && named && kept ? 0 : 1);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(0, child.exitCode) << child.output;
  EXPECT_EQ("2D-Map\nResolution: 0\nDATA\n", kvtest::readFile(dir.file("a.map")));
}

// The final move fails because the target is a non-empty directory. writeFile then returns false,
// yet each of the two callbacks runs once, the directory keeps its content, the map stays in the
// temporary directory under the name given in the log, and the map gets no file name.
TEST(MapFileFormat, FailedMoveKeepsTheTargetAndRunsThePostWriteCallbacks) {
  kvtest::TempDir dir;
  const std::string temp = dir.file("tmp");
  ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("target.map").c_str(), 0755));
  dir.write("target.map/inside", "x");
  KvMapSimple map(dir.path().c_str(), temp.c_str());
  int preWrites = 0;
  int postWrites = 0;
  struct Counter {
    explicit Counter(int* count) : myCount(count) {}
    void count() { ++*myCount; }
    int* myCount;
  } pre(&preWrites), post(&postWrites);
  KvFunctorC<Counter> preCB(&pre, &Counter::count);
  KvFunctorC<Counter> postCB(&post, &Counter::count);
  map.addPreWriteFileCB(&preCB, KvListPos::LAST);
  map.addPostWriteFileCB(&postCB, KvListPos::FIRST);
  kvtest::LogCapture capture;
  EXPECT_FALSE(map.writeFile("target.map", false, nullptr, 0, -1));
  EXPECT_EQ(1, preWrites);
  EXPECT_EQ(1, postWrites);
  EXPECT_EQ(std::vector<std::string>{"inside"}, listDirectory(dir.file("target.map")));
  // The written map stays in the temporary directory.
  ASSERT_EQ(1u, listDirectory(temp).size());
  const std::string tempName = temp + "/" + listDirectory(temp).front();
  EXPECT_EQ("2D-Map\nResolution: 0\nDATA\n", kvtest::readFile(tempName));
  EXPECT_TRUE(capture.hasLine("Error saving map file target.map.  Temp file cannot be moved. (\"" +
                              tempName + "\" \"" + dir.file("target.map") + "\")"));
  EXPECT_STREQ("", map.getFileName());
}

// Neither a missing temporary directory nor a write cut short by RLIMIT_FSIZE may change an
// existing target or leave another file beside it.
TEST(MapFileFormat, FailedWritesNeverReplaceTheTarget) {
  kvtest::TempDir dir;
  const std::string target = dir.write("target.map", "old text\n");
  {
    SCOPED_TRACE("temporary directory missing");
    KvMapSimple map(nullptr, dir.file("missing").c_str());
    kvtest::LogCapture capture;
    EXPECT_FALSE(map.writeFile(target.c_str(), false, nullptr, 0, -1));
    EXPECT_TRUE(capture.contains("KvMap: Cannot open file '" + dir.file("missing") + "/KvMap."));
  }
  {
    SCOPED_TRACE("file size limit reached while writing");
    const kvtest::ChildResult child = kvtest::runInChild([&] {
      // SIGXFSZ is ignored so that passing the 200-byte limit makes the write fail instead of
      // killing the child; 1000 points go well past that limit.
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {200, 200};
      setrlimit(RLIMIT_FSIZE, &limit);
      KvMapSimple map;
      std::vector<KvPose> points;
      for (int i = 0; i < 1000; ++i) points.push_back(KvPose(i, -i));
      map.setPoints(&points, "", true, nullptr);
      // Exit code 0 means writeFile reported the failure.
      std::_Exit(map.writeFile(target.c_str(), false, nullptr, 0, -1) ? 1 : 0);
    });
    EXPECT_EQ(0, child.exitCode) << child.output;
  }
  EXPECT_EQ("old text\n", kvtest::readFile(target));
  EXPECT_EQ(std::vector<std::string>{"target.map"}, listDirectory(dir.path()));
}

// The base and the name are joined with "/" only when the base lacks a trailing slash or
// backslash. A name starting with either separator is used as given, and an empty or null base
// leaves the name alone. Percent signs in the base are copied as they are, and a null name gives
// an empty string.
TEST(MapInterface, RealFileNamePutsTheBaseDirectoryInFront) {
  const struct {
    const char* baseDirectory;
    const char* fileName;
    const char* expected;
  } cases[] = {
      {"maps/", "a.map", "maps/a.map"},
      {"maps", "a.map", "maps/a.map"},
      {"maps\\", "a.map", "maps\\a.map"},
      {"maps", "/abs/a.map", "/abs/a.map"},
      {"maps", "\\abs\\a.map", "\\abs\\a.map"},
      {"", "a.map", "a.map"},
      {nullptr, "a.map", "a.map"},
      {"m%sp%d", "a.map", "m%sp%d/a.map"},
      {"maps", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected, KvMapInterface::createRealFileName(c.baseDirectory, c.fileName, false));
  }
}

// With the last argument true, each part is matched against the directory entries without regard
// to case and the spelling on disk is returned. A file that is absent keeps the spelling asked
// for, while a base directory that cannot be found gives an empty string.
TEST(MapInterface, RealFileNameCanMatchTheSpellingOnDisk) {
  kvtest::TempDir dir;
  dir.write("Office.MAP", "");
  EXPECT_EQ(dir.path() + "/Office.MAP",
            KvMapInterface::createRealFileName(dir.path().c_str(), "office.map", true));
  EXPECT_EQ(dir.path() + "/lab.map",
            KvMapInterface::createRealFileName(dir.path().c_str(), "lab.map", true));
  EXPECT_EQ("", KvMapInterface::createRealFileName(nullptr, "", true));
  // A relative base directory is found from the current directory.
  const kvtest::ChildResult child = kvtest::runInChild([&] {
    mkdir(dir.file("Maps").c_str(), 0755);
    dir.write("Maps/Office.MAP", "");
    const bool ok =
        chdir(dir.path().c_str()) == 0 &&
        KvMapInterface::createRealFileName("maps", "OFFICE.map", true) == "Maps/Office.MAP" &&
        KvMapInterface::createRealFileName("nowhere", "a.map", true).empty() &&
        KvMapInterface::createRealFileName("", "office.MAP", true) == "./Office.MAP";
    std::_Exit(ok ? 0 : 1);
  });
  EXPECT_EQ(0, child.exitCode) << child.output;
}

}  // namespace
