#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvMapScanInterface.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"

class KvArgumentBuilder;

// The points and line segments of one scan type, with their extents, counts,
// sort flags, resolution and display name. Reads its summary lines through
// the map's keyword parser and its data lines with two fast parsers, writes
// its summary lines and data blocks, replaces its data while recording what
// changed, and merges other scans into a summary scan. Holds exactly one scan
// type: the scanType arguments of its operations are ignored.
//
// No lock: reached under the map's mutex.
class KvMapScan : public KvMapScanInterface {
 public:
  // The line end of the summary lines written into change details.
  static constexpr const char* EOL_CHARS = "";

  // NULL: the summary of all scans; "": the default scan.
  explicit KvMapScan(const char* scanType);
  // The copy gets handlers of its own; a non-summary copy counts its vectors.
  KvMapScan(const KvMapScan& other);
  KvMapScan& operator=(const KvMapScan& other);
  ~KvMapScan() override;

  const char* getDisplayString(const char* scanType) override;
  std::vector<KvPose>* getPoints(const char* scanType) override;
  KvPose getMinPose(const char* scanType) override;
  KvPose getMaxPose(const char* scanType) override;
  int getNumPoints(const char* scanType) override;
  bool isSortedPoints(const char* scanType) override;
  void setPoints(const std::vector<KvPose>* points, const char* scanType, bool isSortedPoints,
                 KvMapChangeDetails* changeDetails) override;
  std::vector<KvLineSegment>* getLines(const char* scanType) override;
  KvPose getLineMinPose(const char* scanType) override;
  KvPose getLineMaxPose(const char* scanType) override;
  int getNumLines(const char* scanType) override;
  bool isSortedLines(const char* scanType) override;
  void setLines(const std::vector<KvLineSegment>* lines, const char* scanType, bool isSortedLines,
                KvMapChangeDetails* changeDetails) override;
  int getResolution(const char* scanType) override;
  void setResolution(int resolution, const char* scanType,
                     KvMapChangeDetails* changeDetails) override;
  void writeScanToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                          const char* scanType) override;
  void writePointsToFunctor(KvFunctor2<int, std::vector<KvPose>*>* functor, const char* scanType,
                            KvFunctor1<const char*>* keywordFunctor) override;
  void writeLinesToFunctor(KvFunctor2<int, std::vector<KvLineSegment>*>* functor,
                           const char* scanType, KvFunctor1<const char*>* keywordFunctor) override;
  bool addToFileParser(KvFileParser* parser) override;
  bool remFromFileParser(KvFileParser* parser) override;
  // Numbers are an optional '-' and decimal digits that fit an int, apart by
  // white space, the last followed by at least one more character.
  bool readDataPoint(char* line) override;
  bool readLineSegment(char* line) override;
  // Widen the extents and append; counts, flags and change time stay.
  void loadDataPoint(double x, double y) override;
  void loadLineSegment(double x1, double y1, double x2, double y2) override;

  virtual void clear();
  // Merges the other's extents, counts, sort flags, change time and
  // resolution; its data too with isIncludeDataPointsAndLines.
  virtual bool unite(KvMapScan* other, bool isIncludeDataPointsAndLines);
  virtual KvTime getTimeChanged() { return myTimeChanged; }
  virtual const char* getScanType() { return myScanType.c_str(); }
  virtual const char* getPointsKeyword() { return myPointsKeyword.c_str(); }
  virtual const char* getLinesKeyword() { return myLinesKeyword.c_str(); }
  // The points tag (also without points), then one line per point.
  virtual void writePointsAsTextToFunctor(KvFunctor1<const char*>* functor,
                                          const char* endOfLineChars, const char* scanType);
  // Nothing without segments.
  virtual void writeLinesAsTextToFunctor(KvFunctor1<const char*>* functor,
                                         const char* endOfLineChars, const char* scanType);
  // Data lines through the keyword parser instead of the fast parsers.
  virtual bool addExtraToFileParser(KvFileParser* parser, bool isAddLineHandler);
  virtual bool remExtraFromFileParser(KvFileParser* parser);
  // lines must not be NULL; the form is chosen by this scan's line extents.
  virtual void writeLineListToFunctor(KvFunctor1<const char*>* functor,
                                      std::vector<KvLineSegment>* lines, const char* endOfLineChars,
                                      const char* scanType);

 private:
  using Handler = KvRetFunctor1C<bool, KvMapScan, KvArgumentBuilder*>;

  void copyData(const KvMapScan& other, const char* copyName);
  bool isPointsFastForm(const char* endOfLineChars) const;
  bool isLinesFastForm(const char* endOfLineChars) const;
  // Runs readInt and skipWhitespace over count numbers, logging the failing step.
  bool readFields(char* line, const char* operation, const char* const* names, int* values,
                  int count);

  bool handleMinPos(KvArgumentBuilder* arg);
  bool handleMaxPos(KvArgumentBuilder* arg);
  bool handleIsSortedPoints(KvArgumentBuilder* arg);
  bool handleNumPoints(KvArgumentBuilder* arg);
  bool handleLineMinPos(KvArgumentBuilder* arg);
  bool handleLineMaxPos(KvArgumentBuilder* arg);
  bool handleIsSortedLines(KvArgumentBuilder* arg);
  bool handleNumLines(KvArgumentBuilder* arg);
  bool handleResolution(KvArgumentBuilder* arg);
  bool handleDisplayString(KvArgumentBuilder* arg);
  bool handlePoint(KvArgumentBuilder* arg);
  bool handleLine(KvArgumentBuilder* arg);

  bool parsePose(KvArgumentBuilder* arg, const char* keyword, KvPose* pose);
  // The one integer of a count line; when it is missing, logs and leaves count as it was.
  bool readCount(KvArgumentBuilder* arg, const char* keyword, int* count);
  // Counts lengths with the terminating NUL included.
  bool readInt(char* line, size_t lineLen, size_t* charsRead, int* value);
  bool skipWhitespace(const char* line, size_t lineLen, size_t* charsSkipped);
  const char* getKeywordPrefix() { return myKeywordPrefix.c_str(); }
  bool addHandlerToFileParser(KvFileParser* parser, const char* keyword,
                              KvRetFunctor1<bool, KvArgumentBuilder*>* handler);

  std::string myScanType;
  bool myIsSummaryScan;
  // Escaped for log lines: the type may come from a file.
  std::string myLogPrefix;
  std::string myKeywordPrefix;
  std::string myPointsKeyword;
  std::string myLinesKeyword;
  KvTime myTimeChanged;
  std::string myDisplayString;
  int myNumPoints;
  int myNumLines;
  int myResolution;  // mm, -1 for none
  KvPose myMax;
  KvPose myMin;
  KvPose myLineMax;
  KvPose myLineMin;
  bool myIsSortedPoints;
  bool myIsSortedLines;
  std::vector<KvPose> myPoints;
  std::vector<KvLineSegment> myLines;

  Handler myMinPosCB;
  Handler myMaxPosCB;
  Handler myIsSortedPointsCB;
  Handler myNumPointsCB;
  Handler myLineMinPosCB;
  Handler myLineMaxPosCB;
  Handler myIsSortedLinesCB;
  Handler myNumLinesCB;
  Handler myResolutionCB;
  Handler myDisplayStringCB;
  Handler myPointCB;
  Handler myLineCB;
};
