// The SVG document of a finished scene: real text in the scene's own fonts
// (embedded as base64 @font-face rules, whole or cut down to what the text
// needs), paths, groups with
// transform, opacity and clip, markers as one shared shape plus one `use`
// per position, and images as PNG data at a resolution that follows dpi.
#pragma once

#include <optional>
#include <string>

#include "core/scene.h"

namespace tarnwick {

// The whole document. dpi only sets the resolution of embedded images (200
// when it is not a positive finite number). Throws std::runtime_error with
// the PNG encoder's text for an image that cannot be encoded (a pixel
// buffer of the wrong length, or no pixels at all).
std::string scene_to_svg(const Scene& scene, double dpi);

struct SvgOptions {
  double dpi = 200.0;  // embedded rasters; not positive finite means 200
  // Each embedded font cut down to the characters the document's text uses,
  // what shaping them can reach and the tables a browser needs, instead of
  // the whole font file.
  bool subset_fonts = false;
  // The document's accessible name and description: its first `title` and
  // `desc` elements, with role="img" and aria labels on the root. Without
  // either the document is written as scene_to_svg(scene, dpi) writes it.
  std::optional<std::string> title;
  std::optional<std::string> alt;
};
std::string scene_to_svg(const Scene& scene, const SvgOptions& options);

// Path data: "M x y L x y Q ... C ... Z", every number with three decimals,
// without trailing blanks; empty for an empty path.
void append_path_data(std::string& out, const Path& path);
std::string path_data(const Path& path);

}  // namespace tarnwick
