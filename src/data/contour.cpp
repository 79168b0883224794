#include "data/contour.h"

#include <cstring>
#include <limits>
#include <string>

#include "util/pool.h"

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

// One segment inside one cell: end a on edge ea, end b on edge eb. Edge 2k
// runs right from grid point k, edge 2k + 1 down from it.
struct IsoSeg {
  double ax, ay, bx, by;
  size_t ea, eb;
  size_t cell;  // grid index of the cell's top-left corner
};

inline double frac(double level, double p, double q) { return q == p ? 0.5 : (level - p) / (q - p); }

// Segments of one level in cell order (row by row, column by column).
void level_segments(const double* v, size_t w, size_t h, double level, std::vector<IsoSeg>& segs) {
  std::vector<uint8_t> above_top(w), above_bot(w);
  auto flags = [&](const double* row, uint8_t* out) {
    for (size_t c = 0; c < w; ++c) out[c] = row[c] >= level;
  };
  flags(v, above_top.data());
  for (size_t r = 0; r + 1 < h; ++r) {
    const double* top = v + r * w;
    const double* bot = top + w;
    flags(bot, above_bot.data());
    const uint8_t* ft = above_top.data();
    const uint8_t* fb = above_bot.data();
    for (size_t c = 0; c + 1 < w; ++c) {
      // Runs of cells with all corners on one side produce nothing: skip
      // seven at a time when eight flags of both rows agree.
      if (c + 8 <= w) {
        uint64_t a, b;
        std::memcpy(&a, ft + c, 8);
        std::memcpy(&b, fb + c, 8);
        if (a == b && (a == 0 || a == 0x0101010101010101ull)) {
          c += 6;
          continue;
        }
      }
      const int kind = ft[c] << 3 | ft[c + 1] << 2 | fb[c + 1] << 1 | fb[c];
      if (kind == 0 || kind == 15) continue;
      const double tl = top[c], tr = top[c + 1], br = bot[c + 1], bl = bot[c];
      if (!(tl - tl == 0.0 && tr - tr == 0.0 && br - br == 0.0 && bl - bl == 0.0)) continue;
      const size_t k = r * w + c;
      const double x = double(c), y = double(r);
      const size_t e_top = 2 * k, e_left = 2 * k + 1, e_right = 2 * k + 3, e_bot = 2 * (k + w);
      struct End {
        double x, y;
        size_t e;
      };
      auto top_end = [&] { return End{x + frac(level, tl, tr), y, e_top}; };
      auto left_end = [&] { return End{x, y + frac(level, tl, bl), e_left}; };
      auto right_end = [&] { return End{x + 1.0, y + frac(level, tr, br), e_right}; };
      auto bot_end = [&] { return End{x + frac(level, bl, br), y + 1.0, e_bot}; };
      auto emit = [&](End a, End b) { segs.push_back({a.x, a.y, b.x, b.y, a.e, b.e, k}); };
      switch (kind) {
        case 1:
        case 14:
          emit(bot_end(), left_end());
          break;
        case 2:
        case 13:
          emit(right_end(), bot_end());
          break;
        case 3:
        case 12:
          emit(right_end(), left_end());
          break;
        case 4:
        case 11:
          emit(top_end(), right_end());
          break;
        case 6:
        case 9:
          emit(top_end(), bot_end());
          break;
        case 7:
        case 8:
          emit(top_end(), left_end());
          break;
        case 5:
        case 10: {
          // The cell mean decides which corners the centre joins.
          const double m = (tl + tr + br + bl) * 0.25;
          if ((kind == 5) == (m < level)) {
            emit(top_end(), right_end());
            emit(bot_end(), left_end());
          } else {
            emit(left_end(), top_end());
            emit(right_end(), bot_end());
          }
          break;
        }
      }
    }
    std::swap(above_top, above_bot);
  }
}

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// Stitches one level's segments into polylines. An edge joins at most two
// segments, one from each cell beside it, so the partner of a segment on an
// edge is found in the neighbouring cell (a dense per-cell index of first
// segments) instead of a hash map; the walk order follows segment indices
// either way.
template <typename Index>
void stitch(const std::vector<IsoSeg>& segs, size_t w, size_t cells, uint32_t level,
            std::vector<ContourLine>& out) {
  constexpr Index kEmpty = std::numeric_limits<Index>::max();
  std::vector<Index> first(cells, kEmpty);
  for (size_t i = segs.size(); i-- > 0;) first[segs[i].cell] = Index(i);
  std::vector<uint8_t> used(segs.size(), 0);

  // The other segment ending on edge e of segment s, or kNone.
  auto partner = [&](size_t s, size_t e) -> size_t {
    const size_t g = e / 2, own = segs[s].cell;
    size_t nb;
    if (e % 2 == 0) {
      nb = own == g ? (g >= w ? g - w : kNone) : g;
    } else {
      nb = own == g ? (g >= 1 ? g - 1 : kNone) : g;
    }
    if (nb >= cells || first[nb] == kEmpty) return kNone;
    for (size_t t = first[nb]; t < segs.size() && segs[t].cell == nb; ++t)
      if (segs[t].ea == e || segs[t].eb == e) return t;
    return kNone;
  };
  auto walk = [&](size_t s, size_t e0) {
    ContourLine line;
    line.level = level;
    const IsoSeg& s0 = segs[s];
    if (s0.ea == e0) {
      line.xy.insert(line.xy.end(), {s0.ax, s0.ay});
    } else {
      line.xy.insert(line.xy.end(), {s0.bx, s0.by});
    }
    size_t e = e0;
    for (;;) {
      used[s] = 1;
      const IsoSeg& g = segs[s];
      const bool from_a = g.ea == e;
      const size_t f = from_a ? g.eb : g.ea;
      if (f == e0) {
        line.closed = true;
        break;
      }
      if (from_a) {
        line.xy.insert(line.xy.end(), {g.bx, g.by});
      } else {
        line.xy.insert(line.xy.end(), {g.ax, g.ay});
      }
      const size_t t = partner(s, f);
      if (t == kNone || used[t]) break;
      s = t;
      e = f;
    }
    out.push_back(std::move(line));
  };
  for (size_t s = 0; s < segs.size(); ++s) {
    if (used[s]) continue;
    if (partner(s, segs[s].ea) == kNone) {
      walk(s, segs[s].ea);
    } else if (partner(s, segs[s].eb) == kNone) {
      walk(s, segs[s].eb);
    }
  }
  for (size_t s = 0; s < segs.size(); ++s)
    if (!used[s]) walk(s, segs[s].ea);
}

}  // namespace

Expected<std::vector<ContourLine>> contour_lines(std::span<const double> values, size_t w,
                                                 size_t h, std::span<const double> levels) {
  if (auto e = check_grid("contour_lines", values.size(), w, h)) return *e;
  std::vector<ContourLine> all;
  if (w < 2 || h < 2 || levels.empty()) return all;
  const size_t cells = w * h;
  // Levels are independent: each is traced on its own and the results are
  // joined in level order.
  std::vector<std::vector<ContourLine>> per_level(levels.size());
  parallel_for(levels.size(), [&](size_t i) {
    std::vector<IsoSeg> segs;
    level_segments(values.data(), w, h, levels[i], segs);
    if (segs.empty()) return;
    if (segs.size() < std::numeric_limits<uint32_t>::max())
      stitch<uint32_t>(segs, w, cells, uint32_t(i), per_level[i]);
    else
      stitch<size_t>(segs, w, cells, uint32_t(i), per_level[i]);
  });
  size_t total = 0;
  for (const auto& lines : per_level) total += lines.size();
  all.reserve(total);
  for (auto& lines : per_level)
    for (ContourLine& l : lines) all.push_back(std::move(l));
  return all;
}

}  // namespace tarnwick
