#pragma once

#include "Lumo/KvFunctor.h"

class KvArgumentBuilder;
class KvRobot;
class KvServerHandlerCommands;

// Raw commands to the robot's controller from a client: "com: <command>",
// "comInt: <command> <int>" or "com2Bytes: <command> <byte1> <byte2>". The
// motion form takes the robot out of state reflection, so only these
// commands move it, until it is called without arguments or a server mode
// is activated. Arguments are checked before anything changes.
//
// Runs in the server thread and holds the robot's lock for each command.
class KvServerSimpleComUC {
 public:
  KvServerSimpleComUC(KvServerHandlerCommands* handlerCommands, KvRobot* robot);
  virtual ~KvServerSimpleComUC();
  KvServerSimpleComUC(const KvServerSimpleComUC&) = delete;
  KvServerSimpleComUC& operator=(const KvServerSimpleComUC&) = delete;

  void command(KvArgumentBuilder* arg);
  void motionCommand(KvArgumentBuilder* arg);

 private:
  // A checked command: how many words, and their values.
  struct Parsed {
    size_t words = 0;
    int command = 0;
    int values[2] = {0, 0};
  };
  // The reason the words are refused, or NULL when they are good.
  static const char* check(KvArgumentBuilder* arg, Parsed* parsed);
  void processCommand(KvArgumentBuilder* arg, bool motionCommand);

  KvRobot* myRobot;
  KvServerHandlerCommands* myHandlerCommands;
  KvFunctor1C<KvServerSimpleComUC, KvArgumentBuilder*> myCommandCB;
  KvFunctor1C<KvServerSimpleComUC, KvArgumentBuilder*> myMotionCommandCB;
};
