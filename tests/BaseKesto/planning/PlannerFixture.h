#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Kesto.h"
#include "Lumo/KvMapSimple.h"
#include "MapFixtures.h"

namespace kvtest {

// A planner on a map built in the test: by default a 3000 x 2000 mm room at
// 100 mm per cell, with the default settings (robot 400 wide, 500 long) and
// no robot.
class PlannerFixture : public ::testing::Test {
 protected:
  void SetUp() override { setRoom({}); }

  // Replaces the map (the room's walls plus extra lines and objects) and
  // builds a new planner with its grids.
  void setRoom(const std::vector<KvLineSegment>& extraLines,
               const std::vector<KvMapObject>& objects = {}) {
    std::vector<KvLineSegment> lines = roomWalls(0, 0, 3000, 2000);
    lines.insert(lines.end(), extraLines.begin(), extraLines.end());
    setScanAndObjects(&myMap, {}, lines, objects);
    myPlan.reset(new KvPathPlan(nullptr, &myParams, &myMap));
    ASSERT_TRUE(myPlan->initializeGridsAndVI(false, false, 1));
  }

  // A straight path of n points, step mm apart along x, from (x, y).
  static std::vector<KvPose> straightPath(double x, double y, int n, double step = 100) {
    std::vector<KvPose> path;
    for (int i = 0; i < n; i++) path.push_back(KvPose(x + i * step, y));
    return path;
  }

  KvMapSimple myMap;
  KvPathPlanParams myParams;
  std::unique_ptr<KvPathPlan> myPlan;
};

}  // namespace kvtest
