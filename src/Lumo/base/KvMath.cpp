/*
 * Provides math helpers in degrees. Angles are normalised to (-180, 180], trigonometry converts
 * through radians, rounding clamps into the target integer type, and random numbers come from
 * lrand48.
 */
#include "Lumo/KvMath.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

const double PI = 3.141592653589793;

// floor(x + 0.49) clamped to [lo, hi]; NaN has no integer value and gives 0.
long long roundClamped(double x, long long lo, long long hi) {
  if (std::isnan(x)) return 0;
  // Adding 0.49 rather than 0.5 rounds halves down: 2.5 gives floor(2.99) = 2, while 2.51 gives 3.
  const double y = x + 0.49;
  // Clamping happens before the cast, since converting an out-of-range double to an integer is
  // undefined.
  if (y > static_cast<double>(hi)) return hi;
  if (y < static_cast<double>(lo)) return lo;
  return static_cast<long long>(std::floor(y));
}

// Removes whole turns; an integer count of turns as long as it fits 32 bits,
// beyond that fmod gives the same remainder without overflowing the count.
double removeTurns(double angle) {
  if (angle >= INT_MAX || angle <= INT_MIN) return std::fmod(angle, 360.0);
  const int n = static_cast<int>(angle);
  // Example: 725 gives n / 360 = 2, so 725 - 720 = 5.
  if (angle >= 360) return angle - 360.0 * (n / 360);
  // Example: -725 gives n / -360 = 2, so -725 + 720 = -5.
  return angle + 360.0 * (n / -360);
}

}  // namespace

double KvMath::fixAngle(double angle) {
  if (angle >= 360 || angle < -360) angle = removeTurns(angle);
  // -180 becomes 180 and 190 becomes -170, keeping the range (-180, 180].
  if (angle <= -180) angle += 360;
  if (angle > 180) angle -= 360;
  return angle;
}

double KvMath::addAngle(double a, double b) {
  return fixAngle(a + b);
}

double KvMath::subAngle(double a, double b) {
  return fixAngle(a - b);
}

double KvMath::degToRad(double deg) {
  return deg * PI / 180;
}

double KvMath::radToDeg(double rad) {
  return rad * 180 / PI;
}

double KvMath::cos(double deg) {
  return std::cos(degToRad(deg));
}

double KvMath::sin(double deg) {
  return std::sin(degToRad(deg));
}

double KvMath::atan2(double y, double x) {
  return radToDeg(std::atan2(y, x));
}

double KvMath::fabs(double x) {
  return std::fabs(x);
}

int KvMath::roundInt(double x) {
  return static_cast<int>(roundClamped(x, INT_MIN, INT_MAX));
}

short KvMath::roundShort(double x) {
  return static_cast<short>(roundClamped(x, SHRT_MIN, SHRT_MAX));
}

double KvMath::distanceBetween(double x1, double y1, double x2, double y2) {
  return std::sqrt(squaredDistanceBetween(x1, y1, x2, y2));
}

double KvMath::squaredDistanceBetween(double x1, double y1, double x2, double y2) {
  return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2);
}

bool KvMath::angleBetween(double angle, double startAngle, double endAngle) {
  angle = fixAngle(angle);
  startAngle = fixAngle(startAngle);
  endAngle = fixAngle(endAngle);
  // The open arc runs from start up to end; with start 170 and end -170 the second case accepts
  // 175 and -175. Equal bounds contain nothing.
  if (endAngle > startAngle) return startAngle < angle && angle < endAngle;
  if (endAngle < startAngle) return angle > startAngle || angle < endAngle;
  return false;
}

bool KvMath::isNormal(double x) {
  return std::fpclassify(x) == FP_NORMAL;
}

long KvMath::random() {
  return lrand48();
}

int64_t KvMath::getRandMax() {
  // 2^31, one more than the largest value lrand48 returns.
  return 2147483648LL;
}

int KvMath::random(int min, int max) {
  // 64-bit so that the widest int range neither overflows nor divides by zero.
  const int64_t range = static_cast<int64_t>(max) - min + 1;
  if (range <= 0) return min;
  // Example: min 1, max 6 gives divisor 357913941 + 1, and the largest draw divided by it is 5, so
  // results run from 1 to 6.
  return static_cast<int>(min + random() / (getRandMax() / range + 1));
}
