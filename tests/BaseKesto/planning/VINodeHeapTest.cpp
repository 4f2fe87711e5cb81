#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "planning/KvVINodeHeap.h"

namespace {

bool sameNode(const KvVINode& a, const KvVINode& b) {
  return a.getValue() == b.getValue() && a.getX() == b.getX() && a.getY() == b.getY();
}

// The wavefront's results depend on which of several equal values leaves
// the heap first, so the heap must keep the standard heap's arrangement
// exactly, not only its order of values.
TEST(KvVINodeHeap, ArrangesNodesAsTheStandardHeapDoes) {
  auto order = [](const KvVINode& a, const KvVINode& b) { return compareVINodes(a, b); };
  for (unsigned seed = 1; seed <= 20; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Few distinct values: most nodes tie with others.
    std::uniform_int_distribution<int> value(0, 5);
    std::uniform_int_distribution<int> pushes(0, 3);
    std::vector<KvVINode> ours;
    std::vector<KvVINode> standard;
    int id = 0;
    for (int step = 0; step < 2000; step++) {
      for (int n = pushes(random); n > 0; n--, id++) {
        const KvVINode node(id, seed, value(random));
        ours.push_back(node);
        pushVINodeHeap(ours.data(), ours.data() + ours.size());
        standard.push_back(node);
        std::push_heap(standard.begin(), standard.end(), order);
      }
      if (standard.empty()) continue;
      popVINodeHeap(ours.data(), ours.data() + ours.size());
      std::pop_heap(standard.begin(), standard.end(), order);
      ASSERT_TRUE(std::equal(ours.begin(), ours.end(), standard.begin(), sameNode)) << step;
      ours.pop_back();
      standard.pop_back();
    }
  }
}

}  // namespace
