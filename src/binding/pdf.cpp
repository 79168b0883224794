// Scene.to_pdf: the document is written with the interpreter lock released.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/gil.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "pdf/scene_pdf.h"

namespace tarnwick::py {

// The ValueError for a non-positive or non-finite page size comes from scene_to_pdf's error, which
// raise_error converts after the lock is back.
const char TO_PDF_DOC[] =
    "to_pdf($self, tagged=False, title=None, alt=None, dpi=200.0)\n--\n\n"
    "The scene as a one-page PDF document (bytes) with selectable text in subset fonts. With "
    "tagged the page is one Figure structure element whose alternate text is alt (\"figure\" "
    "when None), and the document carries metadata (title, language, producer). dpi sets the "
    "resolution of embedded images (200 when it is not a positive number).\n\n"
    "The page is width x height points. The interpreter lock is released while it writes.\n\n"
    "Raises ValueError when the page size is not positive and finite (\"figure size must be "
    "positive, got W x H pt\"). Raises TypeError, naming the argument, when an argument has "
    "the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range. Raises RuntimeError \"Already mutably "
    "borrowed\" while another thread is inside a builder method of this scene.";

// The shared borrow stays held for the whole write. Builders on other threads therefore fail
// instead of changing the scene while the lock is released.
PyObject* to_pdf(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(TO_PDF_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  PdfOptions options;
  if (!parse_args(sig, args, nargs, kw, options.tagged, options.title, options.alt, options.dpi))
    return nullptr;
  // The optional defers building the Expected until inside the lock-free block, and still lets the
  // result outlive that block's scope.
  std::optional<Expected<std::vector<uint8_t>>> pdf;
  {
    // parse_args has finished with every Python object before this point. Nothing inside the block
    // touches the Python API.
    GilRelease nogil;
    pdf.emplace(scene_to_pdf(borrow.scene(), options));
  }
  // The lock is held again here because nogil was destroyed at the closing brace, so raising a
  // Python exception is allowed.
  if (!*pdf) return raise_error(pdf->error());
  const std::vector<uint8_t>& bytes = pdf->value();
  // The bytes object gets its own copy of the document, and the vector is freed when `pdf` goes
  // out of scope.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   Py_ssize_t(bytes.size()));
}

}  // namespace tarnwick::py
