#pragma once

#include "Lumo/KvPose.h"

// The uniform, clamped, integer-knot B-spline of the path smoothing,
// evaluated with the Cox-de Boor recursion (bottom up, so the cost grows
// with the order instead of doubling with it). n is the index of the last
// control point (control points 0..n), t the order (1 piecewise constant,
// 2 straight segments, 3 quadratic pieces); the knots are well formed for
// t <= n + 1.

// Fills knots[0 .. n + t].
void splineKnots(int* knots, int n, int t);
// The weight of control point k at parameter v.
double splineBlend(int k, int t, const int* knots, double v);
void splinePoint(const int* knots, int n, int t, double v, const KvPose* control, KvPose* out);
// count samples (at least 1) from the start; the last is control[n] itself.
void splineCurve(const KvPose* control, int n, const int* knots, int t, KvPose* out, int count);
