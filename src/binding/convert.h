// Argument conversion: one `convert` overload per argument kind, and the
// generic fast-call parser that maps positional and keyword arguments onto
// the parameters named in a function's text signature.
//
// Every convert() returns false with a Python exception set on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "binding/py.h"
#include "core/builders.h"
#include "core/scene.h"

namespace tarnwick::py {

// A float array copied out of the argument: one bulk copy for a 1-D
// contiguous float64 buffer, item by item for anything else.
struct F64Data {
  std::vector<double> values;
};

// A buffer export held while an argument is in use: it pins the exporter's
// memory, so the exporter cannot resize or free it meanwhile.
class HeldBuffer {
 public:
  HeldBuffer() = default;
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  ~HeldBuffer() { release(); }
  // The view to export into; hold() once the export succeeded and is kept.
  Py_buffer& view() { return view_; }
  void hold() { held_ = true; }
  void release() {
    if (held_) PyBuffer_Release(&view_);
    held_ = false;
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// A float array read in place: a 1-D contiguous, aligned float64 buffer is
// viewed without a copy (the held export pins its memory, so the exporter
// cannot resize or free it); anything else is converted item by item into an
// owned array as for F64Data. Only for entry points that keep the
// interpreter lock for the whole call, such as the array builders, where a
// copy of 10^6 points would cost more than the work itself.
class F64View {
 public:
  F64View() = default;
  F64View(const F64View&) = delete;
  F64View& operator=(const F64View&) = delete;
  std::span<const double> values() const { return data_; }

 private:
  friend bool convert(PyObject* o, F64View& out);
  HeldBuffer buffer_;
  std::vector<double> owned_;
  std::span<const double> data_;
};

// Kind 7: bytes/bytearray copied in one step, other sequences item by item.
struct ByteArray {
  std::vector<uint8_t> bytes;
};

// A str for text that only goes into a document (a title, a description):
// lone surrogates, which UTF-8 cannot carry, read as U+FFFD instead of
// failing the call.
struct DocumentText {
  std::string utf8;
};

// Kind 7 for a draw-ready lookup table: the rules of ByteArray, except that
// a colormap table (a list of (r, g, b) tuples) given in its place is called
// what it is instead of failing on its first tuple.
struct LutBytes {
  std::vector<uint8_t> bytes;
};

// The points of a path: a sequence of (x, y) tuples (kinds 6 and 5, with
// their messages), or any object exporting a buffer, which must then be a
// C-contiguous, aligned, native-order float64 array of shape (N, 2). The
// buffer is read in place (the held export pins its memory), so only for
// entry points that keep the interpreter lock for the whole call.
class PointsArg {
 public:
  PointsArg() = default;
  PointsArg(const PointsArg&) = delete;
  PointsArg& operator=(const PointsArg&) = delete;
  // Interleaved x0, y0, x1, y1, ...
  std::span<const double> xy() const { return data_; }

 private:
  friend bool convert(PyObject* o, PointsArg& out);
  HeldBuffer buffer_;
  std::vector<double> owned_;
  std::span<const double> data_;
};

// Text for the shaper, whose lengths and byte offsets are 32-bit: a str
// whose UTF-8 form is over 2^31 - 1 bytes raises ValueError naming the
// argument `text`, before any of it is encoded or copied.
struct ShapingText {
  std::string value;
};

// Looks up what conversion needs from the interpreter; called by the module's
// exec step, so that no conversion ever imports (and so never releases the
// interpreter lock inside a static initialiser).
bool init_convert();

// Raises TypeError "'{type}' object is not an instance of '{target}'"
// ("'None' is not an instance of ..." for None).
bool type_mismatch(PyObject* o, const char* target);

bool convert(PyObject* o, double& out);
bool convert(PyObject* o, float& out);
bool convert(PyObject* o, bool& out);
bool convert(PyObject* o, uint8_t& out);
bool convert(PyObject* o, uint16_t& out);
bool convert(PyObject* o, uint32_t& out);
bool convert(PyObject* o, size_t& out);
bool convert(PyObject* o, std::string& out);
bool convert(PyObject* o, ShapingText& out);
bool convert(PyObject* o, F64Data& out);
bool convert(PyObject* o, F64View& out);
bool convert(PyObject* o, ByteArray& out);
bool convert(PyObject* o, DocumentText& out);
bool convert(PyObject* o, LutBytes& out);
bool convert(PyObject* o, PointsArg& out);
bool convert(PyObject* o, Color& out);    // (r, g, b, a) bytes
bool convert(PyObject* o, Point& out);    // (x, y)
bool convert(PyObject* o, Rect4& out);    // (x, y, w, h)
bool convert(PyObject* o, Circle3& out);  // (cx, cy, r)

// Fixed tuples: a tuple (or subclass) of exactly n items; borrowed items.
bool tuple_items(PyObject* o, Py_ssize_t n, PyObject** items);

// Sequences: str refused, then the sequence check, then items in order.
// Returns a new reference to a list or tuple holding the items.
PyObject* sequence_items(PyObject* o);

// Declared before their definitions so that each can nest the others.
template <typename T>
bool convert(PyObject* o, std::optional<T>& out);
template <typename T>
bool convert(PyObject* o, std::vector<T>& out);
template <typename... T>
bool convert(PyObject* o, std::tuple<T...>& out);

template <typename T>
bool convert(PyObject* o, std::optional<T>& out) {
  if (o == Py_None) {
    out.reset();
    return true;
  }
  T value{};
  if (!convert(o, value)) return false;
  out = std::move(value);
  return true;
}

template <typename T>
bool convert(PyObject* o, std::vector<T>& out) {
  Ref fast(sequence_items(o));
  if (!fast) return false;
  std::vector<T> result;
  result.reserve(size_t(PySequence_Fast_GET_SIZE(fast.get())));
  // Converting an item may run Python code (__float__, __index__) that
  // shrinks or clears a list given to us: hold each item while it is read
  // and take the length afresh each step, as Python's own iteration does.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    Ref item(Py_NewRef(PySequence_Fast_GET_ITEM(fast.get(), i)));
    T value{};
    if (!convert(item.get(), value)) return false;
    result.push_back(std::move(value));
  }
  out = std::move(result);
  return true;
}

template <typename... T>
bool convert(PyObject* o, std::tuple<T...>& out) {
  PyObject* items[sizeof...(T) + 1];
  if (!tuple_items(o, sizeof...(T), items)) return false;
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (convert(items[I], std::get<I>(out)) && ...);
  }(std::index_sequence_for<T...>{});
}

// The parameter list of an entry point, read from its doc string, which
// starts with the text signature: "name($self, a, b=1.0)\n--\n\n...".
class Signature {
 public:
  // owner: the class name for methods ("Scene"), nullptr for functions.
  Signature(const char* doc, const char* owner);
  const std::string& qualname() const { return qualname_; }
  const std::vector<std::string>& params() const { return params_; }
  size_t required() const { return required_; }

 private:
  std::string qualname_;
  std::vector<std::string> params_;
  size_t required_ = 0;
};

// Places each argument into slots[i] (borrowed; nullptr when not given),
// raising the interpreter-style arity and keyword errors.
bool collect_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject** slots);

// Wraps a pending TypeError as "argument '{name}': {message}", chaining the
// original as __cause__; other exception types pass through unchanged.
void prefix_argument_error(const std::string& name);

template <typename T>
bool convert_arg(const Signature& sig, size_t i, PyObject* slot, T& out) {
  if (slot == nullptr) return true;  // not given: keep the default
  if (convert(slot, out)) return true;
  prefix_argument_error(sig.params()[i]);
  return false;
}

// Converts every argument into the given outputs, in parameter order.
// Outputs hold their defaults beforehand; absent arguments leave them as is.
template <typename... T>
bool parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, T&... outs) {
  PyObject* slots[sizeof...(T) + 1] = {};
  if (sig.params().size() != sizeof...(T)) {
    PyErr_Format(PyExc_SystemError, "%s: parameter list does not match its signature",
                 sig.qualname().c_str());
    return false;
  }
  if (!collect_args(sig, args, nargs, kwnames, slots)) return false;
  size_t i = 0;
  return ((convert_arg(sig, i, slots[i], outs) && (++i, true)) && ...);
}

// Result builders.
PyObject* none();

// A new list of str from anything holding UTF-8 text (std::string,
// std::string_view); a malformed byte becomes U+FFFD rather than an error.
template <typename S>
PyObject* str_list(const std::vector<S>& items) {
  Ref list(PyList_New(Py_ssize_t(items.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < items.size(); ++i) {
    PyObject* s = PyUnicode_DecodeUTF8(items[i].data(), Py_ssize_t(items[i].size()), "replace");
    if (!s) return nullptr;
    PyList_SET_ITEM(list.get(), Py_ssize_t(i), s);
  }
  return list.release();
}
PyObject* range_tuple(double lo, double hi);

}  // namespace tarnwick::py
