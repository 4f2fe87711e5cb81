#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/KvLog.h"

namespace kvtest {

// Collects every line the logger writes while it lives, from every thread,
// through the logger's print hook at the given level, without a time prefix
// and regardless of "KVLOG_LEVEL". On destruction the previous type, level,
// flags and hook come back (a previous log file is reopened, and so emptied).
// Captures nest: an inner one takes the lines until it ends.
// Stop the threads that log before the capture ends.
class LogCapture {
 public:
  explicit LogCapture(KvLog::LogLevel level = KvLog::Verbose);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Whether any line holds text.
  bool contains(const std::string& text) const;
  // How many lines hold text.
  int count(const std::string& text) const;
  // Whether any line is exactly line.
  bool hasLine(const std::string& line) const;
  // The thread that wrote the first line holding text; no thread when none did.
  std::thread::id threadOf(const std::string& text) const;
  void clear();
  // From now on a thread that writes a line holding text stalls for the
  // given time once the line is kept, as at a slow disk: a fault under which
  // a test lets other threads go on. The logger stays held meanwhile.
  void stallOn(const std::string& text, std::chrono::milliseconds stall);

 private:
  static void hook(int stream, const char* text);

  mutable std::mutex myMutex;  // guards the lines, their threads and the stall
  std::vector<std::string> myLines;
  std::vector<std::thread::id> myThreads;  // of each line
  std::string myStallText;
  std::chrono::milliseconds myStall{0};
  LogCapture* myOuter;

  KvLog::LogType mySavedType;
  KvLog::LogLevel mySavedLevel;
  std::string mySavedFileName;
  bool mySavedLoggingTime;
  bool mySavedAlsoPrint;
  void (*mySavedHook)(int, const char*);
  int mySavedStream;
};

}  // namespace kvtest
