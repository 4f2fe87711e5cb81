#pragma once

#include <memory>

#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvActionStop.h"

class KvConfig;
class KvModeLimiters;

// Holds the robot still so the server's idle work can run: the machinery
// puts it in front of a mode that asks to activate while such work waits,
// and it hands over as soon as nothing is pending. The machinery makes the
// one instance; no client selects it. Thread rules are the base's.
class KvServerModeIdle : public KvServerMode {
 public:
  KvServerModeIdle(KvServerBase* server, KvRobot* robot);
  ~KvServerModeIdle() override;

  KvActionGroup* getActionGroup() override { return &myStopGroup; }
  void activate() override;
  void deactivate() override;
  void userTask() override;

  void setModeInterrupted(KvServerMode* mode) { myModeInterrupted = mode; }
  KvServerMode* getModeInterrupted() const { return myModeInterrupted; }
  void addToConfig(KvConfig* config, const char* section);
  void setUseLocationDependentDevices(bool use, bool internal = false);
  bool getUseLocationDependentDevices() const;

 private:
  // Declared before the group, which takes the limiters off the robot first.
  std::unique_ptr<KvModeLimiters> myLimiters;
  KvActionStop myStopAction;
  KvActionGroup myStopGroup;
  KvServerMode* myModeInterrupted;
};
