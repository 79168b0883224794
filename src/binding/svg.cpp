// Scene.to_svg: the document is built with the interpreter lock released.
#include <optional>
#include <string>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/gil.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "svg/svg_writer.h"

namespace tarnwick::py {

// Implements Scene.to_svg: arguments are parsed into SvgOptions under the interpreter lock, the
// document is written into a std::string with the lock released, and the string then becomes a
// Python str. The docstring is also handed to Signature for parse_args.
const char TO_SVG_DOC[] =
    "to_svg($self, dpi=200.0, subset_fonts=False, title=None, alt=None)\n--\n\n"
    "Return the scene as an SVG document (str) with its text as real text in the embedded "
    "fonts. dpi sets the resolution of embedded images only (200 when it is not a positive "
    "number). With subset_fonts each font is cut down to the characters the text uses (and "
    "what shaping them needs) instead of being embedded whole. title and alt, when given, "
    "become the document's title and desc elements: its accessible name and description (alt "
    "names it when there is no title).\n\n"
    "Sizes are in points. Fonts are embedded as base64 @font-face rules; images as PNG. The "
    "interpreter lock is released while it writes.\n\n"
    "Raises ValueError when an image cannot be embedded (no pixels, or a byte count that does "
    "not match its size). Raises TypeError, naming the argument, when an argument has the "
    "wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises RuntimeError \"Already mutably "
    "borrowed\" while another thread is inside a builder method of this scene.";

PyObject* to_svg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(TO_SVG_DOC, "Scene");
  // The shared borrow lasts to the end of the function, so the scene stays borrowed while it is
  // written without the lock. A failed borrow returns nullptr with its error already set.
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  SvgOptions options;
  std::optional<DocumentText> title, alt;
  if (!parse_args(sig, args, nargs, kw, options.dpi, options.subset_fonts, title, alt)) return nullptr;
  // Title and alt are moved into plain strings before the lock is released, so the writer reads no
  // Python objects.
  if (title) options.title = std::move(title->utf8);
  if (alt) options.alt = std::move(alt->utf8);
  std::string doc;
  {
    // Only scene_to_svg runs unlocked. The block closes, taking the lock back, before the Python
    // call below.
    GilRelease nogil;
    doc = scene_to_svg(borrow.scene(), options);
  }
  // The bytes are decoded as UTF-8. On failure this returns nullptr with the error set.
  return PyUnicode_FromStringAndSize(doc.data(), Py_ssize_t(doc.size()));
}

}  // namespace tarnwick::py
