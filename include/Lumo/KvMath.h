#pragma once

#include <cstdint>

// Angle, distance, rounding and random-number helpers. Angles are degrees,
// counter-clockwise from +x; distances are millimetres.
class KvMath {
 public:
  KvMath() = delete;

  // Tolerance of the pose and segment comparisons.
  static double epsilon() { return 1e-8; }

  // Normalises into (-180, 180]; NaN comes back unchanged.
  static double fixAngle(double angle);
  static double addAngle(double a, double b);
  static double subAngle(double a, double b);

  static double degToRad(double deg);
  static double radToDeg(double rad);
  static double cos(double deg);
  static double sin(double deg);
  // Degrees in [-180, 180].
  static double atan2(double y, double x);
  static double fabs(double x);

  // floor(x + 0.49) clamped to the int range; NaN gives 0.
  static int roundInt(double x);
  // floor(x + 0.49) clamped to -32768..32767; NaN gives 0. Used for every
  // value sent to the controller.
  static short roundShort(double x);

  static double distanceBetween(double x1, double y1, double x2, double y2);
  static double squaredDistanceBetween(double x1, double y1, double x2, double y2);

  // Whether angle lies strictly inside the sector swept counter-clockwise
  // from startAngle to endAngle; the borders are outside.
  static bool angleBetween(double angle, double startAngle, double endAngle);

  // Neither zero, subnormal, infinite nor NaN.
  static bool isNormal(double x);

  // Next value of the process-wide lrand48 generator, 0..2147483647.
  static long random();
  // One more than the largest value of random().
  static int64_t getRandMax();
  // A value from min to max inclusive; min when max < min.
  static int random(int min, int max);
};
