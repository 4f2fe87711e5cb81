/*
 * Connects a KvRobot to either a TCP endpoint or a serial port chosen from command-line options.
 * The constructor registers parseArgs and logOptions with Lumo, and parseArgs fills the option
 * fields. setupRobot switches on the requested logging, then tries TCP to the remote host, or to
 * the local address when none was given. It falls back to serial only when no remote host was
 * named. connectRobot then runs the robot's blocking handshake. The connection objects are members
 * handed to the robot by address, so the connector must outlive the robot's use of them.
 */
#include "Lumo/KvRobotConnector.h"

#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

const int PARSE_ARGS_POSITION = 75;
const int LOG_OPTIONS_POSITION = 90;
// The simulator runs on this machine; loopback reaches it without a lookup.
const char* const LOCAL_HOST = "127.0.0.1";
// Compared with the robot name, ignoring case, in getRemoteIsSim.
const char* const SIMULATOR_NAME = "Quorvel";

// logOptions prints these one per line, in this order.
const char* const USAGE_LINES[] = {
    "Options for KvRobotConnector (see docs for more details):",
    "",
    "Robot options:",
    "-remoteHost <remoteHostNameOrIP>",
    "-rh <remoteHostNameOrIP>",
    "-robotPort <robotSerialPort>",
    "-rp <robotSerialPort>",
    "-robotBaud <baud>",
    "-rb <baud>",
    "-remoteRobotTcpPort <remoteRobotTcpPort>",
    "-rrtp <remoteRobotTcpPort>",
    "-remoteIsSim",
    "-ris",
    "-robotLogPacketsReceived",
    "-rlpr",
    "-robotLogPacketsSent",
    "-rlps",
    "-robotLogMovementReceived",
    "-rlmr",
    "-robotLogMovementSent",
    "-rlms",
    "-robotLogVelocitiesReceived",
    "-rlvr",
    "-robotLogActions",
    "-rla",
};

// The long form is only looked for when the short one is absent.
void checkFlag(KvArgumentParser* parser, const char* shortName, const char* longName, bool* field) {
  if (parser->checkFlag(shortName) || parser->checkFlag(longName)) *field = true;
}

// Returns false only when the parser rejects the value. A null value leaves the field as it was.
bool checkText(KvArgumentParser* parser, const char* name, std::string* field) {
  const char* value = nullptr;
  if (!parser->checkStringParameter(name, &value)) return false;
  if (value != nullptr) *field = value;
  return true;
}

// Short before long, so a long form given as well wins; false (the parse
// ends) at the first bad value.
bool checkText(KvArgumentParser* parser, const char* shortName, const char* longName,
               std::string* field) {
  return checkText(parser, shortName, field) && checkText(parser, longName, field);
}

bool checkInt(KvArgumentParser* parser, const char* shortName, const char* longName, int* field) {
  // Both forms are read, short then long, so a long form given as well wins. For example, "-rb
  // 19200 -robotBaud 38400" gives 38400. A rejected short form stops the check before the long
  // one.
  return parser->checkIntParameter(shortName, field) && parser->checkIntParameter(longName, field);
}

}  // namespace

// The defaults are 9600 baud and TCP port 8101. Parsing happens when Lumo runs its parse
// callbacks, or in setupRobot when autoParseArgs is set.
KvRobotConnector::KvRobotConnector(KvArgumentParser* parser, KvRobot* robot, bool autoParseArgs)
    : myRobot(robot),
      myUsingSim(false),
      myRobotBaud(9600),
      myRemoteRobotTcpPort(8101),
      myRemoteIsSim(false),
      myRobotLogPacketsReceived(false),
      myRobotLogPacketsSent(false),
      myRobotLogMovementReceived(false),
      myRobotLogMovementSent(false),
      myRobotLogVelocitiesReceived(false),
      myRobotLogActions(false),
      myAutoParseArgs(autoParseArgs),
      myParsedArgs(false),
      myParser(parser),
      myParseArgsCB(this, &KvRobotConnector::parseArgs),
      myLogOptionsCB(this, &KvRobotConnector::logOptions) {
  myParseArgsCB.setName("KvRobotConnector");
  myLogOptionsCB.setName("KvRobotConnector");
  Lumo::addParseArgsCB(&myParseArgsCB, PARSE_ARGS_POSITION);
  Lumo::addLogOptionsCB(&myLogOptionsCB, LOG_OPTIONS_POSITION);
}

bool KvRobotConnector::parseArgs() {
  return parseArgs(myParser);
}

bool KvRobotConnector::parseArgs(KvArgumentParser* parser) {
  // Set before any check, so a parse that fails later still stops setupRobot's warning about
  // unparsed arguments.
  myParsedArgs = true;
  checkFlag(parser, "-ris", "-remoteIsSim", &myRemoteIsSim);
  checkFlag(parser, "-rlpr", "-robotLogPacketsReceived", &myRobotLogPacketsReceived);
  checkFlag(parser, "-rlps", "-robotLogPacketsSent", &myRobotLogPacketsSent);
  checkFlag(parser, "-rlmr", "-robotLogMovementReceived", &myRobotLogMovementReceived);
  checkFlag(parser, "-rlms", "-robotLogMovementSent", &myRobotLogMovementSent);
  checkFlag(parser, "-rlvr", "-robotLogVelocitiesReceived", &myRobotLogVelocitiesReceived);
  checkFlag(parser, "-rla", "-robotLogActions", &myRobotLogActions);
  // The first rejected value stops the chain, and the options after it keep their defaults.
  return checkText(parser, "-rh", "-remoteHost", &myRemoteHost) &&
         checkText(parser, "-rp", "-robotPort", &myRobotPort) &&
         checkInt(parser, "-rrtp", "-remoteRobotTcpPort", &myRemoteRobotTcpPort) &&
         checkInt(parser, "-rb", "-robotBaud", &myRobotBaud);
}

void KvRobotConnector::logOptions() const {
  for (const char* line : USAGE_LINES) KvLog::log(KvLog::Terse, "%s", line);
}

bool KvRobotConnector::setupRobot() {
  return setupRobot(nullptr);
}

bool KvRobotConnector::setupRobot(KvRobot* robot) {
  // A given robot becomes myRobot only when the connector had none. For example, a connector built
  // with robot A and called with B sets up B, while myRobot stays A.
  if (myRobot == nullptr) myRobot = robot;
  if (robot == nullptr) robot = myRobot;
  if (robot == nullptr) {
    KvLog::log(KvLog::Normal, "KvRobotConnector::setupRobot: NULL robot, cannot setup robot");
    return false;
  }
  // With automatic parsing, the arguments are parsed again on every setup.
  if (myAutoParseArgs)
    parseArgs();
  else if (!myParsedArgs)
    KvLog::log(KvLog::Normal,
               "KvRobotConnector: Args not parsed and are not autoparsed, so connection may "
               "fail and command line arguments won't be used");
  switchOnLogging(robot);
  // TCP is tried first even without a remote host, against the local address.
  if (connectTcp(robot)) return true;
  if (getRemoteHost() != nullptr) {
    KvLog::log(KvLog::Terse, "Could not connect robot to remote host %s, port %d.\n",
               getRemoteHost(), myRemoteRobotTcpPort);
    return false;
  }
  useSerial(robot);
  return true;
}

void KvRobotConnector::switchOnLogging(KvRobot* robot) const {
  if (myRobotLogPacketsReceived) robot->setPacketsReceivedTracking(true);
  if (myRobotLogPacketsSent) robot->setPacketsSentTracking(true);
  if (myRobotLogMovementReceived) robot->setLogMovementReceived(true);
  if (myRobotLogMovementSent) robot->setLogMovementSent(true);
  if (myRobotLogVelocitiesReceived) robot->setLogVelocitiesReceived(true);
  if (myRobotLogActions) robot->setLogActions(true);
}

bool KvRobotConnector::connectTcp(KvRobot* robot) {
  const char* host = getRemoteHost();
  myRemoteConn.setPort(host != nullptr ? host : LOCAL_HOST, myRemoteRobotTcpPort);
  if (!myRemoteConn.openSimple()) return false;
  robot->setDeviceConnection(&myRemoteConn);
  if (host != nullptr) {
    KvLog::log(KvLog::Normal, "Connected to remote host %s through tcp.\n", host);
    // With a remote host, simulator status comes only from -remoteIsSim. A local endpoint is taken
    // to be the simulator.
    myUsingSim = myRemoteIsSim;
  } else {
    KvLog::log(KvLog::Normal, "Connecting to simulator through tcp.\n");
    myUsingSim = true;
  }
  return true;
}

// Not opened here: the robot's handshake opens the port.
void KvRobotConnector::useSerial(KvRobot* robot) {
  mySerialConn.setPort(myRobotPort.empty() ? nullptr : myRobotPort.c_str());
  mySerialConn.setBaud(myRobotBaud);
  KvLog::log(KvLog::Normal,
             "Could not connect to simulator, connecting to robot through serial port %s.",
             mySerialConn.getPort());
  // Handed over unopened; connectStart opens it when the handshake begins.
  robot->setDeviceConnection(&mySerialConn);
  myUsingSim = false;
}

bool KvRobotConnector::connectRobot() {
  return connectRobot(nullptr);
}

bool KvRobotConnector::connectRobot(KvRobot* robot) {
  if (!setupRobot(robot)) return false;
  // Null here means the robot that setupRobot has just set up as myRobot.
  if (robot == nullptr) robot = myRobot;
  return robot->blockingConnect();
}

// True from the flag, or else when the robot's name matches the simulator name, ignoring case.
// False when there is no robot or no name.
bool KvRobotConnector::getRemoteIsSim() const {
  if (myRemoteIsSim) return true;
  return myRobot != nullptr && myRobot->getRobotName() != nullptr &&
         KvUtil::strcasecmp(myRobot->getRobotName(), SIMULATOR_NAME) == 0;
}

const char* KvRobotConnector::getRemoteHost() const {
  // An empty host counts as none given, which makes setupRobot use the local address and then
  // serial.
  return myRemoteHost.empty() ? nullptr : myRemoteHost.c_str();
}
