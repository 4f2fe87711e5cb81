/*
 * Uses the same ratio-drive setup as KvActionGroupRatioDrive but adds no limiters of any kind:
 * only the RatioInput action at 50 and its three hand-driving inputs, which the destructor deletes
 * after removing the action.
 */
#include "Lumo/KvActionGroupRatioDriveUnsafe.h"

#include "KvActionGroupParts.h"
#include "Lumo/KvActionRatioInput.h"

KvActionGroupRatioDriveUnsafe::KvActionGroupRatioDriveUnsafe(KvRobot* robot)
    : KvActionGroup(robot), myRatioInput(kvAddRatioInput(this)) {
  kvMakeRatioDriveInputs(robot, myRatioInput, &myKeydriveInput, &myJoydriveInput,
                         &myRobotJoydriveInput);
}

KvActionGroupRatioDriveUnsafe::~KvActionGroupRatioDriveUnsafe() {
  removeActions();
  actionsRemoved();
  kvDeleteRatioDriveInputs(myKeydriveInput, myJoydriveInput, myRobotJoydriveInput);
}

void KvActionGroupRatioDriveUnsafe::addToConfig(KvConfig* config, const char* section) {
  myRatioInput->addToConfig(config, section);
}
