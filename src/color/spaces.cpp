/*
 * Converts 8-bit sRGB colours to and from linear light, CIE XYZ, CIELAB, Oklab, OkLCh and
 * CAM16-UCS. Every conversion from bytes starts in bytes_to_linear, whose table decodes each byte
 * once, and every conversion to bytes ends in linear_to_bytes, where encode_byte rounds and
 * clamps. CAM16 paths share one lazily built Cam16Env of viewing-condition constants. Several
 * forward conversions clamp their outputs to fixed ranges, so a round trip need not return its
 * input.
 */
#include "color/spaces.h"

#include <cmath>
#include <numbers>

namespace tarnwick {
namespace {

using Mat3 = std::array<Vec3, 3>;

constexpr Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

constexpr Mat3 inverse(const Mat3& m) {
  // Cofactors of the first row; the inverse is the adjugate divided by the determinant, so a
  // singular matrix would divide by zero. In this file it only inverts M16.
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  return {{{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
            (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
           {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
            (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
           {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
            (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}}};
}

// Rust-style clamp: a NaN stays NaN.
constexpr double clamp(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// max(v, 0) where a NaN also becomes 0.
constexpr double non_negative(double v) { return v > 0.0 ? v : 0.0; }

constexpr double DEG = 180.0 / std::numbers::pi;

// Hue in degrees folded into [0, 360); rounding that lands on 360, and
// subnormal leftovers, become 0 so that callers never see 360 or -0-ish noise.
double fold_hue(double h) {
  // For -30 this gives -30 + 360 = 330. A tiny negative such as -1e-14 becomes 360 - 1e-14, which
  // rounds to 360.0 and is folded to 0 below.
  h -= 360.0 * std::floor(h / 360.0);
  if (h >= 360.0 || std::fpclassify(h) == FP_SUBNORMAL) return 0.0;
  return h;
}

constexpr double XN = 0.95047, YN = 1.0, ZN = 1.08883;

constexpr Mat3 RGB_TO_XYZ = {{{0.4124564, 0.3575761, 0.1804375},
                              {0.2126729, 0.7151522, 0.0721750},
                              {0.0193339, 0.1191920, 0.9503041}}};
constexpr Mat3 XYZ_TO_RGB = {{{3.2404542, -1.5371385, -0.4985314},
                              {-0.969266, 1.8760108, 0.0415560},
                              {0.0556434, -0.2040259, 1.0572252}}};

constexpr Mat3 OK_M1 = {{{0.4122214708, 0.5363325363, 0.0514459929},
                         {0.2119034982, 0.6806995451, 0.1073969566},
                         {0.0883024619, 0.2817188376, 0.6299787005}}};
constexpr Mat3 OK_M2 = {{{0.2104542553, 0.7936177850, -0.0040720468},
                         {1.9779984951, -2.4285922050, 0.4505937099},
                         {0.0259040371, 0.7827717662, -0.8086757660}}};
constexpr Mat3 OK_M2_INV = {{{1.0, 0.3963377774, 0.2158037573},
                             {1.0, -0.1055613458, -0.0638541728},
                             {1.0, -0.0894841775, -1.2914855480}}};
constexpr Mat3 OK_M1_INV = {{{4.0767416621, -3.3077115913, 0.2309699292},
                             {-1.2684380046, 2.6097574011, -0.3413193965},
                             {-0.0041960863, -0.7034186147, 1.7076147010}}};

// (6/29)^3: at this t the cube root and the linear branch both give 6/29, which is why lab_f_inv
// switches branches at 6/29.
constexpr double LAB_EPS = 216.0 / 24389.0;

double lab_f(double t) { return t > LAB_EPS ? std::cbrt(t) : t * 841.0 / 108.0 + 16.0 / 116.0; }
double lab_f_inv(double f) { return f > 6.0 / 29.0 ? f * f * f : (f - 16.0 / 116.0) * 108.0 / 841.0; }

Vec3 raw_xyz(const Rgb8& rgb) { return mul(RGB_TO_XYZ, bytes_to_linear(rgb)); }

// Clamps each axis into [0, reference white]; srgb_to_lab uses the unclamped raw_xyz instead.
Vec3 white_box(const Vec3& xyz) {
  return {clamp(xyz[0], 0.0, XN), clamp(xyz[1], 0.0, YN), clamp(xyz[2], 0.0, ZN)};
}

// ---- CAM16 under the fixed viewing conditions -------------------------------

constexpr Mat3 M16 = {{{0.401288, 0.650173, -0.051461},
                       {-0.250268, 1.204414, 0.045854},
                       {-0.002079, 0.048952, 0.953127}}};

struct Cam16Env {
  Mat3 m16_inv;
  Vec3 d_rgb;
  double f_l, f_l4, n, z, nbb, ncb, c, nc, a_w;
  double c_factor;  // (1.64 - 0.29^n)^0.73
};

// Sign-preserving compression of the adapted responses: the magnitude grows toward 400 but never
// reaches it, plus an offset of 0.1. decompress undoes it and needs |value - 0.1| < 400, which
// every output of compress satisfies.
Vec3 compress(const Vec3& rgb, double f_l) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) {
    const double p = std::pow(f_l * std::fabs(rgb[i]) / 100.0, 0.42);
    out[i] = 400.0 * std::copysign(1.0, rgb[i]) * p / (27.13 + p) + 0.1;
  }
  return out;
}

Vec3 decompress(const Vec3& rgb_a, double f_l) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) {
    const double v = rgb_a[i] - 0.1;
    const double av = std::fabs(v);
    out[i] = std::copysign(1.0, v) * 100.0 / f_l * std::pow(27.13 * av / (400.0 - av), 1.0 / 0.42);
  }
  return out;
}

Cam16Env make_env() {
  const double l_a = 40.0, y_b = 20.0, y_w = 100.0;
  const double f = 1.0, c = 0.69, nc = 1.0;
  const Vec3 xyz_w = {95.047, 100.0, 108.883};
  Cam16Env e{};
  e.m16_inv = inverse(M16);
  e.c = c;
  e.nc = nc;
  // Degree of adaptation D, clamped into [0, 1]; with f = 1 and l_a = 40 it comes to about 0.886.
  const double d = clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-l_a - 42.0) / 92.0)), 0.0, 1.0);
  const double k = 1.0 / (5.0 * l_a + 1.0);
  const double k4 = k * k * k * k;
  e.f_l = 0.2 * k4 * (5.0 * l_a) + 0.1 * (1.0 - k4) * (1.0 - k4) * std::cbrt(5.0 * l_a);
  e.f_l4 = std::pow(e.f_l, 0.25);
  e.n = y_b / y_w;
  e.z = 1.48 + std::sqrt(e.n);
  e.nbb = e.ncb = 0.725 * std::pow(e.n, -0.2);
  e.c_factor = std::pow(1.64 - std::pow(0.29, e.n), 0.73);
  const Vec3 rgb_w = mul(M16, xyz_w);
  // Per-channel gains that bring each white response to y_w when D = 1 and leave it unchanged when
  // D = 0.
  for (int i = 0; i < 3; ++i) e.d_rgb[i] = d * y_w / rgb_w[i] + 1.0 - d;
  const Vec3 rgb_aw = compress({e.d_rgb[0] * rgb_w[0], e.d_rgb[1] * rgb_w[1], e.d_rgb[2] * rgb_w[2]},
                               e.f_l);
  // Achromatic response of the white; cam16_forward divides by it, so the white itself gets J =
  // 100.
  e.a_w = (2.0 * rgb_aw[0] + rgb_aw[1] + 0.05 * rgb_aw[2] - 0.305) * e.nbb;
  return e;
}

const Cam16Env& env() {
  // Built on first use; the language runs this initialisation once, even with concurrent callers.
  static const Cam16Env e = make_env();
  return e;
}

constexpr double UCS_C1 = 0.007, UCS_C2 = 0.0228;

// The forward model's lightness J and colourfulness M, with the opponent
// dimensions (a, b) whose angle is the hue.
struct Cam16Forward {
  double j, m, a, b;
};

// XYZ on the 0-100 scale. The hue enters the eccentricity through
// cos(h + 2), taken here from a and b directly (no atan2 and cos per call).
Cam16Forward cam16_forward(const Vec3& xyz) {
  const Cam16Env& e = env();
  static const double COS2 = std::cos(2.0), SIN2 = std::sin(2.0);
  const Vec3 rgb = mul(M16, xyz);
  const Vec3 ra = compress({e.d_rgb[0] * rgb[0], e.d_rgb[1] * rgb[1], e.d_rgb[2] * rgb[2]}, e.f_l);
  const double a = ra[0] - 12.0 * ra[1] / 11.0 + ra[2] / 11.0;
  const double b = (ra[0] + ra[1] - 2.0 * ra[2]) / 9.0;
  const double r = std::sqrt(a * a + b * b);
  const double cos_h = r > 0.0 ? a / r : 1.0, sin_h = r > 0.0 ? b / r : 0.0;
  // cos(h + 2) expanded as cos h cos 2 - sin h sin 2; with r = 0 the hue is taken as 0.
  const double e_t = 0.25 * (cos_h * COS2 - sin_h * SIN2 + 3.8);
  const double big_a = (2.0 * ra[0] + ra[1] + 0.05 * ra[2] - 0.305) * e.nbb;
  const double j = 100.0 * std::pow(big_a / e.a_w, e.c * e.z);
  const double t =
      (50000.0 / 13.0 * e.nc * e.ncb * e_t * r) / (ra[0] + ra[1] + 21.0 / 20.0 * ra[2]);
  const double c = std::pow(t, 0.9) * std::sqrt(j / 100.0) * e.c_factor;
  // Returns colourfulness M = C * f_l^0.25, which cam16ucs_to_srgb divides back out.
  return {j, c * e.f_l4, a, b};
}

// Bytes -> (J', M') of CAM16-UCS plus the opponent dimensions for the hue.
Cam16Forward ucs_forward(const Rgb8& rgb) {
  const Vec3 xyz = white_box(raw_xyz(rgb));
  Cam16Forward f = cam16_forward({xyz[0] * 100.0, xyz[1] * 100.0, xyz[2] * 100.0});
  // J' = 1.7J / (1 + 0.007J), which maps J = 0 to 0 and J = 100 to 100, then is clamped into [0,
  // 100].
  f.j = clamp(1.7 * f.j / (1.0 + UCS_C1 * f.j), 0.0, 100.0);
  // M' = ln(1 + 0.0228M) / 0.0228; non_negative also turns a NaN into 0.
  f.m = non_negative(std::log(1.0 + UCS_C2 * f.m) / UCS_C2);
  return f;
}

// (J, C, h degrees) -> XYZ on the 0-100 scale.
Vec3 cam16_inverse(double j, double c, double h) {
  // Zero lightness gives black whatever the chroma or hue, and avoids the division by sqrt(j)
  // below.
  if (j == 0.0) return {0.0, 0.0, 0.0};
  const Cam16Env& e = env();
  const double t = std::pow(c / (std::sqrt(j / 100.0) * e.c_factor), 1.0 / 0.9);
  const double h_rad = h / DEG;
  const double e_t = 0.25 * (std::cos(h_rad + 2.0) + 3.8);
  const double big_a = e.a_w * std::pow(j / 100.0, 1.0 / (e.c * e.z));
  const double p2 = big_a / e.nbb + 0.305;
  const double p3 = 21.0 / 20.0;
  double a = 0.0, b = 0.0;
  // Zero chroma leaves a = b = 0, an achromatic colour, and avoids dividing by t.
  if (t != 0.0) {
    const double p1 = (50000.0 / 13.0 * e.nc * e.ncb * e_t) / t;
    const double sin_h = std::sin(h_rad), cos_h = std::cos(h_rad);
    const double num = p2 * (2.0 + p3) * (460.0 / 1403.0);
    // Divides by whichever of sin h and cos h is larger in magnitude, so the near-zero one is
    // never the divisor.
    if (std::fabs(sin_h) >= std::fabs(cos_h)) {
      const double p4 = p1 / sin_h;
      b = num / (p4 + (2.0 + p3) * (220.0 / 1403.0) * (cos_h / sin_h) - 27.0 / 1403.0 +
                 p3 * (6300.0 / 1403.0));
      a = b * (cos_h / sin_h);
    } else {
      const double p5 = p1 / cos_h;
      a = num / (p5 + (2.0 + p3) * (220.0 / 1403.0) -
                 (27.0 / 1403.0 - p3 * (6300.0 / 1403.0)) * (sin_h / cos_h));
      b = a * (sin_h / cos_h);
    }
  }
  const Vec3 ra = {(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                   (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                   (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
  // decompress and the division by d_rgb undo the compression and the adaptation gains, the
  // reverse of their order in cam16_forward.
  const Vec3 rc = decompress(ra, e.f_l);
  return mul(e.m16_inv, {rc[0] / e.d_rgb[0], rc[1] / e.d_rgb[1], rc[2] / e.d_rgb[2]});
}

}  // namespace

double srgb_decode(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double srgb_encode(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

uint8_t encode_byte(double c) {
  // c == c fails only for NaN, which becomes 0.
  if (!(c == c)) return 0;
  // std::round rounds halves away from zero, so 0.5 gives 127.5 and then 128.
  const double v = std::round(clamp(c, 0.0, 1.0) * 255.0);
  return v <= 0.0 ? 0 : v >= 255.0 ? 255 : static_cast<uint8_t>(v);
}

Rgb8 linear_to_bytes(const Vec3& lin) {
  return {encode_byte(srgb_encode(lin[0])), encode_byte(srgb_encode(lin[1])),
          encode_byte(srgb_encode(lin[2]))};
}

Vec3 bytes_to_linear(const Rgb8& rgb) {
  // 256 entries computed once: every byte decodes to the same double.
  static const std::array<double, 256> TABLE = [] {
    std::array<double, 256> t{};
    // Entries are clamped to [0, 1]; byte 255 decodes 1.0 to exactly 1.
    for (int i = 0; i < 256; ++i) t[size_t(i)] = clamp(srgb_decode(i / 255.0), 0.0, 1.0);
    return t;
  }();
  return {TABLE[rgb[0]], TABLE[rgb[1]], TABLE[rgb[2]]};
}

Vec3 srgb_to_linear(const Rgb8& rgb) { return bytes_to_linear(rgb); }
Rgb8 linear_to_srgb(const Vec3& lin) { return linear_to_bytes(lin); }

Vec3 srgb_to_xyz(const Rgb8& rgb) { return white_box(raw_xyz(rgb)); }
// No clamp to the white here; out-of-gamut channels are clamped only by encode_byte.
Rgb8 xyz_to_srgb(const Vec3& xyz) { return linear_to_bytes(mul(XYZ_TO_RGB, xyz)); }

Vec3 srgb_to_lab(const Rgb8& rgb) {
  const Vec3 xyz = raw_xyz(rgb);
  const double fx = lab_f(xyz[0] / XN), fy = lab_f(xyz[1]), fz = lab_f(xyz[2] / ZN);
  return {clamp(116.0 * fy - 16.0, 0.0, 100.0), clamp(500.0 * (fx - fy), -128.0, 127.0),
          clamp(200.0 * (fy - fz), -128.0, 127.0)};
}

Rgb8 lab_to_srgb(const Vec3& lab) {
  const double fy = (lab[0] + 16.0) / 116.0;
  const double fx = fy + lab[1] / 500.0;
  const double fz = fy - lab[2] / 200.0;
  return xyz_to_srgb({XN * lab_f_inv(fx), lab_f_inv(fy), ZN * lab_f_inv(fz)});
}

Vec3 linear_to_oklab(const Vec3& lin) {
  const Vec3 lms = mul(OK_M1, lin);
  // std::cbrt accepts negative LMS values, so linear input outside [0, 1] still gives a finite
  // result.
  return mul(OK_M2, {std::cbrt(lms[0]), std::cbrt(lms[1]), std::cbrt(lms[2])});
}

Vec3 oklab_to_linear(const Vec3& lab) {
  const Vec3 l = mul(OK_M2_INV, lab);
  return mul(OK_M1_INV, {l[0] * l[0] * l[0], l[1] * l[1] * l[1], l[2] * l[2] * l[2]});
}

Vec3 srgb_to_oklab(const Rgb8& rgb) {
  Vec3 lab = linear_to_oklab(bytes_to_linear(rgb));
  // Only lightness is clamped, into [0, 1]; a and b are left as computed.
  lab[0] = clamp(lab[0], 0.0, 1.0);
  return lab;
}

Rgb8 oklab_to_srgb(const Vec3& lab) { return linear_to_bytes(oklab_to_linear(lab)); }

Vec3 srgb_to_oklch(const Rgb8& rgb) {
  const Vec3 lab = srgb_to_oklab(rgb);
  const double chroma = non_negative(std::hypot(lab[1], lab[2]));
  // Negating both arguments and adding pi gives the same hue in [0, 2pi]: a = 0, b = 1 gives -pi/2
  // + pi = 90 degrees, and a = 1, b = 0 gives -pi + pi = 0.
  const double hue = (std::atan2(-lab[2], -lab[1]) + std::numbers::pi) * DEG;
  return {lab[0], chroma, fold_hue(hue)};
}

Rgb8 oklch_to_srgb(const Vec3& lch) {
  // Negative and NaN chroma become 0, which gives a grey of the requested lightness.
  const double chroma = non_negative(lch[1]);
  const double h = lch[2] / DEG;
  return oklab_to_srgb({lch[0], chroma * std::cos(h), chroma * std::sin(h)});
}

Vec3 srgb_to_cam16ucs(const Rgb8& rgb) {
  const Cam16Forward f = ucs_forward(rgb);
  // atan2 gives -180..180 degrees, and fold_hue maps, for example, -90 to 270.
  return {f.j, f.m, fold_hue(std::atan2(f.b, f.a) * DEG)};
}

Rgb8 cam16ucs_to_srgb(const Vec3& ucs) {
  // Inverts the UCS lightness: J = J' / (1.7 - 0.007 J'), so J' = 100 gives back J = 100.
  const double j = non_negative(ucs[0] / (1.7 - UCS_C1 * ucs[0]));
  // Inverts M' = ln(1 + 0.0228M) / 0.0228; negative and NaN results become 0.
  const double m = non_negative((std::exp(UCS_C2 * ucs[1]) - 1.0) / UCS_C2);
  const double c = m / env().f_l4;
  const Vec3 xyz = cam16_inverse(j, c, ucs[2]);
  return xyz_to_srgb({xyz[0] / 100.0, xyz[1] / 100.0, xyz[2] / 100.0});
}

Vec3 srgb_to_cam16ucs_jab(const Rgb8& rgb) {
  const Cam16Forward f = ucs_forward(rgb);
  const double r = std::sqrt(f.a * f.a + f.b * f.b);
  if (!(r > 0.0)) return {f.j, f.m, 0.0};  // hue angle 0
  // Cartesian UCS coordinates (J', M' cos h, M' sin h), with cos h and sin h taken from a and b
  // directly.
  return {f.j, f.m * (f.a / r), f.m * (f.b / r)};
}

double jab_distance(const Vec3& a, const Vec3& b) {
  const double dj = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return std::sqrt(dj * dj + da * da + db * db);
}

double cam16ucs_distance(const Rgb8& a, const Rgb8& b) {
  return jab_distance(srgb_to_cam16ucs_jab(a), srgb_to_cam16ucs_jab(b));
}

}  // namespace tarnwick
