/*
 * Keeps a segment's endpoints together with the line through them, so crossing and perpendicular
 * tests run on the infinite line and are then limited to the endpoints' range. Equality and
 * ordering compare the four coordinates through tolerance helpers. Perpendicular distances return
 * -1 when the foot falls beyond either end, while getDistToLine falls back to the nearer endpoint
 * instead.
 */
#include "Lumo/KvLineSegment.h"

#include <algorithm>
#include <array>

#include "base/KvTolerance.h"
#include "Lumo/KvMath.h"

namespace {

std::array<double, 4> values(const KvLineSegment& segment) {
  return {segment.getX1(), segment.getY1(), segment.getX2(), segment.getY2()};
}

// Exact: v lies between the two bounds, in either order.
bool isBetween(double v, double a, double b) {
  return (a <= v && v <= b) || (b <= v && v <= a);
}

}  // namespace

KvLineSegment::KvLineSegment() : myX1(0), myY1(0), myX2(0), myY2(0) {}

KvLineSegment::KvLineSegment(double x1, double y1, double x2, double y2) {
  newEndPoints(x1, y1, x2, y2);
}

KvLineSegment::KvLineSegment(KvPose pose1, KvPose pose2) {
  newEndPoints(pose1.getX(), pose1.getY(), pose2.getX(), pose2.getY());
}

KvLineSegment::~KvLineSegment() {}

double KvLineSegment::getPerpDist(KvPose pose) const {
  KvPose foot;
  // -1 when the foot lies beyond either end or the segment is a single point.
  if (!getPerpPoint(&pose, &foot)) return -1;
  return foot.findDistanceTo(pose);
}

double KvLineSegment::getPerpSquaredDist(KvPose pose) const {
  KvPose foot;
  if (!getPerpPoint(&pose, &foot)) return -1;
  return foot.squaredFindDistanceTo(pose);
}

bool KvLineSegment::operator==(const KvLineSegment& other) const {
  return kvtolerance::allWithin(values(*this), values(other));
}

bool KvLineSegment::operator!=(const KvLineSegment& other) const {
  return kvtolerance::anyBeyond(values(*this), values(other));
}

bool KvLineSegment::operator<(const KvLineSegment& other) const {
  return kvtolerance::less(values(*this), values(other));
}

void KvLineSegment::newEndPoints(double x1, double y1, double x2, double y2) {
  myX1 = x1;
  myY1 = y1;
  myX2 = x2;
  myY2 = y2;
  // myLine is rebuilt on each endpoint change so the line tests match the endpoints.
  myLine.newParametersFromEndpoints(x1, y1, x2, y2);
}

// An axis along which the segment does not extend is not tested, so that
// points computed on horizontal and vertical segments are not refused
// through rounding.
bool KvLineSegment::linePointIsInSegment(KvPose* pose) const {
  // Example: for (0,0)-(5,0) a crossing at (3, 1e-16) passes, because the Y test is skipped on a
  // horizontal segment.
  if (myX1 != myX2 && !isBetween(pose->getX(), myX1, myX2)) return false;
  return myY1 == myY2 || isBetween(pose->getY(), myY1, myY2);
}

bool KvLineSegment::intersects(const KvLine* line, KvPose* pose) const {
  KvPose crossing;
  // A crossing of the two infinite lines counts only if it falls inside this segment's range.
  if (!myLine.intersects(line, &crossing) || !linePointIsInSegment(&crossing)) return false;
  pose->setPose(crossing);
  return true;
}

bool KvLineSegment::intersects(KvLineSegment* segment, KvPose* pose) const {
  KvPose crossing;
  // For two segments the crossing must lie within both ranges.
  if (!myLine.intersects(segment->getLine(), &crossing) || !linePointIsInSegment(&crossing) ||
      !segment->linePointIsInSegment(&crossing))
    return false;
  pose->setPose(crossing);
  return true;
}

bool KvLineSegment::getPerpPoint(const KvPose* pose, KvPose* perpPoint) const {
  KvLine perp;
  myLine.makeLinePerp(pose, &perp);
  return intersects(&perp, perpPoint);
}

double KvLineSegment::getDistToLine(KvPose pose) const {
  KvPose foot;
  if (getPerpPoint(&pose, &foot)) return foot.findDistanceTo(pose);
  // Beyond the ends the nearer endpoint is used, each distance rounded by roundInt: 2.6 and 3.2
  // both give 3, so the result is 3.
  return std::min(KvMath::roundInt(getEndPoint1().findDistanceTo(pose)),
                  KvMath::roundInt(getEndPoint2().findDistanceTo(pose)));
}
