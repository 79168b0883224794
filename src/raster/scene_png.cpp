#include "raster/scene_png.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "raster/png_encode.h"
#include "util/pool.h"

namespace tarnwick {
namespace {

// Draws the bands and encodes the pieces of a banded picture in one loop on
// the pool, instead of three loops each waiting for the last one to end
// (bands, then filtering, then compression). The tasks are handed out in
// order: every band, each followed by the pieces whose bytes its rows
// complete. A piece filters and deflates its own 256 KiB of the filtered
// image (a row cut by a piece boundary is filtered by both neighbours, each
// writing only its own bytes); if a band it needs is still being drawn on
// another thread, it sleeps until that band is done. Bands never wait, and
// every band a piece needs was handed out before it, so nothing waits for
// work that has not started.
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
        pieces_(piece_count(len_)) {
    tasks_.reserve(bands_ + pieces_.size());
    size_t piece = 0;
    for (uint32_t k = 0; k < bands_; ++k) {
      tasks_.push_back(k);
      for (; piece < pieces_.size() && last_band(piece) == k; ++piece)
        tasks_.push_back(bands_ + piece);
    }
  }

  // Runs every task; rethrows the first failure.
  std::vector<DeflatedPiece> run() {
    parallel_for(pool_threads(), [this](size_t) { work(); });
    if (error_) std::rethrow_exception(error_);
    return std::move(pieces_);
  }

 private:
  uint32_t band_of_byte(size_t offset) const {
    return render_.band_of_row(uint32_t(offset / (stride_ + 1)));
  }
  uint32_t last_band(size_t piece) const {
    return band_of_byte(std::min(len_, (piece + 1) * PNG_PIECE_BYTES) - 1);
  }

  void work() {
    for (;;) {
      const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= tasks_.size() || failed_.load(std::memory_order_acquire)) return;
      try {
        if (tasks_[i] < bands_) {
          draw(tasks_[i]);
        } else {
          encode(tasks_[i] - bands_);
        }
      } catch (...) {
        if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::current_exception();
        // Nobody may sleep on a band that will not be drawn now.
        for (uint32_t k = 0; k < bands_; ++k) mark_done(k);
        return;
      }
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
    // Its own rows, and the row above the first for the filters.
    const uint32_t first = band_of_byte(std::max(piece * PNG_PIECE_BYTES, stride_ + 1) -
                                        (stride_ + 1));
    for (uint32_t k = first; k <= last_band(piece); ++k) {
      while (done_[k].load(std::memory_order_acquire) == 0) done_[k].wait(0);
    }
    if (failed_.load(std::memory_order_acquire)) return;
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
  // Band k is task k; piece p is task bands_ + p.
  std::vector<size_t> tasks_;
  std::atomic<size_t> next_{0};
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
