#include "Lumo/KvLaserCreatorHelper.h"

#include "Lumo/KvLog.h"

KvLaserCreatorHelper::Creator KvLaserCreatorHelper::ourLMS2xxCB(
    &KvLaserCreatorHelper::createLMS2xx);
KvLaserCreatorHelper::Creator KvLaserCreatorHelper::ourUrgCB(&KvLaserCreatorHelper::createUrg);

// The drivers KvLMS2xx and KvUrg are not part of the library yet; their
// constructors go here: new KvLMS2xx(laserNumber, "lms2xx", true).
KvLaser* KvLaserCreatorHelper::createLMS2xx(int laserNumber, const char* /*logPrefix*/) {
  KvLog::log(KvLog::Terse,
             "KvLaserCreatorHelper::createLMS2xx: No lms2xx laser driver in this build, laser %d "
             "not created",
             laserNumber);
  return NULL;
}

// new KvUrg(laserNumber, "urg") once the driver exists.
KvLaser* KvLaserCreatorHelper::createUrg(int laserNumber, const char* /*logPrefix*/) {
  KvLog::log(KvLog::Terse,
             "KvLaserCreatorHelper::createUrg: No urg laser driver in this build, laser %d not "
             "created",
             laserNumber);
  return NULL;
}
