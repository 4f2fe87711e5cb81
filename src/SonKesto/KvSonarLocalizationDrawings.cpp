// The drawing handlers: what the filter saw and thinks, as points for a
// graphical client. Each copies what it sends under the task's mutex (the
// robot's pose under the robot's lock, taken first), so a drawing never
// reads data that a filter step is rewriting.

#include <algorithm>
#include <memory>

#include "KvMutexHold.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerClient.h"
#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvTransform.h"

namespace {

// A drawing reply's buffer; the sparse sample and hypothesis drawings stay
// far below it.
const int kReplySize = 32005;
const int kMaxBestPoses = 10;
const int kSampleStep = 100;
// mm: the length of a pose's heading ray.
const double kRayLength = 200;
// mm of bar per unit of a histogram bin's value.
const double kBarScale = 5000;

KvPose rayEnd(const KvPose& pose) {
  return KvPose(pose.getX() + kRayLength * KvMath::cos(pose.getTh()),
                pose.getY() + kRayLength * KvMath::sin(pose.getTh()));
}

// Each pose's position, or (with rays) its position and its ray's end.
std::vector<KvPose> posePoints(const std::vector<KvPose>& poses, bool rays) {
  std::vector<KvPose> points;
  for (const KvPose& pose : poses) {
    points.push_back(pose);
    if (rays) points.push_back(rayEnd(pose));
  }
  return points;
}

}  // namespace

void KvSonarLocalizationTask::sendPoints(KvServerClient* client,
                                         const std::vector<KvPose>& points) {
  if (client == nullptr) {
    KvLog::log(KvLog::Normal, "KvSonarLocalizationTask: No client to send a drawing to");
    return;
  }
  KvNetPacket reply(kReplySize);
  reply.byte4ToBuf(static_cast<int32_t>(points.size()));
  // Truncated toward zero.
  for (const KvPose& point : points) {
    reply.byte4ToBuf(static_cast<int32_t>(point.getX()));
    reply.byte4ToBuf(static_cast<int32_t>(point.getY()));
  }
  client->sendPacketUdp(&reply);
}

// The origin for a task refused for want of a robot.
KvPose KvSonarLocalizationTask::lockedRobotPose() {
  if (myRobot == nullptr) return KvPose();
  myRobot->lock();
  const KvPose pose = myRobot->getPose();
  myRobot->unlock();
  return pose;
}

void KvSonarLocalizationTask::drawRangePoints(KvServerClient* client, KvNetPacket*) {
  std::vector<KvPose> points;
  {
    KvMutexHold hold(&myMutex);
    points = myXYBuffer;
  }
  sendPoints(client, points);
}

void KvSonarLocalizationTask::drawClosestLines(KvServerClient* client, KvNetPacket*) {
  std::vector<KvPose> points;
  for (const KvLineSegment& line : getClosestLines()) {
    points.push_back(line.getEndPoint1());
    points.push_back(line.getEndPoint2());
  }
  sendPoints(client, points);
}

// One ray per reading of the scan model's count, which before the first
// scan is the robot's number of transducers.
void KvSonarLocalizationTask::drawSonarRays(KvServerClient* client, KvNetPacket*) {
  const KvTransform toGlobal(lockedRobotPose());
  std::vector<KvPose> origins, rays;
  {
    KvMutexHold hold(&myMutex);
    if (myRobotAndSonarPtr != nullptr)
      myRobotAndSonarPtr->copyReadings(0, -1, nullptr, &origins, &rays, nullptr);
  }
  std::vector<KvPose> points;
  for (size_t i = 0; i < origins.size(); ++i) {
    points.push_back(toGlobal.doTransform(origins[i]));
    points.push_back(toGlobal.doTransform(rays[i]));
  }
  sendPoints(client, points);
}

std::vector<KvPose> KvSonarLocalizationTask::bestPosesShown() {
  std::vector<KvPose> poses;
  KvMutexHold hold(&myMutex);
  const size_t n = std::min(myBestPoses.size(), static_cast<size_t>(kMaxBestPoses));
  for (size_t i = 0; i < n; ++i) poses.push_back(myBestPoses[i]->getPose());
  return poses;
}

void KvSonarLocalizationTask::drawBestRays(KvServerClient* client, KvNetPacket*) {
  const std::vector<KvPose> poses = bestPosesShown();
  if (!poses.empty()) sendPoints(client, posePoints(poses, true));
}

void KvSonarLocalizationTask::drawBestPoses(KvServerClient* client, KvNetPacket*) {
  const std::vector<KvPose> poses = bestPosesShown();
  if (!poses.empty()) sendPoints(client, posePoints(poses, false));
}

std::vector<KvPose> KvSonarLocalizationTask::samplesShown() {
  std::vector<KvPose> poses;
  KvMutexHold hold(&myMutex);
  for (size_t i = 0; i < myShownSamples.size(); i += kSampleStep)
    poses.push_back(myShownSamples[i].getPose());
  return poses;
}

void KvSonarLocalizationTask::drawSampleRays(KvServerClient* client, KvNetPacket*) {
  const std::vector<KvPose> poses = samplesShown();
  if (!poses.empty()) sendPoints(client, posePoints(poses, true));
}

void KvSonarLocalizationTask::drawSamplePoses(KvServerClient* client, KvNetPacket*) {
  const std::vector<KvPose> poses = samplesShown();
  if (!poses.empty()) sendPoints(client, posePoints(poses, false));
}

// A horizontal bar per bin, one millimetre apart, from the robot's position.
void KvSonarLocalizationTask::drawHistogram(KvServerClient* client, KvNetPacket*) {
  const KvPose robot = lockedRobotPose();
  double* hist = nullptr;
  double* cumSum = nullptr;
  int bins = 0;
  if (!fillHistogram(hist, cumSum, bins)) return;
  std::unique_ptr<double[]> histOwner(hist);
  std::unique_ptr<double[]> cumSumOwner(cumSum);
  std::vector<KvPose> points;
  for (int b = 0; b < bins; ++b) {
    if (!(hist[b] * kBarScale > 10)) continue;
    points.push_back(KvPose(robot.getX() + hist[b] * kBarScale, robot.getY() + b));
    points.push_back(KvPose(robot.getX(), robot.getY() + b));
  }
  sendPoints(client, points);
}

void KvSonarLocalizationTask::drawIntersections(KvServerClient* client, KvNetPacket*) {
  int transducers = 0;
  if (myRobot != nullptr) {
    myRobot->lock();
    transducers = myRobot->getNumSonar();
    myRobot->unlock();
  }
  const double range = getSonarMaxRange();
  std::vector<KvLineSegment> lines = getClosestLines();
  std::vector<KvPose> points;
  {
    // The scan model is replaced under the mutex.
    KvMutexHold hold(&myMutex);
    std::vector<KvPose> posesTaken;
    if (myRobotAndSonarPtr != nullptr)
      myRobotAndSonarPtr->copyReadings(0, -1, nullptr, nullptr, nullptr, &posesTaken);
    const int n = std::min(transducers, static_cast<int>(posesTaken.size()));
    for (int i = 0; i < n; ++i) {
      double distance, angle;
      KvPose point, origin;
      if (myRobotAndSonarPtr->findIntersectionDetails(i, posesTaken[i], range, lines, distance,
                                                      angle, point, origin)) {
        points.push_back(origin);
        points.push_back(point);
      }
    }
  }
  sendPoints(client, points);
}

// The spread box's four sides, then the centre and three heading rays.
void KvSonarLocalizationTask::drawMCLVariance(KvServerClient* client, KvNetPacket*) {
  bool ret;
  KvPose mean;
  KvMatrix var;
  {
    KvMutexHold hold(&myMutex);
    ret = myDisplayMCLRet;
    mean = myDisplayMCLMean;
    var = myDisplayMCLVar;
  }
  std::vector<KvPose> points;
  if (ret) {
    const std::vector<KvPose> p = makeMeanVarPoints(mean, var);
    points = {p[0], p[1], p[1], p[2], p[2], p[3], p[3], p[0],
              p[4], p[4], p[4], p[5], p[4], p[6], p[4], p[7]};
  }
  sendPoints(client, points);
}
