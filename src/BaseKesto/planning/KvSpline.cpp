#include "KvSpline.h"

void splineKnots(int* knots, int n, int t) {
  for (int j = 0; j <= n + t; j++) {
    if (j < t)
      knots[j] = 0;
    else if (j <= n)
      knots[j] = j - t + 1;
    else
      knots[j] = n - t + 2;
  }
}

double splineBlend(int k, int t, const int* u, double v) {
  if (t <= 1) return (u[k] <= v && v < u[k + 1]) ? 1 : 0;
  bool flatLow = u[k + t - 1] == u[k];
  bool flatHigh = u[k + t] == u[k + 1];
  if (flatLow && flatHigh) return 0;
  if (flatLow) return (u[k + t] - v) / (u[k + t] - u[k + 1]) * splineBlend(k + 1, t - 1, u, v);
  if (flatHigh) return (v - u[k]) / (u[k + t - 1] - u[k]) * splineBlend(k, t - 1, u, v);
  return (v - u[k]) / (u[k + t - 1] - u[k]) * splineBlend(k, t - 1, u, v) +
         (u[k + t] - v) / (u[k + t] - u[k + 1]) * splineBlend(k + 1, t - 1, u, v);
}

void splinePoint(const int* knots, int n, int t, double v, const KvPose* control, KvPose* out) {
  *out = KvPose(0, 0, 0);
  for (int k = 0; k <= n; k++) {
    double b = splineBlend(k, t, knots, v);
    out->setX(out->getX() + control[k].getX() * b);
    out->setY(out->getY() + control[k].getY() * b);
    out->setTh(control[k].getTh() * b + out->getTh());
  }
}

void splineCurve(const KvPose* control, int n, const int* knots, int t, KvPose* out, int count) {
  if (count < 1) return;
  if (count > 1) {
    double step = static_cast<double>(n - t + 2) / (count - 1);
    double v = 0;
    for (int i = 0; i < count - 1; i++) {
      splinePoint(knots, n, t, v, control, &out[i]);
      v += step;
    }
  }
  out[count - 1] = control[n];
}
