/*
 * Base for robot actions: it keeps the name, the description, an active flag and a numbered list
 * of arguments, and gives a log that subclasses extend by overriding getDesired. Actions attached
 * to a robot through setRobot take themselves off that robot when destroyed.
 */
#include "Lumo/KvAction.h"

#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

// Static default read by every constructor; changing it affects only actions built afterwards.
bool KvAction::ourDefaultActivationState = true;

KvAction::KvAction(const char* name, const char* description)
    : myRobot(nullptr),
      myIsActive(ourDefaultActivationState),
      myNumArgs(0),
      myName(name),
      myDescription(description) {}

// The robot must never fire a destroyed action, so every entry goes, even
// when it was added more than once.
KvAction::~KvAction() {
  // An action never attached to a robot has nothing to remove.
  if (myRobot == nullptr) return;
  while (myRobot->remAction(this)) {
  }
}

bool KvAction::isActive() const {
  return myIsActive;
}

void KvAction::activate() {
  myIsActive = true;
}

void KvAction::deactivate() {
  myIsActive = false;
}

void KvAction::setRobot(KvRobot* robot) {
  myRobot = robot;
}

int KvAction::getNumArgs() const {
  return myNumArgs;
}

// Arguments are numbered 0 to getNumArgs()-1; any other number yields null.
const KvArg* KvAction::getArg(int number) const {
  auto it = myArgumentMap.find(number);
  return it == myArgumentMap.end() ? nullptr : &it->second;
}

KvArg* KvAction::getArg(int number) {
  auto it = myArgumentMap.find(number);
  return it == myArgumentMap.end() ? nullptr : &it->second;
}

const char* KvAction::getName() const {
  return myName.c_str();
}

const char* KvAction::getDescription() const {
  return myDescription.c_str();
}

// The base action has no desired record, so log skips that part for it.
const KvActionDesired* KvAction::getDesired() const {
  return nullptr;
}

KvActionDesired* KvAction::getDesired() {
  return nullptr;
}

// Arguments are numbered in call order from 0: the third call stores at 2 and leaves the count at
// 3.
void KvAction::setNextArgument(const KvArg& arg) {
  myArgumentMap[myNumArgs] = arg;
  ++myNumArgs;
}

void KvAction::log(bool verbose) {
  KvLog::log(KvLog::Terse, "Action %s isActive %d", getName(), isActive() ? 1 : 0);
  const KvActionDesired* desired = getDesired();
  // The desired record is logged only while the action is active and has one.
  if (isActive() && desired != nullptr) desired->log();
  if (!verbose) return;

  if (myDescription.empty())
    KvLog::log(KvLog::Terse, "Action %s has no description.", getName());
  else
    KvLog::log(KvLog::Terse, "Action %s is described as: %s", getName(), getDescription());
  // The argument list is logged only in verbose mode, and only when there are arguments.
  if (getNumArgs() <= 0) {
    KvLog::log(KvLog::Terse, "Action %s has no arguments.\n", getName());
    return;
  }
  KvLog::log(KvLog::Terse, "Action %s has %d arguments, of type(s):", getName(), getNumArgs());
  for (int number = 0; number < getNumArgs(); ++number) {
    const KvArg* arg = getArg(number);
    if (arg != nullptr) arg->print();
  }
  KvLog::logString(KvLog::Terse, "");
}
