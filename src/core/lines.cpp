#include "core/lines.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <utility>

#include "core/builders.h"
#include "core/xform.h"
#include "util/cpu.h"
#include "util/pool.h"

namespace tarnwick {
namespace {

// The state of a stretch with a direction, as the tight loop sees it.
struct Stretch {
  double ox, oy, dx, dy, inv_len, tau;
  double rp, rn;  // largest distance from the line on each side
  double hi_dot, hi_x, hi_y, lo_dot, lo_x, lo_y;
  size_t hi_seq, lo_seq;
  size_t seq0;  // sequence number of the first point handed in
};

#if defined(__x86_64__)
#define TARNWICK_LINES_AVX2 1

__attribute__((target("avx2"))) inline double hmax4(__m256d v) {
  const __m128d m = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_max_sd(m, _mm_unpackhi_pd(m, m)));
}

// Reduces the lanes' furthest points along d to one: the furthest by
// `further`, the earliest among equals (lanes with `at` -1 never moved). Only
// a lane that moved is further than the extreme held before.
template <typename Further>
__attribute__((target("avx2"))) inline void merge_extreme(__m256d value, __m256d at,
                                                          Further further, const double* xs,
                                                          const double* ys, size_t seq0,
                                                          double& dot, double& x, double& y,
                                                          size_t& seq) {
  alignas(32) double v[4], a[4];
  _mm256_store_pd(v, value);
  _mm256_store_pd(a, at);
  int best = -1;
  for (int lane = 0; lane < 4; ++lane) {
    if (a[lane] < 0) continue;
    if (best < 0 || further(v[lane], v[best]) || (v[lane] == v[best] && a[lane] < a[best]))
      best = lane;
  }
  if (best < 0) return;
  const size_t j = size_t(a[best]);
  dot = v[best];
  x = xs[j];
  y = ys[j];
  seq = seq0 + j;
}

// The tight loop eight points at a time, with the scalar loop's arithmetic
// (no fused multiply-add). Consumes whole groups of eight until a group holds
// a non-finite value or a point that ends the stretch; that group is left to
// the scalar loop, which then finds the exact point. Returns the points
// consumed.
__attribute__((target("avx2"))) size_t stretch_avx2(const double* xs, const double* ys,
                                                    size_t n, Stretch& st) {
  const __m256d ox = _mm256_set1_pd(st.ox), oy = _mm256_set1_pd(st.oy);
  const __m256d dx = _mm256_set1_pd(st.dx), dy = _mm256_set1_pd(st.dy);
  const __m256d inv_len = _mm256_set1_pd(st.inv_len), zero = _mm256_setzero_pd();
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  // Per lane: the largest distances on each side, and the furthest point
  // forward and back along d with its index (the lane's first point to get
  // there: only a strictly further point replaces it). Reduced at the end.
  __m256d rp = _mm256_set1_pd(st.rp), rn = _mm256_set1_pd(st.rn);
  __m256d hi = _mm256_set1_pd(st.hi_dot), lo = _mm256_set1_pd(st.lo_dot);
  __m256d hi_at = _mm256_set1_pd(-1.0), lo_at = hi_at;
  __m256d at = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  const __m256d four = _mm256_set1_pd(4.0);
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256d dot[2], dist[2], pos[2];
    __m256d bad = zero;
    for (int h = 0; h < 2; ++h) {
      const __m256d px = _mm256_loadu_pd(xs + k + 4 * h), py = _mm256_loadu_pd(ys + k + 4 * h);
      const __m256d tx = _mm256_sub_pd(px, ox), ty = _mm256_sub_pd(py, oy);
      dot[h] = _mm256_add_pd(_mm256_mul_pd(dx, tx), _mm256_mul_pd(dy, ty));
      const __m256d cross = _mm256_sub_pd(_mm256_mul_pd(dx, ty), _mm256_mul_pd(dy, tx));
      dist[h] = _mm256_mul_pd(_mm256_and_pd(cross, abs_mask), inv_len);
      pos[h] = _mm256_and_pd(_mm256_cmp_pd(cross, zero, _CMP_GE_OQ), dist[h]);
      bad = _mm256_add_pd(bad, _mm256_sub_pd(dist[h], dist[h]));
    }
    // Distances finite (x - x is 0 only for finite x), else the scalar loop.
    // A non-finite point has a non-finite distance from the line (d is not
    // zero); a non-finite dot product of a finite point moves the extremes
    // below just as it does in the scalar loop.
    if (_mm256_movemask_pd(_mm256_cmp_pd(bad, zero, _CMP_EQ_OQ)) != 0xF) break;
    const __m256d new_rp = _mm256_max_pd(rp, _mm256_max_pd(pos[0], pos[1]));
    const __m256d new_rn = _mm256_max_pd(
        rn, _mm256_max_pd(_mm256_sub_pd(dist[0], pos[0]), _mm256_sub_pd(dist[1], pos[1])));
    // The sums only grow, so the group's end decides whether any point in
    // it ends the stretch.
    if (hmax4(new_rp) + hmax4(new_rn) > st.tau) break;
    rp = new_rp;
    rn = new_rn;
    for (int h = 0; h < 2; ++h) {
      const __m256d up = _mm256_cmp_pd(dot[h], hi, _CMP_GT_OQ);
      const __m256d down = _mm256_cmp_pd(dot[h], lo, _CMP_LT_OQ);
      hi = _mm256_blendv_pd(hi, dot[h], up);
      hi_at = _mm256_blendv_pd(hi_at, at, up);
      lo = _mm256_blendv_pd(lo, dot[h], down);
      lo_at = _mm256_blendv_pd(lo_at, at, down);
      at = _mm256_add_pd(at, four);
    }
  }
  if (k == 0) return 0;
  st.rp = hmax4(rp);
  st.rn = hmax4(rn);
  // The first point reaching a strictly new maximum or minimum.
  merge_extreme(hi, hi_at, std::greater<double>(), xs, ys, st.seq0, st.hi_dot, st.hi_x, st.hi_y,
                st.hi_seq);
  merge_extreme(lo, lo_at, std::less<double>(), xs, ys, st.seq0, st.lo_dot, st.lo_x, st.lo_y,
                st.lo_seq);
  return k;
}
#endif

// Where a sink was after a point that ends its history: a turn (the state
// then depends only on that point and the one before it) or a non-finite
// point ending a run (a fresh run follows). `verbs` and `points` are the output sizes
// right after it.
struct LineEvent {
  size_t at, verbs, points;
};

// Everything a sink carries from one point to the next. A copy taken after a
// common event continues another sink's pass exactly.
struct SinkState {
  size_t count_ = 0;  // points of the current run seen so far
  Point origin_, pending_, last_out_;
  bool has_dir_ = false;
  double dir_x_ = 0, dir_y_ = 0, dir_len_ = 0;
  struct Extreme {
    double dot = 0;  // d·(p - O)
    Point p;
    size_t seq = 0;  // position in the run, for the order of emission
  };
  Extreme hi_, lo_;  // furthest forward and back along d since it was set
  double root_pos_ = 0, root_neg_ = 0;  // largest distance from the line on each side
};

// Streams one line's device points into a Path. Each run of finite points
// becomes one subpath; with simplification on, a run of three or more points
// keeps only the vertices where the sideways deviation from the current
// direction (largest on each side, summed) exceeds tau. Back-and-forth
// movement along the direction does not end a stretch, but the furthest
// points reached forward and back are kept when the stretch ends, so nothing
// the line visited is lost (a dense jitter becomes its envelope, not one
// vertex per turn). The first and last point of each run always survive.
// The state is O(1): points are consumed as they come, no run is buffered.
// A noting sink can also note its turns and breaks for a parallel pass.
template <bool Noting>
class BasicLineSink : private SinkState {
 public:
  BasicLineSink(Path& out, bool simplify, double tau, bool vector)
      : out_(out), simplify_(simplify && tau > 0.0), vector_(vector), tau_(tau), tau2_(tau * tau) {}

  // A sink with the same settings writing to `out`.
  template <bool N>
  BasicLineSink<N> twin(Path& out) const {
    return BasicLineSink<N>(out, simplify_, tau_, vector_);
  }

  // Turns and breaks are noted in `events` from now on, up to `most` of them
  // (null: no longer).
  void record(std::vector<LineEvent>* events, size_t most = SIZE_MAX) {
    events_ = events;
    events_most_ = most;
  }

  // Continues from where a sink with this state stopped, as if this sink
  // had made its pass.
  void adopt(const SinkState& other) { static_cast<SinkState&>(*this) = other; }
  const SinkState& state() const { return *this; }

  // Takes a block of device points, non-finite ones included (they end the
  // current run); the first is input point `first`. The common case - a
  // simplified run with a direction - runs in a tight loop with its state in
  // registers.
  void push_block(const double* xs, const double* ys, size_t n, size_t first) {
    size_t j = 0;
    while (j < n) {
      if (!(simplify_ && has_dir_ && count_ > 0)) {
        const Point p{xs[j], ys[j]};
        if constexpr (Noting) {
          // Only a break that ends a run is noted (a long gap adds one note).
          const bool ends_run = count_ > 0 && !is_finite(p);
          push_one(p);
          if (ends_run) note(first + j);
        } else {
          push_one(p);
        }
        ++j;
        continue;
      }
      const double ox = origin_.x, oy = origin_.y, dx = dir_x_, dy = dir_y_;
      const double inv_len = 1.0 / dir_len_, tau = tau_;
      double rp = root_pos_, rn = root_neg_;
      Extreme hi = hi_, lo = lo_;
      size_t k = j;
      bool turn = false;
#if defined(TARNWICK_LINES_AVX2)
      if (vector_ && n - j >= 8 && has_avx2()) {
        Stretch st{ox,       oy,       dx,       dy,       inv_len,  tau,     rp,      rn,
                   hi.dot,   hi.p.x,   hi.p.y,   lo.dot,   lo.p.x,   lo.p.y,  hi.seq,  lo.seq,
                   count_ + 1};
        k += stretch_avx2(xs + j, ys + j, n - j, st);
        rp = st.rp;
        rn = st.rn;
        hi = {st.hi_dot, {st.hi_x, st.hi_y}, st.hi_seq};
        lo = {st.lo_dot, {st.lo_x, st.lo_y}, st.lo_seq};
      }
#endif
      for (; k < n; ++k) {
        const double px = xs[k], py = ys[k];
        if (!(std::isfinite(px) && std::isfinite(py))) [[unlikely]]
          break;
        const double tx = px - ox, ty = py - oy;
        const double dot = dx * tx + dy * ty;
        // Distance from the line through O along d. Only the largest distance
        // on each side matters; both maxima update without branches, since
        // noisy data flips sides at random.
        const double cross = dx * ty - dy * tx;
        const double dist = std::fabs(cross) * inv_len;
        const double on_pos = dist * double(cross >= 0.0);
        rp = std::max(rp, on_pos);
        rn = std::max(rn, dist - on_pos);
        if (rp + rn > tau) [[unlikely]] {
          turn = true;
          break;
        }
        // Movement along the line, forwards and back, is free but its
        // extremes are kept: a spike or a dense jitter along the direction
        // still spans its whole range when drawn.
        const size_t seq = count_ + (k - j) + 1;
        const bool up = dot > hi.dot, down = dot < lo.dot;
        hi = {up ? dot : hi.dot, up ? px : hi.p.x, up ? py : hi.p.y, up ? seq : hi.seq};
        lo = {down ? dot : lo.dot, down ? px : lo.p.x, down ? py : lo.p.y, down ? seq : lo.seq};
      }
      count_ += k - j;
      if (k > j) pending_ = {xs[k - 1], ys[k - 1]};
      root_pos_ = rp;
      root_neg_ = rn;
      hi_ = hi;
      lo_ = lo;
      j = k;
      if (k == n) continue;
      // Stopped early: the line turned at p, or p is not finite.
      const Point p{xs[j], ys[j]};
      if (turn) {
        ++count_;
        emit_pending(p);
        pending_ = p;
      } else {
        flush();
      }
      if constexpr (Noting) note(first + j);
      ++j;
    }
  }

  // Ends the current run: the last point always survives (a two-point run
  // is never simplified, so its end stays even when it repeats the start).
  void flush() {
    if (count_ >= 2 && simplify_) {
      if (count_ > 2) emit_extremes();
      if (count_ == 2 || !(pending_ == last_out_)) out_.line_to(pending_);
    }
    count_ = 0;
    has_dir_ = false;
  }

 private:
  void note(size_t at) {
    if (events_ && events_->size() < events_most_)
      events_->push_back({at, out_.verbs.size(), out_.points.size()});
  }

  // One point through the general state machine.
  void push_one(Point p) {
    if (!is_finite(p)) {
      flush();
      return;
    }
    if (count_ == 0) {
      out_.move_to(p);
      last_out_ = origin_ = p;
      has_dir_ = false;
      reset_sides();
      count_ = 1;
      return;
    }
    ++count_;
    if (!simplify_) {
      out_.line_to(p);
      return;
    }
    // Only reached without a direction (push_block takes the rest).
    pending_ = p;
    set_direction(p.x - origin_.x, p.y - origin_.y);
  }

  void emit(Point p) {
    out_.line_to(p);
    last_out_ = p;
  }

  // Before the pending point is kept: the extremes along the direction that
  // the straight stretch from O to it would not reach (by more than tau), in
  // the order they were visited.
  void emit_extremes() {
    if (!has_dir_) return;
    const double dq = dir_x_ * (pending_.x - origin_.x) + dir_y_ * (pending_.y - origin_.y);
    const double slack = tau_ * dir_len_;
    const bool need_hi = hi_.dot > std::max(0.0, dq) + slack;
    const bool need_lo = lo_.dot < std::min(0.0, dq) - slack;
    if (need_hi && need_lo && lo_.seq < hi_.seq) {
      emit(lo_.p);
      emit(hi_.p);
    } else {
      if (need_hi) emit(hi_.p);
      if (need_lo) emit(lo_.p);
    }
  }

  // Keeps the pending point and starts measuring from it, towards p.
  void emit_pending(Point p) {
    emit_extremes();
    emit(pending_);
    origin_ = pending_;
    pending_ = p;
    reset_sides();
    set_direction(p.x - origin_.x, p.y - origin_.y);
  }

  void reset_sides() { root_pos_ = root_neg_ = 0.0; }

  void set_direction(double dx, double dy) {
    const double d2 = dx * dx + dy * dy;
    has_dir_ = d2 > tau2_;
    if (has_dir_) {
      dir_x_ = dx;
      dir_y_ = dy;
      dir_len_ = std::sqrt(d2);
      // The point that set the direction (pending) lies at O + d.
      hi_ = {d2, pending_, count_};
      lo_ = {0.0, origin_, 0};
    }
  }

  Path& out_;
  const bool simplify_;
  const bool vector_;  // the four-wide loop may be used
  const double tau_, tau2_;
  std::vector<LineEvent>* events_ = nullptr;
  size_t events_most_ = 0;
};

using LineSink = BasicLineSink<false>;
using NotingSink = BasicLineSink<true>;

// Maps the input points [begin, end) into the sink, block by block; begin is
// a multiple of XFORM_BLOCK, so the blocks (and their device values) are the
// ones a single pass over the whole input maps. `more()`, asked after each
// block, ends the pass early by returning false.
template <typename Sink, typename More>
void push_range(Sink& sink, std::span<const double> xs, std::span<const double> ys,
                size_t begin, size_t end, const DeviceMap& map, More&& more) {
  size_t at = begin;
  for_each_device_block(xs.subspan(begin), ys.subspan(begin), end - begin, map,
                        [&](const double* dx, const double* dy, size_t k) {
                          sink.push_block(dx, dy, k, at);
                          at += k;
                          return more();
                        });
}

// Below this many points a single pass is faster: on a random walk the true
// pass often runs some 10^4 points into the next piece before it meets that
// piece's own pass.
constexpr size_t LINE_PARALLEL_MIN = size_t(1) << 18;
// Above this many the input outgrows the caches: passes running side by side
// wait on memory, and one pass was as fast as two on a 4 * 10^6-point walk.
constexpr size_t LINE_PARALLEL_MAX = size_t(1) << 21;
// A pass takes this many points at a time, and gives up the back half of
// what it has left to a thread that comes to help only when that is at least
// LINE_SPLIT_MIN points.
constexpr size_t LINE_GRAIN = 16 * XFORM_BLOCK;
constexpr size_t LINE_SPLIT_MIN = size_t(1) << 17;
// A part's own pass stops after this many points when it has met no turn or
// break (a straight line or a long gap: the true pass would find no meeting)
// or kept more than one point in eight (copying its output would cost about
// what it saves); the true pass then does the rest of the part. It notes at
// most LINE_EVENTS_MOST turns and breaks (a random walk meets within some
// hundreds).
constexpr size_t LINE_GIVE_UP = size_t(1) << 16;
constexpr size_t LINE_EVENTS_MOST = size_t(1) << 14;

// One forward pass over the input points [begin, limit): the true pass, or a
// pass of a sink of its own that starts fresh at `begin` and notes its turns
// and breaks. All positions are multiples of XFORM_BLOCK (or n), and `next`
// and `limit` change under the lock only.
struct LinePass {
  size_t begin = 0, next = 0, limit = 0;
  size_t room = 0;       // output reserved when the pass starts
  bool stopped = false;  // gave up at `next`: the rest is left to the true pass
  Path out;
  std::vector<LineEvent> events;
  std::unique_ptr<NotingSink> sink;
};

// Runs the true pass (`sink`, writing `path`) on into the part `p` until it
// meets a turn or break that p's own sink also met, then takes p's output
// after that point and p's final state. Without a meeting the true pass has
// done the whole part itself.
void join_pass(LineSink& sink, Path& path, const LinePass& p, std::span<const double> xs,
               std::span<const double> ys, const DeviceMap& map) {
  const std::vector<LineEvent>& theirs = p.events;
  std::vector<LineEvent> mine;
  NotingSink noting = sink.twin<true>(path);
  noting.adopt(sink.state());
  noting.record(&mine);
  size_t seen = 0, t = 0;
  bool met = false;
  push_range(noting, xs, ys, p.begin, p.limit, map, [&] {
    for (; seen < mine.size(); ++seen) {
      const size_t at = mine[seen].at;
      while (t < theirs.size() && theirs[t].at < at) ++t;
      if (t == theirs.size()) {
        noting.record(nullptr);  // no meeting left to find
        return true;
      }
      if (theirs[t].at == at) {
        met = true;
        return false;
      }
    }
    return true;
  });
  if (!met) {
    sink.adopt(noting.state());
    return;
  }
  // p's pass may have stopped early: the true pass takes over where it did.
  const size_t done = p.next;
  const LineEvent& a = mine[seen];
  const LineEvent& b = theirs[t];
  path.verbs.resize(a.verbs);
  path.points.resize(a.points);
  path.verbs.insert(path.verbs.end(), p.out.verbs.begin() + ptrdiff_t(b.verbs),
                    p.out.verbs.end());
  path.points.insert(path.points.end(), p.out.points.begin() + ptrdiff_t(b.points),
                     p.out.points.end());
  sink.adopt(p.sink->state());
  if (done < p.limit) push_range(sink, xs, ys, done, p.limit, map, [] { return true; });
}

}  // namespace

Path line_xform_path(std::span<const double> xs, std::span<const double> ys,
                     const DeviceMap& map, bool simplify, double threshold, bool vector,
                     size_t pieces) {
  const size_t n = std::min(xs.size(), ys.size());
  Path path;
  // Simplified output is usually far shorter than the input; half plus two
  // covers typical data and grows geometrically past that.
  const bool thin = simplify && threshold > 0.0;
  const size_t guess = thin ? n / 2 + 2 : n;
  path.reserve(guess, guess);
  LineSink sink(path, simplify, threshold, vector);
  auto all = [] { return true; };
  // Without a count of pieces, one thread per processor shares the work as
  // it comes: helpers take the back half of what a pass has left, so a
  // helper that starts late still takes a fair share.
  const bool share = pieces == 0;
  if (share) {
    const bool worth = n >= LINE_PARALLEL_MIN && n <= LINE_PARALLEL_MAX;
    pieces = worth ? std::max<size_t>(pool_processors(), 1) : 1;
  }
  // Fixed pieces start on block boundaries.
  const size_t blocks = (n + XFORM_BLOCK - 1) / XFORM_BLOCK;
  const size_t len = (blocks + pieces - 1) / std::max<size_t>(pieces, 1) * XFORM_BLOCK;
  if (!thin || len == 0 || len >= n) {
    push_range(sink, xs, ys, 0, n, map, all);
  } else {
    // After a turn or a break the sink's state depends only on where it is,
    // not on what came before (run positions only matter relative to each
    // other). So every pass but the first thins its part with a sink of its
    // own starting fresh, noting its turns and breaks, in parallel with the
    // first. The true pass then runs on into each part only until it meets a
    // turn or break the part's sink also met; from there the part's output
    // and final state are the true ones. Without such a meeting (a straight
    // line never turns) the true pass does the whole part itself.
    const size_t count = share ? (n + LINE_SPLIT_MIN - 1) / LINE_SPLIT_MIN + 1
                               : (n + len - 1) / len;
    std::vector<LinePass> passes(count);
    std::mutex lock;
    size_t used = share ? 1 : count;
    for (size_t c = 0; c < used; ++c) {
      passes[c].begin = passes[c].next = c * len;
      passes[c].limit = share ? n : std::min(n, (c + 1) * len);
      passes[c].room = (passes[c].limit - passes[c].begin) / 2 + 2;
    }
    auto run = [&](LinePass& p, auto& s) {
      for (;;) {
        size_t b, e;
        {
          std::lock_guard<std::mutex> g(lock);
          if (p.next >= p.limit) return;
          const size_t seen = p.next - p.begin;
          if (&p != &passes[0] && seen >= LINE_GIVE_UP &&
              (p.events.empty() || p.out.points.size() > seen / 8)) {
            p.stopped = true;
            return;
          }
          b = p.next;
          e = p.next = std::min(p.limit, b + LINE_GRAIN);
        }
        push_range(s, xs, ys, b, e, map, all);
      }
    };
    auto start = [&](LinePass& p) {
      p.out.reserve(p.room, p.room);
      p.sink = std::make_unique<NotingSink>(sink.twin<true>(p.out));
      p.sink->record(&p.events, LINE_EVENTS_MOST);
    };
    // Takes the back half of the pass with the most left to do, if any is
    // worth it.
    auto split = [&]() -> LinePass* {
      std::lock_guard<std::mutex> g(lock);
      if (used == count) return nullptr;
      LinePass* from = &passes[0];
      for (size_t c = 1; c < used; ++c)
        if (!passes[c].stopped && passes[c].limit - passes[c].next > from->limit - from->next)
          from = &passes[c];
      const size_t left = from->limit - from->next;
      if (left < LINE_SPLIT_MIN) return nullptr;
      LinePass& p = passes[used++];
      p.begin = p.next = from->next + (left / 2 + XFORM_BLOCK - 1) / XFORM_BLOCK * XFORM_BLOCK;
      p.limit = from->limit;
      p.room = (p.limit - p.begin) / 2 + 2;
      from->limit = p.begin;
      return &p;
    };
    parallel_for(share ? pieces : count, [&](size_t t) {
      if (t == 0) run(passes[0], sink);
      if (!share) {
        if (t > 0) {
          start(passes[t]);
          run(passes[t], *passes[t].sink);
        }
        return;
      }
      while (LinePass* p = split()) {
        start(*p);
        run(*p, *p->sink);
      }
    });
    // The parts in input order (a sink keeps a reference to its pass's
    // output, so the passes stay where they are).
    std::vector<const LinePass*> parts;
    for (size_t c = 1; c < used; ++c) parts.push_back(&passes[c]);
    std::sort(parts.begin(), parts.end(),
              [](const LinePass* a, const LinePass* b) { return a->begin < b->begin; });
    for (const LinePass* p : parts) join_pass(sink, path, *p, xs, ys, map);
  }
  sink.flush();
  // Dense data usually simplifies to a small fraction of the reservation.
  if (path.points.size() < path.points.capacity() / 2) {
    path.points.shrink_to_fit();
    path.verbs.shrink_to_fit();
  }
  return path;
}

void add_line_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys,
                    LineXformArgs args) {
  PathNode node;
  node.elements = line_xform_path(xs, ys, args.map, args.simplify, args.simplify_threshold);
  StrokeStyle s;
  s.dash = make_dash(std::move(args.dash));
  s.width = args.stroke_width;
  s.color = args.stroke_color;
  s.cap = parse_cap(args.cap);
  s.join = parse_join(args.join);
  node.stroke = std::move(s);
  node.fill_rule = FillMode::NonZero;
  push_node(scene, Node{std::move(node)});
}

void add_band_xform(Scene& scene, std::span<const double> seq, std::span<const double> lo,
                    std::span<const double> hi, const DeviceMap& map, Color fill_color,
                    bool swap_axes) {
  const size_t n = std::min({seq.size(), lo.size(), hi.size()});
  if (n < 2) return;
  // The forward list has room for the backward one, so joining them never
  // reallocates.
  std::vector<Point> forward, backward;
  forward.reserve(2 * n);
  backward.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t j = n - 1 - i;
    const Point f = swap_axes ? map.apply(lo[i], seq[i]) : map.apply(seq[i], lo[i]);
    if (is_finite(f)) forward.push_back(f);
    const Point b = swap_axes ? map.apply(hi[j], seq[j]) : map.apply(seq[j], hi[j]);
    if (is_finite(b)) backward.push_back(b);
  }
  forward.insert(forward.end(), backward.begin(), backward.end());
  if (forward.size() < 3) return;
  PathNode node;
  node.elements.verbs.assign(forward.size() + 1, PathVerb::LineTo);
  node.elements.verbs.front() = PathVerb::MoveTo;
  node.elements.verbs.back() = PathVerb::ClosePath;
  node.elements.points = std::move(forward);
  node.fill = fill_color;
  node.fill_rule = FillMode::NonZero;
  push_node(scene, Node{std::move(node)});
}

}  // namespace tarnwick
