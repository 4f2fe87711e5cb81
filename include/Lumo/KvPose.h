#pragma once

// A position in millimetres and a heading in degrees, kept in (-180, 180].
// Comparisons allow KvMath::epsilon on each value; + and - work component by
// component (use KvTransform to change frames).
class KvPose {
 public:
  KvPose(double x = 0, double y = 0, double th = 0);
  KvPose(const KvPose& other) = default;
  KvPose& operator=(const KvPose& other) = default;

  virtual ~KvPose();
  virtual void setPose(double x, double y, double th);
  virtual void setPose(KvPose pose);
  virtual double findDistanceTo(KvPose pose) const;
  virtual double squaredFindDistanceTo(KvPose pose) const;
  // Direction from this position to the other's, independent of headings.
  virtual double findAngleTo(KvPose pose) const;
  virtual void log() const;
  virtual KvPose operator+(const KvPose& other) const;
  virtual KvPose operator-(const KvPose& other) const;
  virtual bool operator==(const KvPose& other) const;
  virtual bool operator!=(const KvPose& other) const;
  virtual bool operator<(const KvPose& other) const;

  void setX(double x) { myX = x; }
  void setY(double y) { myY = y; }
  void setTh(double th);
  double getX() const { return myX; }
  double getY() const { return myY; }
  double getTh() const { return myTh; }

 protected:
  double myX;
  double myY;
  double myTh;
};
