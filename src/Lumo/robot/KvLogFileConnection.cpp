#include "Lumo/KvLogFileConnection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {

// Header lines are read 99 characters at a time, frame lines 999.
const int kHeaderLineSize = 100;
const int kFrameLineSize = 1000;

bool beginsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Up to three integers as "%d %d %d" reads them, without its undefined
// overflow: the first one missing or out of range ends the list, and the
// values not read stay 0.
void parseIntegers(const char* text, int values[3]) {
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return;
    values[i] = static_cast<int>(value);
    text = end;
  }
}

// The first three blank-separated words, each cut to its longest length;
// the ones missing leave their text as it was.
void parseName(const char* text, std::string* name, std::string* type, std::string* subType) {
  std::istringstream words(text);
  std::string word;
  if (words >> word) *name = word.substr(0, 99);
  if (words >> word) *type = word.substr(0, 19);
  if (words >> word) *subType = word.substr(0, 19);
}

// One recorded frame: every run of digits taken three digits at a time, each
// number stored modulo 256; anything else separates. At most size bytes.
unsigned int parseFrameLine(const char* line, char* data, unsigned int size) {
  unsigned int count = 0;
  const char* p = line;
  while (*p != '\0' && count < size) {
    if (!isDigit(*p)) {
      ++p;
      continue;
    }
    int value = 0;
    for (int digits = 0; digits < 3 && isDigit(*p); ++digits, ++p) value = value * 10 + (*p - '0');
    data[count++] = static_cast<char>(value % 256);
  }
  return count;
}

}  // namespace

KvLogFileConnection::KvLogFileConnection()
    : myHavePose(false),
      myName("random"),
      myType("tuvsa"),
      mySubType("tuvsa"),
      myStrMap{{OPEN_FILE_NOT_FOUND, "File not found."},
               {OPEN_NOT_A_LOG_FILE, "File is not a log file."}},
      myStatus(NEVER_OPENED),
      myCounter(1),
      myFD(nullptr) {}

KvLogFileConnection::~KvLogFileConnection() {
  closeFile();
}

void KvLogFileConnection::setLogFile(const char* fileName) {
  myLogFile = fileName != nullptr ? fileName : "robot.log";
}

int KvLogFileConnection::open(const char* fileName) {
  setLogFile(fileName);
  return open();
}

bool KvLogFileConnection::openSimple() {
  return open() == 0;
}

int KvLogFileConnection::open() {
  myHavePose = false;
  // Reopening starts again at the first line; the old stream must not leak.
  closeFile();
  const std::string fileName = KvLogText::escape(myLogFile.c_str());
  myFD = KvUtil::fopen(myLogFile.c_str(), "r");
  if (myFD == nullptr) {
    KvLog::log(KvLog::Terse, "KvLogFileConnection::open: Could not open '%s'.", fileName.c_str());
    myStatus = OPEN_FAILED;
    return OPEN_FILE_NOT_FOUND;
  }
  char line[kHeaderLineSize];
  if (!readLine(line, sizeof line) || !beginsWith(line, "// Velmo log file")) {
    KvLog::log(KvLog::Terse, "KvLogFileConnection::open: '%s' is not a log file.",
               fileName.c_str());
    myStatus = OPEN_FAILED;
    closeFile();
    return OPEN_NOT_A_LOG_FILE;
  }
  if (readLine(line, sizeof line)) readHeaderBlock(line);
  myStatus = OPEN;
  return 0;
}

bool KvLogFileConnection::readLine(char* line, int size) {
  if (fgets(line, size, myFD) != nullptr) return true;
  line[0] = '\0';
  return false;
}

void KvLogFileConnection::readHeaderBlock(char* line) {
  if (beginsWith(line, "// Robot position")) {
    int values[3] = {0, 0, 0};
    if (readLine(line, kHeaderLineSize)) parseIntegers(line, values);
    myLogPose.setPose(values[0], values[1], values[2]);
    myHavePose = true;
  } else if (beginsWith(line, "// Robot name")) {
    if (readLine(line, kHeaderLineSize)) parseName(line, &myName, &myType, &mySubType);
  }
}

void KvLogFileConnection::closeFile() {
  if (myFD == nullptr) return;
  fclose(myFD);
  myFD = nullptr;
}

bool KvLogFileConnection::close() {
  myStatus = CLOSED;
  closeFile();
  return true;
}

const char* KvLogFileConnection::getOpenMessage(int messageNumber) const {
  return findText(myStrMap, messageNumber);
}

KvTime KvLogFileConnection::getTimeRead(int) const {
  return KvTime();
}

int KvLogFileConnection::write(const char*, unsigned int size) {
  return static_cast<int>(std::min(size, static_cast<unsigned int>(INT_MAX)));
}

int KvLogFileConnection::read(char* data, unsigned int size, unsigned int) {
  if (myStatus != OPEN) {
    KvLog::log(KvLog::Terse, "KvLogFileConnection::read: Attempt to use port that is not open.");
    return -1;
  }
  // Every other read returns nothing, so that a receiver drained until it
  // gets nothing takes one frame per robot cycle.
  if (myCounter <= 0) {
    myCounter = 1;
    return 0;
  }
  --myCounter;
  char line[kFrameLineSize];
  if (!readLine(line, sizeof line)) {
    close();
    return -1;
  }
  return static_cast<int>(parseFrameLine(line, data, size));
}
