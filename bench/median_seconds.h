// Shared by the native benchmark programs.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

inline double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of every thread of the process: what work costs regardless of how
// many cores other jobs leave free.
inline double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Median of `repeat` calls of fn, in seconds of `clock`.
template <typename Fn>
double median_seconds(int repeat, Fn&& fn, double (*clock)() = wall_seconds) {
  std::vector<double> t;
  for (int i = 0; i < repeat; ++i) {
    const double a = clock();
    fn();
    t.push_back(clock() - a);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}
