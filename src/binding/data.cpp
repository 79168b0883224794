// Data reductions: thin wrappers over src/data.
#include <algorithm>
#include <cmath>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "binding/gil.h"
#include "data/binning.h"
#include "data/contour.h"
#include "data/contourf.h"
#include "data/kde.h"
#include "data/project3d.h"
#include "data/ranges.h"

namespace tarnwick::py {
namespace {

// Each doc string begins with the text signature that Signature parses, so its parameter names and
// their order must match the outputs later handed to parse_args; if the counts differ, the call
// raises SystemError before any argument is read.
constexpr char DATA_RANGE_DOC[] =
    "data_range(values)\n--\n\n"
    "(min, max) of the finite values, or None.\n\n"
    "`values` is a float array: a 1-D float64 buffer (a numpy vector) is read in one step, any "
    "other sequence item by item as floats.\n\n"
    "Returns a tuple of two floats, or None when no value is finite. Raises TypeError, naming "
    "the argument, when an argument has the wrong kind (colours are tuples of four ints 0-255; "
    "booleans must be bool), and OverflowError for an integer out of range.";
constexpr char POSITIVE_RANGE_DOC[] =
    "positive_range(values)\n--\n\n"
    "(min, max) of the finite values above zero, or None.\n\n"
    "`values` is a float array: a 1-D float64 buffer (a numpy vector) is read in one step, any "
    "other sequence item by item as floats. This is the range a log axis can show.\n\n"
    "Returns a tuple of two floats, or None. Raises TypeError, naming the argument, when an "
    "argument has the wrong kind (colours are tuples of four ints 0-255; booleans must be "
    "bool), and OverflowError for an integer out of range.";
constexpr char PAIRED_RANGE_DOC[] =
    "paired_range(xs, ys)\n--\n\n"
    "((xmin, xmax), (ymin, ymax)) over the pairs whose two coordinates are finite, or None.\n\n"
    "`xs` and `ys` are float arrays read up to the shorter.\n\n"
    "Returns two tuples of two floats, or None when no pair is finite. Raises TypeError, "
    "naming the argument, when an argument has the wrong kind (colours are tuples of four ints "
    "0-255; booleans must be bool), and OverflowError for an integer out of range.";
constexpr char OFFSET_RANGE_DOC[] =
    "offset_range(values, offsets, two_sided=True)\n--\n\n"
    "(min, max) of values + offsets (and values - offsets when two_sided), or None.\n\n"
    "For error bars: `values` and `offsets` are float arrays read up to the shorter; "
    "non-finite sums are skipped.\n\n"
    "Returns a tuple of two floats, or None. Raises TypeError, naming the argument, when an "
    "argument has the wrong kind (colours are tuples of four ints 0-255; booleans must be "
    "bool), and OverflowError for an integer out of range.";

// An empty optional, meaning no value qualified, becomes None; otherwise range_tuple builds the
// (lo, hi) pair.
PyObject* optional_range(const std::optional<Range>& r) {
  if (!r) return none();
  return range_tuple(r->first, r->second);
}

// F64View may point straight into the caller's buffer, which is sound here only because the lock
// is held from parsing until the result is built.
PyObject* data_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(DATA_RANGE_DOC, nullptr);
  F64View values;
  // parse_args has already set the exception, so returning nullptr is enough to pass it on.
  if (!parse_args(sig, args, nargs, kw, values)) return nullptr;
  return optional_range(tarnwick::data_range(values.values()));
}

PyObject* positive_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(POSITIVE_RANGE_DOC, nullptr);
  F64View values;
  if (!parse_args(sig, args, nargs, kw, values)) return nullptr;
  return optional_range(tarnwick::positive_range(values.values()));
}

PyObject* paired_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(PAIRED_RANGE_DOC, nullptr);
  F64View xs, ys;
  if (!parse_args(sig, args, nargs, kw, xs, ys)) return nullptr;
  auto r = tarnwick::paired_range(xs.values(), ys.values());
  if (!r) return none();
  // The nested format builds both inner tuples and the outer pair in one call, for example ((0.0,
  // 3.0), (-1.0, 2.0)).
  return Py_BuildValue("((dd)(dd))", r->first.first, r->first.second, r->second.first,
                       r->second.second);
}

PyObject* offset_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(OFFSET_RANGE_DOC, nullptr);
  F64View values, offsets;
  // This default must agree with `two_sided=True` in the doc string, because an absent argument
  // leaves the output untouched.
  bool two_sided = true;
  if (!parse_args(sig, args, nargs, kw, values, offsets, two_sided)) return nullptr;
  return optional_range(tarnwick::offset_range(values.values(), offsets.values(), two_sided));
}

constexpr char HISTOGRAM_DOC[] =
    "histogram(values, bins, range=None, density=False)\n--\n\n"
    "(edges, counts) of the finite values in bins equal-width bins over range (default: the "
    "finite extent); with density the counts are divided by bin width times total.\n\n"
    "`bins` of 0 counts as 1. The interpreter lock is released while it counts.\n\n"
    "Returns two lists of floats, bins + 1 edges and bins counts. Raises TypeError, naming the "
    "argument, when an argument has the wrong kind (colours are tuples of four ints 0-255; "
    "booleans must be bool), and OverflowError for an integer out of range. Raises MemoryError "
    "when the bins would need more than 4 GB.";
constexpr char HIST2D_DOC[] =
    "hist2d(xs, ys, nx, ny, xlo, xhi, ylo, yhi)\n--\n\n"
    "Counts of the (x, y) pairs in an nx by ny grid over the bounds, as one flat list: x bin "
    "ix and y bin iy at ix + nx * iy.\n\n"
    "Pairs with a non-finite coordinate or outside the bounds are not counted. The interpreter "
    "lock is released while it counts.\n\n"
    "Returns a list of nx * ny floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises ValueError when nx or ny is 0 and "
    "MemoryError when the grid would need more than 4 GB.";
constexpr char HEXBIN_DOC[] =
    "hexbin(xs, ys, gridsize, xlo, xhi, ylo, yhi)\n--\n\n"
    "(cells, sx, sy): every hexagon centre of the two lattices as (x, y, count), and the "
    "lattice steps.\n\n"
    "`gridsize` hexagons span the x bounds. Pairs with a non-finite coordinate are skipped. "
    "The interpreter lock is released while it counts.\n\n"
    "Returns `(list of (x, y, count), sx, sy)`. Raises TypeError, naming the argument, when an "
    "argument has the wrong kind (colours are tuples of four ints 0-255; booleans must be "
    "bool), and OverflowError for an integer out of range. Raises MemoryError when the lattice "
    "would need more than 4 GB.";

// A new list of floats; nullptr with MemoryError when it cannot be made.
PyObject* float_list(const double* v, size_t n) {
  // PyList_New fills the slots with NULL, so if a float fails midway, Ref frees a part-filled list
  // and its empty slots are skipped.
  Ref list(PyList_New(Py_ssize_t(n)));
  if (!list) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* f = PyFloat_FromDouble(v[i]);
    if (!f) return nullptr;
    // PyList_SET_ITEM steals f, so no separate release is needed.
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), f);
  }
  return list.release();
}

// Convenience overload for the vector results of the data routines.
PyObject* float_list(const std::vector<double>& v) { return float_list(v.data(), v.size()); }

// Runs fn() with the interpreter lock released. An allocation that fails in
// there is a MemoryError like any other, not a panic.
template <typename Fn>
auto without_gil(Fn&& fn) -> std::optional<decltype(fn())> {
  // An empty optional means the call threw bad_alloc and MemoryError is set; a value may still
  // carry the routine's own error, which callers check separately.
  std::optional<decltype(fn())> out;
  try {
    // GilRelease lives inside the try, so unwinding destroys it and takes the lock back before the
    // catch body calls PyErr_NoMemory, which needs the lock.
    GilRelease nogil;
    out.emplace(fn());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return std::nullopt;
  }
  return out;
}

PyObject* histogram(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(HISTOGRAM_DOC, nullptr);
  // The routine runs with the lock released, so the samples are copied into an owned vector that
  // no Python code can resize or free meanwhile.
  F64Data values;
  size_t bins = 0;
  // None leaves this empty, and a tuple must hold exactly two floats.
  std::optional<std::tuple<double, double>> range;
  bool density = false;
  if (!parse_args(sig, args, nargs, kw, values, bins, range, density)) return nullptr;
  std::optional<Range> r;
  // Only a given range is passed on; otherwise the routine picks the finite extent.
  if (range) r = Range{std::get<0>(*range), std::get<1>(*range)};
  auto h = without_gil([&] { return tarnwick::histogram(values.values, bins, r, density); });
  // First the bad_alloc case, with its exception already set; then the routine's reported error,
  // which raise_error turns into MemoryError or ValueError by kind.
  if (!h) return nullptr;
  if (!*h) return raise_error(h->error());
  Ref edges(float_list(h->value().edges));
  if (!edges) return nullptr;
  // If counts fails, edges is released by its Ref; PyTuple_Pack takes its own references to both,
  // so the Refs drop theirs on return.
  Ref counts(float_list(h->value().counts));
  if (!counts) return nullptr;
  return PyTuple_Pack(2, edges.get(), counts.get());
}

PyObject* hist2d(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(HIST2D_DOC, nullptr);
  F64Data xs, ys;
  size_t nx = 0, ny = 0;
  double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  // The order of outputs follows HIST2D_DOC exactly: xs, ys, nx, ny, then the four bounds.
  if (!parse_args(sig, args, nargs, kw, xs, ys, nx, ny, xlo, xhi, ylo, yhi)) return nullptr;
  auto grid = without_gil(
      [&] { return tarnwick::hist2d(xs.values, ys.values, nx, ny, xlo, xhi, ylo, yhi); });
  if (!grid) return nullptr;
  if (!*grid) return raise_error(grid->error());
  // The grid is already flat in ix + nx * iy order, so it maps straight onto one list.
  return float_list(grid->value());
}

PyObject* hexbin(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(HEXBIN_DOC, nullptr);
  F64Data xs, ys;
  size_t gridsize = 0;
  double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  if (!parse_args(sig, args, nargs, kw, xs, ys, gridsize, xlo, xhi, ylo, yhi)) return nullptr;
  auto hex = without_gil(
      [&] { return tarnwick::hexbin(xs.values, ys.values, gridsize, xlo, xhi, ylo, yhi); });
  if (!hex) return nullptr;
  if (!*hex) return raise_error(hex->error());
  // cells is flat triples of x, y, count, so nine doubles give three tuples.
  const std::vector<double>& c = hex->value().cells;
  Ref cells(PyList_New(Py_ssize_t(c.size() / 3)));
  if (!cells) return nullptr;
  for (size_t i = 0; i < c.size() / 3; ++i) {
    PyObject* t = Py_BuildValue("(ddd)", c[3 * i], c[3 * i + 1], c[3 * i + 2]);
    if (!t) return nullptr;
    PyList_SET_ITEM(cells.get(), Py_ssize_t(i), t);
  }
  // "O" adds a reference to cells, and the Ref then drops the local one, leaving the result tuple
  // as the only owner.
  return Py_BuildValue("(Odd)", cells.get(), hex->value().sx, hex->value().sy);
}

constexpr char GAUSSIAN_KDE_DOC[] =
    "gaussian_kde(samples, grid, bandwidth)\n--\n\n"
    "Gaussian kernel density of the samples at each grid point; a bandwidth that is not "
    "positive selects Scott's rule.\n\n"
    "`samples` and `grid` are float arrays; non-finite samples are skipped. The interpreter "
    "lock is released while it sums.\n\n"
    "Returns a list of floats, one per grid point. Raises TypeError, naming the argument, when "
    "an argument has the wrong kind (colours are tuples of four ints 0-255; booleans must be "
    "bool), and OverflowError for an integer out of range.";
constexpr char CONTOUR_LINES_DOC[] =
    "contour_lines(values, w, h, levels)\n--\n\n"
    "Iso-lines of the w x h row-major field at each level, as (level index, closed, points) "
    "with points in grid coordinates (column, row).\n\n"
    "Cells with a non-finite corner are skipped. The interpreter lock is released while it "
    "traces.\n\n"
    "Returns a list of `(int, bool, list of (x, y))`. Raises TypeError, naming the argument, "
    "when an argument has the wrong kind (colours are tuples of four ints 0-255; booleans must "
    "be bool), and OverflowError for an integer out of range. Raises ValueError when `values` "
    "holds fewer than w * h numbers.";
constexpr char CONTOURF_IMAGE_DOC[] =
    "contourf_image(values, w, h, edges, band_lut, upsample)\n--\n\n"
    "(rgba bytes, width, height): the field upsampled bilinearly, each pixel coloured by its "
    "band between consecutive edges (4 bytes a band in band_lut), last field row on top.\n\n"
    "`edges` are the band boundaries in data units; pixels outside them or at non-finite "
    "values are transparent. `upsample` is the number of pixels per grid step. The interpreter "
    "lock is released while it colours.\n\n"
    "Returns `(bytes, int, int)`. Raises TypeError, naming the argument, when an argument has "
    "the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises ValueError when `values` holds fewer "
    "than w * h numbers or a band has no colour in `band_lut`, and MemoryError when the image "
    "would need more than 4 GB.";
constexpr char CUBE_SCREEN_BBOX_DOC[] =
    "cube_screen_bbox(elev, azim)\n--\n\n"
    "(min_x, max_x, min_y, max_y) of the unit cube seen by an (elev, azim) camera, in cube "
    "units: what the caller needs to choose the device scale before projecting any vertex.\n\n"
    "Angles are in degrees.\n\n"
    "Returns a tuple of four floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
constexpr char PROJECT3D_DOC[] =
    "project3d(xs, ys, zs, elev, azim, xmin, xspan, ymin, yspan, zmin, zspan, ccx, ccy, scx, "
    "scy, scale)\n--\n\n"
    "(device_x, device_y, depth) of each vertex under an orthographic (elev, azim) camera; "
    "larger depth is nearer the viewer.\n\n"
    "Angles are in degrees. `xmin`/`xspan` (and y, z) give the data box mapped to the unit "
    "cube; `scale` is in points per cube unit, y downward on the page. The three arrays are "
    "read up to the shortest.\n\n"
    "Returns three lists of floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";

PyObject* gaussian_kde(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(GAUSSIAN_KDE_DOC, nullptr);
  F64Data samples, grid;
  double bandwidth = 0.0;
  if (!parse_args(sig, args, nargs, kw, samples, grid, bandwidth)) return nullptr;
  auto d = without_gil(
      [&] { return tarnwick::gaussian_kde(samples.values, grid.values, bandwidth); });
  if (!d) return nullptr;
  // The KDE result has no error branch, so only a failed allocation is checked before building the
  // list.
  return float_list(*d);
}

// The result list of contour_lines: (level, closed, [(x, y), ...]) records.
// A few hundred thousand points are the common case, so every object is
// made directly: lists at their final length, tuples filled in place, and
// whole-number coordinates (every crossing lies on a grid line, so half of
// all coordinates are whole) shared from a table of floats 0 .. `whole`.
// Nothing made here can be part of a reference cycle, so the collector is
// held off meanwhile (it would otherwise run every few hundred tuples and
// visit the growing lists again and again), and point tuples, which hold
// only floats, are taken off its books at once, as it would do itself on
// its next pass.
PyObject* contour_result(const std::vector<ContourLevel>& levels, size_t whole) {
  // Shared whole-number floats: the table is sized only when the first whole coordinate appears,
  // and its Refs release the table's own references at return, while each tuple holds its own.
  std::vector<Ref> table;
  auto coord = [&](double v) -> PyObject* {
    // NaN fails v >= 0, and signbit keeps -0.0 out, since it compares equal to 0 and would
    // otherwise lose its sign to the shared +0.0; with whole = 100, 37.0 reuses entry 37, while
    // 37.5 gives k = 37, fails the equality test and gets a fresh float.
    if (v >= 0 && v <= double(whole) && !std::signbit(v)) {
      const size_t k = size_t(v);
      if (double(k) == v) {
        // whole + 1 entries cover 0 through whole inclusive, so 101 entries for whole = 100.
        if (table.empty()) table.resize(whole + 1);
        Ref& r = table[k];
        // If creation fails, the entry stays empty and nullptr is returned with the exception set;
        // otherwise the caller gets a new reference, since tuple slots steal.
        if (!r) r = Ref(PyFloat_FromDouble(v));
        if (!r) return nullptr;
        return Py_NewRef(r.get());
      }
    }
    return PyFloat_FromDouble(v);
  };
  // Counting lines first lets the outer list be created at its final length and filled by index.
  size_t total = 0;
  for (const ContourLevel& l : levels) total += l.lines.size();
  Ref list(PyList_New(Py_ssize_t(total)));
  if (!list) return nullptr;
  struct CollectorPause {
    // PyGC_Disable reports whether collection was on, so the destructor turns it back on only in
    // that case, on every return path including failures.
    const int was = PyGC_Disable();
    ~CollectorPause() {
      if (was) PyGC_Enable();
    }
  } pause;
  Py_ssize_t at = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    // Each level keeps its points in one interleaved array, and line.first is a point index, so a
    // line starting at point 5 begins at xy[10].
    const double* xy = levels[i].xy.data();
    for (const ContourLine& line : levels[i].lines) {
      Ref points(PyList_New(Py_ssize_t(line.count)));
      if (!points) return nullptr;
      const double* p = xy + 2 * line.first;
      for (size_t j = 0; j < line.count; ++j, p += 2) {
        // A new tuple's slots start as NULL, which tuple deallocation skips, so a tuple left
        // half-filled by a failure is still freed correctly.
        PyObject* t = PyTuple_New(2);
        if (!t) return nullptr;
        // Owned by the list from here on, also when a coordinate fails.
        PyList_SET_ITEM(points.get(), Py_ssize_t(j), t);
        PyObject* x = coord(p[0]);
        if (!x) return nullptr;
        PyTuple_SET_ITEM(t, 0, x);
        PyObject* y = coord(p[1]);
        if (!y) return nullptr;
        PyTuple_SET_ITEM(t, 1, y);
        // Untracked only once both floats are in place.
        PyObject_GC_UnTrack(t);
      }
      // The level index is the position in `levels`, matching the order of the caller's `levels`
      // argument.
      PyObject* level = PyLong_FromSize_t(i);
      if (!level) return nullptr;
      PyObject* rec = PyTuple_New(3);
      // level is not yet owned by any container here, so it must be released by hand.
      if (!rec) {
        Py_DECREF(level);
        return nullptr;
      }
      PyTuple_SET_ITEM(rec, 0, level);
      // SET_ITEM steals a reference, so the shared bool gets one of its own.
      PyTuple_SET_ITEM(rec, 1, Py_NewRef(line.closed ? Py_True : Py_False));
      // release() hands the points list to the record, so the Ref does not free it at the end of
      // the iteration.
      PyTuple_SET_ITEM(rec, 2, points.release());
      PyList_SET_ITEM(list.get(), at++, rec);
    }
  }
  return list.release();
}

PyObject* contour_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(CONTOUR_LINES_DOC, nullptr);
  F64Data values, levels;
  size_t w = 0, h = 0;
  if (!parse_args(sig, args, nargs, kw, values, w, h, levels)) return nullptr;
  auto lines =
      without_gil([&] { return tarnwick::contour_lines(values.values, w, h, levels.values); });
  if (!lines) return nullptr;
  if (!*lines) return raise_error(lines->error());
  // Grid coordinates run from 0 to w - 1 in columns and 0 to h - 1 in rows, so max(w, h) bounds
  // every whole coordinate the table can hold.
  return contour_result(lines->value(), std::max(w, h));
}

PyObject* contourf_image(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(CONTOURF_IMAGE_DOC, nullptr);
  F64Data values, edges;
  size_t w = 0, h = 0, upsample = 0;
  ByteArray band_lut;
  // band_lut is copied like the fields, because the colouring runs without the lock.
  if (!parse_args(sig, args, nargs, kw, values, w, h, edges, band_lut, upsample)) return nullptr;
  auto img = without_gil([&] {
    return tarnwick::contourf_image(values.values, w, h, edges.values, band_lut.bytes, upsample);
  });
  if (!img) return nullptr;
  if (!*img) return raise_error(img->error());
  const BandImage& b = img->value();
  // The RGBA pixels are copied into a new bytes object, and the "n" codes pass width and height as
  // Py_ssize_t.
  Ref bytes(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.rgba.data()),
                                      Py_ssize_t(b.rgba.size())));
  if (!bytes) return nullptr;
  return Py_BuildValue("(Onn)", bytes.get(), Py_ssize_t(b.width), Py_ssize_t(b.height));
}

PyObject* cube_screen_bbox(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(CUBE_SCREEN_BBOX_DOC, nullptr);
  double elev = 0, azim = 0;
  if (!parse_args(sig, args, nargs, kw, elev, azim)) return nullptr;
  // A small fixed computation with no failure path, run with the lock held.
  const std::array<double, 4> b = tarnwick::cube_screen_bbox(elev, azim);
  return Py_BuildValue("(dddd)", b[0], b[1], b[2], b[3]);
}

PyObject* project3d(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(PROJECT3D_DOC, nullptr);
  F64View xs, ys, zs;  // read in place: the lock is held throughout
  // Value-initialised, then every field is filled, because the signature lists all sixteen
  // parameters without defaults and in this exact order.
  ProjectParams p{};
  if (!parse_args(sig, args, nargs, kw, xs, ys, zs, p.elev, p.azim, p.xmin, p.xspan, p.ymin,
                  p.yspan, p.zmin, p.zspan, p.ccx, p.ccy, p.scx, p.scy, p.scale))
    return nullptr;
  // The three views stay valid because no Python code runs between parsing and this call.
  const Projection out = tarnwick::project3d(xs.values(), ys.values(), zs.values(), p);
  Ref dx(float_list(out.x));
  if (!dx) return nullptr;
  Ref dy(float_list(out.y));
  if (!dy) return nullptr;
  Ref depth(float_list(out.depth));
  if (!depth) return nullptr;
  return PyTuple_Pack(3, dx.get(), dy.get(), depth.get());
}

}  // namespace

// Each definition passes the same doc string that its Signature parses, so the signature Python
// shows and the parameters parsed come from one text.
const PyMethodDef GAUSSIAN_KDE_DEF = TW_FUNCTION("gaussian_kde", gaussian_kde, GAUSSIAN_KDE_DOC);
const PyMethodDef CONTOUR_LINES_DEF =
    TW_FUNCTION("contour_lines", contour_lines, CONTOUR_LINES_DOC);
const PyMethodDef CONTOURF_IMAGE_DEF =
    TW_FUNCTION("contourf_image", contourf_image, CONTOURF_IMAGE_DOC);
const PyMethodDef CUBE_SCREEN_BBOX_DEF =
    TW_FUNCTION("cube_screen_bbox", cube_screen_bbox, CUBE_SCREEN_BBOX_DOC);
const PyMethodDef PROJECT3D_DEF = TW_FUNCTION("project3d", project3d, PROJECT3D_DOC);
// Histogram-style counters, which release the lock and therefore take copied F64Data arguments.
const PyMethodDef HISTOGRAM_DEF = TW_FUNCTION("histogram", histogram, HISTOGRAM_DOC);
const PyMethodDef HIST2D_DEF = TW_FUNCTION("hist2d", hist2d, HIST2D_DOC);
const PyMethodDef HEXBIN_DEF = TW_FUNCTION("hexbin", hexbin, HEXBIN_DOC);
// Range reductions, which keep the lock and read their arrays in place through F64View.
const PyMethodDef DATA_RANGE_DEF = TW_FUNCTION("data_range", data_range, DATA_RANGE_DOC);
const PyMethodDef POSITIVE_RANGE_DEF =
    TW_FUNCTION("positive_range", positive_range, POSITIVE_RANGE_DOC);
const PyMethodDef PAIRED_RANGE_DEF = TW_FUNCTION("paired_range", paired_range, PAIRED_RANGE_DOC);
const PyMethodDef OFFSET_RANGE_DEF = TW_FUNCTION("offset_range", offset_range, OFFSET_RANGE_DOC);

}  // namespace tarnwick::py
