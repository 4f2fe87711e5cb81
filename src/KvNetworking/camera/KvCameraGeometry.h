#pragma once

// The camera service's arithmetic, apart from its wiring: degrees and
// percent in, degrees and zoom steps out.
class KvCameraGeometry {
 public:
  // (current - min) / (max - min); 0 when the range is empty.
  static double zoomRatio(int current, int min, int max);
  // How much a relative pan or tilt shrinks at this zoom: 1 - ratio, at
  // least 0.01; 1 when the range is empty or the value is past 1.01.
  static double relativeScale(double zoomRatio, int zoomRange);
  // Whole degrees, a positive value up, any other down.
  static double roundAwayFromZero(double degrees);
  // The pan and tilt that centre a point p, t percent of the visible frame
  // away from the middle, the camera at pan, tilt with field of view fov.
  static void percentToPanTilt(double p, double t, double pan, double tilt, double fov,
                               double* newPan, double* newTilt);
  // The field of view at this zoom ratio, between the two extremes.
  static double fieldOfView(double zoomRatio, double fovAtMinZoom, double fovAtMaxZoom);
};
