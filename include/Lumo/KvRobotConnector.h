#pragma once

#include <string>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvSerialConnection.h"
#include "Lumo/KvTcpConnection.h"

class KvArgumentParser;
class KvRobot;

// Turns the robot options of the command line into the robot's device
// connection: TCP to a named remote host (no fallback), else TCP to a
// simulator on this machine, else the serial port, which the robot's
// handshake opens. It also switches on the robot's packet and movement
// logging when asked and adds its options to the usage text.
//
// The connector owns both connections, so it outlives the robot's use of
// them; the library keeps its parse and usage callbacks, so it lives as long
// as the program. The parser is not owned and must outlive it too.
// Used from the main thread during start-up only; no lock.
class KvRobotConnector {
 public:
  // Registers the parse callback with Lumo at position 75 and the usage
  // callback at 90. With autoParseArgs, setupRobot parses the options itself.
  KvRobotConnector(KvArgumentParser* parser, KvRobot* robot = nullptr, bool autoParseArgs = true);
  KvRobotConnector(const KvRobotConnector&) = delete;
  KvRobotConnector& operator=(const KvRobotConnector&) = delete;

  // False at the first option given without a usable value; the options
  // after it in check order are then left unread.
  bool parseArgs();
  bool parseArgs(KvArgumentParser* parser);
  void logOptions() const;
  // Chooses the robot's device connection. The first robot given is kept;
  // without one the kept robot is set up. False without any robot or when a
  // named remote host cannot be reached.
  bool setupRobot();
  bool setupRobot(KvRobot* robot);
  // setupRobot, then the robot's blockingConnect, whose result is returned.
  bool connectRobot();
  bool connectRobot(KvRobot* robot);
  bool getRemoteIsSim() const;
  // NULL when no remote host was given.
  const char* getRemoteHost() const;

 protected:
  KvRobot* myRobot;
  bool myUsingSim;
  std::string myRemoteHost;  // empty: none
  std::string myRobotPort;   // empty: the serial connection's default
  int myRobotBaud;
  int myRemoteRobotTcpPort;
  bool myRemoteIsSim;
  bool myRobotLogPacketsReceived;
  bool myRobotLogPacketsSent;
  bool myRobotLogMovementReceived;
  bool myRobotLogMovementSent;
  bool myRobotLogVelocitiesReceived;
  bool myRobotLogActions;
  bool myAutoParseArgs;
  bool myParsedArgs;
  KvArgumentParser* myParser;
  KvTcpConnection myRemoteConn;
  KvSerialConnection mySerialConn;
  KvRetFunctorC<bool, KvRobotConnector> myParseArgsCB;
  KvConstFunctorC<KvRobotConnector> myLogOptionsCB;

 private:
  void switchOnLogging(KvRobot* robot) const;
  bool connectTcp(KvRobot* robot);
  void useSerial(KvRobot* robot);
};
