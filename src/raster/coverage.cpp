#include "raster/coverage.h"

#include <bit>

#include "util/pool.h"

namespace tarnwick {

Grid& thread_grid() {
  thread_local Grid grid;
  return grid;
}

// Appends the edges of `parts` in order, copying them in parallel.
void append_parallel(EdgeCollector& c, const std::vector<EdgeCollector>& parts) {
  std::vector<size_t> at(parts.size() + 1, c.edges.size());
  for (size_t p = 0; p < parts.size(); ++p) at[p + 1] = at[p] + parts[p].edges.size();
  c.edges.resize(at.back());
  parallel_for(parts.size(), [&](size_t p) {
    std::copy(parts[p].edges.begin(), parts[p].edges.end(), c.edges.begin() + ptrdiff_t(at[p]));
  });
  for (const EdgeCollector& part : parts) c.merge_bounds(part);
}

std::shared_ptr<const Outline> finish_outline(EdgeCollector& c, uint32_t width, uint32_t height,
                                              FillMode rule, double alpha) {
  auto out = std::make_shared<Outline>();
  out->edges = std::move(c.edges);
  out->width = width;
  out->rule = rule;
  out->alpha = alpha;
  // Block heights are powers of two, so a row's block is a shift (a large
  // outline is a few hundred thousand edges, each mapped three times).
  // Shifting floors where division truncates, which differs only for
  // negative rows, and those clamp to block 0 either way.
  static_assert((OUTLINE_BLOCK_ROWS & (OUTLINE_BLOCK_ROWS - 1)) == 0);
  int64_t rows = OUTLINE_BLOCK_ROWS, blocks = 0;
  int shift = std::countr_zero(uint64_t(OUTLINE_BLOCK_ROWS));
  auto block = [&](int64_t row) { return std::clamp<int64_t>(row >> shift, 0, blocks - 1); };
  auto span = [&](const Edge& e) {
    return std::pair<int64_t, int64_t>(block(e.y0 >> SUB_SHIFT), block((e.y1 - 1) >> SUB_SHIFT));
  };
  const uint64_t budget = OUTLINE_LISTED_PER_EDGE * out->edges.size() + OUTLINE_LISTED_SLACK;
  // Large outlines are listed in parallel slices of edges: each slice counts
  // its edges per block, and then writes them at the positions those counts
  // give, so every block lists its edges in increasing order as one pass would.
  const size_t n = out->edges.size();
  const size_t slices =
      n >= OUTLINE_PARALLEL_EDGES ? std::min(pool_threads() * 2, n / (OUTLINE_PARALLEL_EDGES / 2)) : 1;
  auto slice_range = [&](size_t j) { return std::pair<size_t, size_t>(n * j / slices, n * (j + 1) / slices); };
  std::vector<std::vector<uint32_t>> counts(slices);
  for (;;) {
    blocks = std::max<int64_t>(1, (int64_t(height) + rows - 1) / rows);
    // Counted in locals: the slices' small arrays would share cache lines.
    parallel_for(slices, [&](size_t j) {
      std::vector<uint32_t> count(size_t(blocks), 0);
      const auto [from, to] = slice_range(j);
      for (size_t i = from; i < to; ++i) {
        const auto [a, b] = span(out->edges[i]);
        for (int64_t k = a; k <= b; ++k) ++count[size_t(k)];
      }
      counts[j] = std::move(count);
    });
    uint64_t listed = 0;
    for (const auto& count : counts)
      for (uint32_t v : count) listed += v;
    if (listed <= budget || rows >= int64_t(height)) break;
    rows *= 2;
    ++shift;
  }
  out->block_rows = rows;
  out->block_start.assign(size_t(blocks) + 1, 0);
  for (const auto& count : counts)
    for (int64_t k = 0; k < blocks; ++k) out->block_start[size_t(k) + 1] += count[size_t(k)];
  for (int64_t k = 0; k < blocks; ++k) out->block_start[size_t(k) + 1] += out->block_start[size_t(k)];
  out->block_edges.resize(out->block_start.back());
  // Each slice's counts become its first write position in every block.
  std::vector<uint32_t> next(out->block_start.begin(), out->block_start.end() - 1);
  for (auto& count : counts) {
    for (int64_t k = 0; k < blocks; ++k) {
      const uint32_t c = count[size_t(k)];
      count[size_t(k)] = next[size_t(k)];
      next[size_t(k)] += c;
    }
  }
  parallel_for(slices, [&](size_t j) {
    std::vector<uint32_t> fill = counts[j];
    const auto [from, to] = slice_range(j);
    for (size_t i = from; i < to; ++i) {
      const auto [a, b] = span(out->edges[i]);
      for (int64_t k = a; k <= b; ++k) out->block_edges[fill[size_t(k)]++] = uint32_t(i);
    }
  });
  return out;
}

}  // namespace tarnwick
