#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/pool.h"

using tarnwick::parallel_chunks;
using tarnwick::parallel_for;
using tarnwick::pool_threads;

namespace {

// Runs pool_threads() tasks that each wait (bounded) until a second task has
// started: only a loop that really runs on two threads at once gets past the
// wait quickly. Returns the number of distinct threads that ran tasks.
size_t distinct_threads_meeting() {
  std::atomic<int> arrived{0};
  std::mutex m;
  std::set<std::thread::id> ids;
  parallel_for(pool_threads(), [&](size_t) {
    {
      std::lock_guard<std::mutex> lk(m);
      ids.insert(std::this_thread::get_id());
    }
    arrived.fetch_add(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  return ids.size();
}

// Forks; the child runs `child` under an alarm and exits with its result.
// Returns the child's exit code, or -1 when it did not exit normally.
template <typename F>
int fork_and_run(F child) {
  pid_t pid = fork();
  if (pid == 0) {
    alarm(30);  // a hang in the child fails the test instead of the whole run
    int code = child();
    _exit(code);
  }
  if (pid < 0) return -2;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -3;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int child_runs_in_parallel() {
  std::vector<int> out(10000, 0);
  parallel_for(out.size(), [&](size_t i) { out[i] = static_cast<int>(i) * 3; });
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i] != static_cast<int>(i) * 3) return 2;
  if (tarnwick::pool_processors() < 2) return 0;  // loops run in place there
  if (pool_threads() < 3) return 3;
  return distinct_threads_meeting() >= 2 ? 0 : 4;
}

}  // namespace

TEST(Pool, CountsWorkersAndCaller) {
  size_t expected = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) expected = CPU_COUNT(&set);
  EXPECT_EQ(tarnwick::pool_processors(), size_t(expected));
  EXPECT_EQ(pool_threads(), expected > 1 ? expected + 1 : 1);
}

TEST(Pool, EveryIndexRunsExactlyOnce) {
  for (size_t n : {0u, 1u, 2u, 3u, 17u, 1000u, 100000u}) {
    std::vector<std::atomic<int>> hits(n);
    parallel_for(n, [&](size_t i) { hits[i].fetch_add(1); });
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << "n=" << n << " i=" << i;
  }
}

TEST(Pool, ChunksCoverTheRangeOnce) {
  struct Case {
    size_t len, chunk, calls;
  };
  const Case cases[] = {{0, 4, 0},   {1, 4, 1},  {10, 3, 4},   {12, 3, 4},
                        {10, 0, 1},  {10, 50, 1}, {1000, 7, 143}, {5, 1, 5}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> hits(c.len);
    std::atomic<size_t> calls{0};
    parallel_chunks(c.len, c.chunk, [&](size_t b, size_t e) {
      calls.fetch_add(1);
      EXPECT_LT(b, e);
      if (c.chunk != 0 && c.chunk <= c.len) {
        EXPECT_EQ(b % c.chunk, 0u);
        EXPECT_TRUE(e - b == c.chunk || e == c.len);
      }
      for (size_t i = b; i < e; ++i) hits[i].fetch_add(1);
    });
    EXPECT_EQ(calls.load(), c.calls) << c.len << "/" << c.chunk;
    for (size_t i = 0; i < c.len; ++i) ASSERT_EQ(hits[i].load(), 1);
  }
}

TEST(Pool, CallerWorksAndWorkersJoin) {
  // Tasks on other threads hold out (bounded) until the caller has run one,
  // so a caller that only waits fails this however the threads are scheduled.
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> caller_ran{false};
  parallel_for(8, [&](size_t) {
    if (std::this_thread::get_id() == caller) {
      caller_ran.store(true);
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!caller_ran.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  EXPECT_TRUE(caller_ran.load());
  if (pool_threads() > 1) EXPECT_GE(distinct_threads_meeting(), 2u);
}

TEST(Pool, AllWorkEndsBeforeReturn) {
  std::atomic<int> finished{0};
  parallel_for(40, [&](size_t i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
    finished.fetch_add(1);
  });
  EXPECT_EQ(finished.load(), 40);
}

TEST(Pool, FirstExceptionIsRethrownAfterTasksEnd) {
  std::atomic<int> active{0};
  std::atomic<int> active_after{-1};
  try {
    parallel_for(200, [&](size_t i) {
      active.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      active.fetch_sub(1);
      if (i == 7) throw std::runtime_error("task 7 failed");
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    active_after = active.load();
    EXPECT_STREQ(e.what(), "task 7 failed");
  }
  EXPECT_EQ(active_after.load(), 0);  // nothing still running when it surfaced
  // The pool stays usable, also for the thread that saw the failure.
  std::atomic<size_t> sum{0};
  parallel_for(100, [&](size_t i) { sum.fetch_add(i); });
  EXPECT_EQ(sum.load(), 4950u);
  // Exceptions from chunks travel the same way.
  EXPECT_THROW(parallel_chunks(100, 10, [](size_t b, size_t) {
                 if (b == 50) throw std::out_of_range("chunk");
               }),
               std::out_of_range);
}

TEST(Pool, NestedLoopsFinishWithoutDeadlock) {
  const size_t outer = 16, inner = 50;
  std::vector<std::atomic<int>> hits(outer * inner);
  parallel_for(outer, [&](size_t i) {
    parallel_for(inner, [&](size_t j) {
      parallel_chunks(3, 1, [&](size_t b, size_t) {
        if (b == 0) hits[i * inner + j].fetch_add(1);
      });
    });
  });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  // An exception from a nested loop reaches the outermost caller.
  EXPECT_THROW(parallel_for(4,
                            [](size_t) {
                              parallel_for(4, [](size_t j) {
                                if (j == 3) throw std::logic_error("inner");
                              });
                            }),
               std::logic_error);
}

TEST(Pool, ConcurrentCallersShareThePool) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::vector<int> out(500, -1);
        parallel_for(out.size(), [&](size_t i) { out[i] = static_cast<int>(i) + t; });
        for (size_t i = 0; i < out.size(); ++i)
          if (out[i] != static_cast<int>(i) + t) wrong.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Pool, ForkedChildGetsAParallelPool) {
  // ctest runs each case in its own process: the first fork comes before the
  // parent has started its pool.
  EXPECT_EQ(fork_and_run(child_runs_in_parallel), 0);
  std::atomic<int> n{0};
  parallel_for(100, [&](size_t) { n.fetch_add(1); });
  ASSERT_EQ(n.load(), 100);
  EXPECT_EQ(fork_and_run(child_runs_in_parallel), 0);
  // A child of a child (its pool re-created after a fork) forks fine too.
  EXPECT_EQ(fork_and_run([] {
              int code = child_runs_in_parallel();
              return code != 0 ? code : fork_and_run(child_runs_in_parallel);
            }),
            0);
  // And the parent's pool still works after the forks.
  EXPECT_GE(distinct_threads_meeting(), pool_threads() > 1 ? 2u : 1u);
}

TEST(Pool, ForkWhileAnotherThreadRunsALoop) {
  std::atomic<bool> started{false};
  std::atomic<int> done{0};
  std::thread busy([&] {
    for (int round = 0; round < 3; ++round) {
      parallel_for(120, [&](size_t) {
        started.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done.fetch_add(1);
      });
    }
  });
  while (!started.load()) std::this_thread::yield();
  int first = fork_and_run(child_runs_in_parallel);
  int second = fork_and_run(child_runs_in_parallel);
  busy.join();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(done.load(), 360);
}

TEST(Pool, OneProcessorRunsLoopsInPlace) {
  // A child pinned to one processor starts its pool there: its loops, nested
  // or not, run on the calling thread instead of taking turns with a worker.
  EXPECT_EQ(fork_and_run([] {
              cpu_set_t one;
              CPU_ZERO(&one);
              CPU_SET(sched_getcpu(), &one);
              if (sched_setaffinity(0, sizeof(one), &one) != 0) return 0;  // cannot pin here
              if (tarnwick::pool_processors() != 1 || pool_threads() != 1) return 2;
              const auto caller = std::this_thread::get_id();
              std::atomic<int> elsewhere{0}, runs{0};
              parallel_for(64, [&](size_t) {
                parallel_for(4, [&](size_t) {
                  runs.fetch_add(1);
                  if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
                });
              });
              return runs.load() == 256 && elsewhere.load() == 0 ? 0 : 3;
            }),
            0);
}
