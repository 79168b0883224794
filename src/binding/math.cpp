// Scene math methods: TeX-style markup laid out into glyph runs and paths.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "core/builders.h"
#include "math/layout.h"
#include "text/registry.h"

namespace tarnwick::py {

// The doc string opens with the call signature and a "--" line, the layout CPython reads as the
// method's text signature, and Signature is built from the same array. The closing
// BUILDER_RETURNS_DOC is joined on by literal concatenation. Its "Already borrowed" is the message
// ExclusiveBorrow sets.
const char ADD_MATH_DOC[] =
    "add_math($self, x, y, text, size, color=(0, 0, 0, 255), font=\"body\")\n--\n\n"
    "Append text with TeX-style math between dollar signs, its baseline starting at (x, y). "
    "color defaults to opaque black.\n\n"
    "Text outside dollar signs is set in the selected face; math uses the math font set of "
    "set_mathtext_fontset (\"sans\": Fira Math, \"stix\": STIX Two Math); "
    "math_unknown_commands lists the commands it does not know. Font selectors: \"body\", "
    "\"body-bold\", \"body-italic\", \"body-bolditalic\" (the body family of set_sans_serif, "
    "resolved on this host) and \"math\" (the math font set's face). Any other selector is the "
    "body face, bold when it contains \"bold\", italic when it contains \"italic\" or "
    "\"oblique\".\n\n"
    BUILDER_RETURNS_DOC;
// This query takes a SharedBorrow, so its errors paragraph quotes "Already mutably borrowed", the
// message SharedBorrow sets, instead of the builder paragraph.
const char MEASURE_MATH_DOC[] =
    "measure_math($self, text, size, font=\"body\")\n--\n\n"
    "(width, ascent, depth) in points of text with math, as add_math would draw it.\n\n"
    "Ascent is above the baseline and depth below it. Font selectors: \"body\", \"body-bold\", "
    "\"body-italic\", \"body-bolditalic\" (the body family of set_sans_serif, resolved on this "
    "host) and \"math\" (the math font set's face). Any other selector is the body face, bold "
    "when it contains \"bold\", italic when it contains \"italic\" or \"oblique\".\n\n"
    "Returns a tuple of three floats. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises RuntimeError \"Already mutably "
    "borrowed\" while another thread is inside a builder method of this scene.";
// This has the same error paragraph as MEASURE_MATH_DOC, because math_unknown_commands also takes
// only a shared borrow.
const char MATH_UNKNOWN_COMMANDS_DOC[] =
    "math_unknown_commands($self, text, size, font=\"body\")\n--\n\n"
    "The names (without backslash) of the commands in the math of text that are not known, in "
    "order of occurrence.\n\n"
    "Text without a dollar sign has no math and gives an empty list. Font selectors: \"body\", "
    "\"body-bold\", \"body-italic\", \"body-bolditalic\" (the body family of set_sans_serif, "
    "resolved on this host) and \"math\" (the math font set's face). Any other selector is the "
    "body face, bold when it contains \"bold\", italic when it contains \"italic\" or "
    "\"oblique\".\n\n"
    "Returns a list of str. Raises TypeError, naming the argument, when an argument has the "
    "wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises RuntimeError \"Already mutably "
    "borrowed\" while another thread is inside a builder method of this scene.";

namespace {

// Lays out `text` in the faces resolved for one call's `font`; the faces are
// held for the duration of the layout, which only borrows them.
MathLayout layout_for(const std::string& font, const std::string& text, double size,
                      std::vector<std::string>* unknown = nullptr) {
  // Both font lookups happen on every call and nothing here caches them, so each layout uses the
  // faces as they stand at that call.
  const FontData math = math_font();
  const std::array<FontData, 4> body = body_faces();
  // The size narrows from double to float here. A null `unknown` lets the layout run without
  // collecting command names, which is how add_math and measure_math call it.
  return build_layout(math_fonts(math, body, font), text, float(size), unknown);
}

}  // namespace

// The exclusive borrow is taken before any argument is parsed, so a call made while another thread
// renders fails at once with "Already borrowed" and converts nothing.
PyObject* scene_add_math(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ADD_MATH_DOC, "Scene");
  // The borrow is held until return, so every push_node below runs with no renderer or measurer
  // reading the scene.
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  double x = 0, y = 0, size = 0;
  ShapingText text;
  // These defaults stand when the caller omits font or color, and they match the signature line of
  // ADD_MATH_DOC.
  std::string font = "body";
  Color color{0, 0, 0, 255};
  // The output variables follow the parameter order of the doc signature: x, y, text, size, color,
  // font.
  if (!parse_args(sig, args, nargs, kw, x, y, text, size, color, font)) return nullptr;
  // The layout is placed with its baseline origin at (x, y). Its nodes are moved onto the end of
  // the scene in the order math_nodes yields them, which fixes their paint order.
  for (Node& n : math_nodes(layout_for(font, text.value, size), x, y, color))
    push_node(borrow.scene(), std::move(n));
  return none();
}

// This takes only a shared borrow, so measuring can run alongside renders of the same scene but
// not during a builder call.
PyObject* scene_measure_math(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw) {
  static const Signature sig(MEASURE_MATH_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  ShapingText text;
  std::string font = "body";
  double size = 0;
  if (!parse_args(sig, args, nargs, kw, text, size, font)) return nullptr;
  // The same layout_for path as add_math is used, so the box matches what add_math would draw for
  // the same text, size and font.
  const MathLayout box = layout_for(font, text.value, size);
  // The float metrics are widened to double and returned as a 3-tuple (width, ascent, depth). A
  // failed Py_BuildValue returns null with the exception already set.
  return Py_BuildValue("(ddd)", double(box.width), double(box.ascent), double(box.depth));
}

PyObject* scene_math_unknown_commands(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kw) {
  static const Signature sig(MATH_UNKNOWN_COMMANDS_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  ShapingText text;
  std::string font = "body";
  double size = 0;
  if (!parse_args(sig, args, nargs, kw, text, size, font)) return nullptr;
  std::vector<std::string> unknown;
  // Text without '$' skips layout entirely and yields an empty list. Otherwise the layout itself
  // is discarded and only the collected names are kept.
  if (text.value.find('$') != std::string::npos) layout_for(font, text.value, size, &unknown);
  // The names come back in the order the layout appended them.
  return str_list(unknown);
}

}  // namespace tarnwick::py
