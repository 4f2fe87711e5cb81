#pragma once

#include <cstddef>
#include <list>

// The mean of the most recent values added. A plain value: no locks.
class KvRunningAverage {
 public:
  explicit KvRunningAverage(size_t numToAverage);

  // Drops the oldest value when more than getNumToAverage() are then held.
  void add(double value);
  // Not a number while no value is held.
  double getAverage() const;
  void clear();
  size_t getNumToAverage() const { return myNumToAverage; }
  // Drops the oldest values until no more than numToAverage remain.
  void setNumToAverage(size_t numToAverage);
  size_t getCurrentNumAveraged() const { return myNum; }

 protected:
  void dropOldest();

  size_t myNumToAverage;
  double myTotal;
  size_t myNum;
  // Newest at the front.
  std::list<double> myVals;
};
