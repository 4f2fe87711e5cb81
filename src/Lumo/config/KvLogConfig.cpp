// The logger's configuration: section "LogConfig", section "Log Config" and
// the rotating log files.

#include <cstdio>
#include <cstring>
#include <string>

#include "Lumo/KvConfig.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

int KvLog::ourConfigLogType = KvLog::StdOut;
int KvLog::ourConfigLogLevel = KvLog::Normal;
char KvLog::ourConfigFileName[1024] = "log.txt";
bool KvLog::ourConfigLogTime = false;
bool KvLog::ourConfigAlsoPrint = false;
// Registered with the configuration by addToConfig so processFile runs after a file is processed.
KvGlobalRetFunctor<bool> KvLog::ourConfigProcessFileCB(&KvLog::processFile);
std::string KvLog::ourTrovikPrefix;
double KvLog::ourTrovikLogSize = 0;
bool KvLog::ourUseTrovikBehavior = false;
// Level is kept as text for the "Log Config" section and turned into ourLevel by
// trovikProcessFile.
char KvLog::ourTrovikConfigLogLevel[1024] = "Normal";
double KvLog::ourTrovikConfigLogSize = 10;
KvGlobalRetFunctor<bool> KvLog::ourTrovikConfigProcessFileCB(&KvLog::trovikProcessFile);

namespace {

const char* const kLogConfigSection = "LogConfig";
const char* const kRotationSection = "Log Config";
// Rotated files are log1.txt (current) to log6.txt (oldest).
constexpr int kRotatedFiles = 6;
// Sizes are counted in characters: 10 megabytes give 10,000,000.
constexpr double kCharsPerMegabyte = 1000000;

// Example: prefix "logs/" and number 3 give "logs/log3.txt".
std::string rotatedName(const std::string& prefix, int number) {
  return prefix + "log" + std::to_string(number) + ".txt";
}

// Null for a value outside the enumeration.
const char* levelToName(KvLog::LogLevel level) {
  switch (level) {
    case KvLog::Terse:
      return "Terse";
    case KvLog::Normal:
      return "Normal";
    case KvLog::Verbose:
      return "Verbose";
  }
  return nullptr;
}

}  // namespace

// Binds five parameters to the static config fields, so a parsed file writes its values into them.
// LogType is bounded from StdOut to None, and LogLevel from Terse to Verbose. processFile then
// applies the values through the registered callback.
void KvLog::addToConfig(KvConfig* config) {
  config->addParam(
      KvConfigArg("LogType", &ourConfigLogType,
                  "The type of log we'll be using, 0 for StdOut, 1 for StdErr, 2 for File (and "
                  "give it a file name), 3 for tavlo (don't use that), and 4 for None",
                  StdOut, None),
      kLogConfigSection, KvPriority::ADVANCED, nullptr);
  config->addParam(KvConfigArg("LogLevel", &ourConfigLogLevel,
                               "The level of logging to do, 0 for Terse, 1 for Normal, and 2 for "
                               "Verbose",
                               Terse, Verbose),
                   kLogConfigSection, KvPriority::ADVANCED, nullptr);
  config->addParam(
      KvConfigArg("LogFileName", ourConfigFileName, "File to log to", sizeof(ourConfigFileName)),
      kLogConfigSection, KvPriority::ADVANCED, nullptr);
  config->addParam(KvConfigArg("LogTime", &ourConfigLogTime,
                               "True to prefix log messages with time and date, false not to"),
                   kLogConfigSection, KvPriority::ADVANCED, nullptr);
  config->addParam(KvConfigArg("LogAlsoPrint", &ourConfigAlsoPrint,
                               "True to also printf the message, false not to"),
                   kLogConfigSection, KvPriority::ADVANCED, nullptr);
  ourConfigProcessFileCB.setName("KvLog");
  config->addProcessFileCB(&ourConfigProcessFileCB, 200);
}

bool KvLog::processFile() {
  // When every config copy already equals the live setting, the log is left alone and nothing is
  // reinitialized.
  if (ourConfigLogType == ourType && ourConfigLogLevel == ourLevel &&
      ourFileName == ourConfigFileName && ourConfigLogTime == ourLoggingTime &&
      ourConfigAlsoPrint == ourAlsoPrint) {
    return true;
  }
  logNoLock(Normal, "Initializing log from config");
  return init(static_cast<LogType>(ourConfigLogType), static_cast<LogLevel>(ourConfigLogLevel),
              ourConfigFileName, ourConfigLogTime, ourConfigAlsoPrint, true);
}

void KvLog::trovikInit(const char* prefix, LogLevel level, double logSizeMegabytes) {
  ourTrovikPrefix = prefix != nullptr ? prefix : "";
  // A missing trailing '/' is added, so "logs" gives files such as "logs/log1.txt"; an empty
  // prefix stays empty and names files in the current directory.
  if (!ourTrovikPrefix.empty() && ourTrovikPrefix.back() != '/') ourTrovikPrefix += "/";
  KvConfig* config = Lumo::getConfig();
  config->addParam(KvConfigArg("Level", ourTrovikConfigLogLevel,
                               "The level of logging type of log we'll be using",
                               sizeof(ourTrovikConfigLogLevel)),
                   kRotationSection, KvPriority::ADVANCED, "Choices:Terse;;Normal;;Verbose");
  config->addParam(KvConfigArg("LogFileSize", &ourTrovikConfigLogSize,
                               "The maximum size of the log files (6 files are rotated through), "
                               "0 means no maximum",
                               0, 20000),
                   kRotationSection, KvPriority::ADVANCED, nullptr);
  ourUseTrovikBehavior = true;
  ourTrovikConfigProcessFileCB.setName("KvLogTrovik");
  config->addProcessFileCB(&ourTrovikConfigProcessFileCB, 210);
  const char* levelName = levelToName(level);
  // A level outside the enumeration leaves the text level unchanged.
  if (levelName != nullptr)
    snprintf(ourTrovikConfigLogLevel, sizeof(ourTrovikConfigLogLevel), "%s", levelName);
  char fileName[2048];
  snprintf(fileName, sizeof(fileName), "%s", rotatedName(ourTrovikPrefix, 1).c_str());
  // Logs to log1 with a time prefix and also printed, at the given level.
  init(File, level, fileName, true, true, true);
  ourTrovikConfigLogSize = logSizeMegabytes;
  ourTrovikLogSize = KvMath::roundInt(logSizeMegabytes * kCharsPerMegabyte);
}

// Under the log mutex, recomputes the size limit and maps the level text case-insensitively.
// Unknown text logs a message and falls back to Normal. The type and file are not touched.
bool KvLog::trovikProcessFile() {
  KvMutex& mutex = ourMutex();
  mutex.lock();
  ourTrovikLogSize = KvMath::roundInt(ourTrovikConfigLogSize * kCharsPerMegabyte);
  if (KvUtil::strcasecmp(ourTrovikConfigLogLevel, "Terse") == 0) {
    ourLevel = Terse;
  } else if (KvUtil::strcasecmp(ourTrovikConfigLogLevel, "Verbose") == 0) {
    ourLevel = Verbose;
  } else if (KvUtil::strcasecmp(ourTrovikConfigLogLevel, "Normal") == 0) {
    ourLevel = Normal;
  } else {
    logNoLock(Normal, "KvLog: Bad log level '%s' defaulting to Normal", ourTrovikConfigLogLevel);
    ourLevel = Normal;
  }
  mutex.unlock();
  return true;
}

void KvLog::rotateLogFiles() {
  // Recursive: log calls this with the mutex held.
  KvMutex& mutex = ourMutex();
  mutex.lock();
  logNoLock(Normal, "KvLog: Log filled, starting new file");
  if (ourFP != nullptr) fclose(ourFP);
  ourFP = nullptr;
  // Renames from 5→6 down to 1→2, so each file moves one step older before its old name is reused.
  // Going upward would overwrite a file before it was moved.
  for (int number = kRotatedFiles - 1; number >= 1; --number) {
    // A missing file or a failed rename leaves a gap, nothing more.
    rename(rotatedName(ourTrovikPrefix, number).c_str(),
           rotatedName(ourTrovikPrefix, number + 1).c_str());
  }
  // ourFileName names log1, which was just renamed, so "w" starts an empty current file. If that
  // fails, logging goes to stdout.
  ourFP = KvUtil::fopen(ourFileName.c_str(), "w", true);
  if (ourFP == nullptr) {
    ourType = StdOut;
    logNoLock(Normal, "KvLog: Couldn't reopen file '%s', failing back to stdout",
              ourFileName.c_str());
  }
  // Resets the count the size limit is checked against, so the new file starts from zero.
  ourCharsLogged = 0;
  mutex.unlock();
}
