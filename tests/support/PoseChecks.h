/*
 * Checks that two poses agree within a distance and an angle, as a gtest assertion result, so a
 * failed check prints both poses and how far apart they are.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "Lumo/KvMath.h"
#include "Lumo/KvPose.h"

namespace kvtest {

// Whether two poses agree within mm and degrees; on failure, says by how much.
inline ::testing::AssertionResult posesClose(const KvPose& actual, const KvPose& expected,
                                             double mm, double degrees) {
  // The distance comes from findDistanceTo and is compared against mm directly.
  const double distance = actual.findDistanceTo(expected);
  // fabs takes away the sign of the angle difference, so turning either way is held to the same
  // limit.
  const double turn = std::fabs(KvMath::subAngle(actual.getTh(), expected.getTh()));
  if (distance <= mm && turn <= degrees) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << actual.getX() << ", " << actual.getY() << ", " << actual.getTh() << ") is "
         << distance << " mm and " << turn << " degrees from (" << expected.getX() << ", "
         << expected.getY() << ", " << expected.getTh() << ")";
}

}  // namespace kvtest
