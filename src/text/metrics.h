// Vertical metrics and decoration rules of a face, read once per face and
// scaled per request. Results are in scene units: y down, from the baseline.
#pragma once

#include "core/scene.h"

namespace tarnwick {

// Font units, as the face's tables give them (descender negative).
struct RawVMetrics {
  float units_per_em = 0;
  float ascender = 0, descender = 0, line_gap = 0;
  float underline_position = 0, underline_thickness = 0;
  float strikeout_position = 0, strikeout_thickness = 0;
};

struct VMetrics {
  float ascent = 0;              // above the baseline, positive
  float descent = 0;             // below the baseline, positive
  float line_gap = 0;
  float underline_offset = 0;    // positive: below the baseline
  float underline_thickness = 0;
  float strikeout_offset = 0;    // negative: above the baseline
  float strikeout_thickness = 0;
};

// Reads the tables of one face (uncached), applying the defaults for faces
// without usable underline or strikeout values.
RawVMetrics read_raw_vmetrics(const FontData& face);

// Cached per face buffer for the life of the process.
VMetrics font_vmetrics(const FontData& face, float size);

}  // namespace tarnwick
