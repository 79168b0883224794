#include "raster/scene_png.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "codec/png_encode.h"
#include "util/pool.h"

namespace tarnwick {
namespace {

// Makes the shared outlines and images, draws the bands and encodes the
// pieces of a banded picture in one loop on the pool, instead of loops each
// waiting for the last one to end (cache, bands, filtering, compression). A
// piece filters and deflates its own 256 KiB of the filtered image (a row cut
// by a piece boundary is filtered by both neighbours, each writing only its
// own bytes) once the bands holding its rows, and the row above them, are
// drawn.
//
// Each thread takes the next piece when its bands are done, else the next
// cache job (the costliest first), else the first band not taken whose jobs
// are done: a band waits only for the jobs that draw into its rows, so the
// bands above and below a long dashed line are drawn while it is stroked.
// A thread sleeps only when none of these is there to take, until a job or
// band ends; something is always running then, so nothing waits for work
// that has not started.
//
// One thread per processor: the pool's workers and the calling thread are
// one more than that, and a task whose thread is preempted for a time slice
// while the others finish would hold up the end of the call.
class FusedPng {
 public:
  FusedPng(BandedRender& render, bool transparent)
      : render_(render),
        pix_(render.pixmap()),
        transparent_(transparent),
        stride_(size_t(pix_.width) * 4),
        len_((stride_ + 1) * pix_.height),
        bands_(render.bands()),
        done_(std::make_unique<std::atomic<uint32_t>[]>(bands_)),
        pieces_(piece_count(len_)),
        taken_(std::make_unique<std::atomic<uint8_t>[]>(bands_)) {}

  // Runs every task; rethrows the first failure.
  std::vector<DeflatedPiece> run() {
    const size_t threads = std::max<size_t>(1, pool_processors());
    parallel_for(threads, [this](size_t) { work(); });
    if (error_) std::rethrow_exception(error_);
    return std::move(pieces_);
  }

 private:
  uint32_t band_of_byte(size_t offset) const {
    return render_.band_of_row(uint32_t(offset / (stride_ + 1)));
  }
  // The last band a piece needs (it filters its first row against the row
  // above, which an earlier band holds).
  uint32_t last_band(size_t piece) const {
    return band_of_byte(std::min(len_, (piece + 1) * PNG_PIECE_BYTES) - 1);
  }
  // A piece's bands are done when every band up to its last one is: one
  // look at the count of leading bands done, however many bands a piece
  // spans (a narrow picture's piece spans thousands).
  bool bands_done(size_t piece) const {
    return last_band(piece) < done_prefix_.load(std::memory_order_acquire);
  }

  void work() {
    try {
      while (!failed_.load(std::memory_order_acquire)) {
        // Read before looking for work, so that progress made while this
        // thread looks is not missed when it goes to sleep.
        const uint32_t seen = progress_.load(std::memory_order_acquire);
        size_t piece = next_piece_.load(std::memory_order_relaxed);
        if (piece >= pieces_.size()) return;
        if (bands_done(piece)) {
          if (next_piece_.compare_exchange_weak(piece, piece + 1, std::memory_order_relaxed))
            encode(piece);
          continue;
        }
        if (render_.run_cache_job()) {
          advance();
          continue;
        }
        if (const auto band = claim_band()) {
          draw(*band);
          continue;
        }
        progress_.wait(seen, std::memory_order_acquire);
      }
    } catch (...) {
      if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::current_exception();
      advance();  // nobody may sleep on work that will not be done now
    }
  }

  // The first band not yet taken that is ready, taken.
  std::optional<uint32_t> claim_band() {
    for (uint32_t k = first_free_.load(std::memory_order_relaxed); k < bands_; ++k) {
      if (taken_[k].load(std::memory_order_relaxed) || !render_.band_ready(k)) continue;
      if (taken_[k].exchange(1, std::memory_order_relaxed) == 0) {
        // Bands below k may still be free (not ready when passed over).
        uint32_t f = first_free_.load(std::memory_order_relaxed);
        while (f < bands_ && taken_[f].load(std::memory_order_relaxed))
          if (first_free_.compare_exchange_weak(f, f + 1, std::memory_order_relaxed)) ++f;
        return k;
      }
    }
    return std::nullopt;
  }

  void advance() {
    progress_.fetch_add(1, std::memory_order_release);
    progress_.notify_all();
  }

  void draw(uint32_t k) {
    render_.draw_band(k);
    if (transparent_) {
      // PNG stores straight alpha; the renderer works premultiplied.
      const size_t first = size_t(k) * render_.band_rows();
      const size_t rows = std::min<size_t>(render_.band_rows(), pix_.height - first);
      unpremultiply_span(pix_.bytes.data() + first * stride_, rows * pix_.width);
    }
    mark_done(k);
  }

  void encode(size_t piece) {
    pieces_[piece] = frame_piece(pix_.bytes.data(), stride_, pix_.height, piece);
  }

  void mark_done(uint32_t k) {
    // Sequentially consistent: of two threads marking bands at once, one
    // sees the other's band done and moves the count past both.
    done_[k].store(1, std::memory_order_seq_cst);
    uint32_t p = done_prefix_.load(std::memory_order_seq_cst);
    while (p < bands_ && done_[p].load(std::memory_order_seq_cst) != 0) {
      if (done_prefix_.compare_exchange_weak(p, p + 1, std::memory_order_seq_cst)) ++p;
    }
    advance();
  }

  BandedRender& render_;
  Pixmap& pix_;
  const bool transparent_;
  const size_t stride_, len_;
  const uint32_t bands_;
  std::unique_ptr<std::atomic<uint32_t>[]> done_;
  std::vector<DeflatedPiece> pieces_;
  std::unique_ptr<std::atomic<uint8_t>[]> taken_;  // bands handed out
  std::atomic<uint32_t> first_free_{0};  // no band below is free
  std::atomic<uint32_t> done_prefix_{0};  // bands below are all drawn
  std::atomic<uint32_t> progress_{0};    // counts finished jobs and bands
  std::atomic<size_t> next_piece_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;  // written once, by the task that failed first
};

}  // namespace

Expected<std::vector<uint8_t>> scene_to_png(const Scene& scene, double dpi, bool transparent,
                                            BandMode mode) {
  const double used = effective_dpi(dpi);
  BandedRender render(scene, transparent, used / 72.0);
  if (auto err = render.prepare(mode)) return *err;
  Pixmap& pix = render.pixmap();
  const uint32_t ppm = pixels_per_metre(used);
  if (!render.banded() || png_rows_are_wide(size_t(pix.width) * 4)) {
    // Drawn in one band on this thread, or with wide rows (whose filters are
    // chosen before any piece starts): the steps one after the other.
    render.draw_all();
    // The renderer works premultiplied; PNG stores straight alpha.
    if (transparent) unpremultiply_rgba(pix.bytes.data(), pix.bytes.size() / 4);
    return encode_png(pix.bytes, pix.width, pix.height, ppm);
  }
  const uint32_t width = pix.width, height = pix.height;
  const std::vector<DeflatedPiece> pieces = FusedPng(render, transparent).run();
  // The file is put together without the picture: a render's peak memory
  // is the picture and its compressed pieces, never the file beside both.
  decltype(pix.bytes)().swap(pix.bytes);
  return assemble_png(pieces, width, height, ppm);
}

}  // namespace tarnwick
