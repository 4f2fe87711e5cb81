#include "KvSonarScanScorer.h"

#include <cmath>

#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvSonarModel.h"
#include "Lumo/KvTransform.h"

KvSonarScanScorer::KvSonarScanScorer(KvRobotAndSonar* scan, int first, int last, double maxRange,
                                     const std::vector<KvLineSegment>& lines)
    : myFirst(first), myLast(last), myMaxRange(maxRange), myLines(lines), myModel(nullptr) {
  if (scan == nullptr) return;
  scan->copyReadings(first, last, &myRanges, &myOrigins, &myRays, nullptr);
  myModel = scan->getSonarModel();
}

double KvSonarScanScorer::probOfReading(int i, const KvTransform& toGlobal, double& closeness) {
  const size_t k = static_cast<size_t>(i - myFirst);
  const int range = k < myRanges.size() ? myRanges[k] : KvRobotAndSonar::MISSING_READING;
  double distance = 2 * myMaxRange;
  double angle = 0;
  if (range != KvRobotAndSonar::MISSING_READING && k < myOrigins.size() && !myLines.empty()) {
    const KvPose origin = toGlobal.doTransform(myOrigins[k]);
    KvLineSegment beam(origin, toGlobal.doTransform(myRays[k]));
    KvPose hit;
    const int line = nearestBeamHit(beam, origin, myLines, distance, hit);
    if (line >= 0) angle = getIncidentAngle(beam, myLines[line]);
  }
  closeness = std::fabs(distance - range);
  return myModel != nullptr ? myModel->getProb(angle, distance, range) : 0;
}

double KvSonarScanScorer::scoreSample(KvRobotPoseProb* sample, double res) {
  const KvTransform toGlobal(sample->getPose());
  double product = 1;
  double score = 0;
  for (int j = myFirst; j < myLast; ++j) {
    double closeness;
    const double p = probOfReading(j, toGlobal, closeness);
    product *= p;
    score += res > closeness ? 1 : p;
  }
  sample->setProb(sample->getProb() * product);
  const double groupScore = myFirst < myLast ? score / (myLast - myFirst) : 0;
  if (myLast > 0)
    sample->setScore((sample->getScore() * myFirst + (myLast - myFirst) * groupScore) / myLast);
  return groupScore;
}
