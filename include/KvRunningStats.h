#pragma once

#include <vector>

// Maximum, minimum and mean of the last values added, over a window of a
// fixed number of values.
class KvRunningStats {
 public:
  explicit KvRunningStats(unsigned int size);
  virtual ~KvRunningStats() = default;

  void add(double value);
  double getMax() const { return myMax; }
  double getMin() const { return myMin; }
  double getMean() const { return myMean; }

 private:
  unsigned int mySize;
  double myMax;
  double myMin;
  double myMean;
  unsigned int myCount;
  std::vector<double> myValues;
};
