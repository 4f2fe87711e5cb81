#pragma once

#include <chrono>
#include <thread>

namespace kvtest {

// Polls predicate until it holds or timeout passes; returns its last value.
// For conditions owned by code under test that offers no wait of its own.
template <typename Predicate>
bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kvtest
