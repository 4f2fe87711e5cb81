#pragma once

#include <memory>

#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvActionStop.h"

class KvConfig;
class KvModeLimiters;

// Stops the robot and holds it still; the program's default mode, so the
// robot falls back to it whenever no other mode is active. Offers the
// request "stop". Thread rules are the base's.
class KvServerModeStop : public KvServerMode {
 public:
  KvServerModeStop(KvServerBase* server, KvRobot* robot);
  ~KvServerModeStop() override;

  KvActionGroup* getActionGroup() override { return &myStopGroup; }
  void activate() override;
  void deactivate() override;
  void userTask() override;
  void checkDefault() override { activate(); }

  void netStop(KvServerClient* client, KvNetPacket* packet);
  void addToConfig(KvConfig* config, const char* section);
  void setUseLocationDependentDevices(bool use, bool internal = false);
  bool getUseLocationDependentDevices() const;

 private:
  // Declared before the group, which takes the limiters off the robot first.
  std::unique_ptr<KvModeLimiters> myLimiters;
  KvActionStop myStopAction;
  KvActionGroup myStopGroup;
  KvFunctor2C<KvServerModeStop, KvServerClient*, KvNetPacket*> myNetStopCB;
};
