#pragma once

#include <atomic>
#include <cstdio>
#include <string>

class KvConfig;
class KvMutex;
template <class R>
class KvGlobalRetFunctor;

// The process-wide logger. Every message is one line, written when its level
// is at most the current level. Before the first init lines go to standard
// output at Normal without a time prefix.
//
// Any thread may log. log, logString, init and close serialise on the
// logger's recursive mutex, so a print hook that logs from the same thread
// does not deadlock. logNoLock takes no lock: it is for the mutex and time
// code, which the logger itself uses.
class KvLog {
 public:
  enum LogLevel { Terse = 0, Normal = 1, Verbose = 2 };
  enum LogType {
    StdOut = 0,  // standard output
    StdErr = 1,  // standard error
    File = 2,    // a file opened for writing
    Tavlo = 3,   // every line handed to the print hook tavloPrint
    None = 4     // no output
  };

  static void log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same line as log, without the lock; cut at 2047 characters.
  static void logNoLock(LogLevel level, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  // Writes text unchanged (not taken as a format) through log.
  static void logString(LogLevel level, const char* text);
  // Replaces type, level and flags. False when the log file cannot be opened;
  // then no stream is open and type, level and flags stay as they were.
  // "KVLOG_LEVEL" (first letter T, N or V) overrides the level.
  static bool init(LogType type, LogLevel level, const char* fileName, bool logTime, bool alsoPrint,
                   bool printThisCall);
  // Closes the log file when logging to one, and forgets its name.
  static void close();

  // Adds section "LogConfig" and processFile (priority 200) to config.
  static void addToConfig(KvConfig* config);
  // Applies the "LogConfig" values through init when they differ from the current ones.
  static bool processFile();
  // Logs to prefix + "log1.txt" with time prefix and echo, rotating through
  // six files once logSizeMegabytes are written (0: never), and adds section
  // "Log Config" and trovikProcessFile (priority 210) to the global configuration.
  static void trovikInit(const char* prefix, LogLevel level, double logSizeMegabytes);
  // Applies the "Log Config" values: the rotation size and the level by name.
  static bool trovikProcessFile();
  // Moves log1.txt to log2.txt ... log5.txt to log6.txt under the rotation
  // prefix and starts the current file again.
  static void rotateLogFiles();

  // Values of the "LogConfig" parameters.
  static int ourConfigLogType;
  static int ourConfigLogLevel;
  static char ourConfigFileName[1024];
  static bool ourConfigLogTime;
  static bool ourConfigAlsoPrint;
  static KvGlobalRetFunctor<bool> ourConfigProcessFileCB;
  // Rotating log files: directory prefix ("" or ending in "/"), threshold in
  // characters (0: never), and the "Log Config" values (megabytes for the size).
  static std::string ourTrovikPrefix;
  static double ourTrovikLogSize;
  static bool ourUseTrovikBehavior;
  static char ourTrovikConfigLogLevel[1024];
  static double ourTrovikConfigLogSize;
  static KvGlobalRetFunctor<bool> ourTrovikConfigProcessFileCB;

  // Settings: read them freely, change them through init. The print hook and
  // its stream argument are set directly by the host after init(Tavlo, ...).
  // The level is atomic because log tests it before taking the lock.
  static std::atomic<LogLevel> ourLevel;
  static LogType ourType;
  static FILE* ourFP;              // owned only when it is the log file
  static std::string ourFileName;  // empty unless the type is File
  static int ourCharsLogged;       // written to the stream since the last rotation
  static bool ourLoggingTime;
  static bool ourAlsoPrint;
  // Set by a host after init(Tavlo, ...) while other threads may log.
  static std::atomic<void (*)(int stream, const char* text)> tavloPrint;
  static int ourTavloStream;

 private:
  // ourMutex: created on first use and never destroyed, so that threads may
  // still log while the process exits.
  static KvMutex& ourMutex();
  static int write(const char* line, bool flushStdOut);
  static bool openStream(LogType type, const char* fileName);
  static bool openFile(const char* fileName);
  static void printSettings();
};
