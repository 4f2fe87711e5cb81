#pragma once

class KvRobotPacket;

// The factors that turn a controller's raw values into the robot's units
// (the robot parameters of the same names).
struct KvRobotConversionFactors {
  double dist = 1.0;        // mm per position count
  double angle = 0.001534;  // radians per heading count
  double vel = 1.0;         // mm/s per wheel velocity unit
  double range = 1.0;       // mm per sonar range unit
  double diff = 0.0056;     // wheel velocity difference (mm/s) to rad/s
};

// One sonar reading of a status packet.
struct KvRobotSonarField {
  char number;
  int range;  // mm
};

// The fields of one status packet (ids 0x32, 0x33) in the robot's units.
// The has-flags tell which optional groups the packet carried; the values
// the robot takes even when a group is absent (second battery, rotational
// velocity, fault flags) already hold their stand-ins then.
struct KvRobotStatusFields {
  // Enough for any sonar count a signed byte can announce.
  static const int MAX_SONAR = 127;

  int x = 0;            // raw 15-bit position counter
  int y = 0;            // raw 15-bit position counter
  int th = 0;           // raw heading counter
  double leftVel = 0;   // mm/s
  double rightVel = 0;  // mm/s
  double batteryVoltage = 0;
  int stallValue = 0;
  double control = 0;  // heading set point, degrees relative to the heading
  int flags = 0;
  double compass = 0;  // degrees
  int numSonar = 0;
  KvRobotSonarField sonar[MAX_SONAR];

  bool hasIOGroup = false;
  int analogPortSelected = 0;
  unsigned char analog = 0;
  unsigned char digIn = 0;
  unsigned char digOut = 0;
  double realBatteryVoltage = 0;  // the first voltage when absent
  bool hasChargeState = false;
  int chargeState = 0;
  double rotVel = 0;  // deg/s; from the wheel velocities when absent
  bool hasFaultFlags = false;
  int faultFlags = 0;
  bool hasLatVel = false;
  double latVel = 0;  // mm/s
  bool hasTemperature = false;
  signed char temperature = 0;
};

// The step between two readings of the controller's odometry counters, in
// mm and degrees; th is not normalised.
struct KvRobotOdometryStep {
  double x = 0;
  double y = 0;
  double th = 0;
};

// Pure decoding of the controller's status packet: no robot, no lock, no log.
class KvRobotStatusDecoder {
 public:
  KvRobotStatusDecoder() = delete;

  // Reads every field from the packet's read position (just after the id).
  // False when the packet was too short for its fields: the packet is then
  // marked invalid and fields must not be applied.
  static bool decode(KvRobotPacket* packet, const KvRobotConversionFactors& factors,
                     KvRobotStatusFields* fields);
  // The step from the previous counters to the new ones, undoing the wrap of
  // the 15-bit position counters; the heading counter does not wrap.
  static KvRobotOdometryStep odometryStep(int lastX, int lastY, int lastTh, int x, int y, int th,
                                          const KvRobotConversionFactors& factors);
  // A difference of two 15-bit counters, taken the short way round.
  static int unwrapCounterStep(int step);
};
