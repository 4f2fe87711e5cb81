#pragma once

class KvRobot;

// Whether the connected robot said it is a simulator (serial number "SIM" in
// its connection-time CONFIG packet). Commands that only a simulator
// understands are sent only when this holds: a real controller may read them
// as something else. Callers hold the robot's lock: the cycle takes a
// CONFIG packet in whenever one comes.
bool kvIsSimulatorRobot(const KvRobot* robot);
