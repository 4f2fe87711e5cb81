#pragma once

// A cell (x, y) with a value: the element of the value iteration's searches
// and of an extracted path.
class KvVINode {
 public:
  KvVINode(int x, int y, double value) : myValue(value), myX(x), myY(y) {}

  int getX() const { return myX; }
  int getY() const { return myY; }
  double getValue() const { return myValue; }

 private:
  double myValue;
  int myX;
  int myY;
};

// The heap order of the searches: the node of the largest value comes first.
inline bool compareVINodes(const KvVINode& a, const KvVINode& b) {
  return a.getValue() < b.getValue();
}
inline bool compareVINodes(const KvVINode* a, const KvVINode* b) {
  return a->getValue() < b->getValue();
}
