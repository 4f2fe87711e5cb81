#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "ClockedTcpConnection.h"
#include "FakeRobotController.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"

namespace kvtest {

// Holds the robot's lock for a scope, as every thread but the cycle must.
class RobotLock {
 public:
  explicit RobotLock(KvRobot* robot) : myRobot(robot) { myRobot->lock(); }
  ~RobotLock() { myRobot->unlock(); }
  RobotLock(const RobotLock&) = delete;
  RobotLock& operator=(const RobotLock&) = delete;

 private:
  KvRobot* myRobot;
};

// A robot without a controller whose pose and pose history a test sets.
// Neither in the library's robot list nor among its exit callbacks.
class LoneRobot : public KvRobot {
 public:
  LoneRobot() : KvRobot("lone robot", true, false, true, false) {}

  // The robot stands at pose; its encoder frame is the global one. Under the
  // robot's lock, since a server thread may be reading the pose.
  void place(const KvPose& pose) {
    RobotLock hold(this);
    myEncoderTransform = KvTransform();
    myEncoderPose.setPose(pose);
    myGlobalPose = pose;
  }
  void addHistory(KvTime time, const KvPose& pose, const KvPose& encoderPose) {
    myInterpolation.addReading(time, pose);
    myEncoderInterpolation.addReading(time, encoderPose);
  }
  // Transducer n mounted at mount on the robot, ignored until it reads; the
  // robot counts transducers up to the highest number given.
  void addSonar(int n, const KvPose& mount) {
    KvSensorReading* reading = new KvSensorReading(mount.getX(), mount.getY(), mount.getTh());
    reading->setIgnoreThisReading(true);
    delete mySonars[n];
    mySonars[n] = reading;
    if (n + 1 > myNumSonar) myNumSonar = n + 1;
  }
  // Transducer n measured range (mm) at time with the robot at pose (the
  // encoder pose the same); the transducer must have been added.
  void setSonarReading(int n, int range, KvTime time, const KvPose& pose, bool ignore = false) {
    mySonars.at(n)->newData(range, pose, pose, KvTransform(pose), getCounter(), time, ignore, 0);
  }
  // What the controller's packets would report (mm/s, deg/s).
  void setVelocities(double vel, double rotVel = 0, double latVel = 0) {
    myVel = vel;
    myRotVel = rotVel;
    myLatVel = latVel;
  }
  // The decelerations in use (mm/s², deg/s²), past the absolute maxima.
  void setDecels(double trans, double rot = 0, double lat = 0) {
    myTransDecel = trans;
    myRotDecel = rot;
    myLatDecel = lat;
  }
  // The velocity maxima in use (mm/s, deg/s), past the absolute maxima.
  void setVelMaxes(double trans, double rot, double lat = 0) {
    myTransVelMax = trans;
    myRotVelMax = rot;
    myLatVelMax = lat;
  }
  void setStallValue(int stallValue) { myStallValue = stallValue; }
  void setDigIn(unsigned char digIn) { myDigIn = digIn; }
  void setIODigIn(const std::vector<unsigned char>& bytes) {
    myIODigInSize = static_cast<int>(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) myIODigIn[i] = bytes[i];
  }
  // Parameters from a robot parameter file's text (kept in dir).
  bool useParams(TempDir* dir, const std::string& paramText) {
    const std::string file = dir->write("robot.p", paramText);
    return loadParamFile(file.c_str());
  }
};

// A robot connected over loopback TCP to a fake controller that streams a
// status packet every 20 ms. The robot reads its parameter files from a
// directory of the setup's own; paramText becomes the robot's own file
// ("params/" and the fake's name, "fake.p"), so a test chooses the
// parameters. The cycle runs from connect on unless asked otherwise; the
// destructor stops it before the robot goes.
class ConnectedRobot {
 public:
  ConnectedRobot() = default;
  ~ConnectedRobot() {
    robot.stopRunning(false);
    robot.waitForRunExit(2000);
  }
  ConnectedRobot(const ConnectedRobot&) = delete;
  ConnectedRobot& operator=(const ConnectedRobot&) = delete;

  bool connect(const FakeRobotConfig& config = FakeRobotConfig(),
               const FakeRobotStatus& status = FakeRobotStatus(), const std::string& paramText = "",
               bool runCycle = true) {
    if (::mkdir(dir.file("params").c_str(), 0755) != 0) return false;
    dir.write("params/" + config.name + ".p", paramText);
    Lumo::setDirectory(dir.path().c_str());
    fake.setConfig(config);
    fake.setStatus(status);
    fake.setStatusPeriod(std::chrono::milliseconds(20));
    if (!fake.startTcp() || conn.open("127.0.0.1", fake.port()) != 0) return false;
    robot.setDeviceConnection(&conn);
    robot.setCycleTime(20);
    robot.setControllerWaitTime(controllerWaitMs);
    if (!robot.blockingConnect()) return false;
    if (runCycle) robot.runAsync(true);
    return true;
  }

  // Runs body under the robot's lock and returns what it returns.
  template <class Body>
  auto locked(Body body) -> decltype(body()) {
    RobotLock lock(&robot);
    return body();
  }

  // ms the handshake waits for each answer (and a disconnect after its
  // close); short, so that a robot's going costs a test little.
  unsigned int controllerWaitMs = 100;
  TempDir dir;
  FakeRobotController fake;
  // Stamps reads by this host's clock unless a test sets another.
  ClockedTcpConnection conn;
  // Neither in the library's robot list nor among its exit callbacks.
  KvRobot robot{"test robot", true, false, true, false};
};

// Stops a robot's cycle when it goes out of scope. Declared after the
// devices and actions a test gives the robot, it lets them go only once the
// cycle no longer runs them, on every way out of the test.
class CycleStopper {
 public:
  explicit CycleStopper(KvRobot* robot) : myRobot(robot) {}
  ~CycleStopper() {
    myRobot->stopRunning(false);
    myRobot->waitForRunExit(2000);
  }
  CycleStopper(const CycleStopper&) = delete;
  CycleStopper& operator=(const CycleStopper&) = delete;

 private:
  KvRobot* myRobot;
};

}  // namespace kvtest
