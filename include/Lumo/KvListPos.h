#pragma once

// The two ends of a callback list; what an add does with any other value is
// up to each list.
class KvListPos {
 public:
  enum Pos {
    FIRST = 1,  // front of the list
    LAST = 2    // back of the list
  };
};
