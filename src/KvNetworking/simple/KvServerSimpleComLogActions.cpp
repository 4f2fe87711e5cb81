/*
 * Registers a LogActions command that writes the robot's current actions to the log. It holds the
 * robot's lock so that the action list cannot change while it is being logged.
 */
#include "KvNetworking/KvServerSimpleComLogActions.h"

#include <mutex>

#include "KvNetworking/KvServerHandlerCommands.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

KvServerSimpleComLogActions::KvServerSimpleComLogActions(KvServerHandlerCommands* handlerCommands,
                                                         KvRobot* robot)
    : myRobot(robot), myLogActionsCB(this, &KvServerSimpleComLogActions::logActions) {
  handlerCommands->addCommand("LogActions", "Write current KvRobot actions to server log file.",
                              &myLogActionsCB);
}

void KvServerSimpleComLogActions::logActions() {
  std::lock_guard<KvRobot> lock(*myRobot);
  KvLog::log(KvLog::Normal, "Server simple command logActions: current KvRobot actions are:");
  myRobot->logActions(false);
}
