// Counting a long run of items into a fixed set of counters on the work pool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/pool.h"

namespace tarnwick {

// Counts items [0, n) into `cells` counters; add(begin, end, counts) counts
// one slice. Large inputs are cut into slices counted in parallel, each into
// counters of its own, then summed slice by slice. The sums are of integers,
// so the result is exactly the one-pass result.
template <typename AddFn>
std::vector<uint64_t> count_items(size_t n, size_t cells, const AddFn& add) {
  // Small slices: on a busy machine a thread may be held up in the middle of
  // one, and the others can only take over the slices nobody has started.
  constexpr size_t kMinSlice = size_t(1) << 14;
  size_t slices = 1;
  if (pool_processors() > 1 && n >= 4 * kMinSlice) {
    slices = n / kMinSlice;
    // Private counters (and summing them) must stay cheap next to the
    // counting itself.
    slices = std::min(slices, n / (4 * std::max<size_t>(cells, 1)));
  }
  std::vector<uint64_t> counts(cells, 0);
  if (slices <= 1) {
    add(size_t(0), n, counts.data());
    return counts;
  }
  std::vector<std::vector<uint64_t>> extra(slices - 1);
  const size_t chunk = (n + slices - 1) / slices;
  parallel_for(slices, [&](size_t k) {
    uint64_t* c = counts.data();
    if (k > 0) {
      extra[k - 1].assign(cells, 0);
      c = extra[k - 1].data();
    }
    const size_t begin = std::min(n, k * chunk), end = std::min(n, begin + chunk);
    if (begin < end) add(begin, end, c);
  });
  for (const std::vector<uint64_t>& e : extra)
    for (size_t i = 0; i < cells; ++i) counts[i] += e[i];
  return counts;
}

}  // namespace tarnwick
