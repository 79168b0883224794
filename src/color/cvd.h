// Colour-vision deficiency simulation (complete dichromacy, applied in
// linear light) and two colormap quality scores built on CAM16-UCS distances.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "color/spaces.h"

namespace tarnwick {

enum class CvdKind { Protanopia, Deuteranopia, Tritanopia };

// Exact, case-sensitive names; anything else gives nullopt.
std::optional<CvdKind> parse_cvd_kind(std::string_view name);

Rgb8 simulate_cvd(const Rgb8& rgb, CvdKind kind);

// Worst-case pairwise distance of up to 16 samples under the deficiency,
// relative to normal vision, in [0, 1]; NaN for an empty table.
double cvd_safety_ratio(std::span<const Rgb8> table, CvdKind kind);

// Coefficient of variation of the consecutive step sizes; 0 is uniform.
double perceptual_uniformity(std::span<const Rgb8> table);

}  // namespace tarnwick
