/*
 * Keeps a sliding window of the last mySize values, dropping the oldest; each add rescans the
 * window to recompute max, min and mean.
 */
#include "KvRunningStats.h"

KvRunningStats::KvRunningStats(unsigned int size)
    : mySize(size), myMax(0), myMin(0), myMean(0), myCount(0) {}

void KvRunningStats::add(double value) {
  myCount++;
  myValues.push_back(value);
  if (myValues.size() > mySize || myCount > mySize) {
    myCount--;
    myValues.erase(myValues.begin());
  }
  myMax = value;
  myMin = value;
  double sum = 0;
  for (double v : myValues) {
    if (v > myMax) myMax = v;
    if (v < myMin) myMin = v;
    sum += v;
  }
  myMean = myValues.empty() ? 0 : sum / myValues.size();
}
