#pragma once

#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvActionGroupWander.h"

// Lets the robot wander: ahead at a constant speed, turning away from what
// is in front, backing off bumps. Offers the request "wander". A wandering
// robot always counts as busy. Thread rules are the base's.
class KvServerModeWander : public KvServerMode {
 public:
  KvServerModeWander(KvServerBase* server, KvRobot* robot);
  ~KvServerModeWander() override;

  KvActionGroup* getActionGroup() override { return &myWanderGroup; }
  void activate() override;
  void deactivate() override;
  void userTask() override;
  void checkDefault() override { activate(); }

  void netWander(KvServerClient* client, KvNetPacket* packet);

 private:
  KvActionGroupWander myWanderGroup;
  KvFunctor2C<KvServerModeWander, KvServerClient*, KvNetPacket*> myNetWanderCB;
};
