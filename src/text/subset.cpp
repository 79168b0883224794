/*
 * Cuts a HarfBuzz face down to the glyphs and characters a FaceSubset asks for and returns the
 * subset face's file bytes, and tests a face for a non-empty table. subset_face fills the subset
 * input's glyph, character and drop-table sets and sets its flags, then checks all three sets
 * before subsetting.
 */
#include "text/subset.h"

#include <hb-subset.h>

#include <new>
#include <stdexcept>

#include "core/status.h"

namespace tarnwick {

std::vector<uint8_t> subset_face(hb_face_t* face, const FaceSubset& what) {
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) throw std::bad_alloc();
  hb_set_t* glyphs = hb_subset_input_glyph_set(input);
  // Glyph 0, the missing-glyph box, is always kept.
  hb_set_add(glyphs, 0);
  for (uint32_t g : what.glyphs) hb_set_add(glyphs, g);
  hb_set_t* chars = hb_subset_input_unicode_set(input);
  for (uint32_t c : what.chars) hb_set_add(chars, c);
  // Neither document format hints glyphs itself, and the viewers that
  // would read hinting draw well without it.
  unsigned flags = HB_SUBSET_FLAGS_NO_HINTING;
  if (what.retain_gids) flags |= HB_SUBSET_FLAGS_RETAIN_GIDS;
  if (what.notdef_outline) flags |= HB_SUBSET_FLAGS_NOTDEF_OUTLINE;
  hb_subset_input_set_flags(input, flags);
  hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t t : what.drop_tables) hb_set_add(drop, t);
  // A failed set insertion does not report at the call, so the three sets are checked here, before
  // subsetting.
  const bool ok = hb_set_allocation_successful(glyphs) && hb_set_allocation_successful(chars) &&
                  hb_set_allocation_successful(drop);
  hb_face_t* sub = ok ? hb_subset_or_fail(face, input) : nullptr;
  // The input is released on every path, before any throw below.
  hb_subset_input_destroy(input);
  if (!ok) throw std::bad_alloc();
  // A null result with good sets means HarfBuzz refused this face.
  if (!sub) throw InputError("invalid font data: the face cannot be subset");
  hb_blob_t* blob = hb_face_reference_blob(sub);
  unsigned len = 0;
  const char* bytes = hb_blob_get_data(blob, &len);
  // A null data pointer yields an empty vector instead of a copy from null.
  std::vector<uint8_t> out(bytes, bytes + (bytes ? len : 0));
  hb_blob_destroy(blob);
  hb_face_destroy(sub);
  return out;
}

bool face_has_table(hb_face_t* face, hb_tag_t tag) {
  hb_blob_t* blob = hb_face_reference_table(face, tag);
  // An absent table comes back as an empty blob, so length 0 covers both cases.
  const bool present = hb_blob_get_length(blob) > 0;
  hb_blob_destroy(blob);
  return present;
}

}  // namespace tarnwick
