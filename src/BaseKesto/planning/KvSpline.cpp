#include "KvSpline.h"

#include <vector>

namespace {

// The weights of control points first .. first + count - 1 at v, into out.
// The Cox-de Boor recursion built from order 1 upwards: each weight of each
// order is computed once, from the two of the order below, so the cost
// grows with count and t instead of doubling with every order.
void blendRange(int first, int count, int t, const int* u, double v, double* out) {
  const int width = count + (t > 1 ? t - 1 : 0);
  std::vector<double> w(width);
  for (int i = 0; i < width; i++) {
    const int k = first + i;
    w[i] = (u[k] <= v && v < u[k + 1]) ? 1 : 0;
  }
  for (int r = 2; r <= t; r++)
    for (int i = 0; i < count + t - r; i++) {
      const int k = first + i;
      const bool flatLow = u[k + r - 1] == u[k];
      const bool flatHigh = u[k + r] == u[k + 1];
      if (flatLow && flatHigh)
        w[i] = 0;
      else if (flatLow)
        w[i] = (u[k + r] - v) / (u[k + r] - u[k + 1]) * w[i + 1];
      else if (flatHigh)
        w[i] = (v - u[k]) / (u[k + r - 1] - u[k]) * w[i];
      else
        w[i] = (v - u[k]) / (u[k + r - 1] - u[k]) * w[i] +
               (u[k + r] - v) / (u[k + r] - u[k + 1]) * w[i + 1];
    }
  for (int i = 0; i < count; i++) out[i] = w[i];
}

}  // namespace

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
  double b = 0;
  blendRange(k, 1, t, u, v, &b);
  return b;
}

void splinePoint(const int* knots, int n, int t, double v, const KvPose* control, KvPose* out) {
  std::vector<double> weights(n + 1);
  blendRange(0, n + 1, t, knots, v, weights.data());
  *out = KvPose(0, 0, 0);
  for (int k = 0; k <= n; k++) {
    double b = weights[k];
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
