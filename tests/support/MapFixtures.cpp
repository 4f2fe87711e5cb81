/*
 * Helpers for map tests. They turn what a KvMapInterface writes into text, probe the map's lock
 * from a second thread, wrap readFile so that all its outputs can be checked, and give a map's
 * default scan its points, segments and objects.
 */
#include "MapFixtures.h"

#include <list>
#include <thread>

#include "Lumo/KvMD5Calculator.h"
#include "Lumo/KvMapInterface.h"

namespace kvtest {

std::string LineCollector::text() const {
  std::string joined;
  // Lines are joined with nothing between them, so any line breaks come from the end-of-line
  // characters the writer was given.
  for (const std::string& line : myLines) joined += line;
  return joined;
}

std::string mapText(KvMapInterface* map, const char* endOfLineChars) {
  LineCollector collector;
  map->writeToFunctor(&collector, endOfLineChars);
  return collector.text();
}

bool isLockedElsewhere(KvMapInterface* map) {
  bool isLocked = false;
  // The probe runs on a new thread so that a lock the caller itself holds still counts as held. A
  // zero from tryLock means the probe got the lock, and it gives the lock straight back.
  std::thread other([&] {
    isLocked = map->tryLock() != 0;
    if (!isLocked) map->unlock();
  });
  other.join();
  return isLocked;
}

ReadResult readMap(KvMapInterface* map, const std::string& path) {
  // Both buffers are preset so that a test can tell whether readFile wrote them; 16 bytes is the
  // size of an MD5 digest.
  char error[256] = "untouched";
  unsigned char digest[16] = {0};
  ReadResult result;
  result.isRead = map->readFile(path.c_str(), error, sizeof(error), digest, sizeof(digest));
  result.error = error;
  result.digest = digestHex(digest);
  return result;
}

std::vector<char> writableLine(const std::string& line) {
  // The parsers take a char pointer that they may write into, so the text is copied and
  // NUL-terminated instead of being passed as c_str().
  std::vector<char> text(line.begin(), line.end());
  text.push_back('\0');
  return text;
}

// The header counts match the body. There are three DATA points, (300,50), (-100,0) and (0,-20),
// whose extremes give MinPos -100 -20 and MaxPos 300 50. The two LINES segments lie within
// LineMinPos 0 0 and LineMaxPos 1000 500.
const char* const kGoldenMap =
    "2D-Map\n"
    "MinPos: -100 -20\n"
    "MaxPos: 300 50\n"
    "NumPoints: 3\n"
    "PointsAreSorted: false\n"
    "Resolution: 100\n"
    "LineMinPos: 0 0\n"
    "LineMaxPos: 1000 500\n"
    "NumLines: 2\n"
    "LinesAreSorted: true\n"
    "OriginLatLongAlt: 37.500000 -122.250000 12.000000\n"
    "MapInfo: Name \"Test map\"\n"
    "TaskInfo: Name=say Say hello\n"
    "Cairn: Goal 10 20 0.000000 \"\" ICON \"Dock\"\n"
    "Cairn: GoalWithHeading 1200 -350 90.000000 \"\" ICON \"Lab\"\n"
    "_MapInfo: Name old\n"
    "_Cairn: Goal 5 5 0.000000 \"\" ICON \"Gone\"\n"
    "Foo: a b\n"
    "LINES\n"
    "0 0 1000 0\n"
    "0 500 1000 500\n"
    "DATA\n"
    "300 50\n"
    "-100 0\n"
    "0 -20\n";

const char* const kGoldenMultiScanMap =
    "2D-Map-Ex\n"
    "Sources: Laser Sonar\n"
    "LaserDisplay: \"Laser\"\n"
    "LaserMinPos: 0 0\n"
    "LaserMaxPos: 10 10\n"
    "LaserNumPoints: 2\n"
    "LaserPointsAreSorted: true\n"
    "LaserResolution: 20\n"
    "LaserLineMinPos: 0 0\n"
    "LaserLineMaxPos: 10 0\n"
    "LaserNumLines: 1\n"
    "LaserLinesAreSorted: true\n"
    "SonarDisplay: \"Sonar\"\n"
    "SonarMinPos: 0 0\n"
    "SonarMaxPos: 5 5\n"
    "SonarNumPoints: 1\n"
    "SonarPointsAreSorted: true\n"
    "SonarResolution: 50\n"
    "Laser_LINES\n"
    "0 0 10 0\n"
    "Laser_DATA\n"
    "0 0\n"
    "10 10\n"
    "Sonar_DATA\n"
    "5 5\n";

const char* const kGoldenExtendedMap =
    "2D-Map-Ex2\n"
    "Resolution: 100\n"
    "CairnInfo: Params \"Dock\" speed 200\n"
    "CustomInfo: Color red\n"
    "MapInfo: ArgDesc speed double\n"
    "DATA\n";

std::string md5Hex(const std::string& text) {
  KvMD5Calculator calculator;
  calculator.append(text.c_str());
  return digestHex(calculator.getDigest());
}

std::string digestHex(const unsigned char* digest) {
  // The buffer holds two hex characters per digest byte plus the terminator, which is 33 chars for
  // a 16-byte digest.
  char display[2 * KvMD5Calculator::DIGEST_LENGTH + 1];
  KvMD5Calculator::toDisplay(digest, KvMD5Calculator::DIGEST_LENGTH, display, sizeof(display));
  return display;
}

void setScanAndObjects(KvMapInterface* map, const std::vector<KvPose>& points,
                       const std::vector<KvLineSegment>& lines,
                       const std::vector<KvMapObject>& objects) {
  map->setPoints(&points, "", false, nullptr);
  map->setLines(&lines, "", false, nullptr);
  std::list<KvMapObject*> pointers;
  // The list holds pointers into objects, which stays alive through the call; the cast only
  // satisfies setMapObjects' non-const parameter.
  for (const KvMapObject& object : objects) pointers.push_back(const_cast<KvMapObject*>(&object));
  map->setMapObjects(&pointers, false, nullptr);
}

std::vector<KvLineSegment> roomWalls(double minX, double minY, double maxX, double maxY) {
  // The walls run corner to corner anticlockwise with y pointing up: bottom, right, top, left,
  // each ending where the next begins.
  return {KvLineSegment(minX, minY, maxX, minY), KvLineSegment(maxX, minY, maxX, maxY),
          KvLineSegment(maxX, maxY, minX, maxY), KvLineSegment(minX, maxY, minX, minY)};
}

KvMapObject areaObject(const char* type, KvPose from, KvPose to, double th) {
  return KvMapObject(type, KvPose(0, 0, th), "", "ICON", "", true, from, to);
}

}  // namespace kvtest
