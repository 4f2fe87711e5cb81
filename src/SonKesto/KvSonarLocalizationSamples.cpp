#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSonarLocalizationTask.h"
#include "KvSonarModel.h"
#include "KvSonarScanScorer.h"
#include "Lumo/KvLog.h"

namespace {

// The largest sample set the task allocates (about 40 MB of samples): a
// larger count from a setting or a caller is refused like a failed
// allocation.
const int kMaxSamples = 1000000;

}  // namespace

// The set is replaced under the mutex, so readers in other threads never see
// it half gone.
bool KvSonarLocalizationTask::initializeSamples(int ns) {
  KvMutexHold hold(&myMutex);
  if (myRobotSamplesPtr != nullptr && myRobotSamplesPtr->getNumSamples() == ns) return true;
  KvPose remembered;
  if (myRobotSamplesPtr != nullptr) remembered = myRobotSamplesPtr->getMaxPoseProb().getPose();
  delete myRobotSamplesPtr;
  myRobotSamplesPtr = nullptr;
  if (ns < 1 || ns > kMaxSamples) {
    KvLog::log(KvLog::Normal, "KvSonarLocalizationTask::initializeSamples: refused %d samples", ns);
    return false;
  }
  KvRobotPoseSamples* samples = new (std::nothrow) KvRobotPoseSamples(ns, remembered);
  if (samples != nullptr && samples->getNumSamples() != ns) {
    delete samples;
    samples = nullptr;
  }
  myRobotSamplesPtr = samples;
  return samples != nullptr;
}

// Only the filter's thread writes the samples; the max score and pose that
// other threads read are set under the mutex.
bool KvSonarLocalizationTask::correctPoseFromSensor(int sonarStart, int sonarEnd, double maxRange,
                                                    std::vector<KvLineSegment> lines) {
  const int n = myRobotSamplesPtr != nullptr ? myRobotSamplesPtr->getNumSamples() : 0;
  if (n <= 0) {
    KvLog::log(KvLog::Normal, "No of samples is < 1");
    return false;
  }
  const double res = myRobotAndSonarPtr->getSonarModel() != nullptr
                         ? myRobotAndSonarPtr->getSonarModel()->getTableRes2()
                         : 0;
  KvSonarScanScorer scorer(myRobotAndSonarPtr, sonarStart, sonarEnd, maxRange, lines);
  double total = 0;
  double bestProb = 0;
  double bestScore = 0;
  int best = -1;
  for (int i = 0; i < n; ++i) {
    KvRobotPoseProb* sample = myRobotSamplesPtr->getRPSample(i);
    const double groupScore = scorer.scoreSample(sample, res);
    total += sample->getProb();
    if (sample->getProb() > bestProb) {
      bestProb = sample->getProb();
      bestScore = groupScore;
      best = i;
    }
  }
  {
    KvMutexHold hold(&myMutex);
    if (best >= 0)
      myRobotSamplesPtr->setMaxPoseProb(myRobotSamplesPtr->getRPSample(best)->getPose(), bestProb);
    myRobotSamplesPtr->setMaxScore(bestScore);
  }
  if (bestProb <= 0) return false;
  for (int i = 0; i < n; ++i) {
    KvRobotPoseProb* sample = myRobotSamplesPtr->getRPSample(i);
    sample->setProb(sample->getProb() / total);
  }
  return true;
}

void KvSonarLocalizationTask::killBadSamples(double /*occThreshold*/) {
  if (myRobotSamplesPtr == nullptr) return;
  std::vector<KvLineSegment> lines;
  double sigma;
  bool verbose;
  {
    KvMutexHold hold(&myMutex);
    lines = myClosestLines;
    sigma = mySonarSigma;
    verbose = myVerboseFlag;
  }
  const int n = myRobotSamplesPtr->getNumSamples();
  if (n == 0 || lines.empty()) return;
  int killed = 0;
  for (int i = 0; i < n; ++i) {
    KvRobotPoseProb* sample = myRobotSamplesPtr->getRPSample(i);
    for (const KvLineSegment& line : lines) {
      const double d = line.getPerpDist(sample->getPose());
      if (d >= 0 && d < sigma) {
        sample->setProb(0);
        ++killed;
        break;
      }
    }
  }
  if (killed == n)
    KvLog::log(KvLog::Normal, "All %d samples are illegal", n);
  else if (killed > 0 && verbose)
    KvLog::log(KvLog::Normal, "Killed %d Bad Poses in %d", killed, n);
}

// The pre-resampling set is copied under the mutex, so the histogram drawing
// reads it whole.
void KvSonarLocalizationTask::saveSamples(bool saveFile) {
  const int n = myRobotSamplesPtr != nullptr ? myRobotSamplesPtr->getNumSamples() : 0;
  {
    KvMutexHold hold(&myMutex);
    if (myPreResamplesPtr == nullptr || myPreResamplesPtr->getNumSamples() != n) {
      delete myPreResamplesPtr;
      myPreResamplesPtr = new (std::nothrow) KvRobotPoseSamples(n);
      if (myPreResamplesPtr != nullptr && myPreResamplesPtr->getNumSamples() != n) {
        delete myPreResamplesPtr;
        myPreResamplesPtr = nullptr;
      }
      if (myPreResamplesPtr == nullptr) {
        KvLog::log(KvLog::Normal, "Cannot allocate myPreResamplesPtr");
        return;
      }
    }
    for (int i = 0; i < n; ++i)
      *myPreResamplesPtr->getRPSample(i) = *myRobotSamplesPtr->getRPSample(i);
  }
  if (saveFile) dumpSamples(myRobotSamplesPtr);
}

// Each dump gets the next number of the process; the file is created
// without following a link planted at its name, readable by its owner only.
void KvSonarLocalizationTask::dumpSamples(KvRobotPoseSamples* samples) {
  static std::atomic<int> ourDumpCount{0};
  const int k = ourDumpCount++;
  char name[64];
  snprintf(name, sizeof(name), k <= 9 ? "/tmp/samples0%d.dat" : "/tmp/samples%d.dat", k);
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    ::close(fd);
    return;
  }
  for (int i = 0; i < samples->getNumSamples(); ++i) {
    const KvRobotPoseProb* s = samples->getRPSample(i);
    fprintf(file, "SonarLoca: %5.2f %5.2f %5.2f %5.2f %5.2f\n", s->getX(), s->getY(), s->getTh(),
            std::log(s->getProb()), s->getScore());
  }
  fclose(file);
}

// Readers in other threads see the samples through this copy only.
void KvSonarLocalizationTask::publishSamples() {
  std::vector<KvRobotPoseProb> shown;
  if (myRobotSamplesPtr != nullptr) {
    const int n = myRobotSamplesPtr->getNumSamples();
    shown.reserve(n);
    for (int i = 0; i < n; ++i) shown.push_back(*myRobotSamplesPtr->getRPSample(i));
  }
  KvMutexHold hold(&myMutex);
  myShownSamples.swap(shown);
}

std::list<KvPose> KvSonarLocalizationTask::getCurrentSamplePoses() {
  std::list<KvPose> poses;
  KvMutexHold hold(&myMutex);
  for (const KvRobotPoseProb& sample : myShownSamples)
    if (sample.getProb() > 0) poses.push_back(sample.getPose());
  return poses;
}
