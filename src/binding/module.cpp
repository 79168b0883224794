// Module entry: multi-phase initialisation whose exec step adds the classes,
// then the functions, each in its fixed registration order.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "binding/layout_types.h"
#include "binding/scene_type.h"

namespace tarnwick::py {
namespace {

// Pairs an attribute name with the function that returns that class's type object; a null return
// aborts module execution.
struct ClassEntry {
  const char* name;
  PyTypeObject* (*type)();
};

// Classes, in registration order.
const ClassEntry CLASSES[] = {
    {"Scene", scene_type},
    {"Rect", rect_type},
    {"AxesLayout", axes_layout_type},
    {"Layout", layout_type},
};

// Module functions, in registration order. A later entry point adds its row
// here at its place in that order.
const PyMethodDef* const FUNCTIONS[] = {
    &NICE_TICKS_DEF,
    &CUBE_SCREEN_BBOX_DEF,
    &PROJECT3D_DEF,
    &SOLVE_LAYOUT_DEF,
    &DATA_RANGE_DEF,
    &POSITIVE_RANGE_DEF,
    &PAIRED_RANGE_DEF,
    &OFFSET_RANGE_DEF,
    &HISTOGRAM_DEF,
    &MAP_COLORS_DEF,
    &SCENES_TO_GIF_DEF,
    &SCENES_TO_APNG_DEF,
    &SET_SANS_SERIF_DEF,
    &GET_SANS_SERIF_DEF,
    &SET_MATHTEXT_FONTSET_DEF,
    &GET_MATHTEXT_FONTSET_DEF,
    &RESOLVED_FONT_NAME_DEF,
    &RESOLVED_FONT_VARIANTS_DEF,
    &BODY_FONT_BYTES_DEF,
    &CONTOUR_LINES_DEF,
    &CONTOURF_IMAGE_DEF,
    &HIST2D_DEF,
    &GAUSSIAN_KDE_DEF,
    &HEXBIN_DEF,
    &COLORMAP_TABLE_DEF,
    &COLORMAP_TABLE_FROM_STOPS_DEF,
    &CATEGORICAL_PALETTE_DEF,
    &LIST_COLORMAPS_DEF,
    &LIST_PALETTES_DEF,
    &COLORMAP_RGBA_LUT_DEF,
    &SRGB_TO_OKLAB_DEF,
    &OKLAB_TO_SRGB_DEF,
    &SRGB_TO_OKLCH_DEF,
    &OKLCH_TO_SRGB_DEF,
    &SRGB_TO_LAB_DEF,
    &LAB_TO_SRGB_DEF,
    &SRGB_TO_XYZ_DEF,
    &XYZ_TO_SRGB_DEF,
    &SRGB_TO_LINEAR_DEF,
    &LINEAR_TO_SRGB_DEF,
    &SRGB_TO_CAM16UCS_DEF,
    &CAM16UCS_TO_SRGB_DEF,
    &CAM16UCS_DISTANCE_DEF,
    &SIMULATE_CVD_DEF,
    &CVD_SAFETY_RATIO_DEF,
    &PERCEPTUAL_UNIFORMITY_DEF,
};

// This module doc string is handed to PyModuleDef and becomes the module's __doc__.
constexpr char MODULE_DOC[] =
    "The native engine of the tarnwick plotting package.\n\n"
    "A Scene is a retained display list for one page: paths, lines, bands, markers, images, "
    "text and TeX-style math in nested groups with transforms, clips and opacity. It renders "
    "to PNG bytes, an SVG document or PDF bytes; scenes_to_gif and scenes_to_apng animate a "
    "list of them. Beside it are fonts (set_sans_serif, set_mathtext_fontset), colour science "
    "(conversions, colour-vision deficiency, colormaps and palettes, lookup tables), layout "
    "(solve_layout, nice_ticks) and data reductions (ranges, histograms, kernel density, "
    "contours, 3D projection).\n\n"
    "Units are points (1/72 inch) with the origin at the top-left of the page and y downward; "
    "colours are (r, g, b, a) tuples of ints 0-255 with straight alpha; float arrays are "
    "sequences of floats or 1-D float64 buffers. Wrong argument kinds raise TypeError naming "
    "the argument, invalid values ValueError, and oversized outputs MemoryError.";

// Runs as the Py_mod_exec slot. It returns 0 on success, or -1 with a Python exception set. A
// failure stops at that step, and anything already added stays on the module object.
int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "expected a module object");
    return -1;
  }
  // Error and conversion setup runs before any class or function is added, and a failure in either
  // aborts the whole exec.
  if (!init_errors() || !init_convert()) return -1;
  for (const ClassEntry& c : CLASSES) {
    // For Scene this is scene_type(), which creates the type once and keeps it in a static. Later
    // calls return the same object.
    PyTypeObject* type = c.type();
    if (!type) return -1;
    // PyModule_AddObjectRef adds its own reference and does not steal one, so the cached static
    // reference stays valid.
    if (PyModule_AddObjectRef(module, c.name, reinterpret_cast<PyObject*>(type)) < 0) return -1;
  }
  // The project's version, passed in by the build from pyproject.toml.
  if (PyModule_AddStringConstant(module, "__version__", TARNWICK_VERSION) < 0) return -1;
  // This name becomes the __module__ of each function created below. Every function takes its own
  // reference, so dropping modname at the end of exec is fine.
  Ref modname(PyUnicode_FromString("_tarnwick_core"));
  if (!modname) return -1;
  for (const PyMethodDef* def : FUNCTIONS) {
    // The definition outlives the function object: it is static data.
    Ref fn(PyCFunction_NewEx(const_cast<PyMethodDef*>(def), nullptr, modname.get()));
    if (!fn) return -1;
    // The module takes its own reference, so `fn` dropping ours at the end of each iteration
    // leaves the module as the owner.
    if (PyModule_AddObjectRef(module, def->ml_name, fn.get()) < 0) return -1;
  }
  return 0;
}

// The exec step is the only slot, and the {0, nullptr} entry ends the list.
PyModuleDef_Slot SLOTS[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// m_size 0 means no per-module state. m_methods is null because the functions are added one by one
// in exec_module, and there are no traverse, clear or free hooks.
PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT,
    "_tarnwick_core",
    MODULE_DOC,
    0,
    nullptr,
    SLOTS,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tarnwick::py

// PyModuleDef_Init returns the definition instead of a module, which selects multi-phase
// initialisation: Python creates the module, then runs exec_module.
PyMODINIT_FUNC PyInit__tarnwick_core() { return PyModuleDef_Init(&tarnwick::py::MODULE); }
