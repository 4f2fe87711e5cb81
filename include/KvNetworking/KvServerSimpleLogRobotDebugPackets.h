#pragma once

#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"

class KvRobot;
class KvRobotPacket;
class KvServerHandlerCommands;
class KvStringInfoGroup;

// Switches the controller's debug packets (0xFC) on, writes their values to
// a text file, one line per group with the time, and keeps the last values
// for status strings.
//
// The commands run in the server thread and take the robot's lock around
// the controller commands; the packet handler runs in the robot cycle.
// myValuesMutex guards the last values, which any thread may read.
class KvServerSimpleLogRobotDebugPackets {
 public:
  KvServerSimpleLogRobotDebugPackets(KvServerHandlerCommands* handlerCommands, KvRobot* robot,
                                     const char* baseDirectory = "");
  virtual ~KvServerSimpleLogRobotDebugPackets();
  KvServerSimpleLogRobotDebugPackets(const KvServerSimpleLogRobotDebugPackets&) = delete;
  KvServerSimpleLogRobotDebugPackets& operator=(const KvServerSimpleLogRobotDebugPackets&) = delete;

  // A name beginning with '/' or '\' is used as it is, any other goes
  // behind the base directory.
  bool startLogging(const char* fileName = "robotDebugPacketsLog.txt");
  bool stopLogging();
  bool packetHandler(KvRobotPacket* packet);
  // The last value at index within a group; 0 when none was seen.
  int getValue(int index);
  int getNumValues();
  void addToInfoGroup(KvStringInfoGroup* infoGroup, const char* name, int index,
                      const char* format = "%d");

 private:
  KvRobot* myRobot;
  KvServerHandlerCommands* myHandlerCommands;
  std::string myBaseDir;
  FILE* myFile;
  KvMutex myValuesMutex;
  std::map<int, int> myVals;
  int myNumValues;
  KvRetFunctor1C<bool, KvServerSimpleLogRobotDebugPackets, KvRobotPacket*> myPacketHandlerCB;
  KvRetFunctor1C<bool, KvServerSimpleLogRobotDebugPackets, const char*> myStartLoggingCB;
  KvRetFunctorC<bool, KvServerSimpleLogRobotDebugPackets> myStopLoggingCB;
  // The producers of the status strings, one per index added.
  std::list<std::unique_ptr<KvRetFunctor1C<int, KvServerSimpleLogRobotDebugPackets, int>>>
      myValueCBs;
};
