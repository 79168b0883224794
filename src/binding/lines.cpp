// Scene builders that take raw data arrays: lines, bands and markers.
#include <type_traits>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "core/lines.h"
#include "core/markers.h"

namespace tarnwick::py {

// BUILDER_RETURNS_DOC is appended by adjacent string-literal concatenation, so it must expand to a
// string literal. The combined text is the docstring and the source of the Signature.
const char ADD_BAND_XFORM_DOC[] =
    "add_band_xform($self, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes=False, "
    "x_scale=\"linear\", y_scale=\"linear\")\n--\n\n"
    "Append the filled region between lo and hi along seq (y along x; x along y when "
    "swap_axes), mapped to scene units by a*scale(v)+b per axis. Non-finite points are dropped.\n\n"
    "Data values map to page points by `a * scale(v) + b` per axis, with `ax`, `bx` for x and "
    "`ay`, `by` for y; the page has its origin at the top-left and y grows downward, so a y "
    "axis usually has a negative `ay`. Scale names: \"linear\", \"log\", \"symlog\" "
    "(\"symlog:C\" sets the linear threshold C, 1 by default) and \"logit\"; an unknown name "
    "is linear. Values outside a scale's domain become NaN and are dropped like other "
    "non-finite values. The three arrays are read up to the shortest; `fill_color` is `(r, g, "
    "b, a)`.\n\n"
    BUILDER_RETURNS_DOC;

const char ADD_LINE_XFORM_DOC[] =
    "add_line_xform($self, xs, ys, ax, bx, ay, by, stroke_color, stroke_width=1.0, dash=None, "
    "cap=\"round\", join=\"round\", simplify=True, simplify_threshold=0.1, x_scale=\"linear\", "
    "y_scale=\"linear\")\n--\n\n"
    "Append a polyline through the data points, mapped to scene units by a*scale(v)+b per "
    "axis, broken at non-finite points and simplified to within simplify_threshold points.\n\n"
    "Data values map to page points by `a * scale(v) + b` per axis, with `ax`, `bx` for x and "
    "`ay`, `by` for y; the page has its origin at the top-left and y grows downward, so a y "
    "axis usually has a negative `ay`. Scale names: \"linear\", \"log\", \"symlog\" "
    "(\"symlog:C\" sets the linear threshold C, 1 by default) and \"logit\"; an unknown name "
    "is linear. Values outside a scale's domain become NaN and are dropped like other "
    "non-finite values. `xs` and `ys` are read up to the shorter. With `simplify`, points that "
    "stray less than `simplify_threshold` points from the drawn line are left out.\n\n"
    "Caps: \"butt\", \"round\", \"square\"; joins: \"miter\", \"round\", \"bevel\"; an unknown "
    "cap is butt and an unknown join round. `dash` is a list of on/off lengths in points; "
    "fewer than two entries draw a solid line.\n\n"
    BUILDER_RETURNS_DOC;

const char ADD_MARKERS_XFORM_DOC[] =
    "add_markers_xform($self, xs, ys, ax, bx, ay, by, marker, diameter, fill_color, "
    "edge_color=None, edge_width=1.0, x_scale=\"linear\", y_scale=\"linear\")\n--\n\n"
    "Append one marker shape at every finite data point, in one fill colour.\n\n"
    "Data values map to page points by `a * scale(v) + b` per axis, with `ax`, `bx` for x and "
    "`ay`, `by` for y; the page has its origin at the top-left and y grows downward, so a y "
    "axis usually has a negative `ay`. Scale names: \"linear\", \"log\", \"symlog\" "
    "(\"symlog:C\" sets the linear threshold C, 1 by default) and \"logit\"; an unknown name "
    "is linear. Values outside a scale's domain become NaN and are dropped like other "
    "non-finite values.\n\n"
    "Marker codes: \"o\" circle, \"s\" square, \"D\" diamond, \"^\" and \"v\" triangles, \"+\" "
    "and \"x\" crosses (stroked, in the fill colour unless `edge_color` is given, at least 1 "
    "point wide); any other code is a circle. `diameter` and `edge_width` are in points.\n\n"
    BUILDER_RETURNS_DOC;

const char ADD_MARKERS_XFORM_COLORED_DOC[] =
    "add_markers_xform_colored($self, xs, ys, ax, bx, ay, by, marker, diameter, colors, "
    "edge_color=None, edge_width=1.0, x_scale=\"linear\", y_scale=\"linear\")\n--\n\n"
    "Append one marker shape at every finite data point, each filled with its own colour.\n\n"
    "Data values map to page points by `a * scale(v) + b` per axis, with `ax`, `bx` for x and "
    "`ay`, `by` for y; the page has its origin at the top-left and y grows downward, so a y "
    "axis usually has a negative `ay`. Scale names: \"linear\", \"log\", \"symlog\" "
    "(\"symlog:C\" sets the linear threshold C, 1 by default) and \"logit\"; an unknown name "
    "is linear. Values outside a scale's domain become NaN and are dropped like other "
    "non-finite values. `colors` holds one `(r, g, b, a)` tuple per point; the three sequences "
    "are read up to the shortest.\n\n"
    "Marker codes: \"o\" circle, \"s\" square, \"D\" diamond, \"^\" and \"v\" triangles, \"+\" "
    "and \"x\" crosses (stroked, in the fill colour unless `edge_color` is given, at least 1 "
    "point wide); any other code is a circle. `diameter` and `edge_width` are in points.\n\n"
    BUILDER_RETURNS_DOC;

namespace {

// Scale names are parsed once per call into ScaleFn values. Each axis maps data as a * scale(v) +
// b. For example, ax = 2, bx = 10 and a linear v = 3 give 16. ay = -2, by = 200 and v = 3 give
// 194, which is how a negative ay turns the downward page y into an upward data axis.
DeviceMap device_map(double ax, double bx, double ay, double by, const std::string& x_scale,
                     const std::string& y_scale) {
  return {ScaleFn::parse(x_scale), ScaleFn::parse(y_scale), ax, bx, ay, by};
}

}  // namespace

// The borrow is taken before parsing, so a scene busy in another thread fails before any argument
// is read.
PyObject* add_band_xform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ADD_BAND_XFORM_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  // The views read the callers' arrays in place rather than copying them. Trimming to the shortest
  // of the three happens in the core call.
  F64View seq, lo, hi;
  double ax = 0, bx = 0, ay = 0, by = 0;
  Color fill_color;
  bool swap_axes = false;
  std::string x_scale = "linear", y_scale = "linear";
  // The scale strings keep "linear" when omitted, so device_map below always receives a name.
  if (!parse_args(sig, args, nargs, kw, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes,
                  x_scale, y_scale))
    return nullptr;
  // device_map is built only after parsing so it sees the caller's coefficients and scale names.
  // swap_axes is passed through for the core to decide which array runs along which axis.
  tarnwick::add_band_xform(borrow.scene(), seq.values(), lo.values(), hi.values(),
                           device_map(ax, bx, ay, by, x_scale, y_scale), fill_color, swap_axes);
  return none();
}

PyObject* add_line_xform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ADD_LINE_XFORM_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  F64View xs, ys;
  double ax = 0, bx = 0, ay = 0, by = 0;
  Color stroke_color;
  double stroke_width = 1.0;
  // None leaves dash empty. The docstring gives fewer than two entries as a solid line.
  std::optional<std::vector<float>> dash;
  std::string cap = "round", join = "round";
  bool simplify = true;
  double simplify_threshold = 0.1;
  std::string x_scale = "linear", y_scale = "linear";
  if (!parse_args(sig, args, nargs, kw, xs, ys, ax, bx, ay, by, stroke_color, stroke_width, dash,
                  cap, join, simplify, simplify_threshold, x_scale, y_scale))
    return nullptr;
  // Aggregate initialisation fills LineXformArgs in declaration order: map, colour, width, dash,
  // cap, join, simplify flag, threshold. The dash vector is moved in rather than copied.
  LineXformArgs line{device_map(ax, bx, ay, by, x_scale, y_scale),
                     stroke_color,
                     stroke_width,
                     std::move(dash),
                     cap,
                     join,
                     simplify,
                     simplify_threshold};
  tarnwick::add_line_xform(borrow.scene(), xs.values(), ys.values(), std::move(line));
  return none();
}

// The two marker methods differ only in their fill argument: one colour for
// every marker, or one colour per marker.
template <typename Fill>
PyObject* markers_call(const Signature& sig, PyObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kw) {
  // Shared by both marker methods: the borrow, parsing and mapping are identical, and only the
  // type of the fill argument differs.
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  F64View xs, ys;
  double ax = 0, bx = 0, ay = 0, by = 0, diameter = 0, edge_width = 1.0;
  std::string marker;
  // Value-initialised so an unparsed Fill starts as a default Color or an empty vector.
  Fill fill{};
  // Left empty when edge_color is None. The docstring has crosses then stroked in the fill colour.
  std::optional<Color> edge_color;
  std::string x_scale = "linear", y_scale = "linear";
  if (!parse_args(sig, args, nargs, kw, xs, ys, ax, bx, ay, by, marker, diameter, fill,
                  edge_color, edge_width, x_scale, y_scale))
    return nullptr;
  MarkersXformArgs m{device_map(ax, bx, ay, by, x_scale, y_scale), marker, diameter, edge_color,
                     edge_width};
  // The branch is chosen at compile time, so each instantiation contains only the core call for
  // its own fill type.
  if constexpr (std::is_same_v<Fill, Color>) {
    tarnwick::add_markers_xform(borrow.scene(), xs.values(), ys.values(), m, fill);
  } else {
    tarnwick::add_markers_xform_colored(borrow.scene(), xs.values(), ys.values(), m, fill);
  }
  return none();
}

PyObject* add_markers_xform(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kw) {
  static const Signature sig(ADD_MARKERS_XFORM_DOC, "Scene");
  // Each public wrapper keeps its own static Signature, so errors and docs come from its own
  // docstring while the body is shared.
  return markers_call<Color>(sig, self, args, nargs, kw);
}

PyObject* add_markers_xform_colored(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kw) {
  static const Signature sig(ADD_MARKERS_XFORM_COLORED_DOC, "Scene");
  // The per-point colours arrive as a vector parsed from the colors sequence.
  return markers_call<std::vector<Color>>(sig, self, args, nargs, kw);
}

}  // namespace tarnwick::py
