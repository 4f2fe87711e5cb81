#pragma once

#include "Lumo/KvActionGroup.h"

class KvActionInput;

// Driving by direct velocity and heading requests, behind the table-sensor
// limiter and the speed limiters.
class KvActionGroupInput : public KvActionGroup {
 public:
  explicit KvActionGroupInput(KvRobot* robot);
  ~KvActionGroupInput() override;

  void setVel(double vel);                     // mm/s
  void setRotVel(double rotVel);               // deg/s
  void deltaHeadingFromCurrent(double delta);  // degrees
  void setHeading(double heading);             // degrees
  void clear();
  KvActionInput* getActionInput() { return myInput; }

 protected:
  KvActionInput* myInput;
};
