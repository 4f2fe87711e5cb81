/*
 * Two static Creator objects wrap factories that each return a new heap laser of one model, named
 * "lms2xx" or "urg" with the given number. The log prefix is unused.
 */
#include "Lumo/KvLaserCreatorHelper.h"

#include "Lumo/KvLMS2xx.h"
#include "Lumo/KvUrg.h"

KvLaserCreatorHelper::Creator KvLaserCreatorHelper::ourLMS2xxCB(
    &KvLaserCreatorHelper::createLMS2xx);
KvLaserCreatorHelper::Creator KvLaserCreatorHelper::ourUrgCB(&KvLaserCreatorHelper::createUrg);

KvLaser* KvLaserCreatorHelper::createLMS2xx(int laserNumber, const char* /*logPrefix*/) {
  return new KvLMS2xx(laserNumber, "lms2xx", true);
}

KvLaser* KvLaserCreatorHelper::createUrg(int laserNumber, const char* /*logPrefix*/) {
  return new KvUrg(laserNumber, "urg");
}
