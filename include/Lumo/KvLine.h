#pragma once

class KvPose;

// The infinite line A*x + B*y + C = 0; the coefficients are not normalised.
class KvLine {
 public:
  KvLine();
  KvLine(double x1, double y1, double x2, double y2);
  KvLine(const KvLine& other) = default;
  KvLine& operator=(const KvLine& other) = default;

  virtual ~KvLine();
  // Distance from the position to its foot on the line; -1 without a foot.
  virtual double getPerpDist(KvPose pose) const;
  virtual double getPerpSquaredDist(KvPose pose) const;

  void newParameters(double A, double B, double C);
  void newParametersFromEndpoints(double x1, double y1, double x2, double y2);
  double getA() const { return myA; }
  double getB() const { return myB; }
  double getC() const { return myC; }

  // Sets pose (heading 0) to the crossing point; false, pose untouched, when
  // the lines are parallel.
  bool intersects(const KvLine* line, KvPose* pose) const;
  // Sets perpLine to the perpendicular through the pose's position.
  void makeLinePerp(const KvPose* pose, KvLine* perpLine) const;

 protected:
  double myA;
  double myB;
  double myC;

 private:
  // The foot of the perpendicular from the pose's position, heading 0.
  bool footOf(const KvPose& pose, KvPose* foot) const;
};
