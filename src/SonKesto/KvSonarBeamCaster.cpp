/*
 * Builds, once, a flat table holding each map line's end points, line coefficients and length,
 * then answers beam queries against that table. nearestHit walks every line and keeps only
 * crossings that lie on both the beam and the line. It narrows the caller's distance bound as it
 * goes, so a later line must be strictly nearer to replace an earlier one. incidentAngle reuses
 * the stored length of the hit line, so each call computes only the beam's own length.
 */
#include "KvSonarBeamCaster.h"

#include <algorithm>
#include <cmath>

#include "Lumo/KvLineSegment.h"

KvSonarBeamCaster::Segment::Segment(double x1, double y1, double x2, double y2)
    : x1(x1), y1(y1), x2(x2), y2(y2), a(y1 - y2), b(x2 - x1), c(y2 * x1 - y1 * x2) {}

KvSonarBeamCaster::Segment::Segment(const KvLineSegment& line)
    : x1(line.getX1()),
      y1(line.getY1()),
      x2(line.getX2()),
      y2(line.getY2()),
      a(line.getLine()->getA()),
      b(line.getLine()->getB()),
      c(line.getLine()->getC()) {}

KvSonarBeamCaster::KvSonarBeamCaster(const std::vector<KvLineSegment>& lines) {
  // myLengths[i] must stay the length of myLines[i], because incidentAngle indexes both vectors
  // with the same i.
  myLines.reserve(lines.size());
  myLengths.reserve(lines.size());
  for (const KvLineSegment& line : lines) {
    myLines.emplace_back(line);
    myLengths.push_back(std::hypot(line.getX2() - line.getX1(), line.getY2() - line.getY1()));
  }
}

// Ties keep the earlier line.
int KvSonarBeamCaster::nearestHit(const Segment& beam, double originX, double originY,
                                  double& distance, double* x, double* y) const {
  int nearest = -1;
  for (size_t i = 0; i < myLines.size(); ++i) {
    const Segment& line = myLines[i];
    double hitX, hitY;
    // Two lines cross even where the segments do not, so the crossing must lie within the beam and
    // within the map line as well.
    if (!beam.crossing(line, &hitX, &hitY) || !beam.holds(hitX, hitY) || !line.holds(hitX, hitY))
      continue;
    const double d =
        std::sqrt((originX - hitX) * (originX - hitX) + (originY - hitY) * (originY - hitY));
    // distance is both the caller's bound and the best found so far; e.g. passed in as the sonar
    // range, any hit beyond that range is never kept.
    if (d < distance) {
      nearest = static_cast<int>(i);
      distance = d;
      *x = hitX;
      *y = hitY;
    }
  }
  return nearest;
}

double KvSonarBeamCaster::incidentAngle(const Segment& beam, int i) const {
  const Segment& line = myLines[i];
  return incidentAngle(beam.x2 - beam.x1, beam.y2 - beam.y1, line.x2 - line.x1, line.y2 - line.y1,
                       myLengths[i]);
}

double KvSonarBeamCaster::incidentAngle(double dx1, double dy1, double dx2, double dy2,
                                        double length2) {
  const double length1 = std::hypot(dx1, dy1);
  // This is the cosine of the angle between the two directions; fabs makes the beam's sense
  // irrelevant, and the product with 57.29577951 converts radians to degrees. E.g. beam (1,0) on
  // line (0,10) of length 10 gives cosa 0, acos 90°, so the result is 0 (square on); a beam along
  // the line gives cosa 1, so the result is 90.
  const double cosa = dx1 / length1 * dx2 / length2 + dy1 / length1 * dy2 / length2;
  // Rounding may carry |cosa| a hair past 1, where acos has no answer.
  return 90 - std::acos(std::min(1.0, std::fabs(cosa))) * 57.29577951;
}
