// A test-only module that drives the call boundary with native failures,
// which the real module never produces on purpose.
#include <new>
#include <stdexcept>
#include <string>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/gil.h"
#include "core/resample.h"
#include "codec/png_encode.h"

namespace tarnwick::py {
namespace {

// The same string is both the docstring in METHODS and the text that sig is built from, so the
// documented call form and the parsed arguments come from one place.
constexpr char FAIL_DOC[] = "fail(kind, release_gil=False)\n--\n\nThrow a C++ exception of a kind.";

// Parses kind and release_gil. It then either throws one of three kinds of C++ exception or, for
// any other kind, returns None. Nothing here catches the throw; it goes out to guarded<fail>, the
// wrapper this function is registered through in METHODS.
PyObject* fail(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(FAIL_DOC, nullptr);
  std::string kind;
  bool release_gil = false;
  if (!parse_args(sig, args, nargs, kw, kind, release_gil)) return nullptr;
  // An unknown kind, including an empty string, matches no branch, so go returns normally.
  auto go = [&] {
    if (kind == "runtime") throw std::runtime_error("invariant broken: " + kind);
    if (kind == "alloc") throw std::bad_alloc();
    if (kind == "int") throw 42;
  };
  // With release_gil set, the throw happens while nogil is alive, so unwinding runs nogil's
  // destructor before the exception leaves this function.
  if (release_gil) {
    GilRelease nogil;
    go();
  } else {
    go();
  }
  return none();
}

constexpr char RESAMPLE_DOC[] =
    "resample(rgba, width, height, w, h)\n--\n\n"
    "Box-resample RGBA8 pixels to w x h, without the interpreter lock (for benchmarks).";

// The input bytes are moved into a shared const vector inside the lock-free block. The result is
// copied into a new bytes object only after the lock is held again.
PyObject* resample(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(RESAMPLE_DOC, nullptr);
  ByteArray rgba;
  uint32_t width = 0, height = 0, w = 0, h = 0;
  if (!parse_args(sig, args, nargs, kw, rgba, width, height, w, h)) return nullptr;
  ImageData out;
  {
    GilRelease nogil;
    ImageData in;
    // Moving avoids a copy of the whole pixel buffer; rgba is not read after this.
    in.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(rgba.bytes));
    in.width = width;
    in.height = height;
    out = resampled_to(in, w, h);
  }
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.pixels->data()),
                                   Py_ssize_t(out.pixels->size()));
}

constexpr char ENCODE_PNG_DOC[] =
    "encode_png(rgba, width, height, dpi=200.0)\n--\n\n"
    "PNG file of straight-alpha RGBA8 pixels at dpi, without the interpreter lock (for "
    "benchmarks, and for tests that compare with to_png).";

PyObject* encode_png(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(ENCODE_PNG_DOC, nullptr);
  ByteArray rgba;
  uint32_t width = 0, height = 0;
  double dpi = 200.0;
  if (!parse_args(sig, args, nargs, kw, rgba, width, height, dpi)) return nullptr;
  // The optional is declared outside the block so the result outlives nogil, yet it is only
  // constructed inside the block.
  std::optional<Expected<std::vector<uint8_t>>> png;
  {
    GilRelease nogil;
    png.emplace(tarnwick::encode_png(rgba.bytes, width, height, pixels_per_metre(dpi)));
  }
  // A false Expected means encoding failed, and its error is passed to raise_error instead of
  // returning bytes.
  if (!*png) return raise_error(png->error());
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(png->value().data()),
                                   Py_ssize_t(png->value().size()));
}

// The all-null entry at the end marks the end of the table for CPython.
PyMethodDef METHODS[] = {
    {"fail", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<fail>)),
     METH_FASTCALL | METH_KEYWORDS, FAIL_DOC},
    {"resample", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<resample>)),
     METH_FASTCALL | METH_KEYWORDS, RESAMPLE_DOC},
    {"encode_png", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<encode_png>)),
     METH_FASTCALL | METH_KEYWORDS, ENCODE_PNG_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// The name must match the PyInit__tarnwick_probe suffix for the import to find it.
PyModuleDef MODULE = {PyModuleDef_HEAD_INIT, "_tarnwick_probe", "", -1, METHODS,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace tarnwick::py

PyMODINIT_FUNC PyInit__tarnwick_probe() {
  // Both init steps must succeed before the module object is created; if either fails, the import
  // returns nullptr.
  if (!tarnwick::py::init_errors() || !tarnwick::py::init_convert()) return nullptr;
  return PyModule_Create(&tarnwick::py::MODULE);
}
