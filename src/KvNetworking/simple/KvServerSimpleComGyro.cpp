/*
 * Registers two commands that switch an analog gyro on and off while holding the robot's lock.
 */
#include "KvNetworking/KvServerSimpleComGyro.h"

#include <mutex>

#include "KvNetworking/KvServerHandlerCommands.h"
#include "Lumo/KvAnalogGyro.h"
#include "Lumo/KvRobot.h"

KvServerSimpleComGyro::KvServerSimpleComGyro(KvServerHandlerCommands* handlerCommands,
                                             KvRobot* robot, KvAnalogGyro* gyro)
    : myHandlerCommands(handlerCommands),
      myRobot(robot),
      myGyro(gyro),
      myGyroEnableCB(this, &KvServerSimpleComGyro::gyroEnable),
      myGyroDisableCB(this, &KvServerSimpleComGyro::gyroDisable) {
  // The command handler is given the addresses of these member functors, so the commands stay
  // usable only while this object lives.
  myHandlerCommands->addCommand("GyroEnable", "Enables the gyro", &myGyroEnableCB);
  myHandlerCommands->addCommand("GyroDisable", "Disables the gyro", &myGyroDisableCB);
}

KvServerSimpleComGyro::~KvServerSimpleComGyro() = default;

// Any thread but the robot cycle holds the robot's lock around the gyro's switches.
void KvServerSimpleComGyro::gyroEnable() {
  // With no gyro both commands are still registered, but they do nothing.
  if (myGyro == nullptr) return;
  std::lock_guard<KvRobot> lock(*myRobot);
  myGyro->activate();
}

void KvServerSimpleComGyro::gyroDisable() {
  if (myGyro == nullptr) return;
  std::lock_guard<KvRobot> lock(*myRobot);
  myGyro->deactivate();
}
