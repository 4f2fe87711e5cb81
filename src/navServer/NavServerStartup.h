#pragma once

class KvRobot;

// What navServer's start-up prints and the gyro's status text; main's
// ordered steps are in navServer.cpp, the objects it builds in
// NavServerObjects.

// Set the first time getGyroStatusString sees the gyro fault flag; never
// cleared, so an operator learns that the gyro failed even after it recovered.
extern bool gyroErrored;

// The usage text: the program's own lines, then every component's options.
void usage(const char* programName);

// The text of the "Gyro/IMU Status" information string: "N/A" without a
// robot, without its connection-time CONFIG packet or without a gyro
// (type 1 or less); otherwise "ERROR/OFF", "OK but error before" or "OK".
// Takes the robot's lock; called from the server thread only.
const char* getGyroStatusString(KvRobot* robot);

// How to make and set a map, for a server started without one.
void logNoMapHelp();

// Waits, up to timeoutMs, until the robot holds a sonar reading that is not
// ignored: a controller's status packets run on a timer of their own, so the
// first ones with sonar may come a while after the connection. Logs one line
// when none came. Takes the robot's lock; the robot's cycle must be running.
bool waitForSonarReadings(KvRobot* robot, int timeoutMs);
