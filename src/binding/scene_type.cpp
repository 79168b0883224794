// The Scene class: construction, borrow state and the method table. Methods
// of later areas live in their own files and are listed here in table order.
#include "binding/scene_type.h"

#include <new>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/scene_methods.h"
#include "core/builders.h"

namespace tarnwick::py {

// The members are declared obj_ then ok_, so obj_ is set before ok_'s initialiser dereferences it.
// Reordering them in the header would read an uninitialised pointer.
ExclusiveBorrow::ExclusiveBorrow(PyObject* self)
    : obj_(reinterpret_cast<SceneObject*>(self)), ok_(obj_->borrow.try_exclusive()) {
  // The exception is set here, so a caller that finds the borrow false only has to return nullptr.
  if (!ok_) PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
}
// Only a borrow that was actually taken is released, so a failed attempt never drops another
// caller's hold.
ExclusiveBorrow::~ExclusiveBorrow() {
  if (ok_) obj_->borrow.release_exclusive();
}

// Same initialisation order rule as ExclusiveBorrow. Only the failure message differs, so the two
// conflicts can be told apart.
SharedBorrow::SharedBorrow(PyObject* self)
    : obj_(reinterpret_cast<SceneObject*>(self)), ok_(obj_->borrow.try_shared()) {
  if (!ok_) PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
}
SharedBorrow::~SharedBorrow() {
  if (ok_) obj_->borrow.release_shared();
}

namespace {

// This is also the type's tp_doc. Its signature line is what scene_new_impl parses width and
// height against.
constexpr char SCENE_DOC[] =
    "Scene(width, height)\n--\n\n"
    "A retained display list for one page of width x height points.\n\n"
    "Units are points (1/72 inch), x to the right, y downward, origin at the top-left corner. "
    "Builder methods (add_*, begin_group, end_group) append in paint order; to_png, to_svg and "
    "to_pdf render the finished list and never change it, so a scene may be rendered many "
    "times and from several threads at once. While a thread renders, builder calls from other "
    "threads raise RuntimeError instead of waiting.\n\n"
    "Raises TypeError, naming the argument, when an argument has the wrong kind (colours are "
    "tuples of four ints 0-255; booleans must be bool), and OverflowError for an integer out "
    "of range.";

constexpr char ADD_PATH_DOC[] =
    "add_path($self, points, stroke_color=None, stroke_width=1.0, fill_color=None, close=False, "
    "dash=None, cap=\"butt\", join=\"round\", fill_rule=\"nonzero\")\n--\n\n"
    "Append a polyline through points, filled and/or stroked.\n\n"
    "`points` is a list of `(x, y)` tuples in points, or a C-contiguous float64 array of shape "
    "(N, 2), read in place. `close` joins the last point to the first. Nothing is drawn "
    "without a `stroke_color` or `fill_color` (each an `(r, g, b, a)` tuple of ints 0-255, "
    "straight alpha). `stroke_width` is in points.\n\n"
    "Caps: \"butt\", \"round\", \"square\"; joins: \"miter\", \"round\", \"bevel\"; an unknown "
    "cap is butt and an unknown join round. `dash` is a list of on/off lengths in points; "
    "fewer than two entries draw a solid line. Fill rules: \"nonzero\", \"evenodd\"; an "
    "unknown rule is nonzero.\n\n"
    "Returns None. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range. An array of another shape or dtype is a TypeError naming `points`. "
    "Raises RuntimeError \"Already borrowed\" while another thread renders or measures this "
    "scene.";

// The transform fields are parsed straight into the Affine a..f in the order shown here.
constexpr char BEGIN_GROUP_DOC[] =
    "begin_group($self, a, b, c, d, e, f, clip=None, opacity=1.0, clip_circle=None)\n--\n\n"
    "Open a group with transform (a, b, c, d, e, f), an optional rectangle or circle clip and "
    "an opacity applied to its content as a whole.\n\n"
    "The transform maps (x, y) to (a*x + c*y + e, b*x + d*y + f). `clip` is `(x, y, w, h)` and "
    "`clip_circle` `(cx, cy, r)`, both in the group's own coordinates; `opacity` is 0-1. "
    "Everything added until the matching end_group belongs to the group.\n\n"
    BUILDER_RETURNS_DOC;

constexpr char END_GROUP_DOC[] =
    "end_group($self)\n--\n\n"
    "Close the innermost open group; does nothing when none is open.\n\n"
    "Returns None. Raises RuntimeError \"Already borrowed\" while another thread renders or "
    "measures this scene.";

// tp_new receives a tuple and a dict, and parse_args takes the fast-call form. For example,
// Scene(400, height=300) gives nargs 1, flat [400, 300] and kwnames ("height",).
PyObject* scene_new_impl(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const Signature sig(SCENE_DOC, nullptr);
  // Re-pack the tuple/dict call into the fast-call form the parser takes.
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  // `flat` holds borrowed pointers. args and kwargs keep the objects alive for the whole call.
  std::vector<PyObject*> flat(size_t(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) flat[size_t(i)] = PyTuple_GET_ITEM(args, i);
  Ref kwnames;
  if (nkw) {
    kwnames = Ref(PyTuple_New(nkw));
    if (!kwnames) return nullptr;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    // `k` indexes both kwnames and the keyword tail of `flat`, which keeps each name beside its
    // value.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // PyTuple_SET_ITEM steals a reference, so the key is increfed first to give the tuple its
      // own.
      Py_INCREF(key);
      PyTuple_SET_ITEM(kwnames.get(), k, key);
      flat[size_t(nargs + k)] = value;
      ++k;
    }
  }
  double width = 0, height = 0;
  // Arguments are checked before allocation, so a bad call never creates a half-built object.
  if (!parse_args(sig, flat.data(), nargs, kwnames.get(), width, height)) return nullptr;
  // tp_alloc returns raw object memory. The placement news below must construct the C++ members
  // before anything uses them or dealloc destroys them.
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  auto* obj = reinterpret_cast<SceneObject*>(self);
  new (&obj->scene) Scene{};
  new (&obj->borrow) BorrowState{};
  obj->scene.width = width;
  obj->scene.height = height;
  return self;
}

// This wrapper keeps a C++ exception from crossing into the interpreter: any throw becomes a
// Python error via raise_panic.
PyObject* scene_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  try {
    return scene_new_impl(type, args, kwargs);
  } catch (...) {
    return raise_panic();
  }
}

// The explicit destructor calls mirror the placement news in scene_new_impl.
void scene_dealloc(PyObject* self) {
  auto* obj = reinterpret_cast<SceneObject*>(self);
  // The type is read before tp_free because self is invalid afterwards. A type from
  // PyType_FromSpec is a heap type that each instance keeps a reference to, so that reference is
  // dropped last.
  PyTypeObject* type = Py_TYPE(self);
  obj->scene.~Scene();
  obj->borrow.~BorrowState();
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* add_path(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ADD_PATH_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  PointsArg points;
  std::optional<Color> stroke_color, fill_color;
  double stroke_width = 1.0;
  bool close = false;
  std::optional<std::vector<float>> dash;
  std::string cap = "butt", join = "round", fill_rule = "nonzero";
  if (!parse_args(sig, args, nargs, kw, points, stroke_color, stroke_width, fill_color, close,
                  dash, cap, join, fill_rule))
    return nullptr;
  // dash is moved into the style; the other settings are copied.
  PathStyleArgs style{stroke_color, stroke_width, fill_color, close, std::move(dash), cap, join,
                      fill_rule};
  // points.xy() supplies the coordinates from either accepted form, a list of tuples or an (N, 2)
  // float64 array.
  tarnwick::add_path_xy(borrow.scene(), points.xy(), style);
  return none();
}

PyObject* begin_group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(BEGIN_GROUP_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  Affine t;
  std::optional<Rect4> clip;
  float opacity = 1.0f;
  std::optional<Circle3> clip_circle;
  if (!parse_args(sig, args, nargs, kw, t.a, t.b, t.c, t.d, t.e, t.f, clip, opacity,
                  clip_circle))
    return nullptr;
  tarnwick::begin_group(borrow.scene(), t, clip, opacity, clip_circle);
  return none();
}

// With no output variables, parse_args still rejects any positional or keyword argument.
PyObject* end_group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(END_GROUP_DOC, "Scene");
  ExclusiveBorrow borrow(self);
  if (!borrow) return nullptr;
  if (!parse_args(sig, args, nargs, kw)) return nullptr;
  tarnwick::end_group(borrow.scene());
  return none();
}

// Each entry points at guarded<fn>, not fn itself. The cast passes through void(*)() because the
// FastFn shape differs from PyCFunction, and the METH_FASTCALL | METH_KEYWORDS flags tell Python
// the real shape.
#define TW_METHOD(name, fn, doc) \
  { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<fn>)), \
    METH_FASTCALL | METH_KEYWORDS, doc }

// The Scene methods, in their fixed table order.
PyMethodDef SCENE_METHODS[] = {
    TW_METHOD("add_path", add_path, ADD_PATH_DOC),
    TW_METHOD("add_band_xform", add_band_xform, ADD_BAND_XFORM_DOC),
    TW_METHOD("add_line_xform", add_line_xform, ADD_LINE_XFORM_DOC),
    TW_METHOD("add_markers_xform", add_markers_xform, ADD_MARKERS_XFORM_DOC),
    TW_METHOD("add_markers_xform_colored", add_markers_xform_colored,
              ADD_MARKERS_XFORM_COLORED_DOC),
    TW_METHOD("add_colormapped_image", add_colormapped_image, ADD_COLORMAPPED_IMAGE_DOC),
    TW_METHOD("add_text", scene_add_text, ADD_TEXT_DOC),
    TW_METHOD("add_math", scene_add_math, ADD_MATH_DOC),
    TW_METHOD("measure_math", scene_measure_math, MEASURE_MATH_DOC),
    TW_METHOD("missing_glyphs", scene_missing_glyphs, MISSING_GLYPHS_DOC),
    TW_METHOD("math_unknown_commands", scene_math_unknown_commands, MATH_UNKNOWN_COMMANDS_DOC),
    TW_METHOD("add_image", add_image, ADD_IMAGE_DOC),
    TW_METHOD("begin_group", begin_group, BEGIN_GROUP_DOC),
    TW_METHOD("end_group", end_group, END_GROUP_DOC),
    TW_METHOD("measure_text", scene_measure_text, MEASURE_TEXT_DOC),
    TW_METHOD("font_vmetrics", scene_font_vmetrics, FONT_VMETRICS_DOC),
    TW_METHOD("text_decorations", scene_text_decorations, TEXT_DECORATIONS_DOC),
    TW_METHOD("to_pdf", to_pdf, TO_PDF_DOC),
    TW_METHOD("to_svg", to_svg, TO_SVG_DOC),
    TW_METHOD("to_png", to_png, TO_PNG_DOC),
    {nullptr, nullptr, 0, nullptr},
};

// The slot array ends at {0, nullptr}.
PyType_Slot SCENE_SLOTS[] = {
    {Py_tp_new, reinterpret_cast<void*>(scene_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(scene_dealloc)},
    {Py_tp_methods, SCENE_METHODS},
    {Py_tp_doc, const_cast<char*>(SCENE_DOC)},
    {0, nullptr},
};

// Item size is 0 because Scene objects have a fixed size. Py_TPFLAGS_BASETYPE is absent, so Python
// code cannot subclass Scene, and IMMUTABLETYPE blocks setting attributes on the type.
PyType_Spec SCENE_SPEC = {
    "_tarnwick_core.Scene",
    sizeof(SceneObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    SCENE_SLOTS,
};

}  // namespace

// The function-local static is initialised once, on the first call. That static reference keeps
// the type alive, and the module adds its own through PyModule_AddObjectRef.
PyTypeObject* scene_type() {
  static PyObject* type = PyType_FromSpec(&SCENE_SPEC);
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace tarnwick::py
