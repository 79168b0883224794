// Scene.to_png: render and encode with the interpreter lock released.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/gil.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "raster/scene_png.h"

namespace tarnwick::py {

const char TO_PNG_DOC[] =
    "to_png($self, dpi=200.0, transparent=False)\n--\n\n"
    "Render the scene at dpi (72 when dpi is not a positive number) and return the PNG file "
    "as bytes. With transparent the page is see-through instead of white.";

PyObject* to_png(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(TO_PNG_DOC, "Scene");
  SharedBorrow borrow(self);
  if (!borrow) return nullptr;
  double dpi = 200.0;
  bool transparent = false;
  if (!parse_args(sig, args, nargs, kw, dpi, transparent)) return nullptr;
  std::optional<Expected<std::vector<uint8_t>>> png;
  {
    GilRelease nogil;
    png.emplace(scene_to_png(borrow.scene(), dpi, transparent));
  }
  if (!*png) return raise_error(png->error());
  const std::vector<uint8_t>& bytes = png->value();
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   Py_ssize_t(bytes.size()));
}

}  // namespace tarnwick::py
