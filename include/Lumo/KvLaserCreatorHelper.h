#pragma once

#include "Lumo/KvFunctor.h"

class KvLaser;

// The creators behind Lumo::laserCreate for the types "lms2xx" and "urg". The
// caller owns the laser made. Registered by Lumo::init.
class KvLaserCreatorHelper {
 public:
  typedef KvGlobalRetFunctor2<KvLaser*, int, const char*> Creator;

  // A laser named "lms2xx_" and the number; logPrefix is not used.
  static KvLaser* createLMS2xx(int laserNumber, const char* logPrefix);
  // A laser named "urg_" and the number.
  static KvLaser* createUrg(int laserNumber, const char* logPrefix);

  static Creator ourLMS2xxCB;
  static Creator ourUrgCB;
};
