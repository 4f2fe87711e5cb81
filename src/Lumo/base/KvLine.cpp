/*
 * Represents an infinite line as A*x + B*y + C = 0, built from two endpoints, and uses that form
 * to find crossings with other lines, perpendicular lines through a pose, and the foot and
 * distance of a pose's perpendicular.
 */
#include "Lumo/KvLine.h"

#include "Lumo/KvMath.h"
#include "Lumo/KvPose.h"

namespace {

// Below this the determinant counts as zero: the lines are parallel.
const double PARALLEL_LIMIT = 1e-13;

}  // namespace

KvLine::KvLine() : myA(0), myB(0), myC(0) {}

KvLine::KvLine(double x1, double y1, double x2, double y2) {
  newParametersFromEndpoints(x1, y1, x2, y2);
}

KvLine::~KvLine() {}

double KvLine::getPerpDist(KvPose pose) const {
  KvPose foot;
  // The perpendicular's determinant is -(A*A + B*B), so this fails only for a degenerate line,
  // such as equal endpoints or the default all-zero one, and -1 marks that case.
  if (!footOf(pose, &foot)) return -1;
  return foot.findDistanceTo(pose);
}

double KvLine::getPerpSquaredDist(KvPose pose) const {
  KvPose foot;
  if (!footOf(pose, &foot)) return -1;
  return foot.squaredFindDistanceTo(pose);
}

void KvLine::newParameters(double A, double B, double C) {
  myA = A;
  myB = B;
  myC = C;
}

void KvLine::newParametersFromEndpoints(double x1, double y1, double x2, double y2) {
  // Endpoints (0,0) and (2,0) give A = 0, B = 2, C = 0, that is 2y = 0; both endpoints satisfy the
  // equation.
  newParameters(y1 - y2, x2 - x1, y2 * x1 - y1 * x2);
}

bool KvLine::intersects(const KvLine* line, KvPose* pose) const {
  const double d = myA * line->myB - myB * line->myA;
  if (KvMath::fabs(d) < PARALLEL_LIMIT) return false;
  // Cramer's rule on A*x + B*y = -C for both lines.
  const double x = (myB * line->myC - myC * line->myB) / d;
  const double y = (line->myA * myC - line->myC * myA) / d;
  pose->setPose(x, y, 0);
  return true;
}

void KvLine::makeLinePerp(const KvPose* pose, KvLine* perpLine) const {
  // Swapping A and B and negating one turns the normal by a right angle; C is chosen so the pose
  // lies on the new line.
  perpLine->newParameters(myB, -myA, myA * pose->getY() - myB * pose->getX());
}

bool KvLine::footOf(const KvPose& pose, KvPose* foot) const {
  KvLine perp;
  makeLinePerp(&pose, &perp);
  return intersects(&perp, foot);
}
