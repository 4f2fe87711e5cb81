// Status, I/O and gyro packets of any content through the robot's handlers
// into the bumper and infrared devices and the gyro: nothing may crash or
// read out of bounds.
#include <cstddef>
#include <cstdint>

#include "Lumo/KvAnalogGyro.h"
#include "Lumo/KvBumpers.h"
#include "Lumo/KvConfigSection.h"
#include "Lumo/KvIRs.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvRobotParams.h"

namespace {

// A robot with bumpers front and rear and ten newer infrared sensors,
// two more than the inputs carry.
KvRobot* makeRobot() {
  KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
  KvRobot* robot = new KvRobot("fuzz robot", true, false, true, false);
  KvRobotParams* params = new KvRobotParams();
  KvConfigSection* accessories = params->findSection("Accessories the robot has");
  accessories->findParam("TableSensingIR")->setBool(true);
  accessories->findParam("NewTableSensingIR")->setBool(true);
  accessories->findParam("FrontBumpers")->setBool(true);
  accessories->findParam("RearBumpers")->setBool(true);
  params->findSection("IR parameters")->findParam("IRNum")->setInt(10);
  for (int i = 0; i < 10; ++i) params->setIRUnit(i, i % 2, i % 3, 10 * i, -10 * i);
  robot->setRobotParams(params);
  return robot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KvRobot* robot = makeRobot();
  static KvBumpers* bumpers = [] {
    KvBumpers* device = new KvBumpers(30, 30, "bumpers", 15, 128);
    robot->addRangeDevice(device);
    return device;
  }();
  static KvIRs* irs = [] {
    KvIRs* device = new KvIRs(10, 10, "irs", 15);
    robot->addRangeDevice(device);
    return device;
  }();
  static KvAnalogGyro* gyro = new KvAnalogGyro(robot);
  if (size < 1) return 0;

  KvRobotPacket packet;
  packet.empty();
  // A first byte of 0x98 is a gyro packet; the others keep their old meaning.
  packet.setID(data[0] == 0x98 ? 0x98 : (data[0] & 1) != 0 ? 0xF0 : 0x32);
  // A packet holds at most 255 bytes after its count.
  const size_t payload = size - 1 > 200 ? 200 : size - 1;
  if (payload > 0) packet.dataToBuf(data + 1, static_cast<int>(payload));
  packet.finalizePacket();
  packet.resetRead();
  if (packet.getID() == 0x98)
    gyro->handleGyroPacket(&packet);
  else if (packet.getID() == 0xF0)
    robot->processIOPacket(&packet);
  else
    robot->processMotorPacket(&packet);
  bumpers->processReadings();
  irs->processReadings();
  return 0;
}
