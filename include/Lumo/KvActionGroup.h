#pragma once

#include <list>

class KvAction;
class KvRobot;

// A set of actions added to one robot together and switched on and off
// together. The group never owns its actions: neither it nor the ready-made
// groups delete the actions they hold or made.
//
// No lock of its own: callers outside the robot cycle hold the robot's lock.
class KvActionGroup {
 public:
  explicit KvActionGroup(KvRobot* robot);
  // Takes the group's actions off the robot.
  virtual ~KvActionGroup();
  KvActionGroup(const KvActionGroup&) = delete;
  KvActionGroup& operator=(const KvActionGroup&) = delete;

  virtual void addAction(KvAction* action, int priority);
  virtual void remAction(KvAction* action);
  // Switches the group's actions on; the robot's other actions keep their state.
  virtual void activate();
  // Leaves exactly the group's actions active on the robot.
  virtual void activateExclusive();
  // Switches the group's actions off; the robot's other actions keep their state.
  virtual void deactivate();
  // Takes the actions off the robot but keeps them in the list.
  virtual void removeActions();
  virtual void actionsRemoved() {}
  virtual std::list<KvAction*>* getActionList() { return &myActions; }

 protected:
  // Logs the refusal of a group without robot; true when there is a robot.
  bool haveRobot(const char* operation, const char* consequence = "failed") const;

  std::list<KvAction*> myActions;
  KvRobot* myRobot;
};
