/*
 * Keeps the mean of the most recent values. New values go to the front of myVals and the oldest
 * leave from the back, while myTotal tracks their sum so the average never has to walk the list.
 */
#include "Lumo/KvRunningAverage.h"

KvRunningAverage::KvRunningAverage(size_t numToAverage)
    : myNumToAverage(numToAverage), myTotal(0), myNum(0) {}

void KvRunningAverage::add(double value) {
  myTotal += value;
  myNum++;
  myVals.push_front(value);
  // With a window of zero, each value is dropped again right after it is added.
  if (myNum > myNumToAverage) dropOldest();
}

double KvRunningAverage::getAverage() const { return myTotal / static_cast<double>(myNum); }

void KvRunningAverage::clear() {
  myVals.clear();
  myTotal = 0;
  myNum = 0;
}

void KvRunningAverage::setNumToAverage(size_t numToAverage) {
  myNumToAverage = numToAverage;
  while (myNum > myNumToAverage) dropOldest();
}

void KvRunningAverage::dropOldest() {
  myTotal -= myVals.back();
  myNum--;
  myVals.pop_back();
}
