#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvPose.h"

// Replays a recorded robot log file as the robot's connection. The file's
// first line begins "// Velmo log file"; line 2 may be "// Robot position"
// followed by "x y th" (mm, mm, degrees) or "// Robot name" followed by
// "name type subtype"; every further line is one whole robot frame written as
// decimal byte values. Reads alternate between the next recorded frame and
// nothing, so the robot's cycle gets at most one frame per cycle; writes are
// accepted and dropped.
//
// No lock: one owner at a time (see KvDeviceConnection).
class KvLogFileConnection : public KvDeviceConnection {
 public:
  // Codes returned by open.
  enum Open { OPEN_FILE_NOT_FOUND = 1, OPEN_NOT_A_LOG_FILE = 2 };

  KvLogFileConnection();
  ~KvLogFileConnection() override;

  // The bytes of the next frame line (at most size), 0 on every other call,
  // -1 (and closed) after the last line. msWait is not used.
  int read(char* data, unsigned int size, unsigned int msWait) override;
  // Returns size; nothing is written.
  int write(const char* data, unsigned int size) override;
  int getStatus() const override { return myStatus; }
  bool openSimple() override;
  bool close() override;
  const char* getOpenMessage(int messageNumber) const override;
  KvTime getTimeRead(int index) const override;
  bool isTimeStamping() const override { return false; }

  // NULL gives "robot.log".
  void setLogFile(const char* fileName = nullptr);
  const char* getLogFile() const { return myLogFile.c_str(); }
  // setLogFile(fileName), then open().
  int open(const char* fileName);
  // Opens the file set before and reads its header: 0 or an Open code.
  int open();

  // From the header; the defaults ("random", "tuvsa", "tuvsa") until a
  // header names the robot.
  const char* getRobotName() const { return myName.c_str(); }
  const char* getRobotType() const { return myType.c_str(); }
  const char* getRobotSubType() const { return mySubType.c_str(); }
  bool havePose() const { return myHavePose; }
  KvPose getLogPose() const { return myLogPose; }

 private:
  bool readLine(char* line, int size);
  void readHeaderBlock(char* line);
  void closeFile();

  KvPose myLogPose;
  bool myHavePose;
  std::string myName;     // at most 99 characters
  std::string myType;     // at most 19 characters
  std::string mySubType;  // at most 19 characters
  std::map<int, std::string> myStrMap;
  int myStatus;
  int myCounter;  // a frame is read while it is above 0
  std::string myLogFile;
  FILE* myFD;
};
