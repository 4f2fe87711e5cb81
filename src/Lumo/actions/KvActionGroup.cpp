/*
 * Keeps a list of actions that belong together and registers each one with a single robot at its
 * own priority, so the whole set can be activated, deactivated or removed at once. Every method
 * first checks the robot pointer through haveRobot, which logs and refuses when it is NULL.
 * Subclasses build their sets in their constructors through addAction.
 */
#include "Lumo/KvActionGroup.h"

#include "Lumo/KvAction.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

KvActionGroup::KvActionGroup(KvRobot* robot) : myRobot(robot) {}

KvActionGroup::~KvActionGroup() {
  removeActions();
}

bool KvActionGroup::haveRobot(const char* operation, const char* consequence) const {
  if (myRobot != NULL) return true;
  KvLog::log(KvLog::Terse, "KvActionGroup::%s: NULL robot pointer... %s.", operation, consequence);
  return false;
}

void KvActionGroup::addAction(KvAction* action, int priority) {
  if (!haveRobot("addAction")) return;
  // The group's list and the robot's registration are kept in step: an action is added to or
  // removed from both at the same time.
  myActions.push_back(action);
  myRobot->addAction(action, priority);
}

void KvActionGroup::remAction(KvAction* action) {
  if (!haveRobot("remAction")) return;
  myActions.remove(action);
  myRobot->remAction(action);
}

void KvActionGroup::activate() {
  if (!haveRobot("activate")) return;
  for (KvAction* action : myActions) action->activate();
}

void KvActionGroup::activateExclusive() {
  if (!haveRobot("activateExclusive")) return;
  // Every robot action is switched off before the group's own are switched on, so only this group
  // runs; the reverse order would switch the group's actions off again.
  myRobot->deactivateActions();
  for (KvAction* action : myActions) action->activate();
}

void KvActionGroup::deactivate() {
  if (!haveRobot("deactivate")) return;
  for (KvAction* action : myActions) action->deactivate();
}

void KvActionGroup::removeActions() {
  if (!haveRobot("removeActions", "very bad")) return;
  for (KvAction* action : myActions) myRobot->remAction(action);
}
