#pragma once

#include <cstddef>

#include "KvVINode.h"

// The standard library's binary heap over value iteration nodes, ordered by
// compareVINodes (the largest value at the front): std::push_heap and
// std::pop_heap step for step, so that nodes of equal value leave in the
// same order and the wavefront gives the same utilities. Only the choice of
// the larger child is written without a branch: on a wavefront's heap that
// branch is mispredicted half the time and was its most expensive step.

// Sifts the node at hole up towards top (std::__push_heap).
inline void siftVINodeUp(KvVINode* first, std::ptrdiff_t hole, std::ptrdiff_t top, KvVINode node) {
  std::ptrdiff_t parent = (hole - 1) / 2;
  while (hole > top && compareVINodes(first[parent], node)) {
    first[hole] = first[parent];
    hole = parent;
    parent = (hole - 1) / 2;
  }
  first[hole] = node;
}

// As std::push_heap(first, last, order): the node at last - 1 joins the heap
// [first, last - 1).
inline void pushVINodeHeap(KvVINode* first, KvVINode* last) {
  siftVINodeUp(first, last - first - 1, 0, last[-1]);
}

// As std::pop_heap(first, last, order): the front moves to last - 1 and
// [first, last - 1) stays a heap. The hole left at the front goes down
// along the larger children to a leaf, where the former last node is sifted
// up again.
inline void popVINodeHeap(KvVINode* first, KvVINode* last) {
  const std::ptrdiff_t len = last - first - 1;
  const KvVINode moved = first[len];
  first[len] = first[0];
  std::ptrdiff_t hole = 0;
  std::ptrdiff_t child = 0;
  while (child < (len - 1) / 2) {
    child = 2 * (child + 1);
    child -= compareVINodes(first[child], first[child - 1]);
    first[hole] = first[child];
    hole = child;
  }
  if ((len & 1) == 0 && child == (len - 2) / 2) {
    child = 2 * (child + 1);
    first[hole] = first[child - 1];
    hole = child - 1;
  }
  siftVINodeUp(first, hole, 0, moved);
}
