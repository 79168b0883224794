#include "binding/convert.h"

#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace tarnwick::py {

namespace {

const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

PyObject* SEQUENCE_ABC = nullptr;  // collections.abc.Sequence

// Reads an integer (int or __index__, never a float) into a C long long.
// Returns false with the interpreter's own error (TypeError for floats,
// OverflowError beyond 64 bits).
bool index_value(PyObject* o, long long& out) {
  Ref idx(PyNumber_Index(o));
  if (!idx) return false;
  out = PyLong_AsLongLong(idx.get());
  return !(out == -1 && PyErr_Occurred());
}

template <typename U>
bool convert_small_unsigned(PyObject* o, U& out) {
  long long v;
  // Plain ints (the bulk of colour lists) skip the __index__ protocol.
  int overflow = 0;
  if (PyLong_CheckExact(o) && (v = PyLong_AsLongLongAndOverflow(o, &overflow), !overflow)) {
    if (v == -1 && PyErr_Occurred()) return false;
  } else if (!index_value(o, v)) {
    return false;
  }
  if (v < 0 || static_cast<unsigned long long>(v) > static_cast<unsigned long long>(U(~U(0)))) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<U>(v);
  return true;
}

bool is_numpy_bool(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  std::string_view name = t->tp_name;  // "numpy.bool" / "numpy.bool_"
  if (name == "numpy.bool" || name == "numpy.bool_") return true;
  // Heap types report a bare name; check the module attribute then.
  std::string_view bare = name.substr(name.rfind('.') == std::string_view::npos
                                          ? 0
                                          : name.rfind('.') + 1);
  if (bare != "bool" && bare != "bool_") return false;
  Ref mod(PyObject_GetAttrString(reinterpret_cast<PyObject*>(t), "__module__"));
  if (!mod) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(mod.get()) && PyUnicode_CompareWithASCIIString(mod.get(), "numpy") == 0;
}

// Takes the buffer of o into view when it is a 1-D contiguous, aligned
// float64 array; otherwise leaves nothing held and no error set.
bool f64_view(PyObject* o, Py_buffer& view) {
  if (!PyObject_CheckBuffer(o)) return false;
  if (PyObject_GetBuffer(o, &view, PyBUF_FULL_RO) != 0) {
    PyErr_Clear();
    return false;
  }
  bool usable = view.shape != nullptr && view.strides != nullptr && view.itemsize == 8 &&
                view.ndim == 1 && view.format != nullptr &&
                (reinterpret_cast<uintptr_t>(view.buf) % 8) == 0 &&
                PyBuffer_IsContiguous(&view, 'C');
  if (usable) {
    // Only doubles in this machine's byte order may be copied as they are;
    // the other order ('>d' here) goes item by item, where the exporter's
    // own item access swaps the bytes.
    constexpr const char* NATIVE_ORDER = std::endian::native == std::endian::little ? "=<@" : "=>!@";
    std::string_view fmt = view.format;
    if (fmt.size() == 2 && std::strchr(NATIVE_ORDER, fmt[0]) != nullptr) fmt.remove_prefix(1);
    usable = fmt == "d";
  }
  if (!usable) PyBuffer_Release(&view);
  return usable;
}

// Large copies spend most of their time in page faults on first touch;
// transparent huge pages (where the system offers them on request) cut those
// by 512. Only whole pages inside the block are advised.
void advise_huge_pages(void* p, size_t bytes) {
  constexpr size_t kMin = size_t(4) << 20, kPage = 4096;
  if (bytes < kMin) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The one-copy path for 1-D contiguous, aligned float64 buffers. Returns
// 1 when used, 0 when the object must take the per-item path, -1 on error.
int f64_buffer(PyObject* o, std::vector<double>& out) {
  Py_buffer view;
  if (!f64_view(o, view)) return 0;
  const auto* first = static_cast<const double*>(view.buf);
  try {
    out.clear();
    out.reserve(size_t(view.shape[0]));
    advise_huge_pages(out.data(), out.capacity() * sizeof(double));
    out.assign(first, first + view.shape[0]);  // one copy, no zero-fill first
  } catch (...) {
    PyBuffer_Release(&view);
    PyErr_NoMemory();
    return -1;
  }
  PyBuffer_Release(&view);
  return 1;
}

// "2-D buffer of shape (3, 2) and format 'd'" for messages about a buffer
// that is not what an argument takes.
std::string describe_buffer(const Py_buffer& v) {
  std::string s = std::to_string(v.ndim) + "-D buffer";
  if (v.shape != nullptr && v.ndim > 0) {
    s += " of shape (";
    for (int i = 0; i < v.ndim; ++i) s += (i ? ", " : "") + std::to_string(v.shape[i]);
    s += v.ndim == 1 ? ",)" : ")";
  }
  s += " and format '" + std::string(v.format ? v.format : "B") + "'";
  return s;
}

// Replaces the pending TypeError with one whose message is `message`,
// chaining the original as its cause.
void replace_type_error(const std::string& message) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb) PyException_SetTraceback(value, tb);
  Ref cause(value);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  Ref exc(PyObject_CallFunction(PyExc_TypeError, "s#", message.data(), Py_ssize_t(message.size())));
  if (!exc) return;
  PyException_SetCause(exc.get(), cause.release());  // steals
  PyErr_SetObject(PyExc_TypeError, exc.get());
}

// An item that is itself an array or a row: the caller handed a 2-D shape
// where a flat one belongs.
bool is_nested(PyObject* item) {
  return !PyUnicode_Check(item) && !PyBytes_Check(item) &&
         (PySequence_Check(item) || PyObject_CheckBuffer(item));
}

// The per-item path of float arrays (kinds 6 and 1). A 2-D array or a list
// of rows fails on its first row; that is said in words of the argument
// rather than the row's own conversion message.
bool f64_items(PyObject* o, std::vector<double>& out) {
  Ref fast(sequence_items(o));
  if (!fast) return false;
  std::vector<double> result;
  result.reserve(size_t(PySequence_Fast_GET_SIZE(fast.get())));
  // Converting an item may run Python code (__float__) that shrinks or
  // clears a list given to us: hold each item while it is read and take the
  // length afresh each step, as Python's own iteration does.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    Ref item(Py_NewRef(PySequence_Fast_GET_ITEM(fast.get(), i)));
    double v;
    if (!convert(item.get(), v)) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError) || !is_nested(item.get())) return false;
      std::string got;
      Py_buffer view;
      if (PyObject_CheckBuffer(o) && PyObject_GetBuffer(o, &view, PyBUF_FULL_RO) == 0) {
        got = describe_buffer(view);
        PyBuffer_Release(&view);
      } else {
        PyErr_Clear();
        got = "a sequence whose item " + std::to_string(i) + " is a '" + type_name(item.get()) +
              "'";
      }
      if (!got.empty() && got.front() != 'a') got = "a " + got;
      replace_type_error("expected a 1-D sequence or buffer of floats, got " + got);
      return false;
    }
    result.push_back(v);
  }
  out = std::move(result);
  return true;
}

}  // namespace

bool init_convert() {
  if (SEQUENCE_ABC) return true;
  Ref mod(PyImport_ImportModule("collections.abc"));
  if (!mod) return false;
  SEQUENCE_ABC = PyObject_GetAttrString(mod.get(), "Sequence");
  return SEQUENCE_ABC != nullptr;
}

bool type_mismatch(PyObject* o, const char* target) {
  if (o == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", target);
  } else {
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_name(o), target);
  }
  return false;
}

bool convert(PyObject* o, double& out) {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  out = PyFloat_AsDouble(o);
  return !(out == -1.0 && PyErr_Occurred());
}

bool convert(PyObject* o, float& out) {
  double d;
  if (!convert(o, d)) return false;
  out = static_cast<float>(d);
  return true;
}

bool convert(PyObject* o, bool& out) {
  if (o == Py_True || o == Py_False) {
    out = o == Py_True;
    return true;
  }
  if (is_numpy_bool(o)) {
    int t = PyObject_IsTrue(o);
    if (t < 0) return false;
    out = t != 0;
    return true;
  }
  return type_mismatch(o, "bool");
}

bool convert(PyObject* o, uint8_t& out) { return convert_small_unsigned(o, out); }
bool convert(PyObject* o, uint16_t& out) { return convert_small_unsigned(o, out); }
bool convert(PyObject* o, uint32_t& out) { return convert_small_unsigned(o, out); }

bool convert(PyObject* o, size_t& out) {
  Ref idx(PyNumber_Index(o));
  if (!idx) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = static_cast<size_t>(v);
  return true;
}

bool convert(PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) return type_mismatch(o, "str");
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) return false;
  out.assign(s, size_t(n));
  return true;
}

bool convert(PyObject* o, DocumentText& out) {
  if (!PyUnicode_Check(o)) return type_mismatch(o, "str");
  Py_ssize_t n;
  if (const char* s = PyUnicode_AsUTF8AndSize(o, &n)) {
    out.utf8.assign(s, size_t(n));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  // Only lone surrogates stop the plain conversion: encode by hand.
  const Py_ssize_t len = PyUnicode_GetLength(o);
  const int kind = PyUnicode_KIND(o);
  const void* data = PyUnicode_DATA(o);
  std::string text;
  text.reserve(size_t(len) * 3);
  for (Py_ssize_t i = 0; i < len; ++i) {
    uint32_t cp = PyUnicode_READ(kind, data, i);
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      text += char(cp);
    } else if (cp < 0x800) {
      text += char(0xC0 | (cp >> 6));
      text += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      text += char(0xE0 | (cp >> 12));
      text += char(0x80 | ((cp >> 6) & 0x3F));
      text += char(0x80 | (cp & 0x3F));
    } else {
      text += char(0xF0 | (cp >> 18));
      text += char(0x80 | ((cp >> 12) & 0x3F));
      text += char(0x80 | ((cp >> 6) & 0x3F));
      text += char(0x80 | (cp & 0x3F));
    }
  }
  out.utf8 = std::move(text);
  return true;
}

namespace {

// Bytes of UTF-8 beyond one per code point.
template <typename Unit>
size_t utf8_extra(const Unit* s, size_t n) {
  size_t extra = 0;
  size_t i = 0;
  if constexpr (sizeof(Unit) == 1) {
    // Latin-1: one more byte for each unit with its high bit set, counted
    // eight units at a time.
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      extra += size_t(__builtin_popcountll(w & 0x8080808080808080ull));
    }
  }
  for (; i < n; ++i) {
    const uint32_t c = s[i];
    extra += size_t(c >= 0x80) + size_t(c >= 0x800) + size_t(c >= 0x10000);
  }
  return extra;
}

// Whether the UTF-8 form of str o has at most `limit` bytes, counted from
// its code points (a cheap bound first) without encoding it.
bool utf8_fits(PyObject* o, size_t limit) {
  const size_t n = size_t(PyUnicode_GET_LENGTH(o));
  if (PyUnicode_IS_ASCII(o)) return n <= limit;
  const int kind = PyUnicode_KIND(o);
  const size_t widest = kind == PyUnicode_1BYTE_KIND ? 2 : kind == PyUnicode_2BYTE_KIND ? 3 : 4;
  if (n <= limit / widest) return true;
  if (n > limit) return false;
  size_t extra = 0;
  if (kind == PyUnicode_1BYTE_KIND) {
    extra = utf8_extra(PyUnicode_1BYTE_DATA(o), n);
  } else if (kind == PyUnicode_2BYTE_KIND) {
    extra = utf8_extra(PyUnicode_2BYTE_DATA(o), n);
  } else {
    extra = utf8_extra(PyUnicode_4BYTE_DATA(o), n);
  }
  return n + extra <= limit;
}

}  // namespace

bool convert(PyObject* o, ShapingText& out) {
  if (!PyUnicode_Check(o)) return type_mismatch(o, "str");
  constexpr size_t kMaxBytes = 2147483647;
  if (!utf8_fits(o, kMaxBytes)) {
    PyErr_SetString(PyExc_ValueError,
                    "argument 'text': too long to shape (more than 2147483647 bytes as UTF-8)");
    return false;
  }
  return convert(o, out.value);
}

PyObject* sequence_items(PyObject* o) {
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return nullptr;
  }
  if (!PySequence_Check(o)) {
    int r = PyObject_IsInstance(o, SEQUENCE_ABC);
    if (r < 0) return nullptr;
    if (r == 0) {
      type_mismatch(o, "Sequence");
      return nullptr;
    }
  }
  return PySequence_Fast(o, "expected a sequence");
}

bool convert(PyObject* o, F64Data& out) {
  int r = f64_buffer(o, out.values);
  if (r != 0) return r > 0;
  return f64_items(o, out.values);
}

bool convert(PyObject* o, F64View& out) {
  out.buffer_.release();
  Py_buffer& view = out.buffer_.view();
  if (f64_view(o, view)) {
    out.buffer_.hold();
    out.data_ = {static_cast<const double*>(view.buf), size_t(view.shape[0])};
    return true;
  }
  if (!f64_items(o, out.owned_)) return false;
  out.data_ = out.owned_;
  return true;
}

bool convert(PyObject* o, ByteArray& out) {
  if (PyBytes_Check(o)) {
    const auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
    out.bytes.assign(p, p + PyBytes_GET_SIZE(o));
    return true;
  }
  if (PyByteArray_Check(o)) {
    const auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
    out.bytes.assign(p, p + PyByteArray_GET_SIZE(o));
    return true;
  }
  return convert(o, out.bytes);
}

bool convert(PyObject* o, LutBytes& out) {
  ByteArray bytes;
  if (convert(o, bytes)) {
    out.bytes = std::move(bytes.bytes);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_TypeError) || PyUnicode_Check(o) || !PySequence_Check(o))
    return false;
  // Only a sequence of rows gets the new words; other refusals keep theirs.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  Ref fast(PySequence_Fast(o, "expected a sequence"));
  const bool rows = fast && PySequence_Fast_GET_SIZE(fast.get()) > 0 &&
                    is_nested(PySequence_Fast_GET_ITEM(fast.get(), 0));
  std::string item_type = rows ? type_name(PySequence_Fast_GET_ITEM(fast.get(), 0)) : "";
  if (!fast) PyErr_Clear();
  PyErr_Restore(type, value, tb);
  if (!rows) return false;
  replace_type_error("expected a LUT of 1024 bytes from colormap_rgba_lut, got a sequence of '" +
                     item_type +
                     "' items (a colormap table becomes a LUT through "
                     "colormap_rgba_lut(table, alpha))");
  return false;
}

bool convert(PyObject* o, PointsArg& out) {
  out.buffer_.release();
  Py_buffer& view = out.buffer_.view();
  // Objects that export no buffer (lists, tuples) and buffers of Python
  // objects (numpy object arrays, whose items may be tuples) take the
  // sequence-of-tuples path with its own rules and messages.
  bool exported = PyObject_CheckBuffer(o) && PyObject_GetBuffer(o, &view, PyBUF_FULL_RO) == 0;
  if (exported && view.format != nullptr && std::string_view(view.format) == "O") {
    PyBuffer_Release(&view);
    exported = false;
  }
  if (exported) {
    const Py_buffer& v = view;
    constexpr const char* NATIVE_ORDER =
        std::endian::native == std::endian::little ? "=<@" : "=>!@";
    std::string_view fmt = v.format ? v.format : "B";
    if (fmt.size() == 2 && std::strchr(NATIVE_ORDER, fmt[0]) != nullptr) fmt.remove_prefix(1);
    const bool usable = v.ndim == 2 && v.shape != nullptr && v.shape[1] == 2 &&
                        v.itemsize == 8 && fmt == "d" &&
                        (reinterpret_cast<uintptr_t>(v.buf) % 8) == 0 &&
                        PyBuffer_IsContiguous(&v, 'C');
    if (!usable) {
      const std::string got = describe_buffer(v);
      PyBuffer_Release(&view);
      PyErr_Format(PyExc_TypeError,
                   "expected a sequence of (x, y) tuples or a C-contiguous float64 buffer of "
                   "shape (N, 2), got a %s",
                   got.c_str());
      return false;
    }
    out.buffer_.hold();
    out.data_ = {static_cast<const double*>(v.buf), size_t(v.shape[0]) * 2};
    return true;
  }
  PyErr_Clear();
  Ref fast(sequence_items(o));
  if (!fast) return false;
  std::vector<double> xy;
  xy.reserve(2 * size_t(PySequence_Fast_GET_SIZE(fast.get())));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    Ref item(Py_NewRef(PySequence_Fast_GET_ITEM(fast.get(), i)));
    Point p;
    if (!convert(item.get(), p)) return false;
    xy.push_back(p.x);
    xy.push_back(p.y);
  }
  out.owned_ = std::move(xy);
  out.data_ = out.owned_;
  return true;
}

bool tuple_items(PyObject* o, Py_ssize_t n, PyObject** items) {
  if (!PyTuple_Check(o)) return type_mismatch(o, "tuple");
  const Py_ssize_t m = PyTuple_GET_SIZE(o);
  if (m != n) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length %zd, but got tuple of length %zd", n,
                 m);
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) items[i] = PyTuple_GET_ITEM(o, i);
  return true;
}

bool convert(PyObject* o, Color& out) {
  PyObject* it[4];
  return tuple_items(o, 4, it) && convert(it[0], out.r) && convert(it[1], out.g) &&
         convert(it[2], out.b) && convert(it[3], out.a);
}

bool convert(PyObject* o, Point& out) {
  PyObject* it[2];
  return tuple_items(o, 2, it) && convert(it[0], out.x) && convert(it[1], out.y);
}

bool convert(PyObject* o, Rect4& out) {
  PyObject* it[4];
  return tuple_items(o, 4, it) && convert(it[0], out.x) && convert(it[1], out.y) &&
         convert(it[2], out.w) && convert(it[3], out.h);
}

bool convert(PyObject* o, Circle3& out) {
  PyObject* it[3];
  return tuple_items(o, 3, it) && convert(it[0], out.cx) && convert(it[1], out.cy) &&
         convert(it[2], out.r);
}

// ---------------------------------------------------------------------------
// Signatures and arity

Signature::Signature(const char* doc, const char* owner) {
  std::string_view d = doc;
  const size_t open = d.find('(');
  // The list ends at the parenthesis matching the first: defaults may hold
  // tuples, such as color=(0, 0, 0, 255).
  size_t close = open;
  for (int depth = 0; close < d.size(); ++close) {
    if (d[close] == '(') ++depth;
    if (d[close] == ')' && --depth == 0) break;
  }
  std::string_view name = d.substr(0, open);
  qualname_ = owner ? std::string(owner) + "." + std::string(name) : std::string(name);
  std::string_view list = d.substr(open + 1, close - open - 1);
  bool seen_default = false;
  while (!list.empty()) {
    size_t comma = 0;
    int depth = 0;
    bool in_str = false;
    for (; comma < list.size(); ++comma) {
      char c = list[comma];
      if (c == '"') in_str = !in_str;
      if (in_str) continue;
      if (c == '(' || c == '[') ++depth;
      if (c == ')' || c == ']') --depth;
      if (c == ',' && depth == 0) break;
    }
    std::string_view item = list.substr(0, comma);
    list = comma < list.size() ? list.substr(comma + 1) : std::string_view{};
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.empty() || item.front() == '$' || item == "/" || item == "*") continue;
    const size_t eq = item.find('=');
    std::string_view pname = item.substr(0, eq);
    while (!pname.empty() && pname.back() == ' ') pname.remove_suffix(1);
    params_.emplace_back(pname);
    if (eq == std::string_view::npos && !seen_default) {
      ++required_;
    } else {
      seen_default = true;
    }
  }
}

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" as the interpreter words it.
std::string name_list(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    s += "'" + names[i] + "'";
  }
  return s;
}

}  // namespace

bool collect_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject** slots) {
  const auto& params = sig.params();
  const size_t np = params.size();
  const char* f = sig.qualname().c_str();
  if (size_t(nargs) > np) {
    const size_t req = sig.required();
    const char* were = nargs == 1 ? "was" : "were";
    if (req == np) {
      PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given", f, np,
                   np == 1 ? "" : "s", nargs, were);
    } else {
      PyErr_Format(PyExc_TypeError,
                   "%s() takes from %zu to %zu positional arguments but %zd %s given", f, req, np,
                   nargs, were);
    }
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t klen;
    const char* kname = PyUnicode_AsUTF8AndSize(key, &klen);
    if (!kname) return false;
    size_t idx = np;
    for (size_t p = 0; p < np; ++p) {
      if (params[p].size() == size_t(klen) && std::memcmp(params[p].data(), kname, klen) == 0) {
        idx = p;
        break;
      }
    }
    if (idx == np) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", f, kname);
      return false;
    }
    if (slots[idx] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", f, kname);
      return false;
    }
    slots[idx] = args[nargs + k];
  }
  std::vector<std::string> missing;
  for (size_t p = 0; p < sig.required(); ++p)
    if (slots[p] == nullptr) missing.push_back(params[p]);
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", f,
                 missing.size(), missing.size() == 1 ? "" : "s", name_list(missing).c_str());
    return false;
  }
  return true;
}

void prefix_argument_error(const std::string& name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb) PyException_SetTraceback(value, tb);
  Ref cause(value);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  Ref msg(PyObject_Str(cause.get()));
  if (!msg) return;
  Ref text(PyUnicode_FromFormat("argument '%s': %U", name.c_str(), msg.get()));
  if (!text) return;
  Ref exc(PyObject_CallOneArg(PyExc_TypeError, text.get()));
  if (!exc) return;
  PyException_SetCause(exc.get(), cause.release());  // steals
  PyErr_SetObject(PyExc_TypeError, exc.get());
}

PyObject* none() { Py_RETURN_NONE; }

PyObject* range_tuple(double lo, double hi) { return Py_BuildValue("(dd)", lo, hi); }

}  // namespace tarnwick::py
