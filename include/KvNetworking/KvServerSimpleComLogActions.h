#pragma once

#include "Lumo/KvFunctor.h"

class KvRobot;
class KvServerHandlerCommands;

// Writes the robot's actions to the log once, on a client's command.
class KvServerSimpleComLogActions {
 public:
  KvServerSimpleComLogActions(KvServerHandlerCommands* handlerCommands, KvRobot* robot);
  KvServerSimpleComLogActions(const KvServerSimpleComLogActions&) = delete;
  KvServerSimpleComLogActions& operator=(const KvServerSimpleComLogActions&) = delete;

  void logActions();

 private:
  KvRobot* myRobot;
  KvFunctorC<KvServerSimpleComLogActions> myLogActionsCB;
};
