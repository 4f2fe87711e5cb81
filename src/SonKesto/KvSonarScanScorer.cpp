/*
 * Scores pose samples against one group of sonar readings. The constructor copies each reading's
 * range, transducer origin and beam end once. scoreSample then turns a sample's pose into one
 * rotation and offset and passes every copied reading through probOfReading, which casts the beam
 * against the map lines. The results are folded into the sample's probability and running score.
 * Both scoring methods are const, so one scorer can score many samples after construction.
 */
#include "KvSonarScanScorer.h"

#include <cmath>

#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvSonarModel.h"
#include "Lumo/KvMath.h"

KvSonarScanScorer::KvSonarScanScorer(KvRobotAndSonar* scan, int first, int last, double maxRange,
                                     const std::vector<KvLineSegment>& lines)
    : myFirst(first), myLast(last), myMaxRange(maxRange), myCaster(lines), myModel(nullptr) {
  if (scan == nullptr) return;
  // A reversed or empty range reserves nothing, and whatever copyReadings returns decides how many
  // readings are kept.
  const size_t count = last > first ? static_cast<size_t>(last - first) : 0;
  std::vector<int> ranges;
  std::vector<KvPose> origins, rays;
  ranges.reserve(count);
  origins.reserve(count);
  rays.reserve(count);
  scan->copyReadings(first, last, &ranges, &origins, &rays, nullptr);
  myReadings.reserve(ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k)
    myReadings.push_back(
        {ranges[k], origins[k].getX(), origins[k].getY(), rays[k].getX(), rays[k].getY()});
  myModel = scan->getSonarModel();
}

double KvSonarScanScorer::probOfReading(const Reading& reading, const Frame& frame,
                                        double& closeness) const {
  // Twice the maximum range stands for no hit found, with angle 0; it stays so when the reading is
  // missing or there are no lines.
  double distance = 2 * myMaxRange;
  double angle = 0;
  if (reading.range != KvRobotAndSonar::MISSING_READING && !myCaster.empty()) {
    // Rotates the origin and beam end by the cosine and sine of minus the heading and shifts them
    // by the pose. For example, heading 90 gives cos 0 and sin -1, so robot point (100, 0) lands
    // at (x, y + 100).
    const KvSonarBeamCaster::Segment beam(
        reading.originX * frame.cos + reading.originY * frame.sin + frame.x,
        reading.originY * frame.cos - reading.originX * frame.sin + frame.y,
        reading.rayX * frame.cos + reading.rayY * frame.sin + frame.x,
        reading.rayY * frame.cos - reading.rayX * frame.sin + frame.y);
    double x, y;
    const int line = myCaster.nearestHit(beam, beam.x1, beam.y1, distance, &x, &y);
    if (line >= 0) angle = myCaster.incidentAngle(beam, line);
  }
  // scoreSample counts a reading whose difference here is below res as full agreement instead of
  // its probability.
  closeness = std::fabs(distance - reading.range);
  return myModel != nullptr ? myModel->getProb(angle, distance, reading.range) : 0;
}

double KvSonarScanScorer::scoreSample(KvRobotPoseProb* sample, double res) const {
  const KvPose pose = sample->getPose();
  const Frame frame{pose.getX(), pose.getY(), KvMath::cos(-pose.getTh()),
                    KvMath::sin(-pose.getTh())};
  double product = 1;
  double score = 0;
  // Readings the scan did not have count as missing.
  const Reading missing{KvRobotAndSonar::MISSING_READING, 0, 0, 0, 0};
  for (int j = myFirst; j < myLast; ++j) {
    const size_t k = static_cast<size_t>(j - myFirst);
    double closeness;
    const double p =
        probOfReading(k < myReadings.size() ? myReadings[k] : missing, frame, closeness);
    product *= p;
    score += res > closeness ? 1 : p;
  }
  sample->setProb(sample->getProb() * product);
  // The sample's score stays a mean over readings 0 .. myLast - 1. For example, first 8, last 16,
  // old score 0.5 and group score 0.75 give (0.5 * 8 + 8 * 0.75) / 16 = 0.625.
  const double groupScore = myFirst < myLast ? score / (myLast - myFirst) : 0;
  if (myLast > 0)
    sample->setScore((sample->getScore() * myFirst + (myLast - myFirst) * groupScore) / myLast);
  return groupScore;
}
