// The layout result classes, created on first use.
#pragma once

#include "binding/py.h"

namespace tarnwick::py {

PyTypeObject* rect_type();
PyTypeObject* axes_layout_type();
PyTypeObject* layout_type();

}  // namespace tarnwick::py
