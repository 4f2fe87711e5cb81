/*
 * Assembles a color-following behavior: the shared limiters first, then one color-follow action at
 * priority 70 driven by the given tracker and camera. The group keeps a pointer to that action,
 * and every setter and getter here forwards straight to it, so channel, acquire and movement state
 * all live in the action.
 */
#include "Lumo/KvActionGroupColorFollow.h"

#include "KvActionGroupParts.h"
#include "Lumo/KvActionColorFollow.h"

KvActionGroupColorFollow::KvActionGroupColorFollow(KvRobot* robot, KvKroma_1_2* tracker,
                                                   KvPTZ* camera)
    : KvActionGroup(robot),
      myColorFollow(new KvActionColorFollow("Follow a color.", tracker, camera, 200, 160, 120)) {
  // The limiters go in at 80 to 100, above the follower's 70 in the robot's priority order.
  kvAddLimiters(this);
  addAction(myColorFollow, 70);
}

KvActionGroupColorFollow::~KvActionGroupColorFollow() {
  removeActions();
  actionsRemoved();
}

bool KvActionGroupColorFollow::setChannel(int channel) {
  return myColorFollow->setChannel(channel);
}

void KvActionGroupColorFollow::setCamera(KvPTZ* camera) {
  myColorFollow->setCamera(camera);
}

void KvActionGroupColorFollow::startMovement() {
  myColorFollow->startMovement();
}

void KvActionGroupColorFollow::stopMovement() {
  myColorFollow->stopMovement();
}

void KvActionGroupColorFollow::setAcquire(bool acquire) {
  myColorFollow->setAcquire(acquire);
}

int KvActionGroupColorFollow::getChannel() {
  return myColorFollow->getChannel();
}

bool KvActionGroupColorFollow::getAcquire() {
  return myColorFollow->getAcquire();
}

bool KvActionGroupColorFollow::getMovement() {
  return myColorFollow->getMovement();
}

bool KvActionGroupColorFollow::isBlobSeen() {
  return myColorFollow->isBlobSeen();
}
