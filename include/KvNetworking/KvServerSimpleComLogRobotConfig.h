#pragma once

#include <memory>

#include "Lumo/KvFunctor.h"

class KvRobot;
class KvRobotConfigPacketReader;
class KvServerHandlerCommands;
class KvServerHandlerPopup;

// Writes the robot's CONFIG packet to the log or, with a popup handler,
// shows it in a popup: the current one (asked for anew) or the one read at
// connection. Requests run in the server thread under the robot's lock; the
// packet arrives in the robot cycle, which holds that lock too, so the
// request flags need no lock of their own.
class KvServerSimpleComLogRobotConfig {
 public:
  KvServerSimpleComLogRobotConfig(KvServerHandlerCommands* handlerCommands, KvRobot* robot,
                                  KvServerHandlerPopup* popupHandler = nullptr);
  ~KvServerSimpleComLogRobotConfig();
  KvServerSimpleComLogRobotConfig(const KvServerSimpleComLogRobotConfig&) = delete;
  KvServerSimpleComLogRobotConfig& operator=(const KvServerSimpleComLogRobotConfig&) = delete;

  void logConfig();
  void logMovementConfig();
  void logOrigConfig();
  void popupConfig();
  void popupMovementConfig();
  void popupOrigConfig();
  void configPacketArrived();

 private:
  // Logs what is asked, then asks the reader for a new packet and sets flag.
  void request(const char* logLine, bool* flag);
  void showOrigConfig(bool popup);

  KvServerHandlerCommands* myHandlerCommands;
  KvRobot* myRobot;
  KvServerHandlerPopup* myPopupHandler;
  bool myLogConfig;
  bool myPopupConfig;
  bool myLogMovementConfig;
  bool myPopupMovementConfig;
  KvFunctorC<KvServerSimpleComLogRobotConfig> myPacketArrivedCB;
  std::unique_ptr<KvRobotConfigPacketReader> myPacketReader;
  KvFunctorC<KvServerSimpleComLogRobotConfig> myLogConfigCB;
  KvFunctorC<KvServerSimpleComLogRobotConfig> myLogMovementConfigCB;
  KvFunctorC<KvServerSimpleComLogRobotConfig> myLogOrigConfigCB;
  KvFunctorC<KvServerSimpleComLogRobotConfig> myPopupConfigCB;
  KvFunctorC<KvServerSimpleComLogRobotConfig> myPopupMovementConfigCB;
  KvFunctorC<KvServerSimpleComLogRobotConfig> myPopupOrigConfigCB;
};
