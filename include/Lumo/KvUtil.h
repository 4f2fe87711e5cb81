#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <list>
#include <string>

template <typename P1>
class KvFunctor1;

// Static helpers: sleeping, a millisecond counter, strings, paths, files
// opened close-on-exec, and the current local date and time as text.
// No state besides the constants; no locks; any thread may call them.
class KvUtil {
 public:
  // COMn names the serial device numbered n - 1.
  static const char* const COM1;
  static const char* const COM2;
  static const char* const COM3;
  static const char* const COM4;
  static const char* const COM5;
  static const char* const COM6;
  static const char* const COM7;
  static const char* const COM8;
  static const char* const COM9;
  static const char* const COM10;
  static const char* const COM11;
  static const char* const COM12;
  static const char* const COM13;
  static const char* const COM14;
  static const char* const COM15;
  static const char* const COM16;

  static const char* const TRUESTRING;
  static const char* const FALSESTRING;

  static const char* const SEPARATOR_STRING;
  static const char SEPARATOR_CHAR;
  // Turned into SEPARATOR_CHAR by the path functions.
  static const char OTHER_SEPARATOR_CHAR;

  // Sleeps ms - 10 ms when ms > 10, else ms ms.
  static void sleep(unsigned int ms);
  // Free-running ms counter, 0 to 999999999; use differences of two readings.
  static unsigned int getTime();

  static int strcmp(const std::string& str, const std::string& str2);
  static int strcmp(const std::string& str, const char* str2);
  static int strcmp(const char* str, const std::string& str2);
  static int strcmp(const char* str, const char* str2);
  static int strcasecmp(const std::string& str, const std::string& str2);
  static int strcasecmp(const std::string& str, const char* str2);
  static int strcasecmp(const char* str, const std::string& str2);
  static int strcasecmp(const char* str, const char* str2);
  // Case counts; one pair of enclosing double quotes is ignored on each side.
  static int strcmpIgnoringQuotes(const std::string& strA, const std::string& strB);
  // destLen must be at least strlen(src) + 1 even when quotes are removed.
  static bool stripQuotes(char* dest, const char* src, size_t destLen);
  static bool isOnlyAlphaNumeric(const char* str);
  static bool isStrEmpty(const char* str);
  static const char* convertBool(int val);
  // Also takes "inf" and "-inf", case ignored.
  static double atof(const char* nptr);
  // dest needs maxLen + 1 characters; dest may equal src.
  static void lower(char* dest, const char* src, size_t maxLen);
  // Backslash before every blank; dest needs maxLen + 2 characters.
  static void escapeSpaces(char* dest, const char* src, size_t maxLen);
  // Formats at most 9998 characters and invokes functor once with the text.
  static void functorPrintf(KvFunctor1<const char*>* functor, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  static void writeToFile(const char* str, FILE* file);
  // The first line of the file without its line end; false when it cannot be opened.
  static bool getStringFromFile(const char* fileName, char* str, size_t strLen);

  static void appendSlash(char* path, size_t pathLength);
  static void ensureTrailingSlash(std::string& path);
  static void fixSlashes(char* path, size_t pathLength);
  static void fixSlashesForward(char* path, size_t pathLength);
  static void fixSlashesBackward(char* path, size_t pathLength);
  static void convertBackslashes(std::string& path);
  // dest = baseDir/insideDir/ with slashes fixed, cut to destLength - 1 characters.
  static void addDirectories(char* dest, size_t destLength, const char* baseDir,
                             const char* insideDir);
  // The text before the last '/', "" when there is none.
  static bool getDirectory(const char* fileName, char* dest, size_t destLen);
  // The text after the last '/', the whole name when there is none.
  static bool getFileName(const char* fileName, char* dest, size_t destLen);
  // Components in order; a leading '/' gives an empty first component.
  static std::list<std::string> splitFileName(const char* fileName);
  // result = fileName as spelled on disk below baseDir, matched ignoring case;
  // baseDir ends in a separator. Hidden entries never match.
  static bool matchCase(const char* baseDir, const char* fileName, char* result,
                        size_t resultLen);

  // Bytes of a regular file; -1 for anything else or when it cannot be examined.
  static long getFileSize(const char* fileName);
  static long getFileSize(const std::string& fileName);
  static bool isReadableFile(const char* fileName);
  // Sets access and modification times; true only when that succeeded.
  static bool changeFileTimestamp(const char* fileName, time_t timestamp);
  static void setFileCloseOnExec(int fd, bool closeOnExec = true);
  static void setFileCloseOnExec(FILE* file, bool closeOnExec = true);
  static FILE* fopen(const char* path, const char* mode, bool closeOnExec = true);
  static int open(const char* path, int flags, bool closeOnExec = true);
  static int open(const char* path, int flags, int mode, bool closeOnExec = true);
  static int creat(const char* path, int mode, bool closeOnExec = true);
  static FILE* popen(const char* command, const char* type, bool closeOnExec = true);

  // On a tie the second argument is returned.
  static double findMin(double first, double second);
  static int findMin(int first, int second);
  static double findMax(double first, double second);

  // The current local time, whole seconds; true when the conversion succeeded.
  static bool getLocalTime(struct tm* result);
  // Each writes one field of the current local time into buf (len >= 1),
  // always terminated in its last byte.
  static void formatCurrentYear(char* buf, size_t len);
  static void formatCurrentMonth(char* buf, size_t len);
  static void formatCurrentDay(char* buf, size_t len);
  static void formatCurrentHour(char* buf, size_t len);
  static void formatCurrentMinute(char* buf, size_t len);
  static void formatCurrentSecond(char* buf, size_t len);
};

// Less-than on texts with letter case ignored, for maps and sets keyed by names.
struct KvStrCaseCmpOp {
  bool operator()(const std::string& s1, const std::string& s2) const;
};
