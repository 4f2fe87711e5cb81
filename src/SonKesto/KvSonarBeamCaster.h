#pragma once

#include <cmath>
#include <vector>

class KvLineSegment;

// Sonar beams against map lines in plain arithmetic: the crossings,
// distances and incidence angles that KvLineSegment::intersects,
// KvPose::findDistanceTo and getIncidentAngle give, operation for operation,
// without building a pose or a segment per beam and line. The filter's
// correction asks this for every sample and reading.
//
// Immutable once built: any thread may use a const one.
class KvSonarBeamCaster {
 public:
  // A segment from (x1, y1) to (x2, y2) and its line a x + b y + c = 0
  // (mm), with the coefficients KvLine takes from two end points.
  struct Segment {
    Segment(double x1, double y1, double x2, double y2);
    explicit Segment(const KvLineSegment& line);

    // Whether a point of the line lies within the segment; an axis along
    // which the segment does not extend is not tested.
    bool holds(double x, double y) const {
      if (x1 != x2 && !isBetween(x, x1, x2)) return false;
      return y1 == y2 || isBetween(y, y1, y2);
    }
    // Where the two lines cross; false when they are parallel (KvLine's
    // limit).
    bool crossing(const Segment& other, double* x, double* y) const {
      const double d = a * other.b - b * other.a;
      if (std::fabs(d) < 1e-13) return false;
      *x = (b * other.c - c * other.b) / d;
      *y = (other.a * c - other.c * a) / d;
      return true;
    }

    double x1, y1, x2, y2;
    double a, b, c;
  };

  explicit KvSonarBeamCaster(const std::vector<KvLineSegment>& lines);

  // The first of the lines nearest to (originX, originY) that the beam
  // crosses, with the distance to and the point of the crossing; -1, with
  // all three left as they were, when it crosses none nearer than distance.
  int nearestHit(const Segment& beam, double originX, double originY, double& distance, double* x,
                 double* y) const;
  // Degrees between the beam and line i: 0 square on, 90 along it.
  double incidentAngle(const Segment& beam, int i) const;
  bool empty() const { return myLines.empty(); }

  // The incidence angle of a beam (dx1, dy1) on a line (dx2, dy2) of the
  // given length.
  static double incidentAngle(double dx1, double dy1, double dx2, double dy2, double length2);

 private:
  // Exact: v lies between the two bounds, in either order.
  static bool isBetween(double v, double a, double b) {
    return (a <= v && v <= b) || (b <= v && v <= a);
  }

  std::vector<Segment> myLines;
  std::vector<double> myLengths;
};
