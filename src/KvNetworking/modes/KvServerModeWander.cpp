#include "KvNetworking/KvServerModeWander.h"

#include "Lumo/KvRobot.h"

KvServerModeWander::KvServerModeWander(KvServerBase* server, KvRobot* robot)
    : KvServerMode(robot, server, "wander"),
      // mm/s ahead, mm in front before turning, mm/s while turning, degrees of turn.
      myWanderGroup(robot, 400, 450, 200, 15),
      myNetWanderCB(this, &KvServerModeWander::netWander) {
  myMode = "Wander";
  if (myServer != nullptr)
    addModeData("wander", "makes the robot wander", &myNetWanderCB, "none", "none", "Movement",
                "RETURN_NONE");
}

KvServerModeWander::~KvServerModeWander() = default;

// No test for an active mode: asking again restarts it, with a stop between.
void KvServerModeWander::activate() {
  if (!baseActivate()) return;
  setActivityTimeToNow();
  myRobot->clearDirectMotion();
  myWanderGroup.activateExclusive();
  myStatus = "Wandering";
}

void KvServerModeWander::deactivate() {
  myWanderGroup.deactivate();
  baseDeactivate();
}

void KvServerModeWander::netWander(KvServerClient*, KvNetPacket*) {
  myRobot->lock();
  KvLog::log(KvLog::Verbose, "Wandering");
  activate();
  myRobot->unlock();
  setActivityTimeToNow();
}

void KvServerModeWander::userTask() {
  setActivityTimeToNow();
  myRobot->forceTryingToMove();
}
