// Scene image builders: thin wrappers over core/image_builders.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/scene_methods.h"
#include "binding/scene_type.h"
#include "core/image_builders.h"

namespace tarnwick::py {

// Passed to Signature together with "Scene". The "$self" in the text-signature header marks the
// bound scene, so Python's signature display leaves it out.
const char ADD_COLORMAPPED_IMAGE_DOC[] =
    "add_colormapped_image($self, values, width, height, vmin, vmax, lut, origin_upper, x, y, w, "
    "h, norm=\"linear\", flip_x=False)\n--\n\n"
    "Append a width x height field of values (row-major data order) coloured through lut (256 "
    "RGBA entries) under norm between vmin and vmax, drawn into the rectangle (x, y, w, h). "
    "Non-finite and out-of-domain values are transparent.\n\n"
    "`lut` is the 1024-byte LUT from colormap_rgba_lut. With `origin_upper` the first row of "
    "values is drawn at the top of the rectangle, otherwise at the bottom; `flip_x` mirrors "
    "the columns. Norm names: \"linear\", \"log\", \"symlog\" (\"symlog:C\"), \"logit\"; an "
    "unknown norm is linear. The image is resampled by area when rendered.\n\n"
    "Returns None. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range. A colormap table given as `lut` is a TypeError saying so. Raises "
    "ValueError \"value field shorter than width * height\" when `values` is too short and "
    "\"lookup table too short for its index\" when a value needs an entry beyond the end of "
    "`lut`; the scene is then unchanged. Raises RuntimeError \"Already borrowed\" while "
    "another thread renders or measures this scene.";

const char ADD_IMAGE_DOC[] =
    "add_image($self, rgba, width, height, x, y, w, h, flip_x=False, flip_y=False)\n--\n\n"
    "Append width x height RGBA8 pixels (top row first, straight alpha) drawn into the "
    "rectangle (x, y, w, h), optionally mirrored.\n\n"
    "`rgba` is bytes, a bytearray or a sequence of ints 0-255, four per pixel. The rectangle "
    "is in points. An image whose byte count does not match its size draws nothing in PNG and "
    "PDF output; SVG output refuses it.\n\n"
    BUILDER_RETURNS_DOC;

// The scene is borrowed exclusively before any argument is read. A refused borrow returns nullptr,
// which the docstring describes as RuntimeError "Already borrowed".
PyObject* add_colormapped_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw) {
  static const Signature sig(ADD_COLORMAPPED_IMAGE_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  // Read in place (the lock is held throughout): a 2000 x 2000 field would
  // otherwise be copied into 32 MB of fresh pages on every call.
  F64View values;
  // These zeros are only placeholders for required parameters, and parse_args overwrites them.
  // norm and flip_x keep "linear" and false when the caller omits them, matching the defaults in
  // the signature line.
  uint32_t width = 0, height = 0;
  double vmin = 0, vmax = 0, x = 0, y = 0, w = 0, h = 0;
  LutBytes lut;
  bool origin_upper = false, flip_x = false;
  std::string norm = "linear";
  if (!parse_args(sig, args, nargs, kw, values, width, height, vmin, vmax, lut, origin_upper, x,
                  y, w, h, norm, flip_x))
    return nullptr;
  // Groups the normalisation range, norm name and orientation flags, in the order ColormapArgs
  // declares them.
  ColormapArgs cm{vmin, vmax, norm, origin_upper, flip_x};
  // The returned value is not inspected here. A short value field or lut fails inside the core
  // call, and per errors.h an InputError thrown there becomes ValueError at the guarded boundary.
  tarnwick::add_colormapped_image(borrow.scene(), values.values(), width, height, lut.bytes,
                                  {x, y, w, h}, cm);
  return none();
}

PyObject* add_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ADD_IMAGE_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  // Receives the pixels as bytes, a bytearray or a sequence of ints. The buffer is then moved into
  // the scene, so it is not copied a second time.
  ByteArray rgba;
  uint32_t width = 0, height = 0;
  double x = 0, y = 0, w = 0, h = 0;
  bool flip_x = false, flip_y = false;
  if (!parse_args(sig, args, nargs, kw, rgba, width, height, x, y, w, h, flip_x, flip_y))
    return nullptr;
  // Width and height are not checked against the byte count here. The docstring leaves a mismatch
  // to each output format.
  tarnwick::add_image(borrow.scene(), std::move(rgba.bytes), width, height, {x, y, w, h},
                      {flip_x, flip_y});
  return none();
}

}  // namespace tarnwick::py
