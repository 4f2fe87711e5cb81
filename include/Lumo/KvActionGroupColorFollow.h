#pragma once

#include "Lumo/KvActionGroup.h"

class KvActionColorFollow;
class KvKroma_1_2;
class KvPTZ;

// Follows a colour blob that the tracking server reports, behind the
// table-sensor limiter and the speed limiters.
class KvActionGroupColorFollow : public KvActionGroup {
 public:
  KvActionGroupColorFollow(KvRobot* robot, KvKroma_1_2* tracker, KvPTZ* camera);
  ~KvActionGroupColorFollow() override;

  bool setChannel(int channel);
  void setCamera(KvPTZ* camera);
  void startMovement();
  void stopMovement();
  void setAcquire(bool acquire);
  int getChannel();
  bool getAcquire();
  bool getMovement();
  bool isBlobSeen();

 protected:
  KvActionColorFollow* myColorFollow;
};
