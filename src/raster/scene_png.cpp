#include "raster/scene_png.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "codec/png_encode.h"
#include "util/pool.h"

namespace tarnwick {
namespace {

// Draws the bands and encodes the pieces of a banded picture in one loop on
// the pool, instead of three loops each waiting for the last one to end
// (bands, then filtering, then compression). A piece filters and deflates
// its own 256 KiB of the filtered image (a row cut by a piece boundary is
// filtered by both neighbours, each writing only its own bytes) once the
// bands holding its rows, and the row above them, are drawn.
//
// Each thread takes the next piece when its bands are done, else the next
// band, so nobody waits while there is work; only when every band has been
// handed out does a thread sleep until the next piece's bands are finished.
// Bands and pieces are handed out in order, bands never wait, and a piece
// waits only for bands already handed out, so nothing waits for work that
// has not started.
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
        pieces_(piece_count(len_)) {}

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
  // The bands a piece needs: its own rows and the row above the first.
  uint32_t first_band(size_t piece) const {
    const size_t line = stride_ + 1;
    return band_of_byte(std::max(piece * PNG_PIECE_BYTES, line) - line);
  }
  uint32_t last_band(size_t piece) const {
    return band_of_byte(std::min(len_, (piece + 1) * PNG_PIECE_BYTES) - 1);
  }
  bool bands_done(size_t piece) const {
    for (uint32_t k = first_band(piece); k <= last_band(piece); ++k)
      if (done_[k].load(std::memory_order_acquire) == 0) return false;
    return true;
  }

  void work() {
    try {
      while (!failed_.load(std::memory_order_acquire)) {
        size_t piece = next_piece_.load(std::memory_order_relaxed);
        if (piece < pieces_.size() && bands_done(piece)) {
          if (next_piece_.compare_exchange_weak(piece, piece + 1, std::memory_order_relaxed))
            encode(piece);
          continue;
        }
        const size_t band = next_band_.fetch_add(1, std::memory_order_relaxed);
        if (band < bands_) {
          draw(uint32_t(band));
          continue;
        }
        piece = next_piece_.fetch_add(1, std::memory_order_relaxed);
        if (piece >= pieces_.size()) return;
        for (uint32_t k = first_band(piece); k <= last_band(piece); ++k) {
          while (done_[k].load(std::memory_order_acquire) == 0) done_[k].wait(0);
        }
        if (failed_.load(std::memory_order_acquire)) return;
        encode(piece);
      }
    } catch (...) {
      if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::current_exception();
      // Nobody may sleep on a band that will not be drawn now.
      for (uint32_t k = 0; k < bands_; ++k) mark_done(k);
    }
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
    done_[k].store(1, std::memory_order_release);
    done_[k].notify_all();
  }

  BandedRender& render_;
  Pixmap& pix_;
  const bool transparent_;
  const size_t stride_, len_;
  const uint32_t bands_;
  std::unique_ptr<std::atomic<uint32_t>[]> done_;
  std::vector<DeflatedPiece> pieces_;
  std::atomic<size_t> next_band_{0}, next_piece_{0};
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
  return assemble_png(FusedPng(render, transparent).run(), pix.width, pix.height, ppm);
}

}  // namespace tarnwick
