#pragma once

#include "Lumo/KvFunctor.h"

class KvAnalogGyro;
class KvRobot;
class KvServerHandlerCommands;

// Switches the gyro on and off from a client; without a gyro the commands
// do nothing.
class KvServerSimpleComGyro {
 public:
  KvServerSimpleComGyro(KvServerHandlerCommands* handlerCommands, KvRobot* robot,
                        KvAnalogGyro* gyro);
  virtual ~KvServerSimpleComGyro();
  KvServerSimpleComGyro(const KvServerSimpleComGyro&) = delete;
  KvServerSimpleComGyro& operator=(const KvServerSimpleComGyro&) = delete;

  void gyroEnable();
  void gyroDisable();

 private:
  KvServerHandlerCommands* myHandlerCommands;
  KvRobot* myRobot;
  KvAnalogGyro* myGyro;
  KvFunctorC<KvServerSimpleComGyro> myGyroEnableCB;
  KvFunctorC<KvServerSimpleComGyro> myGyroDisableCB;
};
