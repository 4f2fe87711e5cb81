#pragma once

// The controller's command numbers, one table for the robot, its drivers and
// the services that send raw commands.
namespace kvcommand {

const unsigned char PULSE = 0;
const unsigned char OPEN = 1;   // argument 1
const unsigned char CLOSE = 2;  // argument 1
const unsigned char MOTORS = 4;
const unsigned char TRANS_ACCEL = 5;  // negative arguments decelerate
const unsigned char TRANS_VEL_MAX = 6;
const unsigned char MOVE = 8;
const unsigned char ROT_VEL_MAX = 10;
const unsigned char TRANS_VEL = 11;
const unsigned char HEADING = 12;  // in the controller's own frame
const unsigned char JOYINFO = 17;  // 2 streams joystick packets (0xF8)
const unsigned char CONFIG = 18;
const unsigned char ENCODER = 19;  // 2 streams encoder packets, 0 stops them
const unsigned char ROT_VEL = 21;
const unsigned char ROT_ACCEL = 23;  // negative arguments decelerate
const unsigned char SONAR = 28;
const unsigned char WHEEL_VELS = 32;

const unsigned char SIM_LASER_ENABLE = 35;       // the simulated laser on the robot link
const unsigned char SIM_LASER_START_ANGLE = 36;  // degrees
const unsigned char SIM_LASER_END_ANGLE = 37;    // degrees
const unsigned char SIM_LASER_INCREMENT = 38;    // hundredths of a degree

const unsigned char IO = 40;        // 2 streams I/O packets, 0 stops them
const unsigned char TTY2 = 42;      // bytes out of auxiliary port 1
const unsigned char GETAUX = 43;    // asks for bytes from auxiliary port 1 (0 cancels)
const unsigned char HOSTBAUD = 50;  // argument: index into the baud table
const unsigned char ESTOP = 55;     // argument 1
const unsigned char GYRO = 58;
const unsigned char TTY3 = 66;     // bytes out of auxiliary port 2
const unsigned char GETAUX2 = 67;  // asks for bytes from auxiliary port 2 (0 cancels)
const unsigned char LAT_VEL = 110;
const unsigned char LAT_ACCEL = 113;      // negative arguments decelerate
const unsigned char SIM_MAP_LOAD = 236;   // the simulator loads the named map file
const unsigned char SIM_SET_POSE = 224;   // simulator only: moves the simulated robot (x, y, th)
const unsigned char SIM_RESET = 225;      // simulator only: back to where it started
const unsigned char DEBUG_PACKETS = 251;  // 1 streams debug packets (0xFC), 0 stops them

}  // namespace kvcommand
