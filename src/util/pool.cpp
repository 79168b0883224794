#include "util/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

// One loop in flight. It lives on the caller's stack; the caller leaves only
// when no worker is attached to it any more.
struct Job {
  const std::function<void(size_t)>* fn = nullptr;
  size_t n = 0;
  std::atomic<size_t> next{0};     // next index to claim
  std::atomic<bool> failed{false};  // set once, by the task that failed first
  std::exception_ptr error;         // written only by that task
  size_t attached = 0;              // workers inside run_tasks, under the lock
  std::condition_variable detached;
};

struct Pool {
  std::vector<std::thread> workers;
  std::deque<Job*> queue;  // jobs that may still have unclaimed indices
  std::condition_variable work;
};

struct State {
  std::mutex lock;                // guards everything below and every Pool/Job field marked so
  std::condition_variable idle;   // signalled when in_flight drops to 0
  size_t in_flight = 0;           // loops submitted to the pool and not yet returned
  bool fork_pending = false;      // a fork waits for in_flight to reach 0
  Pool* pool = nullptr;           // created on first use, never destroyed
};

// Never destroyed: workers may still be waiting on it while the process exits.
// A forked child re-initialises it in place.
State* const STATE = new State;

// Greater than 0 while the thread runs a task (always for workers): loops
// started there run serially.
thread_local int DEPTH = 0;

size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? hc : 1;
}

void run_tasks(Job& job) {
  for (;;) {
    size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.n) return;
    if (job.failed.load(std::memory_order_relaxed)) continue;
    try {
      (*job.fn)(i);
    } catch (...) {
      if (!job.failed.exchange(true)) job.error = std::current_exception();
    }
  }
}

void remove_job(Pool& pool, Job* job) {
  auto it = std::find(pool.queue.begin(), pool.queue.end(), job);
  if (it != pool.queue.end()) pool.queue.erase(it);
}

void worker_main(Pool* pool) {
  DEPTH = 1;
  std::unique_lock<std::mutex> lk(STATE->lock);
  for (;;) {
    if (pool->queue.empty()) {
      pool->work.wait(lk);
      continue;
    }
    Job* job = pool->queue.front();
    if (job->next.load(std::memory_order_relaxed) >= job->n) {
      pool->queue.pop_front();
      continue;
    }
    ++job->attached;
    lk.unlock();
    run_tasks(*job);
    lk.lock();
    remove_job(*pool, job);  // every index is claimed now
    if (--job->attached == 0) job->detached.notify_all();
  }
}

Pool* get_pool() {
  if (STATE->pool == nullptr) {
    Pool* pool = new Pool;
    // On a single processor no worker is started: one could only take turns
    // with the calling thread, at the cost of waking it and switching, so
    // every loop runs in place there.
    const size_t count = available_processors();
    const size_t workers = count > 1 ? count : 0;
    pool->workers.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      try {
        pool->workers.emplace_back(worker_main, pool);
      } catch (const std::system_error&) {
        break;  // run with the workers we got (possibly none)
      }
    }
    STATE->pool = pool;
  }
  return STATE->pool;
}

void run_serially(size_t n, const std::function<void(size_t)>& fn) {
  for (size_t i = 0; i < n; ++i) fn(i);
}

// fork(): the prepare handler keeps the lock from before the fork until the
// parent or child handler, so no loop can start in between; it first waits for
// the loops in flight so the child never inherits a half-done one.
void before_fork() {
  std::unique_lock<std::mutex> lk(STATE->lock);
  STATE->fork_pending = true;
  // A fork from inside a task would wait for its own loop forever.
  if (DEPTH == 0) STATE->idle.wait(lk, [] { return STATE->in_flight == 0; });
  lk.release();
}

void after_fork_parent() {
  STATE->fork_pending = false;
  STATE->lock.unlock();
}

void after_fork_child() {
  // The workers do not exist in the child: abandon the old pool without
  // touching its threads, and start from a fresh state (a fresh, unlocked
  // mutex and condition variable) so the next loop creates a new pool.
  new (STATE) State;
}

const int ATFORK_REGISTERED = pthread_atfork(before_fork, after_fork_parent, after_fork_child);

}  // namespace

size_t pool_threads() {
  std::lock_guard<std::mutex> lk(STATE->lock);
  return get_pool()->workers.size() + 1;
}

size_t pool_processors() {
  std::lock_guard<std::mutex> lk(STATE->lock);
  return std::max<size_t>(1, get_pool()->workers.size());
}

void parallel_for(size_t n, const std::function<void(size_t)>& fn) {
  (void)ATFORK_REGISTERED;
  if (n == 0) return;
  if (n == 1) {
    fn(0);
    return;
  }
  if (DEPTH > 0) {
    run_serially(n, fn);
    return;
  }

  Job job;
  job.fn = &fn;
  job.n = n;
  Pool* pool = nullptr;
  {
    std::lock_guard<std::mutex> lk(STATE->lock);
    if (!STATE->fork_pending) {
      pool = get_pool();
      if (pool->workers.empty()) {
        pool = nullptr;
      } else {
        ++STATE->in_flight;
        pool->queue.push_back(&job);
        if (n - 1 >= pool->workers.size()) {
          pool->work.notify_all();
        } else {
          for (size_t i = 0; i + 1 < n; ++i) pool->work.notify_one();
        }
      }
    }
  }
  if (pool == nullptr) {
    run_serially(n, fn);
    return;
  }

  ++DEPTH;
  run_tasks(job);
  --DEPTH;
  {
    std::unique_lock<std::mutex> lk(STATE->lock);
    remove_job(*pool, &job);
    job.detached.wait(lk, [&] { return job.attached == 0; });
    if (--STATE->in_flight == 0) STATE->idle.notify_all();
  }
  if (job.error) std::rethrow_exception(job.error);
}

void parallel_chunks(size_t len, size_t chunk,
                     const std::function<void(size_t begin, size_t end)>& fn) {
  if (len == 0) return;
  if (chunk == 0 || chunk > len) chunk = len;
  size_t count = len / chunk + (len % chunk != 0 ? 1 : 0);
  parallel_for(count, [&](size_t k) {
    size_t begin = k * chunk;
    fn(begin, std::min(len, begin + chunk));
  });
}

}  // namespace tarnwick
