// The process-wide work pool: fork-join loops over indices and over disjoint
// slices of a buffer.
//
// One worker thread per available processor (none on a single processor),
// started on first use; the thread that calls a loop works on it too. Every
// loop has finished all of its work when the call returns. Several threads
// may run loops at the same time; they share the workers.
//
// A loop started from inside a loop's task runs serially on the calling
// thread (the outer loop already keeps the processors busy), so nesting never
// deadlocks; so does every loop on a single processor. The first exception
// thrown by a task is rethrown in the caller once every task that started has
// ended; tasks not yet started are skipped.
//
// The pool survives fork(): a fork waits until no loop is in flight, and the
// child starts a fresh pool of its own on first use. Tasks must never wait for
// the Python interpreter lock (a fork would wait for them while the forking
// thread holds it), and must not fork themselves.
#pragma once

#include <cstddef>
#include <functional>

namespace tarnwick {

// Threads a loop can run on: the workers plus the calling thread, or the
// calling thread alone on a single processor.
size_t pool_threads();

// Processors the pool's loops run on (one worker each): how many threads
// can make progress at once, and 1 on a single processor, where the pool
// starts no worker (splitting work there only adds hand-offs).
size_t pool_processors();

// Calls fn(i) for every i in [0, n), in parallel, in no particular order.
void parallel_for(size_t n, const std::function<void(size_t)>& fn);

// Cuts [0, len) into consecutive slices of `chunk` elements (the last may be
// shorter; chunk 0 means one slice) and calls fn(begin, end) for each, in
// parallel.
void parallel_chunks(size_t len, size_t chunk,
                     const std::function<void(size_t begin, size_t end)>& fn);

}  // namespace tarnwick
