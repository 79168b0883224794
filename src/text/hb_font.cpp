#include "text/hb_font.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/status.h"

namespace tarnwick {

namespace {

struct CacheEntry {
  SharedBytes bytes;  // keeps the address from being reused while cached
  uint32_t index = 0;
  HbFont font;
};

struct FontCache {
  std::mutex mutex;
  std::unordered_map<const void*, CacheEntry> entries;
};

FontCache& font_cache() {
  static FontCache* cache = new FontCache;  // lives as long as the process
  return *cache;
}

HbFont create_font(const FontData& data) {
  const auto& bytes = *data.bytes;
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                   unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                   nullptr);
  const bool ok = data.index < hb_face_count(blob);
  hb_face_t* face = hb_face_create(blob, data.index);
  hb_blob_destroy(blob);
  if (!ok || hb_face_get_glyph_count(face) == 0 || hb_face_get_upem(face) == 0) {
    hb_face_destroy(face);
    throw InputError("invalid font data");
  }
  hb_face_make_immutable(face);
  hb_font_t* font = hb_font_create(face);
  hb_face_destroy(face);
  const int upem = int(hb_face_get_upem(hb_font_get_face(font)));
  hb_font_set_scale(font, upem, upem);
  hb_font_make_immutable(font);
  return HbFont(font);
}

}  // namespace

HbFont open_font(const FontData& data) {
  if (!data.bytes) throw InputError("invalid font data");
  FontCache& cache = font_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(data.id());
  if (it != cache.entries.end() && it->second.index == data.index) return it->second.font;
  // Faces only the cache still holds (dropped by set_sans_serif and by every
  // scene that used them) are let go here, so the cache stays small.
  std::erase_if(cache.entries, [](const auto& kv) { return kv.second.bytes.use_count() == 1; });
  HbFont font = create_font(data);
  cache.entries[data.id()] = CacheEntry{data.bytes, data.index, font};
  return font;
}

bool maps_char(const HbFont& font, uint32_t cp) {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(font.get(), cp, &glyph) && glyph != 0;
}

}  // namespace tarnwick
