// Colour spaces, colour-vision deficiency and colormap metrics: thin
// wrappers over src/color.
#include <string>
#include <tuple>
#include <vector>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "color/cvd.h"
#include "color/spaces.h"
#include "util/debug_str.h"

namespace tarnwick::py {
namespace {

using ByteTriple = std::tuple<uint8_t, uint8_t, uint8_t>;
using FloatTriple = std::tuple<double, double, double>;

// Unpack a parsed tuple into the library's colour types in order; no range check happens here, as
// the values are already uint8_t or double from parsing.
Rgb8 to_rgb8(const ByteTriple& t) { return {std::get<0>(t), std::get<1>(t), std::get<2>(t)}; }
Vec3 to_vec3(const FloatTriple& t) { return {std::get<0>(t), std::get<1>(t), std::get<2>(t)}; }

// Each returns a new tuple of three Python ints or floats, or nullptr with a Python error set if
// Py_BuildValue fails, which the wrappers pass straight back.
PyObject* bytes_result(const Rgb8& c) { return Py_BuildValue("(iii)", c[0], c[1], c[2]); }
PyObject* floats_result(const Vec3& v) { return Py_BuildValue("(ddd)", v[0], v[1], v[2]); }

// Keeps row order and count; an empty list gives an empty table, and no length is enforced, so the
// 256 entries the docs mention are not checked here.
std::vector<Rgb8> to_table(const std::vector<ByteTriple>& rows) {
  std::vector<Rgb8> out;
  out.reserve(rows.size());
  for (const ByteTriple& t : rows) out.push_back(to_rgb8(t));
  return out;
}

// Returns the parsed kind, or an empty optional with ValueError already set and the kind shown
// through debug_quote; callers return nullptr at once when it is empty.
std::optional<CvdKind> kind_or_raise(const std::string& kind) {
  std::optional<CvdKind> k = parse_cvd_kind(kind);
  if (!k) PyErr_SetString(PyExc_ValueError, ("unknown CVD kind " + debug_quote(kind)).c_str());
  return k;
}

// One wrapper shape per direction: bytes in, floats out; floats in, bytes out.
template <const char* Doc, Vec3 (*Fn)(const Rgb8&)>
PyObject* bytes_to_floats(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  // The Signature is a function-local static, so it is built once per instantiation, that is once
  // per Doc and Fn pair, on the first call, and C++ runs that initialisation once even if calls
  // race. Doc can be a template argument because every *_DOC array is a named constexpr object
  // with static storage.
  static const Signature sig(Doc, nullptr);
  // parse_args fills rgb from the single argument; on failure the wrapper returns nullptr without
  // calling Fn.
  ByteTriple rgb{};
  if (!parse_args(sig, args, nargs, kw, rgb)) return nullptr;
  // Fn gets the bytes unchanged, and its three doubles go straight into the result tuple with no
  // rounding or clamping in this wrapper.
  return floats_result(Fn(to_rgb8(rgb)));
}

// The reverse shape: floats in, bytes out. Any clipping or rounding of out-of-gamut input is up to
// Fn; this wrapper only converts the tuple and builds the result.
template <const char* Doc, Rgb8 (*Fn)(const Vec3&)>
PyObject* floats_to_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(Doc, nullptr);
  FloatTriple v{};
  if (!parse_args(sig, args, nargs, kw, v)) return nullptr;
  return bytes_result(Fn(to_vec3(v)));
}

// Each docstring opens with the name(args) line and a "--" line, the form CPython takes as the
// text signature; the same array is both the Doc template argument of its wrapper and the doc
// passed to TW_FUNCTION, so help text and wrapper share one string.
constexpr char SRGB_TO_OKLAB_DOC[] =
    "srgb_to_oklab(rgb)\n--\n\n"
    "sRGB `(r, g, b)` bytes 0-255 -> Oklab `(L, a, b)`: `L` in `[0, 1]`, `a` and `b` roughly "
    "in `[-0.4, 0.4]`.\n\n"
    "Returns a tuple of three floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
constexpr char OKLAB_TO_SRGB_DOC[] =
    "oklab_to_srgb(lab)\n--\n\n"
    "Oklab -> sRGB bytes (out-of-gamut input is clipped per channel).\n\n"
    "Returns `(r, g, b)` ints 0-255: each channel clipped to the sRGB gamut, scaled by 255 and "
    "rounded half away from zero. Raises TypeError, naming the argument, when an argument has "
    "the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
constexpr char SRGB_TO_OKLCH_DOC[] =
    "srgb_to_oklch(rgb)\n--\n\n"
    "sRGB -> Oklch (`L` in `[0, 1]`, `chroma` >= 0, `hue` degrees).\n\n"
    "`rgb` is a tuple of three ints 0-255 (sRGB, gamma-encoded). Returns a tuple of three "
    "floats. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range.";
constexpr char OKLCH_TO_SRGB_DOC[] =
    "oklch_to_srgb(lch)\n--\n\n"
    "Oklch -> sRGB bytes.\n\n"
    "Hue in degrees. Returns `(r, g, b)` ints 0-255: each channel clipped to the sRGB gamut, "
    "scaled by 255 and rounded half away from zero. Raises TypeError, naming the argument, "
    "when an argument has the wrong kind (colours are tuples of four ints 0-255; booleans must "
    "be bool), and OverflowError for an integer out of range.";
constexpr char SRGB_TO_LAB_DOC[] =
    "srgb_to_lab(rgb)\n--\n\n"
    "sRGB -> CIELAB (D65), `L*` in `[0, 100]`.\n\n"
    "`rgb` is a tuple of three ints 0-255 (sRGB, gamma-encoded). Returns a tuple of three "
    "floats. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range.";
constexpr char LAB_TO_SRGB_DOC[] =
    "lab_to_srgb(lab)\n--\n\n"
    "CIELAB (D65) -> sRGB bytes.\n\n"
    "Returns `(r, g, b)` ints 0-255: each channel clipped to the sRGB gamut, scaled by 255 and "
    "rounded half away from zero. Raises TypeError, naming the argument, when an argument has "
    "the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
constexpr char SRGB_TO_XYZ_DOC[] =
    "srgb_to_xyz(rgb)\n--\n\n"
    "sRGB -> CIE 1931 XYZ (D65 white point, `Y` in `[0, 1]`).\n\n"
    "`rgb` is a tuple of three ints 0-255 (sRGB, gamma-encoded). Returns a tuple of three "
    "floats. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range.";
constexpr char XYZ_TO_SRGB_DOC[] =
    "xyz_to_srgb(xyz)\n--\n\n"
    "CIE 1931 XYZ (D65) -> sRGB bytes.\n\n"
    "Returns `(r, g, b)` ints 0-255: each channel clipped to the sRGB gamut, scaled by 255 and "
    "rounded half away from zero. Raises TypeError, naming the argument, when an argument has "
    "the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
constexpr char SRGB_TO_LINEAR_DOC[] =
    "srgb_to_linear(rgb)\n--\n\n"
    "Encoded (gamma) sRGB -> linear-light sRGB (each component `[0, 1]`).\n\n"
    "`rgb` is a tuple of three ints 0-255 (sRGB, gamma-encoded). Returns a tuple of three "
    "floats. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range.";
constexpr char LINEAR_TO_SRGB_DOC[] =
    "linear_to_srgb(rgb)\n--\n\n"
    "Linear-light sRGB -> encoded (gamma) sRGB bytes.\n\n"
    "Returns `(r, g, b)` ints 0-255: each channel clipped to the sRGB gamut, scaled by 255 and "
    "rounded half away from zero. Raises TypeError, naming the argument, when an argument has "
    "the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
// The viewing conditions are fixed, so the wrappers for this pair and for cam16ucs_distance take
// only colours and no conditions.
constexpr char SRGB_TO_CAM16UCS_DOC[] =
    "srgb_to_cam16ucs(rgb)\n--\n\n"
    "sRGB `(r, g, b)` bytes -> CAM16-UCS in Jmh form `(J', M', h)`: lightness in `[0, 100]`, "
    "colourfulness >= 0 and hue in degrees `[0, 360)`, under fixed viewing conditions (D65 "
    "white, adapting luminance 40 cd/m^2, background 20, average surround).\n\n"
    "Returns a tuple of three floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
constexpr char CAM16UCS_TO_SRGB_DOC[] =
    "cam16ucs_to_srgb(ucs)\n--\n\n"
    "CAM16-UCS (Jmh form) -> sRGB bytes.\n\n"
    "The inverse of srgb_to_cam16ucs under the same viewing conditions. Returns `(r, g, b)` "
    "ints 0-255: each channel clipped to the sRGB gamut, scaled by 255 and rounded half away "
    "from zero. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range.";
constexpr char CAM16UCS_DISTANCE_DOC[] =
    "cam16ucs_distance(a, b)\n--\n\n"
    "Perceptual (CAM16-UCS) distance between two sRGB colors.\n\n"
    "`a` and `b` are `(r, g, b)` tuples of ints 0-255. Returns a float. Raises TypeError, "
    "naming the argument, when an argument has the wrong kind (colours are tuples of four ints "
    "0-255; booleans must be bool), and OverflowError for an integer out of range.";
constexpr char SIMULATE_CVD_DOC[] =
    "simulate_cvd(rgb, kind)\n--\n\n"
    "Simulate `rgb` as seen under a colour-vision deficiency (\"protanopia\", \"deuteranopia\" "
    "or \"tritanopia\") via the Machado/Oliveira/Fernandes (2009) model.\n\n"
    "`rgb` is a tuple of three ints 0-255 (sRGB, gamma-encoded). Returns `(r, g, b)` ints "
    "0-255. Raises ValueError for any other kind. Raises TypeError, naming the argument, when "
    "an argument has the wrong kind (colours are tuples of four ints 0-255; booleans must be "
    "bool), and OverflowError for an integer out of range.";
constexpr char CVD_SAFETY_RATIO_DOC[] =
    "cvd_safety_ratio(table, kind)\n--\n\n"
    "Worst-case distinguishability of a 256-entry colormap table under a CVD kind: 1.0 = "
    "unaffected, near 0.0 = some pair of its colours becomes indistinguishable.\n\n"
    "`table` is a list of `(r, g, b)` tuples such as colormap_table returns; kinds as for "
    "simulate_cvd. Returns a float. Raises ValueError for an unknown kind. Raises TypeError, "
    "naming the argument, when an argument has the wrong kind (colours are tuples of four ints "
    "0-255; booleans must be bool), and OverflowError for an integer out of range.";
constexpr char PERCEPTUAL_UNIFORMITY_DOC[] =
    "perceptual_uniformity(table)\n--\n\n"
    "0.0 means every step along the table looks equally large; larger values mean some regions "
    "compress more visual change into less data range than others.\n\n"
    "`table` is a list of `(r, g, b)` tuples such as colormap_table returns; steps are "
    "measured in CAM16-UCS. Returns a float. Raises TypeError, naming the argument, when an "
    "argument has the wrong kind (colours are tuples of four ints 0-255; booleans must be "
    "bool), and OverflowError for an integer out of range.";

// Both arguments are parsed before either is converted, so a bad b is reported without computing
// anything; the result is a new Python float.
PyObject* cam16ucs_distance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(CAM16UCS_DISTANCE_DOC, nullptr);
  ByteTriple a{}, b{};
  if (!parse_args(sig, args, nargs, kw, a, b)) return nullptr;
  return PyFloat_FromDouble(tarnwick::cam16ucs_distance(to_rgb8(a), to_rgb8(b)));
}

// The kind is validated only after parse_args succeeds, so a wrong argument type is reported as
// TypeError before an unknown kind string can raise ValueError.
PyObject* simulate_cvd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(SIMULATE_CVD_DOC, nullptr);
  ByteTriple rgb{};
  std::string kind;
  if (!parse_args(sig, args, nargs, kw, rgb, kind)) return nullptr;
  const std::optional<CvdKind> k = kind_or_raise(kind);
  if (!k) return nullptr;
  return bytes_result(tarnwick::simulate_cvd(to_rgb8(rgb), *k));
}

// The kind is checked before the table is converted, so an unknown kind raises without copying the
// rows; the converted table then goes to the library with the parsed kind.
PyObject* cvd_safety_ratio(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(CVD_SAFETY_RATIO_DOC, nullptr);
  std::vector<ByteTriple> table;
  std::string kind;
  if (!parse_args(sig, args, nargs, kw, table, kind)) return nullptr;
  const std::optional<CvdKind> k = kind_or_raise(kind);
  if (!k) return nullptr;
  return PyFloat_FromDouble(tarnwick::cvd_safety_ratio(to_table(table), *k));
}

// The only table function with no kind: the rows are converted in order and the float from the
// library is returned as a new Python float.
PyObject* perceptual_uniformity(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw) {
  static const Signature sig(PERCEPTUAL_UNIFORMITY_DOC, nullptr);
  std::vector<ByteTriple> table;
  if (!parse_args(sig, args, nargs, kw, table)) return nullptr;
  return PyFloat_FromDouble(tarnwick::perceptual_uniformity(to_table(table)));
}

}  // namespace

// The template id goes in parentheses because the comma between its two arguments would otherwise
// split the macro's argument list. For example, TW_B2F("srgb_to_lab", SRGB_TO_LAB_DOC,
// tarnwick::srgb_to_lab) becomes TW_FUNCTION("srgb_to_lab", (bytes_to_floats<SRGB_TO_LAB_DOC,
// tarnwick::srgb_to_lab>), SRGB_TO_LAB_DOC).
#define TW_B2F(NAME, DOC, FN) TW_FUNCTION(NAME, (bytes_to_floats<DOC, FN>), DOC)
#define TW_F2B(NAME, DOC, FN) TW_FUNCTION(NAME, (floats_to_bytes<DOC, FN>), DOC)

// Each converter must match its wrapper's function-pointer type exactly, Vec3(const Rgb8&) for
// TW_B2F and Rgb8(const Vec3&) for TW_F2B; a mismatch fails to compile rather than converting at
// run time.
const PyMethodDef SRGB_TO_OKLAB_DEF =
    TW_B2F("srgb_to_oklab", SRGB_TO_OKLAB_DOC, tarnwick::srgb_to_oklab);
const PyMethodDef OKLAB_TO_SRGB_DEF =
    TW_F2B("oklab_to_srgb", OKLAB_TO_SRGB_DOC, tarnwick::oklab_to_srgb);
const PyMethodDef SRGB_TO_OKLCH_DEF =
    TW_B2F("srgb_to_oklch", SRGB_TO_OKLCH_DOC, tarnwick::srgb_to_oklch);
const PyMethodDef OKLCH_TO_SRGB_DEF =
    TW_F2B("oklch_to_srgb", OKLCH_TO_SRGB_DOC, tarnwick::oklch_to_srgb);
const PyMethodDef SRGB_TO_LAB_DEF = TW_B2F("srgb_to_lab", SRGB_TO_LAB_DOC, tarnwick::srgb_to_lab);
const PyMethodDef LAB_TO_SRGB_DEF = TW_F2B("lab_to_srgb", LAB_TO_SRGB_DOC, tarnwick::lab_to_srgb);
const PyMethodDef SRGB_TO_XYZ_DEF = TW_B2F("srgb_to_xyz", SRGB_TO_XYZ_DOC, tarnwick::srgb_to_xyz);
const PyMethodDef XYZ_TO_SRGB_DEF = TW_F2B("xyz_to_srgb", XYZ_TO_SRGB_DOC, tarnwick::xyz_to_srgb);
const PyMethodDef SRGB_TO_LINEAR_DEF =
    TW_B2F("srgb_to_linear", SRGB_TO_LINEAR_DOC, tarnwick::srgb_to_linear);
const PyMethodDef LINEAR_TO_SRGB_DEF =
    TW_F2B("linear_to_srgb", LINEAR_TO_SRGB_DOC, tarnwick::linear_to_srgb);
const PyMethodDef SRGB_TO_CAM16UCS_DEF =
    TW_B2F("srgb_to_cam16ucs", SRGB_TO_CAM16UCS_DOC, tarnwick::srgb_to_cam16ucs);
const PyMethodDef CAM16UCS_TO_SRGB_DEF =
    TW_F2B("cam16ucs_to_srgb", CAM16UCS_TO_SRGB_DOC, tarnwick::cam16ucs_to_srgb);
// The four functions with their own argument shapes name their wrappers directly instead of going
// through the two templates.
const PyMethodDef CAM16UCS_DISTANCE_DEF =
    TW_FUNCTION("cam16ucs_distance", cam16ucs_distance, CAM16UCS_DISTANCE_DOC);
const PyMethodDef SIMULATE_CVD_DEF = TW_FUNCTION("simulate_cvd", simulate_cvd, SIMULATE_CVD_DOC);
const PyMethodDef CVD_SAFETY_RATIO_DEF =
    TW_FUNCTION("cvd_safety_ratio", cvd_safety_ratio, CVD_SAFETY_RATIO_DOC);
const PyMethodDef PERCEPTUAL_UNIFORMITY_DEF =
    TW_FUNCTION("perceptual_uniformity", perceptual_uniformity, PERCEPTUAL_UNIFORMITY_DOC);

}  // namespace tarnwick::py
