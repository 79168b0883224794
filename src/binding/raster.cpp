// Scene.to_png: render and encode with the interpreter lock released.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/gil.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "raster/scene_png.h"

namespace tarnwick::py {

// The 4 GB ValueError and the MemoryError come back as the Expected's error and are raised through
// raise_error.
const char TO_PNG_DOC[] =
    "to_png($self, dpi=200.0, transparent=False)\n--\n\n"
    "Render the scene at dpi (72 when dpi is not a positive number) and return the PNG file as "
    "bytes. With transparent the page is see-through instead of white.\n\n"
    "The picture is round(width * dpi / 72) by round(height * dpi / 72) pixels, 8-bit RGBA, "
    "with its resolution in a pHYs chunk. The interpreter lock is released while it renders.\n\n"
    "Raises ValueError when the picture would exceed 4 GB (\"raster would be W x H px ...; "
    "reduce the figure size or the dpi\"), MemoryError when it cannot be allocated. Raises "
    "TypeError, naming the argument, when an argument has the wrong kind (colours are tuples "
    "of four ints 0-255; booleans must be bool), and OverflowError for an integer out of "
    "range. Raises RuntimeError \"Already mutably borrowed\" while another thread is inside a "
    "builder method of this scene.";

// This follows the same shape as to_pdf: a shared borrow, a lock-free render into an Expected,
// then conversion under the lock.
PyObject* to_png(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(TO_PNG_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  // The default dpi is 200. Any fallback for non-positive values is left to scene_to_png.
  double dpi = 200.0;
  bool transparent = false;
  if (!parse_args(sig, args, nargs, kw, dpi, transparent)) return nullptr;
  // The Expected cannot be assigned inside the block and then read after it unless it lives
  // outside, so the optional holds the slot until the render fills it.
  std::optional<Expected<std::vector<uint8_t>>> png;
  {
    // The interpreter lock is released only for the pure C++ render and encode; the borrow keeps
    // the scene unchanged meanwhile.
    GilRelease nogil;
    png.emplace(scene_to_png(borrow.scene(), dpi, transparent));
  }
  // The render error is turned into a Python exception only after the lock has been reacquired.
  if (!*png) return raise_error(png->error());
  const std::vector<uint8_t>& bytes = png->value();
  // The encoded PNG is copied into a new bytes object. A failed allocation returns null with
  // MemoryError set.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   Py_ssize_t(bytes.size()));
}

}  // namespace tarnwick::py
