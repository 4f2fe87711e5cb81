/*
 * Registers commands that write the robot's configuration to the log or show it in a popup. The
 * commands for the current configuration set a flag and ask the packet reader for a fresh config
 * packet. When that packet arrives, configPacketArrived serves every flag that is set and then
 * clears all four, so several requests made before one reply share that reply. The commands for
 * the original configuration read the packet the robot kept from connection time and answer at
 * once. Popup commands are registered only when a popup handler is given.
 */
#include "KvNetworking/KvServerSimpleComLogRobotConfig.h"

#include <mutex>
#include <string>

#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvSimpleInfoPopup.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotConfigPacketReader.h"

using Self = KvServerSimpleComLogRobotConfig;

KvServerSimpleComLogRobotConfig::KvServerSimpleComLogRobotConfig(
    KvServerHandlerCommands* handlerCommands, KvRobot* robot, KvServerHandlerPopup* popupHandler)
    : myHandlerCommands(handlerCommands),
      myRobot(robot),
      myPopupHandler(popupHandler),
      myLogConfig(false),
      myPopupConfig(false),
      myLogMovementConfig(false),
      myPopupMovementConfig(false),
      myPacketArrivedCB(this, &Self::configPacketArrived),
      myPacketReader(new KvRobotConfigPacketReader(robot, false, &myPacketArrivedCB)),
      myLogConfigCB(this, &Self::logConfig),
      myLogMovementConfigCB(this, &Self::logMovementConfig),
      myLogOrigConfigCB(this, &Self::logOrigConfig),
      myPopupConfigCB(this, &Self::popupConfig),
      myPopupMovementConfigCB(this, &Self::popupMovementConfig),
      myPopupOrigConfigCB(this, &Self::popupOrigConfig) {
  myHandlerCommands->addCommand("LogRobotConfig",
                                "Get current robot configuration and write it to the server log.",
                                &myLogConfigCB);
  myHandlerCommands->addCommand("LogRobotConfigOrig",
                                "Logs the original config packet the robot sent on connection.",
                                &myLogOrigConfigCB);
  myHandlerCommands->addCommand(
      "LogRobotConfigMovement",
      "Get current robot configuration and write the movement part to the server log.",
      &myLogMovementConfigCB);
  // Without a popup handler only the three log commands exist, so showOrigConfig(true) cannot be
  // reached through a command.
  if (myPopupHandler == nullptr) return;
  myHandlerCommands->addCommand("PopupRobotConfig", "Popups up the current robot configuration.",
                                &myPopupConfigCB);
  myHandlerCommands->addCommand(
      "PopupRobotConfigOrig", "Popups up the original config packet the robot sent on connection.",
      &myPopupOrigConfigCB);
  myHandlerCommands->addCommand("PopupRobotConfigMovement",
                                "Popups up the movement part of the current robot configuration.",
                                &myPopupMovementConfigCB);
}

KvServerSimpleComLogRobotConfig::~KvServerSimpleComLogRobotConfig() {
  // The reader takes its packet handler off the robot before it goes.
  std::lock_guard<KvRobot> lock(*myRobot);
  myPacketReader.reset();
}

// The robot lock is held from the packet request until the flag is set, so both steps happen as
// one unit with respect to other code that takes that lock.
void KvServerSimpleComLogRobotConfig::request(const char* logLine, bool* flag) {
  KvLog::logString(KvLog::Normal, logLine);
  std::lock_guard<KvRobot> lock(*myRobot);
  myPacketReader->requestPacket();
  *flag = true;
}

void KvServerSimpleComLogRobotConfig::logConfig() {
  request("Server received logRobotConfig command. Config packet requested", &myLogConfig);
}

void KvServerSimpleComLogRobotConfig::logMovementConfig() {
  request("Server received logRobotConfigMovement command. Config packet requested",
          &myLogMovementConfig);
}

void KvServerSimpleComLogRobotConfig::popupConfig() {
  request("Server received popupRobotConfig command. Config packet requested", &myPopupConfig);
}

void KvServerSimpleComLogRobotConfig::popupMovementConfig() {
  request("Server received popupRobotConfigMovement command. Config packet requested",
          &myPopupMovementConfig);
}

// One reply can feed both logs and both popups at once, depending on which flags are set. A packet
// that arrives with no flag set only clears the flags.
void KvServerSimpleComLogRobotConfig::configPacketArrived() {
  if (myLogConfig) {
    KvLog::log(KvLog::Normal, "-- Robot Config Movement Packet Returned: --");
    myPacketReader->log();
    KvLog::log(KvLog::Normal, "-- End Config --");
  }
  if (myLogMovementConfig) {
    KvLog::log(KvLog::Normal, "-- Robot Config Movement Packet Returned: --");
    myPacketReader->logMovement();
    KvLog::log(KvLog::Normal, "-- End Config --");
  }
  // The popup handler is checked again here even though the popup commands are registered only
  // with a handler.
  if (myPopupConfig && myPopupHandler != nullptr)
    kvShowInfoPopup(myPopupHandler, "Robot config", myPacketReader->buildString().c_str(),
                    "Done viewing robot config parameters");
  if (myPopupMovementConfig && myPopupHandler != nullptr)
    kvShowInfoPopup(myPopupHandler, "Robot config movement",
                    ("_______________________________________________________\n" +
                     myPacketReader->buildStringMovement())
                        .c_str(),
                    "Done viewing robot config movement parameters");
  // Every flag is cleared whether or not its output was produced, so each request is answered at
  // most once.
  myLogConfig = false;
  myPopupConfig = false;
  myLogMovementConfig = false;
  myPopupMovementConfig = false;
}

void KvServerSimpleComLogRobotConfig::showOrigConfig(bool popup) {
  // The original packet is read under the robot lock. If the robot has none, or its packet never
  // arrived, only a log line is written.
  std::lock_guard<KvRobot> lock(*myRobot);
  const KvRobotConfigPacketReader* orig = myRobot->getOrigRobotConfig();
  if (orig == nullptr || !orig->hasPacketArrived()) {
    KvLog::log(KvLog::Normal, "Cannot log Orig Config since it was never received.");
    return;
  }
  if (popup) {
    // myPopupHandler is not checked here because only popupOrigConfig passes true, and that
    // command exists only when a handler was given.
    kvShowInfoPopup(myPopupHandler, "Orig robot config", orig->buildString().c_str(),
                    "Done viewing orig robot config parameters");
    return;
  }
  KvLog::log(KvLog::Normal, "-- Orig Config Packet: --");
  orig->log();
  KvLog::log(KvLog::Normal, "-- End Orig Config --");
}

void KvServerSimpleComLogRobotConfig::logOrigConfig() {
  showOrigConfig(false);
}

void KvServerSimpleComLogRobotConfig::popupOrigConfig() {
  showOrigConfig(true);
}
