/*
 * Puts the shared limiters above one KvActionInput at priority 70, and forwards the velocity,
 * heading and clear calls to that action. The action applies them on its next fire.
 */
#include "Lumo/KvActionGroupInput.h"

#include "KvActionGroupParts.h"
#include "Lumo/KvActionInput.h"

KvActionGroupInput::KvActionGroupInput(KvRobot* robot)
    : KvActionGroup(robot), myInput(new KvActionInput("Input")) {
  kvAddLimiters(this);
  addAction(myInput, 70);
}

KvActionGroupInput::~KvActionGroupInput() {
  removeActions();
  actionsRemoved();
}

void KvActionGroupInput::setVel(double vel) {
  myInput->setVel(vel);
}

void KvActionGroupInput::setRotVel(double rotVel) {
  myInput->setRotVel(rotVel);
}

void KvActionGroupInput::deltaHeadingFromCurrent(double delta) {
  myInput->deltaHeadingFromCurrent(delta);
}

void KvActionGroupInput::setHeading(double heading) {
  myInput->setHeading(heading);
}

void KvActionGroupInput::clear() {
  myInput->clear();
}
