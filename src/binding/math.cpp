// Scene math methods: TeX-style markup laid out into glyph runs and paths.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "core/builders.h"
#include "math/layout.h"
#include "text/registry.h"

namespace tarnwick::py {

const char ADD_MATH_DOC[] =
    "add_math($self, x, y, text, size, color=..., font=\"body\")\n--\n\n"
    "Append text with TeX-style math between dollar signs, its baseline starting at (x, y). "
    "color defaults to opaque black.";
const char MEASURE_MATH_DOC[] =
    "measure_math($self, text, size, font=\"body\")\n--\n\n"
    "(width, ascent, depth) in points of text with math, as add_math would draw it.";
const char MATH_UNKNOWN_COMMANDS_DOC[] =
    "math_unknown_commands($self, text, size, font=\"body\")\n--\n\n"
    "The names (without backslash) of the commands in the math of text that are not known, "
    "in order of occurrence.";

namespace {

// Lays out `text` in the faces resolved for one call's `font`; the faces are
// held for the duration of the layout, which only borrows them.
MathLayout layout_for(const std::string& font, const std::string& text, double size,
                      std::vector<std::string>* unknown = nullptr) {
  const FontData math = math_font();
  const std::array<FontData, 4> body = body_faces();
  return build_layout(math_fonts(math, body, font), text, float(size), unknown);
}

}  // namespace

PyObject* scene_add_math(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ADD_MATH_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  double x = 0, y = 0, size = 0;
  std::string text, font = "body";
  Color color{0, 0, 0, 255};
  if (!parse_args(sig, args, nargs, kw, x, y, text, size, color, font)) return nullptr;
  for (Node& n : math_nodes(layout_for(font, text, size), x, y, color))
    push_node(borrow.scene(), std::move(n));
  return none();
}

PyObject* scene_measure_math(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw) {
  static const Signature sig(MEASURE_MATH_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  std::string text, font = "body";
  double size = 0;
  if (!parse_args(sig, args, nargs, kw, text, size, font)) return nullptr;
  const MathLayout box = layout_for(font, text, size);
  return Py_BuildValue("(ddd)", double(box.width), double(box.ascent), double(box.depth));
}

PyObject* scene_math_unknown_commands(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kw) {
  static const Signature sig(MATH_UNKNOWN_COMMANDS_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  std::string text, font = "body";
  double size = 0;
  if (!parse_args(sig, args, nargs, kw, text, size, font)) return nullptr;
  std::vector<std::string> unknown;
  if (text.find('$') != std::string::npos) layout_for(font, text, size, &unknown);
  return str_list(unknown);
}

}  // namespace tarnwick::py
