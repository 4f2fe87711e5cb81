// KvMapScan: the data blocks and summary lines as text, and the fast
// data-line parsers.

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapScan.h"
#include "Lumo/KvUtil.h"
#include "maps/KvMapWriteBuffer.h"

namespace {

// The 32-bit range: inverted extents and the bounds of the fast form.
const double kInt32Min = INT_MIN;
const double kInt32Max = INT_MAX;

// Strictly inside the 32-bit range, so the fast form can cut to an int.
bool isInt32Inside(double value) {
  return value > kInt32Min && value < kInt32Max;
}

bool areInside(const KvPose& min, const KvPose& max) {
  return isInt32Inside(min.getX()) && isInt32Inside(min.getY()) && isInt32Inside(max.getX()) &&
         isInt32Inside(max.getY());
}

// "00" to "99", so numbers are written two digits at a time.
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Digits of a number, at least 1.
int countDigits(uint32_t magnitude) {
  int count = 1;
  for (uint32_t bound = 10; count < 10 && magnitude >= bound; bound *= 10) ++count;
  return count;
}

// Writes "%li" of the value cut toward zero (inside the int range); returns
// the end.
char* appendInt(char* out, double value) {
  const int number = static_cast<int>(value);
  // Without a branch on the sign: map points are as often negative as not.
  const bool isNegative = number < 0;
  *out = '-';
  out += isNegative;
  uint32_t magnitude = static_cast<uint32_t>(number);
  if (isNegative) magnitude = 0u - magnitude;
  char* const end = out + countDigits(magnitude);
  char* first = end;
  for (; magnitude >= 100; magnitude /= 100) {
    first -= 2;
    memcpy(first, kDigitPairs + 2 * (magnitude % 100), 2);
  }
  if (magnitude >= 10)
    memcpy(first - 2, kDigitPairs + 2 * magnitude, 2);
  else
    first[-1] = static_cast<char>('0' + magnitude);
  return end;
}

// Room for a fast-form line: four ints of up to 11 characters, three
// blanks, the line end and a NUL.
const size_t kMaxFastLine = 64;

// Writes the fast form "%li %li\n" or "%li %li %li %li\n" with its NUL at
// out; returns the end of the text (where the NUL is).
char* formatFastLine(char* out, const double* values, int count) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) *out++ = ' ';
    out = appendInt(out, values[i]);
  }
  *out++ = '\n';
  *out = '\0';
  return out;
}

// Writes the data lines of a points or lines block. In the fast form, when
// the functor is the map's own block buffer, the lines are formatted straight
// into its block instead of passed on one call at a time: a map has a
// million of them.
class DataLineWriter {
 public:
  DataLineWriter(KvFunctor1<const char*>* functor, bool isFastForm, const char* endOfLineChars)
      : myFunctor(functor),
        myBlocks(isFastForm ? dynamic_cast<KvMapWriteBuffer*>(functor) : nullptr),
        myIsFastForm(isFastForm),
        myEndOfLineChars(endOfLineChars) {}

  // A value outside the int range (possible only when a caller edited the
  // vector past the extents) gets the rounded form instead of an undefined
  // conversion.
  void write(const double* values, int count) {
    if (!myIsFastForm || !areAllInside(values, count)) {
      writeRounded(values, count);
    } else if (myBlocks != nullptr) {
      char* line = myBlocks->room(kMaxFastLine);
      myBlocks->added(static_cast<size_t>(formatFastLine(line, values, count) - line));
    } else {
      char line[kMaxFastLine];
      formatFastLine(line, values, count);
      myFunctor->invoke(line);
    }
  }

 private:
  static bool areAllInside(const double* values, int count) {
    for (int i = 0; i < count; ++i)
      if (!isInt32Inside(values[i])) return false;
    return true;
  }

  void writeRounded(const double* values, int count) {
    if (count == 2)
      KvUtil::functorPrintf(myFunctor, "%.0f %.0f%s", values[0], values[1], myEndOfLineChars);
    else
      KvUtil::functorPrintf(myFunctor, "%.0f %.0f %.0f %.0f%s", values[0], values[1], values[2],
                            values[3], myEndOfLineChars);
  }

  KvFunctor1<const char*>* myFunctor;
  KvMapWriteBuffer* myBlocks;
  bool myIsFastForm;
  const char* myEndOfLineChars;
};

// What isdigit says in every locale, without a call per character.
bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// What isspace says, without a call for the characters data lines are made
// of: in every locale ' ' is white space, digits and '-' are not.
bool isBlank(char c) {
  if (c == ' ') return true;
  if (isDecimalDigit(c) || c == '-') return false;
  return isspace(static_cast<unsigned char>(c)) != 0;
}

// A decimal number of count characters (an optional leading '-'), refused
// when it does not fit an int. A lone '-' reads as 0.
bool convertInt(const char* text, size_t count, int* value) {
  const bool negative = text[0] == '-';
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (size_t i = negative ? 1 : 0; i < count; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > limit) return false;
  }
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// The usual data line, count decimal ints apart by blanks, read in one pass.
// False for any other shape (a tab, a lone '-', a value out of range, nothing
// after the last number), which the field by field reading then takes or
// refuses with its log line; both read the same values from a line this takes.
bool readPlainInts(const char* line, int* values, int count) {
  const char* p = line;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (*p != ' ') return false;
      while (*p == ' ') ++p;
    }
    const char* number = p;
    p += *p == '-';
    const char* digits = p;
    while (isDecimalDigit(*p)) ++p;
    if (p == digits || !convertInt(number, static_cast<size_t>(p - number), &values[i]))
      return false;
  }
  return *p != '\0';
}

}  // namespace

// ---- Writing ----

void KvMapScan::writeScanToFunctor(KvFunctor1<const char*>* functor, const char* endOfLineChars,
                                   const char*) {
  const char* prefix = getKeywordPrefix();
  if (!myDisplayString.empty())
    KvUtil::functorPrintf(functor, "%sDisplay: \"%s\"%s", prefix, myDisplayString.c_str(),
                          endOfLineChars);
  if (myNumPoints != 0) {
    KvUtil::functorPrintf(functor, "%sMinPos: %.0f %.0f%s", prefix, myMin.getX(), myMin.getY(),
                          endOfLineChars);
    KvUtil::functorPrintf(functor, "%sMaxPos: %.0f %.0f%s", prefix, myMax.getX(), myMax.getY(),
                          endOfLineChars);
    KvUtil::functorPrintf(functor, "%sNumPoints: %d%s", prefix, myNumPoints, endOfLineChars);
    KvUtil::functorPrintf(functor, "%sPointsAreSorted: %s%s", prefix,
                          myIsSortedPoints ? "true" : "false", endOfLineChars);
  }
  if (myResolution != -1)
    KvUtil::functorPrintf(functor, "%sResolution: %d%s", prefix, myResolution, endOfLineChars);
  if (myNumLines != 0) {
    KvUtil::functorPrintf(functor, "%sLineMinPos: %.0f %.0f%s", prefix, myLineMin.getX(),
                          myLineMin.getY(), endOfLineChars);
    KvUtil::functorPrintf(functor, "%sLineMaxPos: %.0f %.0f%s", prefix, myLineMax.getX(),
                          myLineMax.getY(), endOfLineChars);
    KvUtil::functorPrintf(functor, "%sNumLines: %d%s", prefix, myNumLines, endOfLineChars);
    KvUtil::functorPrintf(functor, "%sLinesAreSorted: %s%s", prefix,
                          myIsSortedLines ? "true" : "false", endOfLineChars);
  }
}

void KvMapScan::writePointsToFunctor(KvFunctor2<int, std::vector<KvPose>*>* functor, const char*,
                                     KvFunctor1<const char*>* keywordFunctor) {
  if (keywordFunctor != nullptr) keywordFunctor->invoke(myPointsKeyword.c_str());
  functor->invoke(myNumPoints, &myPoints);
}

void KvMapScan::writeLinesToFunctor(KvFunctor2<int, std::vector<KvLineSegment>*>* functor,
                                    const char*, KvFunctor1<const char*>* keywordFunctor) {
  if (keywordFunctor != nullptr) keywordFunctor->invoke(myLinesKeyword.c_str());
  functor->invoke(myNumLines, &myLines);
}

bool KvMapScan::isPointsFastForm(const char* endOfLineChars) const {
  return strcmp(endOfLineChars, "\n") == 0 && areInside(myMin, myMax);
}

bool KvMapScan::isLinesFastForm(const char* endOfLineChars) const {
  return strcmp(endOfLineChars, "\n") == 0 && areInside(myLineMin, myLineMax);
}

void KvMapScan::writePointsAsTextToFunctor(KvFunctor1<const char*>* functor,
                                           const char* endOfLineChars, const char*) {
  KvUtil::functorPrintf(functor, "%s%s", myPointsKeyword.c_str(), endOfLineChars);
  DataLineWriter writer(functor, isPointsFastForm(endOfLineChars), endOfLineChars);
  for (const KvPose& point : myPoints) {
    const double values[] = {point.getX(), point.getY()};
    writer.write(values, 2);
  }
}

void KvMapScan::writeLinesAsTextToFunctor(KvFunctor1<const char*>* functor,
                                          const char* endOfLineChars, const char* scanType) {
  writeLineListToFunctor(functor, &myLines, endOfLineChars, scanType);
}

void KvMapScan::writeLineListToFunctor(KvFunctor1<const char*>* functor,
                                       std::vector<KvLineSegment>* lines,
                                       const char* endOfLineChars, const char*) {
  if (lines->empty()) return;
  KvUtil::functorPrintf(functor, "%s%s", myLinesKeyword.c_str(), endOfLineChars);
  DataLineWriter writer(functor, isLinesFastForm(endOfLineChars), endOfLineChars);
  for (const KvLineSegment& line : *lines) {
    const double values[] = {line.getX1(), line.getY1(), line.getX2(), line.getY2()};
    writer.write(values, 4);
  }
}

// ---- Fast data-line parsers ----

bool KvMapScan::readInt(char* line, size_t lineLen, size_t* charsRead, int* value) {
  if (line == nullptr) return false;
  size_t count = 0;
  while (count < lineLen && (isDecimalDigit(line[count]) || (count == 0 && line[count] == '-')))
    ++count;
  int converted = 0;
  // Something other than the terminating NUL must follow the number.
  const bool ok = count > 0 && count < lineLen - 1 && convertInt(line, count, &converted);
  if (charsRead != nullptr) *charsRead = ok ? count : 0;
  if (value != nullptr) *value = ok ? converted : 0;
  return ok;
}

bool KvMapScan::skipWhitespace(const char* line, size_t lineLen, size_t* charsSkipped) {
  if (line == nullptr) return false;
  size_t count = 0;
  while (count < lineLen && line[count] != '\0' && isBlank(line[count])) ++count;
  const bool ok = count > 0 && count < lineLen - 1;
  if (charsSkipped != nullptr) *charsSkipped = ok ? count : 0;
  return ok;
}

bool KvMapScan::readFields(char* line, const char* operation, const char* const* names, int* values,
                           int count) {
  static const char* const kWhitespaceNames[] = {"first whitespace", "second whitespace",
                                                 "third whitespace"};
  // Nearly every line of a map has the plain shape.
  if (readPlainInts(line, values, count)) return true;
  size_t position = 0;
  size_t lineLen = strlen(line) + 1;
  for (int i = 0; i < 2 * count - 1; ++i) {
    size_t taken = 0;
    const bool ok = i % 2 == 0 ? readInt(line + position, lineLen, &taken, &values[i / 2])
                               : skipWhitespace(line + position, lineLen, &taken);
    if (!ok) {
      KvLog::log(
          KvLog::Normal, "%sKvMapScan::%s error parsing %s (startIndex = %i, lineLen = %i) in '%s'",
          myLogPrefix.c_str(), operation, i % 2 == 0 ? names[i / 2] : kWhitespaceNames[i / 2],
          static_cast<int>(position), static_cast<int>(lineLen), KvLogText::escape(line).c_str());
      return false;
    }
    position += taken;
    lineLen -= taken;
  }
  return true;
}

bool KvMapScan::readDataPoint(char* line) {
  if (line == nullptr) return false;
  static const char* const kNames[] = {"x", "y"};
  int values[2];
  if (!readFields(line, "readDataPoint", kNames, values, 2)) return false;
  loadDataPoint(values[0], values[1]);
  return true;
}

bool KvMapScan::readLineSegment(char* line) {
  if (line == nullptr) return false;
  static const char* const kNames[] = {"x1", "y1", "x2", "y2"};
  int values[4];
  if (!readFields(line, "readLineSegment", kNames, values, 4)) return false;
  loadLineSegment(values[0], values[1], values[2], values[3]);
  return true;
}
