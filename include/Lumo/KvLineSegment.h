#pragma once

#include "Lumo/KvLine.h"
#include "Lumo/KvPose.h"

// A segment between two end points, with the line through them. Comparisons
// allow KvMath::epsilon on x1, y1, x2, y2 in that order.
class KvLineSegment {
 public:
  KvLineSegment();
  KvLineSegment(double x1, double y1, double x2, double y2);
  // Headings are ignored.
  KvLineSegment(KvPose pose1, KvPose pose2);
  KvLineSegment(const KvLineSegment& other) = default;
  KvLineSegment& operator=(const KvLineSegment& other) = default;

  virtual ~KvLineSegment();
  // Distance to the foot of the perpendicular when the foot lies on the
  // segment, else -1.
  virtual double getPerpDist(KvPose pose) const;
  virtual double getPerpSquaredDist(KvPose pose) const;
  virtual bool operator==(const KvLineSegment& other) const;
  virtual bool operator!=(const KvLineSegment& other) const;
  virtual bool operator<(const KvLineSegment& other) const;

  void newEndPoints(double x1, double y1, double x2, double y2);
  KvPose getEndPoint1() const { return KvPose(myX1, myY1, 0); }
  KvPose getEndPoint2() const { return KvPose(myX2, myY2, 0); }
  double getX1() const { return myX1; }
  double getY1() const { return myY1; }
  double getX2() const { return myX2; }
  double getY2() const { return myY2; }
  const KvLine* getLine() const { return &myLine; }

  // For a point already on the segment's line: whether it lies between the
  // end points (end points included, exact comparisons).
  bool linePointIsInSegment(KvPose* pose) const;
  // On success pose is set (heading 0); otherwise it is untouched.
  bool intersects(const KvLine* line, KvPose* pose) const;
  bool intersects(KvLineSegment* segment, KvPose* pose) const;
  // The foot of the perpendicular from the pose, when it lies on the segment.
  bool getPerpPoint(const KvPose* pose, KvPose* perpPoint) const;
  // Perpendicular distance when the foot lies on the segment, else the
  // nearer end point's distance rounded to a whole millimetre.
  double getDistToLine(KvPose pose) const;

 protected:
  double myX1;
  double myY1;
  double myX2;
  double myY2;
  KvLine myLine;
};
