#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lumo/KvFileParser.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvPose.h"

class KvMapInterface;

namespace kvtest {

// Collects the lines a map writer hands over.
class LineCollector : public KvFunctor1<const char*> {
 public:
  void invoke() override {}
  void invoke(const char* line) override { myLines.push_back(line); }
  // The lines joined as a file would hold them.
  std::string text() const;
  const std::vector<std::string>& lines() const { return myLines; }

 private:
  std::vector<std::string> myLines;
};

// The map as writeToFunctor writes it.
std::string mapText(KvMapInterface* map, const char* endOfLineChars = "\n");

// Whether another thread finds the map locked right now.
bool isLockedElsewhere(KvMapInterface* map);

// Notes, each time its functor runs, whether another thread finds the map
// locked then.
class LockProbe {
 public:
  explicit LockProbe(KvMapInterface* map) : myMap(map), myFunctor(this, &LockProbe::check) {}
  KvFunctor* functor() { return &myFunctor; }
  const std::vector<bool>& lockedPerRun() const { return myLockedPerRun; }

 private:
  void check() { myLockedPerRun.push_back(isLockedElsewhere(myMap)); }

  KvMapInterface* myMap;
  std::vector<bool> myLockedPerRun;
  KvFunctorC<LockProbe> myFunctor;
};

// What readFile gives back: its result, the error buffer (preset to
// "untouched", so a test sees whether it was written) and the digest in hex.
struct ReadResult {
  bool isRead;
  std::string error;
  std::string digest;
};
ReadResult readMap(KvMapInterface* map, const std::string& path);

// The text as a writable NUL-terminated line, as the parsers take it.
std::vector<char> writableLine(const std::string& line);

// A map's header reader: a parser without comments holding the keyword
// handlers of one component (KvMapInfo, KvMapSupplement, KvMapObjects,
// KvMapScan), as the map reads them. The handlers leave with the reader, so
// the component must outlive it.
template <class Component>
class HeaderReader {
 public:
  explicit HeaderReader(Component* component) : myParser(nullptr), myComponent(component) {
    myParser.clearCommentDelimiters();
    EXPECT_TRUE(component->addToFileParser(&myParser));
  }
  ~HeaderReader() { myComponent->remFromFileParser(&myParser); }
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;

  bool read(const std::string& line) { return myParser.parseLine(writableLine(line).data()); }

 private:
  KvFileParser myParser;
  Component* myComponent;
};

// Small map files written exactly as the map writer writes them, so that a
// read and a write give the same bytes back.
// One default scan with every line kind of the header.
extern const char* const kGoldenMap;
// Two scan types, "Laser" and "Sonar".
extern const char* const kGoldenMultiScanMap;
// Extended information ("CairnInfo:" and "CustomInfo:" lines).
extern const char* const kGoldenExtendedMap;

// The lower-case hex MD5 digest of text, or of 16 digest bytes.
std::string md5Hex(const std::string& text);
std::string digestHex(const unsigned char* digest);

// Gives the map's default scan these points and line segments and the map
// these objects (copied), as the planner reads them.
void setScanAndObjects(KvMapInterface* map, const std::vector<KvPose>& points,
                       const std::vector<KvLineSegment>& lines,
                       const std::vector<KvMapObject>& objects = {});
// The four walls of the rectangle from (minX, minY) to (maxX, maxY), in mm.
std::vector<KvLineSegment> roomWalls(double minX, double minY, double maxX, double maxY);
// An object with from and to poses (a line, an area or a sector), turned by th.
KvMapObject areaObject(const char* type, KvPose from, KvPose to, double th = 0);

}  // namespace kvtest
