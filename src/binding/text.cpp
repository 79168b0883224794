// Scene text methods: shaping into text nodes, measuring, metrics.
#include <algorithm>
#include <optional>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "core/builders.h"
#include "text/metrics.h"
#include "text/registry.h"
#include "text/shape.h"

namespace tarnwick::py {

// Provides the Scene text methods for Python. Each one parses its arguments against its own
// docstring's signature and maps the font selector to a face through font_for_kind. add_text takes
// an exclusive borrow because it appends a node to the scene. The other methods take shared
// borrows and only read. font_vmetrics and text_decorations share metrics_call and differ only in
// which VMetrics fields they return as a tuple.
const char ADD_TEXT_DOC[] =
    "add_text($self, x, y, text, size, color=(0, 0, 0, 255), font=\"body\")\n--\n\n"
    "Append text with its baseline origin at (x, y), shaped in the selected face with fallback "
    "faces for characters it lacks. color defaults to opaque black.\n\n"
    "`size` is the font size in points; `color` is `(r, g, b, a)`. Font selectors: \"body\", "
    "\"body-bold\", \"body-italic\", \"body-bolditalic\" (the body family of set_sans_serif, "
    "resolved on this host) and \"math\" (the math font set's face). Any other selector is the "
    "body face, bold when it contains \"bold\", italic when it contains \"italic\" or "
    "\"oblique\".\n\n"
    BUILDER_RETURNS_DOC;
const char MISSING_GLYPHS_DOC[] =
    "missing_glyphs($self, text, font=\"body\")\n--\n\n"
    "The characters of text that neither the selected face nor any fallback face can draw.\n\n"
    "Font selectors: \"body\", \"body-bold\", \"body-italic\", \"body-bolditalic\" (the body "
    "family of set_sans_serif, resolved on this host) and \"math\" (the math font set's face). "
    "Any other selector is the body face, bold when it contains \"bold\", italic when it "
    "contains \"italic\" or \"oblique\".\n\n"
    "Returns a list of one-character strings, each once, in order of first occurrence; "
    "whitespace and control characters are never listed. Raises TypeError, naming the "
    "argument, when an argument has the wrong kind (colours are tuples of four ints 0-255; "
    "booleans must be bool), and OverflowError for an integer out of range. Raises "
    "RuntimeError \"Already mutably borrowed\" while another thread is inside a builder method "
    "of this scene.";
const char MEASURE_TEXT_DOC[] =
    "measure_text($self, text, size, font=\"body\")\n--\n\n"
    "Total advance of text in the selected face alone, in points.\n\n"
    "`size` is the font size in points. Font selectors: \"body\", \"body-bold\", "
    "\"body-italic\", \"body-bolditalic\" (the body family of set_sans_serif, resolved on this "
    "host) and \"math\" (the math font set's face). Any other selector is the body face, bold "
    "when it contains \"bold\", italic when it contains \"italic\" or \"oblique\".\n\n"
    "Returns a float. Raises TypeError, naming the argument, when an argument has the wrong "
    "kind (colours are tuples of four ints 0-255; booleans must be bool), and OverflowError "
    "for an integer out of range. Raises RuntimeError \"Already mutably borrowed\" while "
    "another thread is inside a builder method of this scene.";
const char FONT_VMETRICS_DOC[] =
    "font_vmetrics($self, size, font=\"body\")\n--\n\n"
    "(ascent, descent, line_gap) of the selected face at size points.\n\n"
    "Ascent is above the baseline, descent below it (both positive for ordinary faces). Font "
    "selectors: \"body\", \"body-bold\", \"body-italic\", \"body-bolditalic\" (the body family "
    "of set_sans_serif, resolved on this host) and \"math\" (the math font set's face). Any "
    "other selector is the body face, bold when it contains \"bold\", italic when it contains "
    "\"italic\" or \"oblique\".\n\n"
    "Returns a tuple of three floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises RuntimeError \"Already mutably "
    "borrowed\" while another thread is inside a builder method of this scene.";
const char TEXT_DECORATIONS_DOC[] =
    "text_decorations($self, size, font=\"body\")\n--\n\n"
    "(underline_offset, underline_thickness, strikeout_offset, strikeout_thickness) in points, "
    "offsets measured downward from the baseline.\n\n"
    "Font selectors: \"body\", \"body-bold\", \"body-italic\", \"body-bolditalic\" (the body "
    "family of set_sans_serif, resolved on this host) and \"math\" (the math font set's face). "
    "Any other selector is the body face, bold when it contains \"bold\", italic when it "
    "contains \"italic\" or \"oblique\".\n\n"
    "Returns a tuple of four floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises RuntimeError \"Already mutably "
    "borrowed\" while another thread is inside a builder method of this scene.";

PyObject* scene_add_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ADD_TEXT_DOC, "Scene");
  // An exclusive borrow is needed because push_node changes the scene.
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  // These initial values stand for the optional arguments when a call omits them, matching the
  // defaults in the docstring: opaque black and "body".
  double x = 0, y = 0, size = 0;
  ShapingText text;
  std::string font = "body";
  Color color{0, 0, 0, 255};
  if (!parse_args(sig, args, nargs, kw, x, y, text, size, color, font)) return nullptr;
  TextNode node;
  // Characters the selected face lacks are shaped in the fallback faces. The double size is
  // narrowed to float for shaping.
  node.runs =
      shape_with_fallback(font_for_kind(font), fallback_faces(), text.value, float(size));
  node.x = x;
  node.y = y;
  node.color = color;
  push_node(borrow.scene(), Node{std::move(node)});
  return none();
}

PyObject* scene_missing_glyphs(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kw) {
  static const Signature sig(MISSING_GLYPHS_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  std::string text, font = "body";
  if (!parse_args(sig, args, nargs, kw, text, font)) return nullptr;
  // Code points the selected face cannot draw are narrowed below, one fallback face at a time.
  std::vector<uint32_t> missing = tarnwick::missing_glyphs(font_for_kind(font), text);
  if (!missing.empty()) {
    for (const FontData& f : fallback_faces()) {
      // Once every character has been found in some face, the remaining faces are not consulted.
      if (missing.empty()) break;
      std::string rest;
      // Each fallback is asked only about the code points still missing, re-encoded as UTF-8.
      for (uint32_t cp : missing) rest += encode_utf8(cp);
      std::vector<uint32_t> still = tarnwick::missing_glyphs(f, rest);
      // A code point stays only if this face also lacks it. For example, if missing is {A, B} and
      // the face lacks only B, still is {B} and A is dropped. erase_if keeps the order of first
      // occurrence.
      std::erase_if(missing, [&](uint32_t cp) {
        return std::find(still.begin(), still.end(), cp) == still.end();
      });
    }
  }
  // The list is created at its final length, and each slot is filled below.
  Ref list(PyList_New(Py_ssize_t(missing.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < missing.size(); ++i) {
    // A failure here returns nullptr with the Python error set, leaving the Ref to own the partly
    // filled list.
    PyObject* s = PyUnicode_FromOrdinal(int(missing[i]));
    if (!s) return nullptr;
    // PyList_SET_ITEM takes over the reference to s, so no decref follows.
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), s);
  }
  return list.release();
}

PyObject* scene_measure_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw) {
  static const Signature sig(MEASURE_TEXT_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  ShapingText text;
  std::string font = "body";
  double size = 0;
  if (!parse_args(sig, args, nargs, kw, text, size, font)) return nullptr;
  // Only the selected face is shaped, without fallback. The total can therefore differ from the
  // width add_text draws for characters that fall back.
  const GlyphRun run = shape_text(font_for_kind(font), text.value, float(size));
  return PyFloat_FromDouble(double(total_advance(run)));
}

// The metrics of the face a `(size, font="body")` call names, under a shared
// borrow; nullopt with the Python error set when the call is refused.
std::optional<VMetrics> metrics_call(const Signature& sig, PyObject* self,
                                     PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  // The borrow ends when this returns, but the VMetrics value returned is held by value in the
  // optional.
  SharedBorrow borrow(self);
  if (!borrow) return std::nullopt;
  double size = 0;
  std::string font = "body";
  if (!parse_args(sig, args, nargs, kw, size, font)) return std::nullopt;
  return font_vmetrics(font_for_kind(font), float(size));
}

PyObject* scene_font_vmetrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kw) {
  static const Signature sig(FONT_VMETRICS_DOC, "Scene");
  // The static Signature is this method's own, so argument errors are reported against
  // font_vmetrics even though parsing happens in metrics_call.
  const auto m = metrics_call(sig, self, args, nargs, kw);
  if (!m) return nullptr;
  // Each float field is widened to double for the "(ddd)" format. If building the tuple fails,
  // Py_BuildValue returns nullptr with the error set.
  return Py_BuildValue("(ddd)", double(m->ascent), double(m->descent), double(m->line_gap));
}

PyObject* scene_text_decorations(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
  static const Signature sig(TEXT_DECORATIONS_DOC, "Scene");
  // This uses the same VMetrics as font_vmetrics. Only the underline and strikeout fields are
  // returned.
  const auto m = metrics_call(sig, self, args, nargs, kw);
  if (!m) return nullptr;
  // The offsets are passed on as VMetrics holds them.
  return Py_BuildValue("(dddd)", double(m->underline_offset), double(m->underline_thickness),
                       double(m->strikeout_offset), double(m->strikeout_thickness));
}

}  // namespace tarnwick::py
