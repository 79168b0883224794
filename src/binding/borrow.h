// Borrow state of a Scene: 0 free, n > 0 shared readers, -1 one writer.
// Conflicts are refused at once instead of waiting. Free of Python so the
// C++ tests can exercise it.
#pragma once

#include <atomic>

namespace tarnwick {

class BorrowState {
 public:
  bool try_exclusive() {
    int expected = 0;
    return state_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  void release_exclusive() { state_.store(0, std::memory_order_release); }

  bool try_shared() {
    int cur = state_.load(std::memory_order_relaxed);
    while (cur != -1) {
      if (state_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire)) return true;
    }
    return false;
  }
  void release_shared() { state_.fetch_sub(1, std::memory_order_release); }

  int value() const { return state_.load(); }

 private:
  std::atomic<int> state_{0};
};

}  // namespace tarnwick
