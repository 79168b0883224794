// Scene.to_png: render and encode with the interpreter lock released.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/gil.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "raster/png_encode.h"
#include "raster/render.h"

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
  std::optional<Error> failure;
  std::vector<uint8_t> png;
  {
    GilRelease nogil;
    const double used = effective_dpi(dpi);
    Expected<Pixmap> pix = render_pixmap(borrow.scene(), transparent, used / 72.0);
    if (!pix) {
      failure = pix.error();
    } else {
      if (transparent) unpremultiply_rgba(pix->bytes.data(), pix->bytes.size() / 4);
      Expected<std::vector<uint8_t>> out =
          encode_png(pix->bytes, pix->width, pix->height, pixels_per_metre(used));
      if (out)
        png = std::move(*out);
      else
        failure = out.error();
    }
  }
  if (failure) return raise_error(*failure);
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(png.data()),
                                   Py_ssize_t(png.size()));
}

}  // namespace tarnwick::py
