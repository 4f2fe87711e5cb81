// Smoothing of the local planner's cell path into a B-spline, and thinning.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "KvPathPlan.h"
#include "KvSpline.h"
#include "Lumo/KvLog.h"

void KvPathPlan::smoothPath(std::vector<KvPose>* cellPath, std::vector<KvPose>* out, int spacing,
                            bool) {
  out->clear();
  int m = static_cast<int>(cellPath->size());
  if (m == 0 || myParams == nullptr || myGrid == nullptr) return;
  if (spacing <= 0 || m / spacing <= 0) spacing = 1;
  double radius = myParams->getRobotWidth() / myGrid->getResolution();

  std::vector<KvPose> controls;
  double length = 0;
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    KvValueIteration* vi = myLocalVI;
    auto cellOf = [](const KvPose& p, int* x, int* y) {
      *x = static_cast<int>(p.getX());
      *y = static_cast<int>(p.getY());
    };
    int cx, cy;
    cellOf((*cellPath)[0], &cx, &cy);
    double lastFraction = vi != nullptr ? vi->getCenterAwayFraction(cx, cy) : 0;
    int lastForced = -1000;
    for (int i = 0; i < m; i++) {
      const KvPose& point = (*cellPath)[i];
      cellOf(point, &cx, &cy);
      bool take = i % spacing == 0;
      // Extra controls where a one-way sector pulls the path off its centre line.
      if (vi != nullptr && vi->getDirection(cx, cy) != 360) {
        double fraction = vi->getCenterAwayFraction(cx, cy);
        if (fraction > 0.75 && fraction != lastFraction && i - lastForced > spacing) {
          lastFraction = fraction;
          lastForced = i;
          take = true;
        }
      }
      if (take) {
        if (vi == nullptr || vi->getCost(cx, cy) != KvValueIteration::Blocked)
          controls.push_back(point);
        else if (vi->findNearestFreeCell(&cx, &cy, radius))
          controls.push_back(KvPose(cx, cy, 0));
      }
      if (i > 0) length += point.findDistanceTo((*cellPath)[i - 1]);
    }
  }

  int samples = 2 * static_cast<int>(length);
  int c = static_cast<int>(controls.size());
  // An order above the number of control points (c + 1 with the last point)
  // has no knots to span: every knot would be 0 and every sample fall on
  // cell (0, 0). Fewer controls get a lower order, down to a straight line.
  int degree = std::min(std::max(myParams->getSplineDegree(), 1), c + 1);
  KvPose last = cellPath->back();
  *cellPath = controls;
  controls.push_back(last);
  std::unique_ptr<int[]> knots(new (std::nothrow) int[degree + c + 1]);
  if (!knots) {
    KvLog::log(KvLog::Normal, "PathPlan: Memory failed knots");
    return;
  }
  std::unique_ptr<KvPose[]> points(new (std::nothrow) KvPose[samples > 0 ? samples : 1]);
  if (!points) {
    KvLog::log(KvLog::Normal, "PathPlan: Memory failed outPoints");
    return;
  }
  splineKnots(knots.get(), c, degree);
  if (samples < 1) return;
  splineCurve(controls.data(), c, knots.get(), degree, points.get(), samples);
  out->assign(points.get(), points.get() + samples);
}

int KvPathPlan::thinPath(const std::vector<KvPose>& in, std::vector<KvPose>* out, double minDist) {
  out->clear();
  if (in.empty()) return 0;
  out->push_back(in[0]);
  KvPose lastKept = in[0];
  for (const KvPose& point : in)
    if (point.findDistanceTo(lastKept) >= minDist) {
      out->push_back(point);
      lastKept = point;
    }
  return static_cast<int>(out->size());
}
