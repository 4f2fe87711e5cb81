/*
 * Redirects the logger into memory for as long as a capture lives. The constructor saves the
 * logger's global settings and print hook and installs a static hook; the destructor puts them
 * back. The hook is a plain function pointer, so it finds its capture through one atomic pointer.
 * Each capture remembers the capture it displaced, so captures form a stack that must end
 * innermost first. Lines and the ids of the threads that wrote them are appended in step under one
 * mutex.
 */
#include "LogCapture.h"

#include <algorithm>
#include <atomic>

namespace kvtest {

namespace {

// The capture that the hook feeds; the hook is a plain function pointer.
std::atomic<LogCapture*> ourActive{nullptr};

}  // namespace

LogCapture::LogCapture(KvLog::LogLevel level)
    : myOuter(ourActive.load()),
      mySavedType(KvLog::ourType),
      mySavedLevel(KvLog::ourLevel),
      mySavedFileName(KvLog::ourFileName),
      mySavedLoggingTime(KvLog::ourLoggingTime),
      mySavedAlsoPrint(KvLog::ourAlsoPrint),
      mySavedHook(KvLog::tavloPrint),
      mySavedStream(KvLog::ourTavloStream) {
  ourActive = this;
  KvLog::init(KvLog::Tavlo, level, nullptr, false, false, false);
  KvLog::ourLevel = level;  // not the environment's
  KvLog::tavloPrint = &LogCapture::hook;
}

LogCapture::~LogCapture() {
  KvLog::init(mySavedType, mySavedLevel, mySavedFileName.c_str(), mySavedLoggingTime,
              mySavedAlsoPrint, false);
  KvLog::ourLevel = mySavedLevel;
  KvLog::tavloPrint = mySavedHook;
  KvLog::ourTavloStream = mySavedStream;
  ourActive = myOuter;
}

void LogCapture::hook(int, const char* text) {
  LogCapture* capture = ourActive.load();
  if (capture == nullptr) return;
  std::chrono::milliseconds stall{0};
  {
    std::lock_guard<std::mutex> lock(capture->myMutex);
    capture->myLines.push_back(text);
    capture->myThreads.push_back(std::this_thread::get_id());
    // An empty stall text means no stall, since an empty string would be found in every line.
    if (!capture->myStallText.empty() &&
        capture->myLines.back().find(capture->myStallText) != std::string::npos)
      stall = capture->myStall;
  }
  // The sleep comes after the lock is released, so other threads can still log and the test can
  // still read lines during the stall. When no line matches, stall stays zero and nothing waits.
  std::this_thread::sleep_for(stall);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myLines;
}

bool LogCapture::contains(const std::string& text) const {
  return count(text) > 0;
}

int LogCapture::count(const std::string& text) const {
  std::vector<std::string> all = lines();
  return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

bool LogCapture::hasLine(const std::string& line) const {
  std::vector<std::string> all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

// Lines and thread ids share their index, so the index of the first matching line picks its
// writer.
std::thread::id LogCapture::threadOf(const std::string& text) const {
  std::lock_guard<std::mutex> lock(myMutex);
  for (size_t i = 0; i < myLines.size(); ++i)
    if (myLines[i].find(text) != std::string::npos) return myThreads[i];
  return std::thread::id();
}

void LogCapture::stallOn(const std::string& text, std::chrono::milliseconds stall) {
  std::lock_guard<std::mutex> lock(myMutex);
  myStallText = text;
  myStall = stall;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(myMutex);
  myLines.clear();
  myThreads.clear();
}

}  // namespace kvtest
