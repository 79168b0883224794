// Scene methods implemented outside scene_type.cpp, one area per file.
#pragma once

// The closing paragraph every builder's doc string shares.
#define BUILDER_RETURNS_DOC                                                                    \
  "Returns None. Raises TypeError, naming the argument, when an argument has the wrong kind " \
  "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an " \
  "integer out of range. Raises RuntimeError \"Already borrowed\" while another thread "     \
  "renders or measures this scene."

#include "binding/py.h"

namespace tarnwick::py {

// lines.cpp
extern const char ADD_BAND_XFORM_DOC[];
// The arrays are declared without a size, which their definitions supply. SCENE_METHODS in
// scene_type.cpp pairs each DOC with its function, so a new method needs both declared here.
extern const char ADD_LINE_XFORM_DOC[];
extern const char ADD_MARKERS_XFORM_DOC[];
extern const char ADD_MARKERS_XFORM_COLORED_DOC[];
// Every method here has the FastFn shape: `kw` is the tuple of keyword names that follow the
// positional values in `args`, not a dict.
PyObject* add_band_xform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* add_line_xform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* add_markers_xform(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kw);
PyObject* add_markers_xform_colored(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kw);

// images.cpp
extern const char ADD_COLORMAPPED_IMAGE_DOC[];
// Image builders are listed in SCENE_METHODS like the others and reached through the guarded<fn>
// wrapper there.
extern const char ADD_IMAGE_DOC[];
PyObject* add_colormapped_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw);
PyObject* add_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);

// text.cpp
extern const char ADD_TEXT_DOC[];
// These text methods are exposed in SCENE_METHODS under names without the scene_ prefix, for
// example scene_measure_text becomes measure_text.
extern const char MISSING_GLYPHS_DOC[];
extern const char MEASURE_TEXT_DOC[];
extern const char FONT_VMETRICS_DOC[];
extern const char TEXT_DECORATIONS_DOC[];
// scene_add_text is registered as add_text.
PyObject* scene_add_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* scene_missing_glyphs(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kw);
PyObject* scene_measure_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw);
PyObject* scene_font_vmetrics(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kw);
PyObject* scene_text_decorations(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw);

// pdf.cpp
extern const char TO_PDF_DOC[];
// The PDF and PNG renderers take a shared borrow and release the interpreter lock while they
// write.
PyObject* to_pdf(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);

// svg.cpp
extern const char TO_SVG_DOC[];
// to_svg is listed in SCENE_METHODS between to_pdf and to_png.
PyObject* to_svg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);

// math.cpp
extern const char ADD_MATH_DOC[];
// Both query docs quote "Already mutably borrowed", the SharedBorrow message, because these
// queries only read the scene.
extern const char MEASURE_MATH_DOC[];
extern const char MATH_UNKNOWN_COMMANDS_DOC[];
// scene_add_math takes an exclusive borrow; scene_measure_math and scene_math_unknown_commands
// take shared ones.
PyObject* scene_add_math(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);
PyObject* scene_measure_math(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kw);
PyObject* scene_math_unknown_commands(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kw);

// raster.cpp
extern const char TO_PNG_DOC[];
// to_png is the last entry of the Scene method table.
PyObject* to_png(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);

}  // namespace tarnwick::py
