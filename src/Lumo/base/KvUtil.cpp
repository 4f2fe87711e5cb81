/*
 * Gathers process-wide helpers: string comparison and conversion, path handling in fixed-size C
 * buffers, file and descriptor opening with close-on-exec control, case-insensitive path lookup on
 * disk, a millisecond counter and sleep, and formatting of current local date fields. Functions
 * that fill a caller's buffer take its full length and cut their output to fit with a terminator;
 * several return early on a null or empty name or a zero length. Both '/' and '\\' count as
 * separators when reading paths, and fixSlashes rewrites them to '/'. matchCase builds on
 * splitFileName and descends one directory per component.
 */
#include "Lumo/KvUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"

// Device files count from zero while these names count from one: COM1 is ttyS0.
const char* const KvUtil::COM1 = "/dev/ttyS0";
const char* const KvUtil::COM2 = "/dev/ttyS1";
const char* const KvUtil::COM3 = "/dev/ttyS2";
const char* const KvUtil::COM4 = "/dev/ttyS3";
const char* const KvUtil::COM5 = "/dev/ttyS4";
const char* const KvUtil::COM6 = "/dev/ttyS5";
const char* const KvUtil::COM7 = "/dev/ttyS6";
const char* const KvUtil::COM8 = "/dev/ttyS7";
const char* const KvUtil::COM9 = "/dev/ttyS8";
const char* const KvUtil::COM10 = "/dev/ttyS9";
const char* const KvUtil::COM11 = "/dev/ttyS10";
const char* const KvUtil::COM12 = "/dev/ttyS11";
const char* const KvUtil::COM13 = "/dev/ttyS12";
const char* const KvUtil::COM14 = "/dev/ttyS13";
const char* const KvUtil::COM15 = "/dev/ttyS14";
const char* const KvUtil::COM16 = "/dev/ttyS15";

const char* const KvUtil::TRUESTRING = "true";
const char* const KvUtil::FALSESTRING = "false";

const char* const KvUtil::SEPARATOR_STRING = "/";
const char KvUtil::SEPARATOR_CHAR = '/';
const char KvUtil::OTHER_SEPARATOR_CHAR = '\\';

namespace {

// Longest component splitFileName keeps, in characters.
const size_t MAX_COMPONENT_LEN = 2047;

bool isSeparator(char c) { return c == KvUtil::SEPARATOR_CHAR || c == KvUtil::OTHER_SEPARATOR_CHAR; }

bool isQuoted(const char* str, size_t len) {
  // Needs at least two characters, so a lone '"' is not quoted, while two quotes in a row strip to
  // an empty string.
  return len > 1 && str[0] == '"' && str[len - 1] == '"';
}

std::string withoutQuotes(const std::string& str) {
  if (!isQuoted(str.c_str(), str.size())) return str;
  return str.substr(1, str.size() - 2);
}

// Copies at most destLen - 1 characters of src and terminates them; destLen > 0.
void copyCut(char* dest, const char* src, size_t destLen) {
  // Example: destLen 4 and src "abcdef" copy "abc"; memmove tolerates overlapping buffers.
  size_t len = std::min(strlen(src), destLen - 1);
  memmove(dest, src, len);
  dest[len] = '\0';
}

void replaceChars(char* path, size_t pathLength, char from, char to) {
  // Stops at pathLength or the terminator, whichever comes first.
  for (size_t i = 0; i < pathLength && path[i] != '\0'; i++) {
    if (path[i] == from) path[i] = to;
  }
}

unsigned int counterMSec(time_t sec, long subMSec) {
  // Keeps only the last 1000000 seconds so the millisecond count fits an unsigned int: 1234567 s
  // and 89 ms give 234567089.
  return static_cast<unsigned int>((sec % 1000000) * 1000 + subMSec);
}

// The first entry of dir, hidden ones passed over, named component with case ignored.
bool findEntryNoCase(DIR* dir, const std::string& component, std::string* name) {
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // When several entries differ only in case, the one readdir returns first wins.
    if (::strcasecmp(entry->d_name, component.c_str()) == 0) {
      *name = entry->d_name;
      return true;
    }
  }
  return false;
}

// Appends '/' (unless result is empty) and name to result, which holds used
// characters; room for the separator is counted for the first name too.
bool appendComponent(char* result, size_t resultLen, size_t* used, const std::string& name) {
  // The +2 reserves the separator and the terminator: resultLen 10 with nothing used admits names
  // of up to 8 characters.
  if (*used + name.size() + 2 > resultLen) return false;
  if (*used > 0) result[(*used)++] = KvUtil::SEPARATOR_CHAR;
  // Copies the terminator with the name, so result stays a valid C string after every step.
  memcpy(result + *used, name.c_str(), name.size() + 1);
  *used += name.size();
  return true;
}

void formatCurrentField(char* buf, size_t len, const char* format, int tm::*field, int offset) {
  if (len == 0) return;
  // Zeroed so that a failed conversion still writes a number.
  struct tm now = {};
  KvUtil::getLocalTime(&now);
  // The offset turns struct tm fields into calendar numbers: tm_mon 0 plus 1 prints "01".
  snprintf(buf, len, format, now.*field + offset);
  buf[len - 1] = '\0';
}

}  // namespace

void KvUtil::sleep(unsigned int ms) {
  // Callers rely on the 10 ms taken off longer sleeps.
  if (ms > 10) ms -= 10;
  // nanosleep rather than usleep: ms * 1000 overflows useconds_t past about 71 minutes.
  struct timespec duration;
  // Example: 2510 ms, less 10, sleeps 2 s and 500000000 ns; requests of 10 ms or less are slept in
  // full.
  duration.tv_sec = ms / 1000;
  duration.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  nanosleep(&duration, nullptr);
}

unsigned int KvUtil::getTime() {
  struct timespec mono;
  // Monotonic time first, the wall clock only if that fails, and 0 if both fail; the two clocks
  // have different origins.
  if (clock_gettime(CLOCK_MONOTONIC, &mono) == 0) return counterMSec(mono.tv_sec, mono.tv_nsec / 1000000);
  struct timeval wall;
  if (gettimeofday(&wall, nullptr) == 0) return counterMSec(wall.tv_sec, wall.tv_usec / 1000);
  return 0;
}

int KvUtil::strcmp(const std::string& str, const std::string& str2) {
  return ::strcmp(str.c_str(), str2.c_str());
}

int KvUtil::strcmp(const std::string& str, const char* str2) { return ::strcmp(str.c_str(), str2); }

int KvUtil::strcmp(const char* str, const std::string& str2) { return ::strcmp(str, str2.c_str()); }

int KvUtil::strcmp(const char* str, const char* str2) { return ::strcmp(str, str2); }

int KvUtil::strcasecmp(const std::string& str, const std::string& str2) {
  return ::strcasecmp(str.c_str(), str2.c_str());
}

int KvUtil::strcasecmp(const std::string& str, const char* str2) {
  return ::strcasecmp(str.c_str(), str2);
}

int KvUtil::strcasecmp(const char* str, const std::string& str2) {
  return ::strcasecmp(str, str2.c_str());
}

int KvUtil::strcasecmp(const char* str, const char* str2) { return ::strcasecmp(str, str2); }

int KvUtil::strcmpIgnoringQuotes(const std::string& strA, const std::string& strB) {
  // Removes at most one pair of surrounding double quotes from each side before comparing.
  return ::strcmp(withoutQuotes(strA).c_str(), withoutQuotes(strB).c_str());
}

bool KvUtil::stripQuotes(char* dest, const char* src, size_t destLen) {
  size_t srcLen = strlen(src);
  // The full source length is required even when quotes will be removed, so dest must fit the
  // quoted text.
  if (destLen < srcLen + 1) {
    KvLog::log(KvLog::Normal,
               "KvUtil::stripQuotes: destLen isn't long enough to fit copy its %d should be %d",
               static_cast<int>(destLen), static_cast<int>(srcLen + 1));
    return false;
  }
  if (isQuoted(src, srcLen)) {
    // Copies only the inner characters: "\"ab\"" gives "ab".
    memmove(dest, src + 1, srcLen - 2);
    dest[srcLen - 2] = '\0';
  } else {
    memmove(dest, src, srcLen + 1);
  }
  return true;
}

bool KvUtil::isOnlyAlphaNumeric(const char* str) {
  // A null or empty string passes.
  if (str == nullptr) return true;
  for (; *str != '\0'; str++) {
    unsigned char c = static_cast<unsigned char>(*str);
    if (!isalpha(c) && !isdigit(c)) return false;
  }
  return true;
}

bool KvUtil::isStrEmpty(const char* str) { return str == nullptr || str[0] == '\0'; }

const char* KvUtil::convertBool(int val) { return val != 0 ? TRUESTRING : FALSESTRING; }

double KvUtil::atof(const char* nptr) {
  // The two infinity spellings match in any letter case; all other text goes to the C library's
  // atof.
  if (::strcasecmp(nptr, "inf") == 0) return HUGE_VAL;
  if (::strcasecmp(nptr, "-inf") == 0) return -HUGE_VAL;
  return ::atof(nptr);
}

void KvUtil::lower(char* dest, const char* src, size_t maxLen) {
  // maxLen counts characters, so dest needs maxLen + 1 bytes for the terminator.
  size_t len = std::min(strlen(src), maxLen);
  for (size_t i = 0; i < len; i++) {
    dest[i] = static_cast<char>(tolower(static_cast<unsigned char>(src[i])));
  }
  dest[len] = '\0';
}

void KvUtil::escapeSpaces(char* dest, const char* src, size_t maxLen) {
  size_t out = 0;
  // dest must hold maxLen + 2 bytes: a space reached at out = maxLen - 1 takes two slots, and the
  // terminator follows.
  for (; *src != '\0' && out < maxLen; src++) {
    if (*src == ' ') dest[out++] = '\\';
    dest[out++] = *src;
  }
  dest[out] = '\0';
}

void KvUtil::functorPrintf(KvFunctor1<const char*>* functor, const char* format, ...) {
  char text[10000];
  va_list args;
  va_start(args, format);
  // Text is capped at 9998 characters plus the terminator before the functor sees it.
  vsnprintf(text, sizeof(text) - 1, format, args);
  va_end(args);
  functor->invoke(text);
}

void KvUtil::writeToFile(const char* str, FILE* file) { fputs(str, file); }

bool KvUtil::getStringFromFile(const char* fileName, char* str, size_t strLen) {
  // Cleared first, so a missing file or an empty read leaves an empty string.
  if (strLen > 0) str[0] = '\0';
  FILE* file = KvUtil::fopen(fileName, "r");
  if (file == nullptr) return false;
  if (strLen > 0) {
    // fgets takes an int size, so very large lengths are capped at INT_MAX.
    int size = static_cast<int>(std::min(strLen, static_cast<size_t>(INT_MAX)));
    if (fgets(str, size, file) == nullptr) str[0] = '\0';
    // Only the first line is kept, with its line ending removed.
    str[strcspn(str, "\r\n")] = '\0';
  }
  fclose(file);
  return true;
}

void KvUtil::appendSlash(char* path, size_t pathLength) {
  size_t len = strlen(path);
  // Needs room for the separator and the terminator; a buffer that is too short leaves path
  // unchanged.
  if (len + 2 > pathLength) return;
  // An existing '/' or '\\' counts as a trailing separator; an empty path becomes "/".
  if (len > 0 && isSeparator(path[len - 1])) return;
  path[len] = SEPARATOR_CHAR;
  path[len + 1] = '\0';
}

void KvUtil::ensureTrailingSlash(std::string& path) {
  if (path.empty() || !isSeparator(path.back())) path += SEPARATOR_STRING;
}

void KvUtil::fixSlashes(char* path, size_t pathLength) { fixSlashesForward(path, pathLength); }

void KvUtil::fixSlashesForward(char* path, size_t pathLength) {
  replaceChars(path, pathLength, OTHER_SEPARATOR_CHAR, SEPARATOR_CHAR);
}

void KvUtil::fixSlashesBackward(char* path, size_t pathLength) {
  replaceChars(path, pathLength, SEPARATOR_CHAR, OTHER_SEPARATOR_CHAR);
}

void KvUtil::convertBackslashes(std::string& path) {
  std::replace(path.begin(), path.end(), OTHER_SEPARATOR_CHAR, SEPARATOR_CHAR);
}

void KvUtil::addDirectories(char* dest, size_t destLength, const char* baseDir,
                            const char* insideDir) {
  if (destLength == 0) return;
  // Example: baseDir "a" and insideDir "b\\c" give "a/b/c/".
  copyCut(dest, baseDir, destLength);
  appendSlash(dest, destLength);
  size_t len = strlen(dest);
  // The second copy gets only the space left after the base and its separator.
  copyCut(dest + len, insideDir, destLength - len);
  appendSlash(dest, destLength);
  fixSlashes(dest, destLength);
}

bool KvUtil::getDirectory(const char* fileName, char* dest, size_t destLen) {
  if (isStrEmpty(fileName) || destLen == 0) {
    KvLog::log(KvLog::Normal, "KvUtil: getDirectory, bad setup");
    return false;
  }
  copyCut(dest, fileName, destLen);
  fixSlashes(dest, destLen);
  // After conversion only '/' remains: "dir/file" gives "dir", "/file" gives "", and a bare name
  // gives "".
  char* lastSlash = strrchr(dest, SEPARATOR_CHAR);
  if (lastSlash != nullptr) {
    *lastSlash = '\0';
  } else {
    dest[0] = '\0';
  }
  return true;
}

bool KvUtil::getFileName(const char* fileName, char* dest, size_t destLen) {
  if (isStrEmpty(fileName) || destLen == 0) {
    KvLog::log(KvLog::Normal, "KvUtil: getFileName, bad setup");
    return false;
  }
  std::string path(fileName);
  convertBackslashes(path);
  size_t lastSlash = path.rfind(SEPARATOR_CHAR);
  // Takes the text after the last separator, so "a/b/" yields an empty name.
  const char* name = path.c_str() + (lastSlash == std::string::npos ? 0 : lastSlash + 1);
  copyCut(dest, name, destLen);
  return true;
}

std::list<std::string> KvUtil::splitFileName(const char* fileName) {
  std::list<std::string> components;
  if (fileName == nullptr) return components;
  const char* pos = fileName;
  // The first component is taken even when empty, so a leading '/' shows.
  do {
    // Components end only at '/', so a backslash stays inside one; runs of separators collapse, so
    // "/a//b" gives "", "a", "b" and a trailing '/' adds nothing.
    size_t len = strcspn(pos, SEPARATOR_STRING);
    if (len > MAX_COMPONENT_LEN) {
      KvLog::log(KvLog::Normal, "KvUtil::splitFileName: some directory or file too long");
    }
    // An overlong component is logged and then cut to MAX_COMPONENT_LEN characters.
    components.emplace_back(pos, std::min(len, MAX_COMPONENT_LEN));
    pos += len;
    pos += strspn(pos, SEPARATOR_STRING);
  } while (*pos != '\0');
  return components;
}

bool KvUtil::matchCase(const char* baseDir, const char* fileName, char* result, size_t resultLen) {
  if (resultLen > 0) result[0] = '\0';
  std::list<std::string> components = splitFileName(fileName);
  DIR* dir = opendir(baseDir);
  if (dir == nullptr) {
    KvLog::log(KvLog::Normal, "KvUtil: No such directory '%s' for base", baseDir);
    return false;
  }
  const char* fileText = fileName != nullptr ? fileName : "(null)";
  std::list<std::string>::const_iterator it = components.begin();
  // A leading "." is skipped, so "./x" is looked up directly in baseDir.
  if (it != components.end() && *it == ".") ++it;
  if (it == components.end()) {
    KvLog::log(KvLog::Normal, "KvUtil: No file or directory given (base = %s file = %s)", baseDir,
               fileText);
    closedir(dir);
    return false;
  }
  size_t resultUsed = 0;
  // Each pass matches one component inside dir, appends the name as it is stored on disk, then
  // opens the next level: "DOCS/readme" under a base holding "docs/README" yields "docs/README".
  for (;;) {
    std::string name;
    // Each directory handle is closed right after its single search, whether or not the name was
    // found.
    bool found = findEntryNoCase(dir, *it, &name);
    closedir(dir);
    if (!found) {
      KvLog::log(KvLog::Normal, "KvUtil::matchCase: %s doesn't exist in %s", fileText, baseDir);
      return false;
    }
    if (!appendComponent(result, resultLen, &resultUsed, name)) {
      KvLog::log(KvLog::Normal, "KvUtil::matchCase: result not long enough");
      return false;
    }
    if (++it == components.end()) return true;
    // baseDir ends in a separator, so nothing goes between the two.
    dir = opendir((std::string(baseDir) + result).c_str());
    if (dir == nullptr) {
      KvLog::log(KvLog::Normal, "KvUtil::matchCase: Error going into %s", result);
      return false;
    }
  }
}

long KvUtil::getFileSize(const char* fileName) {
  struct stat info;
  if (stat(fileName, &info) < 0) {
    perror("stat");
    return -1;
  }
  // Directories and other non-regular files give -1 like a failed stat, but only a stat failure
  // prints an error.
  if (!S_ISREG(info.st_mode)) return -1;
  return static_cast<long>(info.st_size);
}

long KvUtil::getFileSize(const std::string& fileName) { return getFileSize(fileName.c_str()); }

bool KvUtil::isReadableFile(const char* fileName) {
  FILE* file = KvUtil::fopen(fileName, "r");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

bool KvUtil::changeFileTimestamp(const char* fileName, time_t timestamp) {
  if (isStrEmpty(fileName)) {
    KvLog::log(KvLog::Normal, "Cannot change date on file with empty name");
    return false;
  }
  // Stays empty if the timestamp cannot be converted, so the log line still prints.
  char timeText[128] = "";
  struct tm local;
  // localtime_r: localtime's shared buffer races with other threads.
  if (localtime_r(&timestamp, &local) != nullptr) strftime(timeText, sizeof(timeText), "%c", &local);
  KvLog::log(KvLog::Normal, "Changing file %s modified time to %s", fileName, timeText);
  struct utimbuf times;
  // Access and modification times are both set to the same timestamp.
  times.actime = timestamp;
  times.modtime = timestamp;
  if (utime(fileName, &times) != 0) {
    KvLog::log(KvLog::Normal, "KvUtil::changeFileTimestamp: Cannot change the time of %s: %s",
               fileName, strerror(errno));
    return false;
  }
  return true;
}

void KvUtil::setFileCloseOnExec(int fd, bool closeOnExec) {
  // Descriptor 0 and negative values, such as a failed open's -1, are skipped, so standard input
  // is never changed here.
  if (fd <= 0) return;
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) {
    flags = closeOnExec ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
    if (fcntl(fd, F_SETFD, flags) == 0) return;
  }
  // Reached when either fcntl call fails.
  KvLog::log(KvLog::Normal, "KvUtil::setFileCloseOnExec: Cannot use F_GETFD in fnctl on fd %d", fd);
}

void KvUtil::setFileCloseOnExec(FILE* file, bool closeOnExec) {
  if (file != nullptr) setFileCloseOnExec(fileno(file), closeOnExec);
}

FILE* KvUtil::fopen(const char* path, const char* mode, bool closeOnExec) {
  // A failed open gives null, which setFileCloseOnExec passes over, so the caller still sees the
  // null.
  FILE* file = ::fopen(path, mode);
  setFileCloseOnExec(file, closeOnExec);
  return file;
}

int KvUtil::open(const char* path, int flags, bool closeOnExec) {
  int fd = ::open(path, flags);
  setFileCloseOnExec(fd, closeOnExec);
  return fd;
}

int KvUtil::open(const char* path, int flags, int mode, bool closeOnExec) {
  int fd = ::open(path, flags, static_cast<mode_t>(mode));
  setFileCloseOnExec(fd, closeOnExec);
  return fd;
}

int KvUtil::creat(const char* path, int mode, bool closeOnExec) {
  int fd = ::creat(path, static_cast<mode_t>(mode));
  setFileCloseOnExec(fd, closeOnExec);
  return fd;
}

FILE* KvUtil::popen(const char* command, const char* type, bool closeOnExec) {
  FILE* file = ::popen(command, type);
  setFileCloseOnExec(file, closeOnExec);
  return file;
}

// If either argument is NaN, the comparison is false and second is returned.
double KvUtil::findMin(double first, double second) { return first < second ? first : second; }

int KvUtil::findMin(int first, int second) { return first < second ? first : second; }

double KvUtil::findMax(double first, double second) { return first > second ? first : second; }

bool KvUtil::getLocalTime(struct tm* result) {
  time_t now = time(nullptr);
  return localtime_r(&now, result) != nullptr;
}

void KvUtil::formatCurrentYear(char* buf, size_t len) {
  formatCurrentField(buf, len, "%4d", &tm::tm_year, 1900);
}

void KvUtil::formatCurrentMonth(char* buf, size_t len) {
  formatCurrentField(buf, len, "%02d", &tm::tm_mon, 1);
}

void KvUtil::formatCurrentDay(char* buf, size_t len) {
  formatCurrentField(buf, len, "%02d", &tm::tm_mday, 0);
}

void KvUtil::formatCurrentHour(char* buf, size_t len) {
  formatCurrentField(buf, len, "%02d", &tm::tm_hour, 0);
}

void KvUtil::formatCurrentMinute(char* buf, size_t len) {
  formatCurrentField(buf, len, "%02d", &tm::tm_min, 0);
}

void KvUtil::formatCurrentSecond(char* buf, size_t len) {
  formatCurrentField(buf, len, "%02d", &tm::tm_sec, 0);
}

bool KvStrCaseCmpOp::operator()(const std::string& s1, const std::string& s2) const {
  // Orders strings by case-insensitive comparison, so as a container comparator "Foo" and "foo"
  // are the same key.
  return ::strcasecmp(s1.c_str(), s2.c_str()) < 0;
}
