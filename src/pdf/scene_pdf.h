// A finished scene as a one-page PDF document: vector paths, real text in
// subset fonts that extracts as the runs' characters, images with soft
// masks, markers as one reusable form, and on request a tagged document
// whose content is one Figure with alternate text, plus metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/scene.h"
#include "core/status.h"

namespace tarnwick {

struct PdfOptions {
  bool tagged = false;
  std::optional<std::string> title;  // used only when tagged
  std::optional<std::string> alt;    // used only when tagged; absent means "figure"
  double dpi = 200.0;                // embedded rasters; not positive finite means 200
};

// The PDF bytes, or ValueError texts: "figure size must be positive, got W x H
// pt" for a page that is not positive and finite in 32-bit floats, and
// "PDF serialization failed: ..." when the file cannot be written. A face
// that cannot be read throws "invalid font data".
Expected<std::vector<uint8_t>> scene_to_pdf(const Scene& scene, const PdfOptions& options);

}  // namespace tarnwick
