#include "KvActionGroupParts.h"

#include "Lumo/KvActionGroup.h"
#include "Lumo/KvActionJoydrive.h"
#include "Lumo/KvActionKeydrive.h"

KvActionJoydrive* kvAddDriveActions(KvActionGroup* group) {
  KvActionJoydrive* joydrive = new KvActionJoydrive("joydrive", 400, 15, true, true);
  joydrive->setStopIfNoButtonPressed(false);
  group->addAction(joydrive, 70);
  group->addAction(new KvActionKeydrive("keydrive", 400, 24, 25, 8), 69);
  return joydrive;
}
