#pragma once

#include <map>
#include <string>

#include "Lumo/KvActionDesired.h"
#include "Lumo/KvArg.h"

class KvRobot;

// The base of every behaviour. A robot fires its active actions once per
// cycle through its resolver; each returns the motion it wants.
//
// Actions run in the robot cycle thread under the robot's lock; any other
// thread that activates, tunes, adds or removes one holds that lock too.
class KvAction {
 public:
  // Every action starts with this activation state.
  static bool ourDefaultActivationState;

  KvAction(const char* name, const char* description);
  KvAction(const KvAction&) = delete;
  KvAction& operator=(const KvAction&) = delete;
  virtual ~KvAction();

  virtual bool isActive() const;
  virtual void activate();
  virtual void deactivate();
  // currentDesired: what the levels above have resolved so far this cycle.
  // The result is the action's own record, valid until its next fire, or
  // NULL for no wish.
  virtual KvActionDesired* fire(KvActionDesired currentDesired) = 0;
  virtual void setRobot(KvRobot* robot);
  virtual int getNumArgs() const;
  // NULL when no argument has that number.
  virtual const KvArg* getArg(int number) const;
  virtual KvArg* getArg(int number);
  virtual const char* getName() const;
  virtual const char* getDescription() const;
  // The record fire fills; an action that has one overrides both forms.
  virtual const KvActionDesired* getDesired() const;
  virtual KvActionDesired* getDesired();
  // Terse lines: name and activity, the wanted motion of an active action,
  // and with verbose the description and the arguments.
  virtual void log(bool verbose);

 protected:
  // For constructors: the argument (bound to a member) gets the next number.
  void setNextArgument(const KvArg& arg);

  KvRobot* myRobot;
  bool myIsActive;
  int myNumArgs;
  std::map<int, KvArg> myArgumentMap;
  std::string myName;
  std::string myDescription;
};
