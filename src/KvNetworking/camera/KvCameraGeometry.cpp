/*
 * Pure arithmetic for the camera handler, with no state. It turns zoom steps into a 0-to-1 ratio
 * and that ratio into a field of view or a scale for relative moves. It also turns an offset given
 * in percent of the frame into absolute pan and tilt.
 */
#include "KvCameraGeometry.h"

#include <cmath>

#include "Lumo/KvMath.h"

namespace {

double sinDeg(double degrees) {
  return sin(KvMath::degToRad(degrees));
}
double cosDeg(double degrees) {
  return cos(KvMath::degToRad(degrees));
}

}  // namespace

double KvCameraGeometry::zoomRatio(int current, int min, int max) {
  // With an empty range the ratio is 0, which avoids a division by zero. A current value outside
  // min..max is not clamped: current 5, min 0, max 10 gives 0.5, and current 12 gives 1.2.
  if (max == min) return 0;
  return static_cast<double>(current - min) / (max - min);
}

double KvCameraGeometry::relativeScale(double zoomRatio, int zoomRange) {
  if (zoomRange == 0) return 1;
  double scale = 1 - zoomRatio;
  // Ratio 0.5 gives 0.5, and ratio 1 gives 0, raised to 0.01 so a move never vanishes. Ratio -0.2
  // gives 1.2, cut to 1.
  if (scale < 0.01) scale = 0.01;
  if (scale > 1.01) scale = 1;
  return scale;
}

double KvCameraGeometry::roundAwayFromZero(double degrees) {
  // 0.2 becomes 1 and -0.2 becomes -1, so a small scaled move still moves one degree; 0 stays 0.
  return degrees > 0 ? ceil(degrees) : floor(degrees);
}

double KvCameraGeometry::fieldOfView(double zoomRatio, double fovAtMinZoom, double fovAtMaxZoom) {
  // Ratio 0 yields fovAtMinZoom and ratio 1 yields fovAtMaxZoom, with a curve of exponent pi/2
  // between them.
  return fovAtMaxZoom + (fovAtMinZoom - fovAtMaxZoom) * pow(1 - zoomRatio, M_PI / 2);
}

void KvCameraGeometry::percentToPanTilt(double p, double t, double pan, double tilt, double fov,
                                        double* newPan, double* newTilt) {
  // sin/tan of the tilt is its cosine; near zero tilt, where both vanish, 1 is used instead.
  const double k = fabs(tilt) < 0.01 ? 1 : sinDeg(tilt) / tan(KvMath::degToRad(tilt));
  // p = 100 gives half the field of view, the angle to the frame's edge.
  const double a = p / 100 * fov / 2;
  const double b = t / 100 * fov / 2 * 0.71;
  const double x =
      k * sinDeg(pan) + cosDeg(pan) * sinDeg(a) - sinDeg(pan) * sinDeg(tilt) * sinDeg(b);
  const double y =
      k * cosDeg(pan) - sinDeg(pan) * sinDeg(a) - cosDeg(pan) * sinDeg(tilt) * sinDeg(b);
  const double z = sinDeg(tilt) + cosDeg(tilt) * sinDeg(b);
  *newPan = KvMath::radToDeg(atan2(x, y));
  double h;
  // Near pan 0 only the cosine is used, and near 90 only the sine, so neither division runs on a
  // value close to zero.
  if (fabs(pan) < 1)
    h = y / cosDeg(*newPan);
  else if (fabs(pan - 90) < 1)
    h = x / sinDeg(*newPan);
  else
    h = (y / cosDeg(*newPan) + x / sinDeg(*newPan)) / 2;
  *newTilt = KvMath::radToDeg(atan2(z, h));
}
