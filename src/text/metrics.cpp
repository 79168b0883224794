#include "text/metrics.h"

#include <hb-ot.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "text/hb_font.h"

namespace tarnwick {

namespace {

struct CachedMetrics {
  // Watched, not held: a face that nothing else holds any more (dropped by
  // set_sans_serif and by every scene) is freed, and its entry goes with
  // it. While the buffer lives, no other buffer can have its address.
  std::weak_ptr<const std::vector<uint8_t>> bytes;
  RawVMetrics raw;
};

// Per live face buffer.
struct RawVMetricsCache {
  std::mutex mutex;
  std::unordered_map<const void*, CachedMetrics> entries;
};

RawVMetricsCache& raw_vmetrics_cache() {
  static auto* cache = new RawVMetricsCache;
  return *cache;
}

}  // namespace

RawVMetrics read_raw_vmetrics(const FontData& face) {
  HbFont font = open_font(face);
  RawVMetrics m;
  const float upem = float(font.upem());
  m.units_per_em = upem;
  hb_font_extents_t ext{};
  hb_font_get_h_extents(font.get(), &ext);
  m.ascender = float(ext.ascender);
  m.descender = float(ext.descender);
  m.line_gap = float(ext.line_gap);

  hb_position_t pos = 0, size = 0;
  // A rule of zero thickness is no usable value: the defaults apply.
  if (hb_ot_metrics_get_position(font.get(), HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &pos) &&
      hb_ot_metrics_get_position(font.get(), HB_OT_METRICS_TAG_UNDERLINE_SIZE, &size) &&
      size > 0) {
    m.underline_position = float(pos);
    m.underline_thickness = float(size);
  } else {
    m.underline_position = -0.1f * upem;
    m.underline_thickness = 0.05f * upem;
  }
  if (hb_ot_metrics_get_position(font.get(), HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &pos) &&
      hb_ot_metrics_get_position(font.get(), HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &size) &&
      size > 0) {
    m.strikeout_position = float(pos);
    m.strikeout_thickness = float(size);
  } else {
    m.strikeout_position = 0.25f * upem;
    m.strikeout_thickness = 0.05f * upem;
  }
  return m;
}

VMetrics font_vmetrics(const FontData& face, float size) {
  RawVMetricsCache& cache = raw_vmetrics_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(face.id());
  if (it == cache.entries.end() || it->second.bytes.lock() != face.bytes) {
    // A miss: entries of freed buffers (one of which may have had this
    // address) go first.
    std::erase_if(cache.entries, [](const auto& kv) { return kv.second.bytes.expired(); });
    it = cache.entries.insert_or_assign(face.id(), CachedMetrics{face.bytes, read_raw_vmetrics(face)})
             .first;
  }
  const RawVMetrics& r = it->second.raw;
  const float k = size / r.units_per_em;
  return VMetrics{r.ascender * k,
                  -r.descender * k,
                  r.line_gap * k,
                  -r.underline_position * k,
                  r.underline_thickness * k,
                  -r.strikeout_position * k,
                  r.strikeout_thickness * k};
}

}  // namespace tarnwick
