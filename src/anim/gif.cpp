#include "anim/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <string>

#include "anim/frames.h"
#include "anim/neuquant.h"

namespace tarnwick {

namespace {

// The GIF spec's own palette sizes are powers of two from 2 to 256.
int palette_bits(size_t colours) {
  int bits = 1;
  while ((size_t(1) << bits) < colours) ++bits;
  return bits;
}

constexpr uint32_t rgb_key(const uint8_t* p) {
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}

// Calls fn(begin, end) for each maximal run of pixels of one colour (alpha
// aside), in order: plots are mostly long runs of one colour, and whatever
// is worked out per colour is then worked out once per run.
template <typename Fn>
void for_each_run(const uint8_t* rgba, size_t n, Fn&& fn) {
  constexpr uint32_t RGB = std::endian::native == std::endian::little ? 0x00ffffffu : 0xffffff00u;
  auto word = [&](size_t i) {
    uint32_t v;
    std::memcpy(&v, rgba + 4 * i, 4);
    return v & RGB;
  };
  for (size_t i = 0; i < n;) {
    const uint32_t colour = word(i);
    size_t j = i + 1;
    while (j < n && word(j) == colour) ++j;
    fn(i, j);
    i = j;
  }
}

// Up to 256 distinct colours in a small open-addressed set; reports false
// as soon as a 257th appears.
class ColourSet {
 public:
  bool add(uint32_t key) {
    size_t slot = hash(key);
    while (used_[slot]) {
      if (keys_[slot] == key) return true;
      slot = (slot + 1) & (SLOTS - 1);
    }
    if (count_ == 256) return false;
    used_[slot] = true;
    keys_[slot] = key;
    ++count_;
    return true;
  }
  // Index of a key that was added, after assign_indices().
  uint8_t index(uint32_t key) const {
    size_t slot = hash(key);
    while (keys_[slot] != key || !used_[slot]) slot = (slot + 1) & (SLOTS - 1);
    return index_[slot];
  }
  std::vector<uint32_t> sorted_keys() const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < SLOTS; ++i)
      if (used_[i]) out.push_back(keys_[i]);
    std::sort(out.begin(), out.end());
    return out;
  }
  void assign_indices(const std::vector<uint32_t>& sorted) {
    for (size_t i = 0; i < sorted.size(); ++i) {
      size_t slot = hash(sorted[i]);
      while (keys_[slot] != sorted[i]) slot = (slot + 1) & (SLOTS - 1);
      index_[slot] = uint8_t(i);
    }
  }

 private:
  static constexpr size_t SLOTS = 1024;
  static size_t hash(uint32_t k) { return (k * 2654435761u) >> 22; }
  std::array<uint32_t, SLOTS> keys_{};
  std::array<bool, SLOTS> used_{};
  std::array<uint8_t, SLOTS> index_{};
  size_t count_ = 0;
};

struct GifWriter {
  std::vector<uint8_t> out;
  GifFileType* gif = nullptr;
  ~GifWriter() {
    if (gif) EGifCloseFile(gif, nullptr);
  }
  std::string error() const { return describe(gif ? gif->Error : 0); }
  static std::string describe(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "unknown error " + std::to_string(code);
  }
};

int write_bytes(GifFileType* gif, const GifByteType* data, int len) {
  auto* w = static_cast<GifWriter*>(gif->UserData);
  w->out.insert(w->out.end(), data, data + len);
  return len;
}

struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

ColourMap make_map(const std::vector<std::array<uint8_t, 3>>& palette) {
  const int size = 1 << palette_bits(std::max<size_t>(palette.size(), 2));
  std::vector<GifColorType> colours(size_t(size), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i)
    colours[i] = GifColorType{palette[i][0], palette[i][1], palette[i][2]};
  return ColourMap(GifMakeMapObject(size, colours.data()));
}

Error gif_error(const std::string& what, const std::string& why) {
  return Error{ErrorKind::Value, "GIF " + what + " write failed: " + why};
}

// The bytes giflib writes before the first block of a file: the header,
// the logical screen descriptor and the two-entry global palette.
constexpr size_t HEADER_BYTES = 6 + 7 + 2 * 3;

// Writes the screen descriptor with an empty global palette: the flag with
// two black entries.
bool put_screen(GifWriter& w, uint32_t width, uint32_t height) {
  ColourMap global = make_map({});
  if (!global) throw std::bad_alloc();
  EGifSetGifVersion(w.gif, true);
  return EGifPutScreenDesc(w.gif, int(width), int(height), 8, 0, global.get()) != GIF_ERROR;
}

// One frame's blocks (graphic control extension, image descriptor with its
// local palette, LZW data), encoded by giflib on its own so that frames can
// be compressed in parallel and joined afterwards.
Expected<std::vector<uint8_t>> frame_blocks(const IndexedFrame& f, uint16_t delay_cs) {
  GifWriter w;
  int code = 0;
  w.gif = EGifOpen(&w, write_bytes, &code);
  if (!w.gif) return gif_error("frame", GifWriter::describe(code));
  if (!put_screen(w, f.width, f.height)) return gif_error("frame", w.error());
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;  // keep: the frame stays in place
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay_cs;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  ColourMap map = make_map(f.palette);
  if (!map) throw std::bad_alloc();
  if (EGifPutExtension(w.gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR ||
      EGifPutImageDesc(w.gif, 0, 0, int(f.width), int(f.height), false, map.get()) ==
          GIF_ERROR)
    return gif_error("frame", w.error());
  // Row by row: the line length giflib takes is an int.
  for (uint32_t y = 0; y < f.height; ++y) {
    auto* row = const_cast<GifPixelType*>(f.indices.data() + size_t(y) * f.width);
    if (EGifPutLine(w.gif, row, int(f.width)) == GIF_ERROR) return gif_error("frame", w.error());
  }
  GifFileType* gif = std::exchange(w.gif, nullptr);
  if (EGifCloseFile(gif, &code) == GIF_ERROR) return gif_error("frame", GifWriter::describe(code));
  // Between the file's header and its trailer.
  if (w.out.size() < HEADER_BYTES + 2 || w.out[HEADER_BYTES] != 0x21 || w.out.back() != 0x3b)
    throw std::logic_error("unexpected GIF layout from giflib");
  return std::vector<uint8_t>(w.out.begin() + HEADER_BYTES, w.out.end() - 1);
}

// Trained on a sample of the pixels, the network can miss a small patch of
// a colour far from all others (a red marker on a blue-and-white plot turns
// grey). Such patches take over the least used palette entries: pixels
// mapped more than MISS_DISTANCE away are pooled by colour (5 bits per
// channel), and each pool of at least MIN_PIXELS pixels replaces an entry
// used by fewer pixels, with the pool's mean colour. Returns whether the
// palette changed.
bool restore_small_colours(NeuQuant& nq, const uint8_t* rgba, const std::vector<uint8_t>& idx) {
  constexpr int MISS_DISTANCE = 60, MIN_PIXELS = 8, MAX_RESTORED = 32;
  struct Pool {
    uint32_t n = 0;
    uint64_t r = 0, g = 0, b = 0;
  };
  std::vector<Pool> pools;
  std::array<uint32_t, 256> use{};
  const auto& pal = nq.palette();
  for_each_run(rgba, idx.size(), [&](size_t i, size_t j) {
    const uint8_t* p = rgba + 4 * i;
    const uint32_t len = uint32_t(j - i);
    const auto& c = pal[idx[i]];
    use[idx[i]] += len;
    const int d = std::abs(p[0] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[2] - c[2]);
    if (d <= MISS_DISTANCE) return;
    if (pools.empty()) pools.resize(1 << 15);
    Pool& q = pools[size_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3))];
    q.n += len;
    q.r += uint64_t(p[0]) * len;
    q.g += uint64_t(p[1]) * len;
    q.b += uint64_t(p[2]) * len;
  });
  if (pools.empty()) return false;
  std::vector<uint32_t> found;
  for (uint32_t k = 0; k < pools.size(); ++k)
    if (pools[k].n >= MIN_PIXELS) found.push_back(k);
  std::sort(found.begin(), found.end(), [&](uint32_t a, uint32_t b) {
    return pools[a].n != pools[b].n ? pools[a].n > pools[b].n : a < b;
  });
  if (found.size() > size_t(MAX_RESTORED)) found.resize(MAX_RESTORED);
  std::array<int, 256> order;
  for (int i = 0; i < 256; ++i) order[size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return use[a] < use[b]; });
  bool changed = false;
  for (size_t k = 0; k < found.size(); ++k) {
    const Pool& q = pools[found[k]];
    const int slot = order[k];
    if (use[size_t(slot)] >= q.n) break;
    nq.set_entry(slot, {uint8_t((q.r + q.n / 2) / q.n), uint8_t((q.g + q.n / 2) / q.n),
                        uint8_t((q.b + q.n / 2) / q.n)});
    changed = true;
  }
  return changed;
}

}  // namespace

IndexedFrame index_frame(const uint8_t* rgba, uint32_t width, uint32_t height, int sample_factor) {
  IndexedFrame f;
  f.width = width;
  f.height = height;
  const size_t n = size_t(width) * height;
  f.indices.resize(n);

  auto exact = std::make_unique<ColourSet>();
  bool few = true;
  uint32_t previous = ~0u;
  for (size_t i = 0; i < n && few; ++i) {
    const uint32_t k = rgb_key(rgba + 4 * i);
    if (k != previous) few = exact->add(k);
    previous = k;
  }
  if (few) {
    const std::vector<uint32_t> keys = exact->sorted_keys();
    exact->assign_indices(keys);
    for (uint32_t k : keys) f.palette.push_back({uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)});
    uint32_t last = ~0u;
    uint8_t last_index = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t k = rgb_key(rgba + 4 * i);
      if (k != last) {
        last = k;
        last_index = exact->index(k);
      }
      f.indices[i] = last_index;
    }
    return f;
  }

  NeuQuant nq(rgba, n, sample_factor);
  // Nearest palette entries already found, by colour: a direct-mapped cache
  // (an anti-aliased plot has a few thousand colours, each met many times,
  // and the search over the palette costs far more than a look-up).
  constexpr size_t CACHE_SLOTS = 8192;
  std::vector<uint32_t> cache_keys(CACHE_SLOTS);
  std::vector<uint8_t> cache_index(CACHE_SLOTS);
  auto map_all = [&] {
    // Keys carry a set top bit, so an empty slot (0) never matches.
    std::fill(cache_keys.begin(), cache_keys.end(), 0u);
    for_each_run(rgba, n, [&](size_t i, size_t j) {
      const uint8_t* p = rgba + 4 * i;
      const uint32_t k = rgb_key(p);
      const uint32_t key = k | 0x80000000u;
      const size_t slot = (k * 2654435761u) >> 19;
      if (cache_keys[slot] != key) {
        cache_keys[slot] = key;
        cache_index[slot] = nq.index_of(p[0], p[1], p[2]);
      }
      std::memset(f.indices.data() + i, cache_index[slot], j - i);
    });
  };
  map_all();
  if (restore_small_colours(nq, rgba, f.indices)) map_all();
  f.palette = nq.palette();
  return f;
}

Expected<std::vector<uint8_t>> scenes_to_gif(const std::vector<const Scene*>& scenes,
                                             double scale, uint16_t delay_cs, bool infinite) {
  // A scale that is not above zero leaves nothing to draw: the frames shrink
  // to the renderer's smallest raster, one white pixel.
  const bool empty_frames = !(scale > 0);
  const double used = empty_frames ? std::numeric_limits<double>::denorm_min() : scale;
  Expected<std::vector<RasterSize>> sizes = frame_sizes(scenes, used);
  if (!sizes) return sizes.error();
  const uint32_t w = sizes->front().width, h = sizes->front().height;
  if (w > 65535 || h > 65535)
    return Error{ErrorKind::Value,
                 "a GIF frame can be at most 65535 x 65535 px; this animation is " +
                     std::to_string(w) + " x " + std::to_string(h) +
                     ". Reduce the figure size or the dpi, or save an APNG (`.png`), which has "
                     "no such limit."};
  if (auto err = check_same_size(*sizes, false)) return *err;

  // Frames are reduced to palettes and compressed as soon as they are
  // drawn; only the finished blocks are kept.
  std::vector<std::vector<uint8_t>> blocks(scenes.size());
  auto consume = [&](size_t i, Pixmap& pix) -> std::optional<Error> {
    Expected<std::vector<uint8_t>> b =
        frame_blocks(index_frame(pix.bytes.data(), pix.width, pix.height, 10), delay_cs);
    if (!b) return b.error();
    blocks[i] = std::move(*b);
    return std::nullopt;
  };
  std::optional<Error> err;
  if (empty_frames) {
    Pixmap white(1, 1);
    std::fill(white.bytes.begin(), white.bytes.end(), uint8_t(255));
    for (size_t i = 0; i < scenes.size() && !err; ++i) err = consume(i, white);
  } else {
    err = for_each_frame(scenes, used, consume);
  }
  if (err) return *err;

  GifWriter writer;
  int code = 0;
  writer.gif = EGifOpen(&writer, write_bytes, &code);
  if (!writer.gif) return gif_error("repeat", GifWriter::describe(code));
  if (!put_screen(writer, w, h)) return gif_error("repeat", writer.error());
  if (infinite) {
    static const GifByteType APP[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType LOOP[] = {1, 0, 0};  // sub-block 1, loop count 0 = forever
    if (EGifPutExtensionLeader(writer.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(writer.gif, sizeof APP, APP) == GIF_ERROR ||
        EGifPutExtensionBlock(writer.gif, sizeof LOOP, LOOP) == GIF_ERROR ||
        EGifPutExtensionTrailer(writer.gif) == GIF_ERROR)
      return gif_error("repeat", writer.error());
  }
  size_t total = writer.out.size() + 1;
  for (const auto& b : blocks) total += b.size();
  writer.out.reserve(total);
  for (auto& b : blocks) {
    writer.out.insert(writer.out.end(), b.begin(), b.end());
    std::vector<uint8_t>().swap(b);
  }
  GifFileType* gif = std::exchange(writer.gif, nullptr);
  if (EGifCloseFile(gif, &code) == GIF_ERROR)
    return gif_error("frame", GifWriter::describe(code));
  return std::move(writer.out);
}

}  // namespace tarnwick
