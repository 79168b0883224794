// Shared by the native benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// Median wall time of `repeat` calls of fn, in seconds.
template <typename Fn>
double median_seconds(int repeat, Fn&& fn) {
  std::vector<double> t;
  for (int i = 0; i < repeat; ++i) {
    const auto a = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}
