#include "data/contour.h"

#include <algorithm>
#include <limits>
#include <string>

#include "util/cpu.h"
#include "util/pool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnwick {

std::optional<Error> check_grid(const char* what, size_t n, size_t w, size_t h) {
  size_t cells = 0;
  if (__builtin_mul_overflow(w, h, &cells))
    return Error{ErrorKind::Value, std::string(what) + ": grid shape " + std::to_string(w) + "x" +
                                       std::to_string(h) + " overflows"};
  if (n < cells)
    return Error{ErrorKind::Value, std::string(what) + ": grid is " + std::to_string(w) + "x" +
                                       std::to_string(h) + " = " + std::to_string(cells) +
                                       " values but only " + std::to_string(n) +
                                       " were given; rows must all be the same length"};
  return std::nullopt;
}

namespace {

enum Side : uint8_t { TOP, LEFT, RIGHT, BOTTOM };

// One segment inside the cell of row r, column c, from its end on side a
// to its end on side b. The end points are worked out when the segment is
// walked: each is needed once, and a segment stays small.
template <typename Index>
struct IsoSeg {
  Index r, c;
  Side a, b;
};

inline double frac(double level, double p, double q) { return q == p ? 0.5 : (level - p) / (q - p); }

// The crossing of the level on one side of the cell at row r, column c.
inline void end_point(const double* v, size_t w, double level, size_t r, size_t c, Side side,
                      double& x, double& y) {
  const double* top = v + r * w;
  const double* bot = top + w;
  const double cx = double(c), cy = double(r);
  switch (side) {
    case TOP:
      x = cx + frac(level, top[c], top[c + 1]);
      y = cy;
      break;
    case LEFT:
      x = cx;
      y = cy + frac(level, top[c], bot[c]);
      break;
    case RIGHT:
      x = cx + 1.0;
      y = cy + frac(level, top[c + 1], bot[c + 1]);
      break;
    case BOTTOM:
      x = cx + frac(level, bot[c], bot[c + 1]);
      y = cy + 1.0;
      break;
  }
}

// A level's segments in cell order (row by row, column by column) and,
// for each end, the segment end across the same grid edge: an edge joins
// at most two segments, one from each cell beside it, and both cells are
// met in the same row (a vertical edge) or in neighbouring rows (a
// horizontal one), so partners are found while the segments are made, from
// one row of the ends on the previous row's bottom edges and the end on the
// previous cell's right edge. An end is referenced as 2 * segment + (0 for
// a, 1 for b); `link` holds the partner end of each end, or kNone.
template <typename Index>
struct LevelSegs {
  static constexpr Index kNone = std::numeric_limits<Index>::max();
  std::vector<IsoSeg<Index>> segs;
  std::vector<Index> link;
};

// Bit c of `bits` (64 to a word): whether value c of the row is at or
// above the level (NaN is not).
void row_flags_scalar(const double* row, size_t w, double level, uint64_t* bits) {
  for (size_t k = 0; k * 64 < w; ++k) {
    uint64_t word = 0;
    const size_t n = std::min<size_t>(64, w - k * 64);
    for (size_t i = 0; i < n; ++i) word |= uint64_t(row[k * 64 + i] >= level) << i;
    bits[k] = word;
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void row_flags_avx2(const double* row, size_t w, double level,
                                                    uint64_t* bits) {
  const __m256d l = _mm256_set1_pd(level);
  size_t k = 0;
  for (; (k + 1) * 64 <= w; ++k) {
    uint64_t word = 0;
    const double* p = row + k * 64;
    for (int i = 0; i < 16; ++i)  // ordered compare: NaN is below every level
      word |= uint64_t(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(p + 4 * i), l,
                                                         _CMP_GE_OQ)))
              << (4 * i);
    bits[k] = word;
  }
  if (k * 64 < w) row_flags_scalar(row + k * 64, w - k * 64, level, bits + k);
}
#endif

void row_flags(const double* row, size_t w, double level, uint64_t* bits) {
#if defined(__x86_64__)
  if (has_avx2()) return row_flags_avx2(row, w, level, bits);
#endif
  row_flags_scalar(row, w, level, bits);
}

inline int bit_at(const uint64_t* bits, size_t i) { return int(bits[i / 64] >> (i % 64) & 1); }

// Cell c of a row is active when its corners c, c + 1 of both rows
// disagree: column c or c + 1 differs between the rows, or the top row
// differs between c and c + 1. Bits w - 1 and up are no cells.
void active_cells(const uint64_t* ft, const uint64_t* fb, size_t w, size_t words,
                  uint64_t* active) {
  for (size_t k = 0; k < words; ++k) {
    const uint64_t t = ft[k], d = t ^ fb[k];
    const uint64_t t_next = k + 1 < words ? ft[k + 1] : 0;
    const uint64_t d_next = k + 1 < words ? ft[k + 1] ^ fb[k + 1] : 0;
    active[k] = d | (d >> 1 | d_next << 63) | (t ^ (t >> 1 | t_next << 63));
  }
  const size_t last = w - 1;  // the first bit that is no cell
  active[last / 64] &= (uint64_t(1) << (last % 64)) - 1;
  for (size_t k = last / 64 + 1; k < words; ++k) active[k] = 0;
}

// Bit rows of flags hold w / 64 + 1 words: room up to bit w, so that bit
// c + 1 of every cell can be read.
size_t flag_words(size_t w) { return w / 64 + 1; }

// Traces one level, one row of cells at a time, so that a task can take
// several levels through the field row by row (each row is read once while
// it is in the cache, not once per level).
template <typename Index>
class LevelTracer {
 public:
  static constexpr Index kNone = LevelSegs<Index>::kNone;

  LevelTracer(const double* v, size_t w, double level)
      : v_(v),
        w_(w),
        words_(flag_words(w)),
        level_(level),
        top_flags_(words_, 0),
        bot_flags_(words_, 0),
        active_(words_, 0),
        up_(w, kNone),
        down_(w, kNone) {
    row_flags(v, w, level, top_flags_.data());
  }

  // The cells between rows r and r + 1; rows are taken in order from 0.
  void row(size_t r) {
    const size_t w = w_;
    const double level = level_;
    const double* top = v_ + r * w;
    const double* bot = top + w;
    row_flags(bot, w, level, bot_flags_.data());
    const uint64_t* ft = top_flags_.data();
    const uint64_t* fb = bot_flags_.data();
    active_cells(ft, fb, w, words_, active_.data());
    const uint64_t* active = active_.data();
    const size_t words = words_;
    LevelSegs<Index>& out = segs;
    Index* up = up_.data();
    Index* down = down_.data();
    std::fill(down_.begin(), down_.end(), kNone);
    // The end on the right edge of cell right_col - 1 (right_col is never a
    // cell index when there is none).
    Index right_end = kNone;
    size_t right_col = std::numeric_limits<size_t>::max();
    for (size_t k = 0; k < words; ++k) {
      for (uint64_t word = active[k]; word != 0; word &= word - 1) {
        const size_t c = k * 64 + size_t(__builtin_ctzll(word));
        const int kind = bit_at(ft, c) << 3 | bit_at(ft, c + 1) << 2 | bit_at(fb, c + 1) << 1 |
                         bit_at(fb, c);
        const double tl = top[c], tr = top[c + 1], br = bot[c + 1], bl = bot[c];
        if (!(tl - tl == 0.0 && tr - tr == 0.0 && br - br == 0.0 && bl - bl == 0.0)) continue;
        // An end on the top or left edge meets its partner, made earlier; one
        // on the right or bottom edge is noted for the cell that will meet it
        // (the previous cell's right end is taken first: a saddle cell notes
        // its own right end before its second segment meets its left edge).
        const Index left_partner = right_col == c ? right_end : kNone;
        auto meet = [&](Index ref, Side side) {
          Index other = kNone;
          if (side == TOP) {
            other = up[c];
          } else if (side == LEFT) {
            other = left_partner;
          }
          if (other != kNone) {
            out.link[ref] = other;
            out.link[other] = ref;
          }
        };
        auto note = [&](Index ref, Side side) {
          if (side == RIGHT) {
            right_end = ref;
            right_col = c + 1;
          } else if (side == BOTTOM) {
            down[c] = ref;
          }
        };
        auto emit = [&](Side a, Side b) {
          const Index s = Index(out.segs.size());
          out.segs.push_back({Index(r), Index(c), a, b});
          out.link.push_back(kNone);
          out.link.push_back(kNone);
          meet(2 * s, a);
          meet(2 * s + 1, b);
          note(2 * s, a);
          note(2 * s + 1, b);
        };
        switch (kind) {
          case 1:
          case 14:
            emit(BOTTOM, LEFT);
            break;
          case 2:
          case 13:
            emit(RIGHT, BOTTOM);
            break;
          case 3:
          case 12:
            emit(RIGHT, LEFT);
            break;
          case 4:
          case 11:
            emit(TOP, RIGHT);
            break;
          case 6:
          case 9:
            emit(TOP, BOTTOM);
            break;
          case 7:
          case 8:
            emit(TOP, LEFT);
            break;
          case 5:
          case 10: {
            // The cell mean decides which corners the centre joins.
            const double m = (tl + tr + br + bl) * 0.25;
            if ((kind == 5) == (m < level)) {
              emit(TOP, RIGHT);
              emit(BOTTOM, LEFT);
            } else {
              emit(LEFT, TOP);
              emit(RIGHT, BOTTOM);
            }
            break;
          }
        }
      }
    }
    std::swap(top_flags_, bot_flags_);
    std::swap(up_, down_);
  }

  LevelSegs<Index> segs;

 private:
  const double* v_;
  size_t w_, words_;
  double level_;
  // Flags of the top and bottom row of cells, and the row's active cells.
  std::vector<uint64_t> top_flags_, bot_flags_, active_;
  // Ends on the bottom edges of the previous row of cells, and of this one.
  std::vector<Index> up_, down_;
};

// Stitches one level's segments into maximal polylines: open ones first
// (from each unused segment with a free end, in segment order), then rings.
template <typename Index>
void stitch(const LevelSegs<Index>& ls, const double* v, size_t w, double level,
            ContourLevel& out) {
  constexpr Index kNone = LevelSegs<Index>::kNone;
  const std::vector<IsoSeg<Index>>& segs = ls.segs;
  const std::vector<Index>& link = ls.link;
  std::vector<uint8_t> used(segs.size(), 0);
  out.xy.reserve(2 * (segs.size() + segs.size() / 8 + 8));
  auto point = [&](Index end) {
    const IsoSeg<Index>& g = segs[end / 2];
    double x, y;
    end_point(v, w, level, g.r, g.c, end % 2 == 0 ? g.a : g.b, x, y);
    out.xy.push_back(x);
    out.xy.push_back(y);
  };
  // From segment s, entering through its end `entry`.
  auto walk = [&](Index s, Index entry) {
    ContourLine line;
    line.first = out.xy.size() / 2;
    const Index start = 2 * s + entry;
    point(start);
    Index in = start;
    for (;;) {
      used[in / 2] = 1;
      const Index exit = in ^ 1;
      const Index next = link[exit];
      if (next == start) {  // back on the edge the walk started from
        line.closed = true;
        break;
      }
      point(exit);
      if (next == kNone || used[next / 2]) break;
      in = next;
    }
    line.count = out.xy.size() / 2 - line.first;
    out.lines.push_back(line);
  };
  const Index n = Index(segs.size());
  for (Index s = 0; s < n; ++s) {
    if (used[s]) continue;
    if (link[2 * s] == kNone) {
      walk(s, 0);
    } else if (link[2 * s + 1] == kNone) {
      walk(s, 1);
    }
  }
  for (Index s = 0; s < n; ++s)
    if (!used[s]) walk(s, 0);
}

// The levels i = first, first + step, ... taken through the field together.
template <typename Index>
void trace_levels(const double* v, size_t w, size_t h, std::span<const double> levels,
                  size_t first, size_t step, std::vector<ContourLevel>& out) {
  std::vector<LevelTracer<Index>> tracers;
  for (size_t i = first; i < levels.size(); i += step) tracers.emplace_back(v, w, levels[i]);
  for (size_t r = 0; r + 1 < h; ++r)
    for (LevelTracer<Index>& t : tracers) t.row(r);
  size_t k = 0;
  for (size_t i = first; i < levels.size(); i += step, ++k) {
    LevelSegs<Index> segs = std::move(tracers[k].segs);
    if (!segs.segs.empty()) stitch(segs, v, w, levels[i], out[i]);
  }
}

}  // namespace

Expected<std::vector<ContourLevel>> contour_lines(std::span<const double> values, size_t w,
                                                  size_t h, std::span<const double> levels) {
  if (auto e = check_grid("contour_lines", values.size(), w, h)) return *e;
  if (w < 2 || h < 2) return std::vector<ContourLevel>(levels.size());
  std::vector<ContourLevel> out(levels.size());
  // Levels are independent. Each processor takes every n-th level, and
  // takes its levels through the field together, row by row. A cell has at
  // most two segments with two ends each, so 32-bit end references serve any
  // grid below a billion cells.
  const size_t groups = std::min(levels.size(), std::max<size_t>(1, pool_processors()));
  const bool narrow = (w - 1) * (h - 1) < (size_t(1) << 30);
  parallel_for(groups, [&](size_t g) {
    if (narrow)
      trace_levels<uint32_t>(values.data(), w, h, levels, g, groups, out);
    else
      trace_levels<uint64_t>(values.data(), w, h, levels, g, groups, out);
  });
  return out;
}

}  // namespace tarnwick
