// Scene methods implemented outside scene_type.cpp, one area per file.
#pragma once

#include "binding/py.h"

namespace tarnwick::py {

// images.cpp
extern const char ADD_COLORMAPPED_IMAGE_DOC[];
extern const char ADD_IMAGE_DOC[];
PyObject* add_colormapped_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kw);
PyObject* add_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw);

}  // namespace tarnwick::py
