#pragma once

#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvPose.h"

class KvFileParser;
class KvMapChangeDetails;

// The obstacle data of a map, points and line segments, per scan type. Every
// operation names its scan: NULL is the summary of all scans, "" the default
// scan, any other text a scan of that type. Units: mm.
//
// Vectors handed out stay the map's: read them under the map's lock, never
// delete them.
class KvMapScanInterface {
 public:
  virtual ~KvMapScanInterface() {}

  virtual const char* getDisplayString(const char* scanType) = 0;
  virtual std::vector<KvPose>* getPoints(const char* scanType) = 0;
  // Smallest x and smallest y of the points.
  virtual KvPose getMinPose(const char* scanType) = 0;
  // Largest x and largest y of the points.
  virtual KvPose getMaxPose(const char* scanType) = 0;
  // The count the map holds; a file may set it apart from the vector's size.
  virtual int getNumPoints(const char* scanType) = 0;
  virtual bool isSortedPoints(const char* scanType) = 0;
  // Replaces the points with copies; NULL removes them all.
  virtual void setPoints(const std::vector<KvPose>* points, const char* scanType,
                         bool isSortedPoints, KvMapChangeDetails* changeDetails) = 0;

  virtual std::vector<KvLineSegment>* getLines(const char* scanType) = 0;
  // Over both end points of every segment.
  virtual KvPose getLineMinPose(const char* scanType) = 0;
  virtual KvPose getLineMaxPose(const char* scanType) = 0;
  virtual int getNumLines(const char* scanType) = 0;
  virtual bool isSortedLines(const char* scanType) = 0;
  virtual void setLines(const std::vector<KvLineSegment>* lines, const char* scanType,
                        bool isSortedLines, KvMapChangeDetails* changeDetails) = 0;

  // mm; -1 for none.
  virtual int getResolution(const char* scanType) = 0;
  virtual void setResolution(int resolution, const char* scanType,
                             KvMapChangeDetails* changeDetails) = 0;

  // The scan's summary lines, each ending in endOfLineChars.
  virtual void writeScanToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                                  const char* scanType) = 0;
  // The block's tag (no line end) to keywordFunctor when given, then the
  // count and the whole vector to functor. Walk the vector by its size: the
  // count is the stored one.
  virtual void writePointsToFunctor(KvFunctor2<int, std::vector<KvPose>*>* functor,
                                    const char* scanType,
                                    KvFunctor1<const char*>* keywordFunctor) = 0;
  virtual void writeLinesToFunctor(KvFunctor2<int, std::vector<KvLineSegment>*>* functor,
                                   const char* scanType,
                                   KvFunctor1<const char*>* keywordFunctor) = 0;

  // The summary-keyword handlers of every scan.
  virtual bool addToFileParser(KvFileParser* parser) = 0;
  virtual bool remFromFileParser(KvFileParser* parser) = 0;

  // One raw data line (line end included) of the block being loaded.
  virtual bool readDataPoint(char* line) = 0;
  virtual bool readLineSegment(char* line) = 0;
  virtual void loadDataPoint(double x, double y) = 0;
  virtual void loadLineSegment(double x1, double y1, double x2, double y2) = 0;
};
