#pragma once

#include <string>

#include "Lumo/KvCondition.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvFunctorASyncTask.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvTime.h"

class KvRobot;

// Makes the robot's pose survive a restart: restores it from a one-line text
// file ("x y th") at start-up, saves it at an interval once restored, and
// once more at exit. The file is replaced whole through a temporary file, so
// a reader finds either the old or the new line.
//
// restorePose runs in the starting thread, the user task in the robot cycle
// and the exit callback in the exiting thread; each takes the robot's lock
// (recursive) around the pose.
//
// The robot cycle only takes the pose: a thread of the storage writes it, so
// slow storage never stretches the cycle. savePose writes in the calling
// thread. myFileMutex serialises the writes and guards the file names;
// myPending's mutex guards the line the cycle left. Lock order: the robot's
// lock, myFileMutex, myPending's mutex (an exit may save under the robot's
// lock). The line the cycle left last is on disk once the storage is gone,
// also after Lumo::shutdown stopped the writer.
class KvPoseStorage {
 public:
  KvPoseStorage(KvRobot* robot, const char* baseDirectory = nullptr, int savePoseInterval = 1000,
                bool addExitCallback = true);
  ~KvPoseStorage();
  KvPoseStorage(const KvPoseStorage&) = delete;
  KvPoseStorage& operator=(const KvPoseStorage&) = delete;

  // NULL or empty means "robotPose"; a name beginning with '/' or '\' is
  // used as it is, any other is put right behind the base directory.
  bool restorePose(const char* fileName);
  bool savePose();
  void userTask();

 private:
  void setFileNames(const char* fileName);
  // The robot's pose as a file line; takes the robot's lock.
  std::string poseLine();
  // Under myFileMutex: replaces the file by one holding the line.
  bool writeFile(const std::string& line);
  // Writes the line to the temporary file, checking every step.
  bool writeTempFile(const char* line);
  // The writer thread: writes each line the cycle leaves until stopped.
  void* writeLeftLines(void*);
  // Writes the line the cycle left, if any.
  void writeLeftLine();

  KvRobot* myRobot;
  std::string myBaseDir;
  std::string myFileName;
  std::string myFullFileName;
  std::string myTempFileName;
  bool myRestored;
  int mySaveInterval;
  KvTime myLastSaved;
  bool myAddedExitCallback;
  KvRetFunctorC<bool, KvPoseStorage> mySaveCB;
  KvFunctorC<KvPoseStorage> myUserTaskCB;
  KvMutex myFileMutex;
  KvCondition myPending;
  std::string myPendingLine;  // empty: nothing left to write
  KvRetFunctor1C<void*, KvPoseStorage, void*> myWriterCB;
  KvFunctorASyncTask myWriter;  // last: it uses everything above
};
