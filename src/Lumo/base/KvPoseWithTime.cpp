/*
 * Couples a pose with the time it was taken; x, y and th go to the KvPose constructor.
 */
#include "Lumo/KvPoseWithTime.h"

KvPoseWithTime::KvPoseWithTime(double x, double y, double th, KvTime time)
    : KvPose(x, y, th), myTime(time) {}

KvPoseWithTime::~KvPoseWithTime() {}
