#pragma once

#include <memory>
#include <vector>

#include "Lumo/KvFunctor.h"

class KvRobot;
class KvServerHandlerCommands;
class KvServerHandlerPopup;

// Switches for the robot's movement logging and packet tracking, action
// logging, the trip odometer and, with a popup handler, a popup of the
// movement parameters. Runs in the server thread under the robot's lock.
class KvServerSimpleComMovementLogging {
 public:
  KvServerSimpleComMovementLogging(KvServerHandlerCommands* handlerCommands, KvRobot* robot,
                                   KvServerHandlerPopup* popupHandler = nullptr);
  virtual ~KvServerSimpleComMovementLogging();
  KvServerSimpleComMovementLogging(const KvServerSimpleComMovementLogging&) = delete;
  KvServerSimpleComMovementLogging& operator=(const KvServerSimpleComMovementLogging&) = delete;

  void logActions();
  void resetOdometer();
  void popupMovementParams();

 private:
  // One switch: a robot setter called with a fixed value.
  class Switch : public KvFunctor {
   public:
    Switch(KvRobot* robot, void (KvRobot::*setter)(bool), bool value)
        : myRobot(robot), mySetter(setter), myValue(value) {}
    void invoke() override;

   private:
    KvRobot* myRobot;
    void (KvRobot::*mySetter)(bool);
    bool myValue;
  };

  KvRobot* myRobot;
  KvServerHandlerCommands* myHandlerCommands;
  KvServerHandlerPopup* myPopupHandler;
  std::vector<std::unique_ptr<KvFunctor>> myFunctors;
};
