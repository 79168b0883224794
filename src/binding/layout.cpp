// Figure layout and ticks: solve_layout with its three read-only result
// classes, and nice_ticks.
#include <new>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "binding/layout_types.h"
#include "layout/solve.h"
#include "layout/ticks.h"

namespace tarnwick::py {

namespace {

// --- result classes ---------------------------------------------------------
// No constructors, no setters: every getter builds a new object, so a
// caller can never alias or change a solved layout.

struct RectObject {
  // PyObject_New does not run C++ constructors, so r is filled by plain assignment in new_rect.
  // This relies on LayoutRect being a plain value type.
  PyObject_HEAD
  LayoutRect r;
};

// Holds a copy of one axes' rectangles. AXES_LAYOUT_GETSET reads each of its members through a
// pointer-to-member template.
struct AxesLayoutObject {
  PyObject_HEAD
  AxesRects a;
};

// The FigureLayout owns a vector of AxesRects. It is therefore built by placement new in
// new_layout and destroyed explicitly in layout_dealloc, since the object is raw memory from
// PyObject_New.
struct LayoutObject {
  PyObject_HEAD
  FigureLayout l;
};

// The type is fetched lazily. If creating it fails, nullptr is returned with the exception from
// PyType_FromSpec still pending.
PyObject* new_rect(const LayoutRect& r) {
  PyTypeObject* type = rect_type();
  if (!type) return nullptr;
  auto* o = PyObject_New(RectObject, type);
  if (!o) return nullptr;
  o->r = r;
  return reinterpret_cast<PyObject*>(o);
}

PyObject* new_axes_layout(const AxesRects& a) {
  PyTypeObject* type = axes_layout_type();
  if (!type) return nullptr;
  auto* o = PyObject_New(AxesLayoutObject, type);
  if (!o) return nullptr;
  o->a = a;
  return reinterpret_cast<PyObject*>(o);
}

// Placement new constructs the layout in the object's uninitialised storage. An assignment would
// instead run FigureLayout's assignment operator on a vector that was never constructed.
PyObject* new_layout(FigureLayout&& l) {
  PyTypeObject* type = layout_type();
  if (!type) return nullptr;
  auto* o = PyObject_New(LayoutObject, type);
  if (!o) return nullptr;
  new (&o->l) FigureLayout(std::move(l));
  return reinterpret_cast<PyObject*>(o);
}

// Heap types hold a reference to their type object.
void plain_dealloc(PyObject* self) {
  // The type is read before the memory is freed, because self cannot be touched afterwards. The
  // DECREF balances the reference PyObject_New takes on a heap type.
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);
}

void layout_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Undoes the placement new in new_layout and releases the axes vector before the object memory
  // is returned.
  reinterpret_cast<LayoutObject*>(self)->l.~FigureLayout();
  PyObject_Free(self);
  Py_DECREF(type);
}

const LayoutRect& rect_of(PyObject* self) { return reinterpret_cast<RectObject*>(self)->r; }

PyObject* rect_x(PyObject* self, void*) { return PyFloat_FromDouble(rect_of(self).x); }
PyObject* rect_y(PyObject* self, void*) { return PyFloat_FromDouble(rect_of(self).y); }
PyObject* rect_w(PyObject* self, void*) { return PyFloat_FromDouble(rect_of(self).w); }
PyObject* rect_h(PyObject* self, void*) { return PyFloat_FromDouble(rect_of(self).h); }
// The right edge is computed on read; for example x = 10 and w = 30 give 40. Only x and w are
// stored.
PyObject* rect_x1(PyObject* self, void*) {
  return PyFloat_FromDouble(rect_of(self).x + rect_of(self).w);
}
// With y growing downward from the top of the page, y + h is the bottom edge; for example y = 20
// and h = 15 give 35.
PyObject* rect_y1(PyObject* self, void*) {
  return PyFloat_FromDouble(rect_of(self).y + rect_of(self).h);
}

// tp_repr is not wrapped by guarded, so this function catches for itself. Building the string can
// throw, for example on allocation failure, and is routed to raise_panic like the TW_FUNCTION
// wrappers. Each field is formatted by fixed_decimals with 2.
PyObject* rect_repr(PyObject* self) noexcept {
  try {
    const LayoutRect& r = rect_of(self);
    std::string s = "Rect(x=" + fixed_decimals(r.x, 2) + ", y=" + fixed_decimals(r.y, 2) +
                    ", w=" + fixed_decimals(r.w, 2) + ", h=" + fixed_decimals(r.h, 2) + ")";
    return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size()));
  } catch (...) {
    return raise_panic();
  }
}

// Every setter is nullptr, so assigning to an attribute from Python fails and the rectangle stays
// read-only. The all-null entry ends the table.
PyGetSetDef RECT_GETSET[] = {
    {"x", rect_x, nullptr, "Left edge (points).", nullptr},
    {"y", rect_y, nullptr, "Top edge (points).", nullptr},
    {"w", rect_w, nullptr, "Width (points).", nullptr},
    {"h", rect_h, nullptr, "Height (points).", nullptr},
    {"x1", rect_x1, nullptr, "Right edge, x + w.", nullptr},
    {"y1", rect_y1, nullptr, "Bottom edge, y + h.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// One getter is instantiated per AxesRects member. Each read copies that member into a fresh Rect,
// so two reads of the same attribute give distinct objects.
template <LayoutRect AxesRects::*M>
PyObject* axes_rect(PyObject* self, void*) {
  return new_rect(reinterpret_cast<AxesLayoutObject*>(self)->a.*M);
}

PyGetSetDef AXES_LAYOUT_GETSET[] = {
    {"cell", axes_rect<&AxesRects::cell>, nullptr, "The whole grid cell.", nullptr},
    {"plot", axes_rect<&AxesRects::plot>, nullptr, "The data area.", nullptr},
    {"title", axes_rect<&AxesRects::title>, nullptr, "The title band.", nullptr},
    {"xlabel", axes_rect<&AxesRects::xlabel>, nullptr, "The x-axis label band.", nullptr},
    {"ylabel", axes_rect<&AxesRects::ylabel>, nullptr, "The y-axis label band.", nullptr},
    {"x_tick", axes_rect<&AxesRects::x_tick>, nullptr, "The x tick-label band.", nullptr},
    {"y_tick", axes_rect<&AxesRects::y_tick>, nullptr, "The y tick-label band.", nullptr},
    {"cbar", axes_rect<&AxesRects::cbar>, nullptr, "The colorbar.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const FigureLayout& layout_of(PyObject* self) {
  return reinterpret_cast<LayoutObject*>(self)->l;
}

// A new list of new AxesLayout objects is built on every access. If one item fails, Ref drops the
// list and the items already placed in it.
PyObject* layout_axes(PyObject* self, void*) {
  const std::vector<AxesRects>& axes = layout_of(self).axes;
  Ref list(PyList_New(Py_ssize_t(axes.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < axes.size(); ++i) {
    PyObject* item = new_axes_layout(axes[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
  }
  return list.release();
}
PyObject* layout_suptitle(PyObject* self, void*) { return new_rect(layout_of(self).suptitle); }
PyObject* layout_legend(PyObject* self, void*) { return new_rect(layout_of(self).legend); }

PyGetSetDef LAYOUT_GETSET[] = {
    {"axes", layout_axes, nullptr, "One AxesLayout per cell, in cell order.", nullptr},
    {"suptitle", layout_suptitle, nullptr, "The suptitle band.", nullptr},
    {"legend", layout_legend, nullptr, "The legend column.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr char RECT_DOC[] =
    "An axis-aligned rectangle `(x, y, w, h)` returned by solve_layout.\n\n"
    "In points, origin at the top-left of the page, y downward. Read-only; it cannot be "
    "created from Python.";
constexpr char AXES_LAYOUT_DOC[] =
    "Computed rectangles for one axes.\n\n"
    "Each attribute is a Rect in page points. Read-only; made only by solve_layout.";
constexpr char LAYOUT_DOC[] =
    "The full solved figure layout.\n\n"
    "Read-only; made only by solve_layout.";

// The slot entries take void pointers, hence the casts. PyType_FromSpec copies the Py_tp_doc
// string into the type.
PyType_Slot RECT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(plain_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(rect_repr)},
    {Py_tp_getset, RECT_GETSET},
    {Py_tp_doc, const_cast<char*>(RECT_DOC)},
    {0, nullptr},
};
PyType_Slot AXES_LAYOUT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(plain_dealloc)},
    {Py_tp_getset, AXES_LAYOUT_GETSET},
    {Py_tp_doc, const_cast<char*>(AXES_LAYOUT_DOC)},
    {0, nullptr},
};
PyType_Slot LAYOUT_SLOTS[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(layout_dealloc)},
    {Py_tp_getset, LAYOUT_GETSET},
    {Py_tp_doc, const_cast<char*>(LAYOUT_DOC)},
    {0, nullptr},
};

// IMMUTABLETYPE blocks setting attributes on the classes themselves. DISALLOW_INSTANTIATION makes
// calling a class raise TypeError, so instances come only from new_rect, new_axes_layout and
// new_layout. The flags do not include Py_TPFLAGS_HAVE_GC, matching objects that hold no Python
// references.
constexpr unsigned RESULT_FLAGS =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// The dotted name sets the class's __module__ to _tarnwick_core. An item size of 0 marks
// fixed-size instances.
PyType_Spec RECT_SPEC = {"_tarnwick_core.Rect", sizeof(RectObject), 0, RESULT_FLAGS, RECT_SLOTS};
PyType_Spec AXES_LAYOUT_SPEC = {"_tarnwick_core.AxesLayout", sizeof(AxesLayoutObject), 0,
                                RESULT_FLAGS, AXES_LAYOUT_SLOTS};
PyType_Spec LAYOUT_SPEC = {"_tarnwick_core.Layout", sizeof(LayoutObject), 0, RESULT_FLAGS,
                           LAYOUT_SLOTS};

// --- functions --------------------------------------------------------------

constexpr char NICE_TICKS_DOC[] =
    "nice_ticks(vmin, vmax, max_ticks=7)\n--\n\n"
    "Locate \"nice\" axis ticks for [vmin, vmax] and return (value, label) pairs, values "
    "ascending, at most about max_ticks of them, labels sharing one number of decimals.\n\n"
    "Returns a list of `(float, str)`. Raises TypeError, naming the argument, when an argument "
    "has the wrong kind (colours are tuples of four ints 0-255; booleans must be bool), and "
    "OverflowError for an integer out of range.";

constexpr char SOLVE_LAYOUT_DOC[] =
    "solve_layout(width, height, nrows, ncols, cells, outer_margin=5.0, hspace=0.0, wspace=0.0, "
    "suptitle_h=0.0, legend_w=0.0, spans=None, width_ratios=None, height_ratios=None)\n--\n\n"
    "Place the suptitle band, the legend column and a grid of axes in one pass and return a "
    "Layout (all sizes in points, origin at the top-left). `cells` is a row-major list of "
    "`(title_h, xlabel_h, ylabel_w, x_tick_h, y_tick_w, cbar_w, cbar_h)` band sizes (points), "
    "followed by `y_tick_min_w` and `right_w`: nine numbers per cell. `cbar_h` reserves a "
    "*horizontal* colorbar beneath the plot instead of `cbar_w`'s vertical one beside it. "
    "`spans` places cells as (row, col, rowspan, colspan) instead of one per grid position; "
    "`width_ratios` and `height_ratios` weight the columns and rows.\n\n"
    "Ratios are used only when there is one positive, finite ratio per column (row); otherwise "
    "the columns (rows) are equal.\n\n"
    "Returns a Layout. Raises TypeError, naming the argument, when an argument has the wrong "
    "kind (colours are tuples of four ints 0-255; booleans must be bool), and OverflowError "
    "for an integer out of range. Raises MemoryError when the grid would need more than 4 GB.";

using BandTuple = std::tuple<double, double, double, double, double, double, double, double, double>;
using SpanTuple = std::tuple<size_t, size_t, size_t, size_t>;

// max_ticks starts at 7, the default in the signature line, and is overwritten only when the
// caller passes it.
PyObject* nice_ticks(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(NICE_TICKS_DOC, nullptr);
  double vmin = 0, vmax = 0;
  size_t max_ticks = 7;
  if (!parse_args(sig, args, nargs, kw, vmin, vmax, max_ticks)) return nullptr;
  const std::vector<Tick> ticks = tarnwick::nice_ticks(vmin, vmax, max_ticks);
  Ref list(PyList_New(Py_ssize_t(ticks.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < ticks.size(); ++i) {
    // "(ds#)" builds (float, str) pairs, with the label read by its explicit length. The ticks
    // keep the order nice_ticks returns.
    PyObject* item = Py_BuildValue("(ds#)", ticks[i].value, ticks[i].label.data(),
                                   Py_ssize_t(ticks[i].label.size()));
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), item);
  }
  return list.release();
}

// The Python-side tuples are parsed into local vectors first and then copied into FigureSpec's own
// cell and span structs.
PyObject* solve_layout(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(SOLVE_LAYOUT_DOC, nullptr);
  FigureSpec spec;
  std::vector<BandTuple> cells;
  std::optional<std::vector<SpanTuple>> spans;
  // The outputs follow the parameter order of the signature line exactly. The defaults for
  // optional arguments are whatever FigureSpec's fields hold before parsing.
  if (!parse_args(sig, args, nargs, kw, spec.width, spec.height, spec.nrows, spec.ncols, cells,
                  spec.outer_margin, spec.hspace, spec.wspace, spec.suptitle_h, spec.legend_w,
                  spans, spec.width_ratios, spec.height_ratios))
    return nullptr;
  spec.cells.reserve(cells.size());
  for (const BandTuple& c : cells) {
    // The nine numbers go into the cell struct positionally, in docstring order: title_h,
    // xlabel_h, ylabel_w, x_tick_h, y_tick_w, cbar_w, cbar_h, y_tick_min_w, right_w. Reordering
    // either side silently swaps bands.
    auto [a, b, cc, d, e, f, g, h, i] = c;
    spec.cells.push_back({a, b, cc, d, e, f, g, h, i});
  }
  // None leaves spec.spans disengaged. A list, even an empty one, engages it, so an empty spans
  // list is passed on as zero spans rather than as no spans.
  if (spans) {
    spec.spans.emplace();
    spec.spans->reserve(spans->size());
    for (const SpanTuple& s : *spans) {
      auto [r, c, rs, cs] = s;
      spec.spans->push_back({r, c, rs, cs});
    }
  }
  // An expected failure comes back as the error value and is raised by raise_error. The docstring
  // names MemoryError for a grid needing over 4 GB.
  Expected<FigureLayout> layout = tarnwick::solve_layout(spec);
  if (!layout) return raise_error(layout.error());
  // The solved layout is moved into the new Python object instead of copied.
  return new_layout(std::move(layout.value()));
}

}  // namespace

// Each class is created on the first call, and the function-local static keeps it for the life of
// the process. Later calls return the same type object.
PyTypeObject* rect_type() {
  static PyObject* type = PyType_FromSpec(&RECT_SPEC);
  return reinterpret_cast<PyTypeObject*>(type);
}
PyTypeObject* axes_layout_type() {
  static PyObject* type = PyType_FromSpec(&AXES_LAYOUT_SPEC);
  return reinterpret_cast<PyTypeObject*>(type);
}
PyTypeObject* layout_type() {
  static PyObject* type = PyType_FromSpec(&LAYOUT_SPEC);
  return reinterpret_cast<PyTypeObject*>(type);
}

const PyMethodDef NICE_TICKS_DEF = TW_FUNCTION("nice_ticks", nice_ticks, NICE_TICKS_DOC);
const PyMethodDef SOLVE_LAYOUT_DEF = TW_FUNCTION("solve_layout", solve_layout, SOLVE_LAYOUT_DOC);

}  // namespace tarnwick::py
