#include "Lumo/KvLog.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "Lumo/KvMutex.h"
#include "Lumo/KvUtil.h"

std::atomic<KvLog::LogLevel> KvLog::ourLevel{KvLog::Normal};
KvLog::LogType KvLog::ourType = KvLog::StdOut;
FILE* KvLog::ourFP = nullptr;
std::string KvLog::ourFileName;
int KvLog::ourCharsLogged = 0;
bool KvLog::ourLoggingTime = false;
bool KvLog::ourAlsoPrint = false;
std::atomic<void (*)(int, const char*)> KvLog::tavloPrint(nullptr);
int KvLog::ourTavloStream = -1;

namespace {

// log cuts a line at this many characters, logNoLock at one less than its buffer.
constexpr size_t kLogBufferSize = 10000;
constexpr size_t kLogMaxLine = 9997;
constexpr size_t kNoLockBufferSize = 2048;
// "Wed Jun 30 21:49:08 " of ctime's "Wed Jun 30 21:49:08 1993\n".
constexpr size_t kTimePrefixLength = 20;

// Builds the line into buffer (room for maxLine characters and the NUL).
void buildLine(char* buffer, size_t maxLine, const char* format, va_list args) {
  size_t used = 0;
  if (KvLog::ourLoggingTime) {
    time_t now = time(nullptr);
    char stamp[32];
    if (ctime_r(&now, stamp) != nullptr) {
      for (; used < kTimePrefixLength; ++used) buffer[used] = stamp[used];
    }
  }
  buffer[used] = '\0';
  vsnprintf(buffer + used, maxLine + 1 - used, format, args);
}

// The level named by the first letter of "KVLOG_LEVEL"; fallback otherwise.
KvLog::LogLevel levelFromEnvironment(KvLog::LogLevel fallback) {
  const char* value = getenv("KVLOG_LEVEL");
  if (value == nullptr) return fallback;
  switch (toupper(static_cast<unsigned char>(value[0]))) {
    case 'T':
      return KvLog::Terse;
    case 'N':
      return KvLog::Normal;
    case 'V':
      return KvLog::Verbose;
    default:
      return fallback;
  }
}

std::string typeLabel(KvLog::LogType type, const std::string& fileName) {
  switch (type) {
    case KvLog::StdOut:
      return " StdOut\t";
    case KvLog::StdErr:
      return " StdErr\t";
    case KvLog::File:
      return " File(" + fileName + ")\t";
    case KvLog::Tavlo:
      return " Tavlo\t";
    case KvLog::None:
      return " None\t";
  }
  return " BadType\t";
}

const char* levelLabel(KvLog::LogLevel level) {
  switch (level) {
    case KvLog::Terse:
      return " Terse\t";
    case KvLog::Normal:
      return " Normal\t";
    case KvLog::Verbose:
      return " Verbose\t";
  }
  return " BadLevel\t";
}

}  // namespace

KvMutex& KvLog::ourMutex() {
  // Named at creation rather than by init: renaming it later would race with
  // lock messages of other threads.
  static KvMutex* mutex = [] {
    KvMutex* created = new KvMutex(true);
    created->setLogName("KvLog::ourMutex");
    return created;
  }();
  return *mutex;
}

void KvLog::log(LogLevel level, const char* format, ...) {
  if (level > ourLevel) return;
  ourMutex().lock();
  char line[kLogBufferSize];
  va_list args;
  va_start(args, format);
  buildLine(line, kLogMaxLine, format, args);
  va_end(args);
  // Only log's lines, written under ourMutex, count towards a rotation:
  // logNoLock's (lock warnings) come while other threads log.
  ourCharsLogged += write(line, true);
  if (ourUseTrovikBehavior && ourType == File && ourFP != nullptr && ourTrovikLogSize > 0 &&
      ourCharsLogged > ourTrovikLogSize)
    rotateLogFiles();
  ourMutex().unlock();
}

void KvLog::logNoLock(LogLevel level, const char* format, ...) {
  if (level > ourLevel) return;
  char line[kNoLockBufferSize];
  va_list args;
  va_start(args, format);
  buildLine(line, kNoLockBufferSize - 1, format, args);
  va_end(args);
  write(line, false);
}

void KvLog::logString(LogLevel level, const char* text) {
  log(level, "%s", text);
}

// Returns the characters written to the log file.
int KvLog::write(const char* line, bool flushStdOut) {
  int written = 0;
  if (ourType == Tavlo) {
    void (*hook)(int, const char*) = tavloPrint.load();
    if (hook != nullptr) hook(ourTavloStream, line);
  } else if (ourFP != nullptr) {
    written = std::max(0, fprintf(ourFP, "%s\n", line));
    fflush(ourFP);
  } else if (ourType != None) {
    printf("%s\n", line);
    if (flushStdOut) fflush(stdout);
  }
  if (ourAlsoPrint) printf("%s\n", line);
  return written;
}

bool KvLog::init(LogType type, LogLevel level, const char* fileName, bool logTime, bool alsoPrint,
                 bool printThisCall) {
  KvMutex& mutex = ourMutex();
  mutex.lock();
  if (!(ourType == File && type == File)) close();
  if (!openStream(type, fileName)) {
    mutex.unlock();
    return false;
  }
  ourType = type;
  ourLevel = levelFromEnvironment(level);
  ourLoggingTime = logTime;
  ourAlsoPrint = alsoPrint;
  if (printThisCall) printSettings();
  mutex.unlock();
  return true;
}

// Points ourFP at the new type's output; false when the log file cannot be opened.
bool KvLog::openStream(LogType type, const char* fileName) {
  switch (type) {
    case StdOut:
      ourFP = stdout;
      break;
    case StdErr:
      ourFP = stderr;
      break;
    case File:
      return openFile(fileName);
    case Tavlo:
      tavloPrint = nullptr;
      ourTavloStream = -1;
      break;
    case None:
      ourFP = nullptr;
      break;
  }
  return true;
}

// Without a name the stream stays as it is.
bool KvLog::openFile(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return true;
  if (ourFileName == fileName) {
    logNoLock(Terse, "KvLog::init: Continuing to log to the same file.");
    return true;
  }
  close();
  ourFP = KvUtil::fopen(fileName, "w", true);
  if (ourFP == nullptr) {
    logNoLock(Terse, "KvLog::init: Could not open file %s for logging.", fileName);
    return false;
  }
  ourFileName = fileName;
  return true;
}

void KvLog::close() {
  // Locked (recursive, so init may call it) so that no line is written to a closed stream.
  KvMutex& mutex = ourMutex();
  mutex.lock();
  // Only a stream we opened has a name: never close standard output or error.
  if (ourType == File && ourFP != nullptr && !ourFileName.empty()) {
    fclose(ourFP);
    ourFP = nullptr;
  }
  ourFileName.clear();
  mutex.unlock();
}

void KvLog::printSettings() {
  printf("KvLog::init: ");
  printf("%s", typeLabel(ourType, ourFileName).c_str());
  printf("%s", levelLabel(ourLevel));
  printf("%s", ourLoggingTime ? " Logging Time\t" : " Not logging time\t");
  printf("%s", ourAlsoPrint ? " Also printing\n" : " Not also printing\n");
  fflush(stdout);
}
