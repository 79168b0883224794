// The colormap registry, colormap construction, RGBA lookup tables and bulk
// colour mapping: thin wrappers over src/color and the shared ColorMapper.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "binding/gil.h"
#include "color/interp.h"
#include "color/registry.h"
#include "core/color_mapper.h"

namespace tarnwick::py {
namespace {

using ByteTriple = std::tuple<uint8_t, uint8_t, uint8_t>;

// The part of each docstring before the matching parenthesis is parsed by Signature into parameter
// names. A name with "=" and every name after it counts as optional. The names and their order
// must therefore match the variables passed to parse_args in the function that uses the constant.
constexpr char COLORMAP_TABLE_DOC[] =
    "colormap_table(name)\n--\n\n"
    "A built-in colormap's exact 256-entry RGB table (`_r` suffix reverses it). `None` if "
    "`name` is not registered.\n\n"
    "Entry 0 is for the low end of the data. list_colormaps gives the names.\n\n"
    "Returns a list of 256 `(r, g, b)` tuples of ints 0-255, or None. Raises TypeError, naming "
    "the argument, when an argument has the wrong kind (colours are tuples of four ints 0-255; "
    "booleans must be bool), and OverflowError for an integer out of range.";
// The text is wrapped in parentheses only once, so Signature reads exactly two parameters, stops
// and space, both required.
constexpr char COLORMAP_TABLE_FROM_STOPS_DOC[] =
    "colormap_table_from_stops(stops, space)\n--\n\n"
    "Build a 256-entry RGB table from `(position, color)` stops, interpolated in `space` "
    "(\"oklab\", the default for unrecognised names; \"lab\"; \"linear\"; \"srgb\").\n\n"
    "Positions run from 0 to 1; colours are `(r, g, b)` tuples of ints 0-255.\n\n"
    "Returns a list of 256 `(r, g, b)` tuples. Raises ValueError \"table_from_stops needs at "
    "least one stop\" for an empty list. Raises TypeError, naming the argument, when an "
    "argument has the wrong kind (colours are tuples of four ints 0-255; booleans must be "
    "bool), and OverflowError for an integer out of range.";
constexpr char CATEGORICAL_PALETTE_DOC[] =
    "categorical_palette(name)\n--\n\n"
    "A built-in categorical/qualitative palette's colors by name (`None` if unregistered).\n\n"
    "list_palettes gives the names. Returns a list of `(r, g, b)` tuples of ints 0-255, or "
    "None. Raises TypeError, naming the argument, when an argument has the wrong kind (colours "
    "are tuples of four ints 0-255; booleans must be bool), and OverflowError for an integer "
    "out of range.";
// The "=None" default makes category the one optional parameter here. It is read into a
// std::optional<std::string>, so omitting it differs from passing any string.
constexpr char LIST_COLORMAPS_DOC[] =
    "list_colormaps(category=None)\n--\n\n"
    "Names of built-in continuous colormaps, optionally filtered to one category "
    "(perceptually_uniform, sequential, diverging, cyclic, miscellaneous).\n\n"
    "An unknown category gives an empty list. Every name also exists with an `_r` suffix "
    "(reversed), which is not listed.\n\n"
    "Returns a list of str. Raises TypeError, naming the argument, when an argument has the "
    "wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
// An empty parameter list gives Signature no names, so any positional or keyword argument fails in
// collect_args.
constexpr char LIST_PALETTES_DOC[] =
    "list_palettes()\n--\n\n"
    "Names of built-in categorical/qualitative palettes.\n\n"
    "Returns a list of str.";
// Both parameters lack "=", so Signature counts table and alpha as required, and parse_args fills
// both.
constexpr char COLORMAP_RGBA_LUT_DOC[] =
    "colormap_rgba_lut(table, alpha)\n--\n\n"
    "Alpha-scale a 256-entry RGB table into a draw-ready 1024-byte RGBA LUT: every entry keeps "
    "its colour and gets the opacity `alpha` (0-1) as its alpha byte.\n\n"
    "Entry i is at bytes 4i to 4i+3 (r, g, b, a, straight alpha); add_colormapped_image and "
    "map_colors take it.\n\n"
    "Returns bytes. Raises ValueError \"colormap_rgba_lut needs exactly 256 entries\" for a "
    "table of another length. Raises TypeError, naming the argument, when an argument has the "
    "wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";
constexpr char MAP_COLORS_DOC[] =
    "map_colors(values, lut, vmin, vmax, norm)\n--\n\n"
    "Map each value to an `(r, g, b, a)` tuple through a 1024-byte RGBA LUT under the norm "
    "(\"linear\", \"log\", \"symlog\", \"logit\") from `vmin` to `vmax`; non-finite and "
    "out-of-domain values give `(0, 0, 0, 0)`.\n\n"
    "`values` is a float array; `lut` comes from colormap_rgba_lut. \"symlog:C\" sets the "
    "symlog threshold; an unknown norm is linear. Values beyond vmin and vmax take the end "
    "colours. The interpreter lock is released while it maps.\n\n"
    "Returns a list of `(r, g, b, a)` tuples, one per value. Raises TypeError, naming the "
    "argument, when an argument has the wrong kind (colours are tuples of four ints 0-255; "
    "booleans must be bool), and OverflowError for an integer out of range. A colormap table "
    "given as `lut` is a TypeError saying so. Raises ValueError \"lookup table too short for "
    "its index\" when a value needs an entry beyond the end of `lut`.";

// Builds a new list of (r, g, b) int tuples. PyList_SET_ITEM steals each tuple's reference. If a
// tuple fails, returning drops the Ref, which frees the list together with the tuples already
// stored; the list's unset slots are still NULL, which list deallocation tolerates.
PyObject* rgb_list(std::span<const Rgb8> colours) {
  Ref list(PyList_New(Py_ssize_t(colours.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < colours.size(); ++i) {
    const Rgb8& c = colours[i];
    PyObject* t = Py_BuildValue("(iii)", c[0], c[1], c[2]);
    if (!t) return nullptr;
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), t);
  }
  return list.release();
}

// An unregistered name gives None rather than an exception. Only argument conversion can fail
// before the result is built.
PyObject* colormap_table(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(COLORMAP_TABLE_DOC, nullptr);
  std::string name;
  if (!parse_args(sig, args, nargs, kw, name)) return nullptr;
  const std::optional<ColormapTable> t = tarnwick::colormap_table(name);
  return t ? rgb_list(*t) : none();
}

// Each (position, (r, g, b)) tuple is copied into a native ColorStop in the same order. The space
// string goes through parse_interp_space before table_from_stops builds the table.
PyObject* colormap_table_from_stops(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kw) {
  static const Signature sig(COLORMAP_TABLE_FROM_STOPS_DOC, nullptr);
  std::vector<std::tuple<double, ByteTriple>> stops;
  std::string space;
  if (!parse_args(sig, args, nargs, kw, stops, space)) return nullptr;
  std::vector<ColorStop> native;
  native.reserve(stops.size());
  for (const auto& [pos, c] : stops)
    native.push_back({pos, {std::get<0>(c), std::get<1>(c), std::get<2>(c)}});
  return rgb_list(tarnwick::table_from_stops(native, parse_interp_space(space)));
}

PyObject* categorical_palette(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kw) {
  static const Signature sig(CATEGORICAL_PALETTE_DOC, nullptr);
  std::string name;
  if (!parse_args(sig, args, nargs, kw, name)) return nullptr;
  const std::optional<std::vector<Rgb8>> p = tarnwick::categorical_palette(name);
  return p ? rgb_list(*p) : none();
}

// When category is omitted, std::nullopt is passed on. A given string is passed as a view into the
// local std::string, which outlives the call.
PyObject* list_colormaps(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(LIST_COLORMAPS_DOC, nullptr);
  std::optional<std::string> category;
  if (!parse_args(sig, args, nargs, kw, category)) return nullptr;
  return str_list(tarnwick::list_colormaps(category ? std::optional<std::string_view>(*category)
                                                    : std::nullopt));
}

PyObject* list_palettes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(LIST_PALETTES_DOC, nullptr);
  if (!parse_args(sig, args, nargs, kw)) return nullptr;
  return str_list(tarnwick::list_palettes());
}

// The length is checked after every entry has been converted. A 255-entry list of valid triples
// therefore reaches this ValueError, while a bad triple is reported first as a TypeError.
PyObject* colormap_rgba_lut(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(COLORMAP_RGBA_LUT_DOC, nullptr);
  std::vector<ByteTriple> table;
  double alpha = 1.0;
  if (!parse_args(sig, args, nargs, kw, table, alpha)) return nullptr;
  if (table.size() != 256) {
    PyErr_SetString(PyExc_ValueError, "colormap_rgba_lut needs exactly 256 entries");
    return nullptr;
  }
  std::vector<Rgb8> rgb;
  rgb.reserve(256);
  for (const ByteTriple& c : table) rgb.push_back({std::get<0>(c), std::get<1>(c), std::get<2>(c)});
  const RgbaLut lut = tarnwick::rgba_lut(rgb, alpha);
  // The LUT is copied into a new bytes object of lut.size() bytes.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(lut.data()), Py_ssize_t(lut.size()));
}

PyObject* map_colors(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(MAP_COLORS_DOC, nullptr);
  F64Data values;
  LutBytes lut;
  double vmin = 0.0, vmax = 1.0;
  std::string norm;
  if (!parse_args(sig, args, nargs, kw, values, lut, vmin, vmax, norm)) return nullptr;
  // Each value becomes a LUT index, or 256 for transparent. Equal colours
  // then share one tuple object: tuples are immutable, and building one per
  // value would cost more than all the mapping.
  constexpr uint16_t TRANSPARENT = 256;
  // slots[i] holds the colour slot chosen for values[i]. colours caches one Color per slot, and
  // used marks which slots occur. Slot 256 is always the transparent colour for values that map
  // rejects.
  std::vector<uint16_t> slots(values.values.size());
  std::array<Color, 257> colours{};
  colours[TRANSPARENT] = Color{0, 0, 0, 0};
  std::array<bool, 257> used{};
  {
    // The lock is released only around code that touches C++ data owned by this frame. values and
    // lut were already copied out of their Python objects by parse_args. If mapper.color throws,
    // GilRelease's destructor retakes the lock during unwinding.
    GilRelease unlocked;
    const ColorMapper mapper = ColorMapper::make(lut.bytes, norm, vmin, vmax);
    for (size_t i = 0; i < slots.size(); ++i) {
      const std::optional<ColorMapper::Mapped> m = mapper.map(values.values[i]);
      if (!m) {
        slots[i] = TRANSPARENT;
        used[TRANSPARENT] = true;
        continue;
      }
      // Each distinct index is coloured once. For values [0.2, NaN, 0.2], if 0.2 maps to index 51,
      // color(51) is called once and slots becomes [51, 256, 51].
      if (!used[m->index]) {
        colours[m->index] = mapper.color(m->index);  // throws on a short LUT
        used[m->index] = true;
      }
      slots[i] = m->index;
    }
  }
  // Tuples are built with the lock held, one for each used slot. The example above builds two. If
  // a build fails, the Refs already in the array free the earlier tuples on return.
  std::array<Ref, 257> tuples;
  for (size_t k = 0; k < 257; ++k) {
    if (!used[k]) continue;
    const Color& c = colours[k];
    tuples[k] = Ref(Py_BuildValue("(iiii)", c.r, c.g, c.b, c.a));
    if (!tuples[k]) return nullptr;
  }
  Ref list(PyList_New(Py_ssize_t(slots.size())));
  if (!list) return nullptr;
  // Every slots[i] names a used slot, so t is never null here.
  for (size_t i = 0; i < slots.size(); ++i) {
    PyObject* t = tuples[slots[i]].get();
    // PyList_SET_ITEM steals a reference, and tuples still drops its own reference on return. The
    // increment gives the list its own reference to each shared tuple.
    Py_INCREF(t);
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), t);
  }
  return list.release();
}

}  // namespace

// Each definition is passed the same doc constant that the function's Signature parses. This keeps
// the signature text shown to Python and the one checked by parse_args identical. The definitions
// sit outside the anonymous namespace so that code elsewhere can list them.
const PyMethodDef MAP_COLORS_DEF = TW_FUNCTION("map_colors", map_colors, MAP_COLORS_DOC);
const PyMethodDef COLORMAP_TABLE_DEF =
    TW_FUNCTION("colormap_table", colormap_table, COLORMAP_TABLE_DOC);
const PyMethodDef COLORMAP_TABLE_FROM_STOPS_DEF = TW_FUNCTION(
    "colormap_table_from_stops", colormap_table_from_stops, COLORMAP_TABLE_FROM_STOPS_DOC);
const PyMethodDef CATEGORICAL_PALETTE_DEF =
    TW_FUNCTION("categorical_palette", categorical_palette, CATEGORICAL_PALETTE_DOC);
const PyMethodDef LIST_COLORMAPS_DEF =
    TW_FUNCTION("list_colormaps", list_colormaps, LIST_COLORMAPS_DOC);
const PyMethodDef LIST_PALETTES_DEF = TW_FUNCTION("list_palettes", list_palettes, LIST_PALETTES_DOC);
const PyMethodDef COLORMAP_RGBA_LUT_DEF =
    TW_FUNCTION("colormap_rgba_lut", colormap_rgba_lut, COLORMAP_RGBA_LUT_DOC);

}  // namespace tarnwick::py
