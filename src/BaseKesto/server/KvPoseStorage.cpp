#include "KvPoseStorage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KvFiniteArgs.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

// Longest pose line read, in characters.
const int MAX_LINE = 9999;
// ms; how soon the writer notices a shut-down.
const unsigned int STOP_CHECK_MS = 50;

}  // namespace

KvPoseStorage::KvPoseStorage(KvRobot* robot, const char* baseDirectory, int savePoseInterval,
                             bool addExitCallback)
    : myRobot(robot),
      myBaseDir(baseDirectory != nullptr ? baseDirectory : ""),
      myRestored(false),
      mySaveInterval(savePoseInterval),
      myAddedExitCallback(addExitCallback),
      mySaveCB(this, &KvPoseStorage::savePose),
      myUserTaskCB(this, &KvPoseStorage::userTask),
      myWriterCB(this, &KvPoseStorage::writeLeftLines),
      myWriter(&myWriterCB) {
  mySaveCB.setName("KvPoseStorageExit");
  myUserTaskCB.setName("KvPoseStorage");
  myFileMutex.setLogName("KvPoseStorage::myFileMutex");
  myWriter.setThreadName("KvPoseStorage");
  setFileNames(nullptr);
  myWriter.runAsync();
  if (myAddedExitCallback) Lumo::addExitCallback(&mySaveCB, 100);
  // The robot's cycle walks its tasks under the robot's lock.
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->addUserTask("KvPoseStorage", 50, &myUserTaskCB, nullptr);
}

KvPoseStorage::~KvPoseStorage() {
  {
    std::lock_guard<KvRobot> lock(*myRobot);
    myRobot->remUserTask(&myUserTaskCB);
  }
  if (myAddedExitCallback) Lumo::remExitCallback(&mySaveCB);
  {
    std::lock_guard<KvMutex> lock(*myPending.getMutex());
    myWriter.stopRunning();
    myPending.signal();
  }
  // A shut-down has joined the writer already.
  if (myWriter.getJoinable()) myWriter.join();
  // The writer may have stopped at a shut-down before the cycle's last line.
  writeLeftLine();
}

void KvPoseStorage::setFileNames(const char* fileName) {
  myFileName = fileName != nullptr && fileName[0] != '\0' ? fileName : "robotPose";
  if (myFileName[0] == '/' || myFileName[0] == '\\')
    myFullFileName = myFileName;
  else
    myFullFileName = myBaseDir + myFileName;
  myTempFileName = myFullFileName + ".tmp";
}

bool KvPoseStorage::restorePose(const char* fileName) {
  {
    std::lock_guard<KvMutex> file(myFileMutex);
    setFileNames(fileName);
  }
  KvLog::log(KvLog::Normal, "Opening pose file for reading %s from fileName given %s",
             myFullFileName.c_str(), myFileName.c_str());
  FILE* file = KvUtil::fopen(myFullFileName.c_str(), "r");
  if (file == nullptr) {
    KvLog::log(KvLog::Terse, "KvPoseStorage::restorePose: Could not open file %s for reading",
               myFullFileName.c_str());
    return false;
  }
  char line[MAX_LINE + 1];
  const bool gotLine = fgets(line, sizeof(line), file) != nullptr && line[0] != '\0';
  fclose(file);
  std::lock_guard<KvRobot> lock(*myRobot);
  myRestored = true;
  if (!gotLine) {
    KvLog::log(KvLog::Terse, "KvPoseStorage::restorePose: Empty file");
    return false;
  }
  line[strcspn(line, "\r\n")] = '\0';
  KvArgumentBuilder words;
  words.addPlain(line);
  if (!areFiniteNumbers(words, 0, 3)) {
    KvLog::log(KvLog::Terse, "KvPoseStorage::restorePose: Bad line '%s' (should be x, y, th)",
               KvLogText::escape(line).c_str());
    return false;
  }
  const KvPose pose(words.getArgDouble(0), words.getArgDouble(1), words.getArgDouble(2));
  KvLog::log(KvLog::Normal, "Restoring pose to %.0f %.0f %.0f from line %s", pose.getX(),
             pose.getY(), pose.getTh(), KvLogText::escape(line).c_str());
  myRobot->moveTo(pose, true);
  return true;
}

bool KvPoseStorage::writeTempFile(const char* line) {
  // A temporary file left by an earlier failure goes first, so that the new
  // one is created exclusively and never through a link.
  unlink(myTempFileName.c_str());
  const int fd =
      KvUtil::open(myTempFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) {
    KvLog::log(KvLog::Terse, "KvPoseStorage::savePose: Could not open file %s for writing",
               myTempFileName.c_str());
    return false;
  }
  const size_t length = strlen(line);
  const bool written = write(fd, line, length) == static_cast<ssize_t>(length) && fsync(fd) == 0;
  if (close(fd) == 0 && written) return true;
  KvLog::log(KvLog::Terse, "KvPoseStorage::savePose: Could not write file %s (%s)",
             myTempFileName.c_str(), strerror(errno));
  unlink(myTempFileName.c_str());
  return false;
}

std::string KvPoseStorage::poseLine() {
  char line[128];
  std::lock_guard<KvRobot> lock(*myRobot);
  myLastSaved.setToNow();
  snprintf(line, sizeof(line), "%.0f %.0f %.0f\n", myRobot->getX(), myRobot->getY(),
           myRobot->getTh());
  return line;
}

// A line the cycle left earlier is dropped: it must not overwrite this newer
// one. The pose is taken first, so that no thread waits for the robot's lock
// while it holds myFileMutex.
bool KvPoseStorage::savePose() {
  const std::string line = poseLine();
  std::lock_guard<KvMutex> file(myFileMutex);
  {
    std::lock_guard<KvMutex> lock(*myPending.getMutex());
    myPendingLine.clear();
  }
  return writeFile(line);
}

void KvPoseStorage::userTask() {
  if (!myRestored || mySaveInterval <= 0 || myLastSaved.mSecSince() <= mySaveInterval) return;
  const std::string line = poseLine();
  std::lock_guard<KvMutex> lock(*myPending.getMutex());
  myPendingLine = line;
  myPending.signal();
}

// Stopped by its owner or by Lumo::shutdown, which only clears the running
// flag: hence the timed wait. The last line left is written before it ends.
void* KvPoseStorage::writeLeftLines(void*) {
  for (;;) {
    bool running;
    {
      std::lock_guard<KvMutex> lock(*myPending.getMutex());
      while (myWriter.getRunning() && myPendingLine.empty()) myPending.timedWait(STOP_CHECK_MS);
      running = myWriter.getRunning();
    }
    writeLeftLine();
    if (!running) return nullptr;
  }
}

void KvPoseStorage::writeLeftLine() {
  std::lock_guard<KvMutex> file(myFileMutex);
  std::string line;
  {
    std::lock_guard<KvMutex> lock(*myPending.getMutex());
    line.swap(myPendingLine);
  }
  if (!line.empty()) writeFile(line);
}

bool KvPoseStorage::writeFile(const std::string& line) {
  if (!writeTempFile(line.c_str())) return false;
  if (rename(myTempFileName.c_str(), myFullFileName.c_str()) == 0) return true;
  const int error = errno;
  KvLog::log(KvLog::Terse,
             "KvPoseStorage::savePose: Could not move temp file %s to real file %s (errno %d)",
             myTempFileName.c_str(), myFullFileName.c_str(), error);
  if (error == EACCES)
    KvLog::log(KvLog::Terse,
               "KvPoseStorage::savePose: New file %s already exists or could not be written.",
               myFullFileName.c_str());
  unlink(myTempFileName.c_str());
  return false;
}
