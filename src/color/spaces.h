// Single-colour conversions between sRGB bytes and linear sRGB, XYZ (D65),
// CIELAB, Oklab, Oklch and CAM16-UCS. Double precision throughout; every
// function that returns bytes goes through `encode_byte`, so out-of-gamut
// colours are clipped channel by channel.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick {

using Rgb8 = std::array<uint8_t, 3>;
using Vec3 = std::array<double, 3>;

// sRGB transfer function on one unit channel.
double srgb_decode(double v);
double srgb_encode(double c);

// Gamma-encoded channel -> byte: clamp to [0, 1], scale, round half away
// from zero, saturate; NaN gives 0.
uint8_t encode_byte(double c);

// Linear-light sRGB -> bytes (encode then the byte rule).
Rgb8 linear_to_bytes(const Vec3& lin);

// Bytes -> linear-light sRGB, each channel in [0, 1].
Vec3 bytes_to_linear(const Rgb8& rgb);

Vec3 srgb_to_linear(const Rgb8& rgb);
Rgb8 linear_to_srgb(const Vec3& lin);

// XYZ relative to D65 with Y of white = 1; the forward result is clamped to
// the white box [0, white].
Vec3 srgb_to_xyz(const Rgb8& rgb);
Rgb8 xyz_to_srgb(const Vec3& xyz);

// CIELAB under D65; forward clamps L* to [0, 100] and a*, b* to [-128, 127].
Vec3 srgb_to_lab(const Rgb8& rgb);
Rgb8 lab_to_srgb(const Vec3& lab);

// Oklab; forward clamps only L to [0, 1].
Vec3 srgb_to_oklab(const Rgb8& rgb);
Rgb8 oklab_to_srgb(const Vec3& lab);
// The unclamped halves, also used for interpolation in linear light.
Vec3 linear_to_oklab(const Vec3& lin);
Vec3 oklab_to_linear(const Vec3& lab);

// Oklch: (L, chroma, hue in degrees [0, 360)).
Vec3 srgb_to_oklch(const Rgb8& rgb);
Rgb8 oklch_to_srgb(const Vec3& lch);

// CAM16-UCS in (J', M', h) form under the fixed viewing conditions
// (D65, L_A 40, Y_b 20, average surround, computed degree of adaptation).
Vec3 srgb_to_cam16ucs(const Rgb8& rgb);
Rgb8 cam16ucs_to_srgb(const Vec3& ucs);

// The Cartesian form (J', a', b') of srgb_to_cam16ucs.
Vec3 srgb_to_cam16ucs_jab(const Rgb8& rgb);
// Euclidean distance between two (J', a', b') points.
double jab_distance(const Vec3& a, const Vec3& b);
// Euclidean distance in CAM16-UCS between two colours.
double cam16ucs_distance(const Rgb8& a, const Rgb8& b);

}  // namespace tarnwick
