/*
 * Gives the animation writers their shared steps: size every frame first, refuse sizes that
 * differ, then render frames in parallel and pass each one's pixels to a caller's consumer.
 * Callers run frame_sizes and check_same_size before for_each_frame, so a bad size fails before
 * any pixels are drawn. for_each_frame keeps one error, guarded by a mutex. An atomic flag stops
 * frames that have not started yet once anything fails.
 */
#include "anim/frames.h"

#include <atomic>
#include <mutex>
#include <string>

#include "util/pool.h"

namespace tarnwick {

Expected<std::vector<RasterSize>> frame_sizes(const std::vector<const Scene*>& scenes,
                                              double scale) {
  if (scenes.empty()) return Error{ErrorKind::Value, "animation needs at least one frame"};
  std::vector<RasterSize> sizes;
  sizes.reserve(scenes.size());
  for (const Scene* s : scenes) {
    Expected<RasterSize> size = raster_size(*s, scale);
    if (!size) return size.error();
    sizes.push_back(*size);
  }
  return sizes;
}

// Needs a non-empty list, which frame_sizes ensures. For example, a first frame of 640 x 480 and
// frame 3 of 800 x 600 gives "... 640 x 480 px, got 800 x 600 at frame 3".
std::optional<Error> check_same_size(const std::vector<RasterSize>& sizes, bool name_frame) {
  const RasterSize first = sizes.front();
  for (size_t i = 1; i < sizes.size(); ++i) {
    const RasterSize s = sizes[i];
    if (s.width == first.width && s.height == first.height) continue;
    std::string msg = "every animation frame must be " + std::to_string(first.width) + " x " +
                      std::to_string(first.height) + " px, got " + std::to_string(s.width) +
                      " x " + std::to_string(s.height);
    if (name_frame) msg += " at frame " + std::to_string(i);
    return Error{ErrorKind::Value, msg};
  }
  return std::nullopt;
}

std::optional<Error> for_each_frame(
    const std::vector<const Scene*>& scenes, double scale,
    const std::function<std::optional<Error>(size_t, Pixmap&)>& consume) {
  std::mutex lock;
  std::optional<Error> first;
  std::atomic<bool> failed{false};
  // The pool hands out indices in order and a task finishes its frame
  // before it takes the next, so raw frames never pile up.
  parallel_for(scenes.size(), [&](size_t i) {
    // Frames already running when a failure happens still finish. Only tasks that start later skip
    // their work. A relaxed load is enough because the error itself is kept under the mutex.
    if (failed.load(std::memory_order_relaxed)) return;
    std::optional<Error> err;
    {
      // Scoped so the raw pixmap is freed before the error is handled and before the task claims
      // another frame.
      Expected<Pixmap> pix = render_pixmap(*scenes[i], false, scale);
      err = pix ? consume(i, *pix) : std::optional<Error>(pix.error());
    }
    if (err) {
      std::lock_guard<std::mutex> lk(lock);
      // Keeps whichever error takes the lock first, which need not be the lowest frame index.
      if (!first) first = std::move(err);
      failed = true;
    }
  });
  return first;
}

}  // namespace tarnwick
