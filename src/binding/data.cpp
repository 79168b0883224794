// Data reductions: thin wrappers over src/data.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "data/ranges.h"

namespace tarnwick::py {
namespace {

constexpr char DATA_RANGE_DOC[] =
    "data_range(values)\n--\n\n(min, max) of the finite values, or None.";
constexpr char POSITIVE_RANGE_DOC[] =
    "positive_range(values)\n--\n\n(min, max) of the finite values above zero, or None.";
constexpr char PAIRED_RANGE_DOC[] =
    "paired_range(xs, ys)\n--\n\n"
    "((xmin, xmax), (ymin, ymax)) over the pairs whose two coordinates are finite, or None.";
constexpr char OFFSET_RANGE_DOC[] =
    "offset_range(values, offsets, two_sided=True)\n--\n\n"
    "(min, max) of values + offsets (and values - offsets when two_sided), or None.";

PyObject* optional_range(const std::optional<Range>& r) {
  if (!r) return none();
  return range_tuple(r->first, r->second);
}

PyObject* data_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(DATA_RANGE_DOC, nullptr);
  F64Data values;
  if (!parse_args(sig, args, nargs, kw, values)) return nullptr;
  return optional_range(tarnwick::data_range(values.values));
}

PyObject* positive_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(POSITIVE_RANGE_DOC, nullptr);
  F64Data values;
  if (!parse_args(sig, args, nargs, kw, values)) return nullptr;
  return optional_range(tarnwick::positive_range(values.values));
}

PyObject* paired_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(PAIRED_RANGE_DOC, nullptr);
  F64Data xs, ys;
  if (!parse_args(sig, args, nargs, kw, xs, ys)) return nullptr;
  auto r = tarnwick::paired_range(xs.values, ys.values);
  if (!r) return none();
  return Py_BuildValue("((dd)(dd))", r->first.first, r->first.second, r->second.first,
                       r->second.second);
}

PyObject* offset_range(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(OFFSET_RANGE_DOC, nullptr);
  F64Data values, offsets;
  bool two_sided = true;
  if (!parse_args(sig, args, nargs, kw, values, offsets, two_sided)) return nullptr;
  return optional_range(tarnwick::offset_range(values.values, offsets.values, two_sided));
}

}  // namespace

const PyMethodDef DATA_RANGE_DEF = TW_FUNCTION("data_range", data_range, DATA_RANGE_DOC);
const PyMethodDef POSITIVE_RANGE_DEF =
    TW_FUNCTION("positive_range", positive_range, POSITIVE_RANGE_DOC);
const PyMethodDef PAIRED_RANGE_DEF = TW_FUNCTION("paired_range", paired_range, PAIRED_RANGE_DOC);
const PyMethodDef OFFSET_RANGE_DEF = TW_FUNCTION("offset_range", offset_range, OFFSET_RANGE_DOC);

}  // namespace tarnwick::py
