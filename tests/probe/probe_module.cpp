// A test-only module that drives the call boundary with native failures,
// which the real module never produces on purpose.
#include <new>
#include <stdexcept>
#include <string>

#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/gil.h"

namespace tarnwick::py {
namespace {

constexpr char FAIL_DOC[] = "fail(kind, release_gil=False)\n--\n\nThrow a C++ exception of a kind.";

PyObject* fail(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(FAIL_DOC, nullptr);
  std::string kind;
  bool release_gil = false;
  if (!parse_args(sig, args, nargs, kw, kind, release_gil)) return nullptr;
  auto go = [&] {
    if (kind == "runtime") throw std::runtime_error("invariant broken: " + kind);
    if (kind == "alloc") throw std::bad_alloc();
    if (kind == "int") throw 42;
  };
  if (release_gil) {
    GilRelease nogil;
    go();
  } else {
    go();
  }
  return none();
}

PyMethodDef METHODS[] = {
    {"fail", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<fail>)),
     METH_FASTCALL | METH_KEYWORDS, FAIL_DOC},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef MODULE = {PyModuleDef_HEAD_INIT, "_tarnwick_probe", "", -1, METHODS,
                      nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace tarnwick::py

PyMODINIT_FUNC PyInit__tarnwick_probe() {
  if (!tarnwick::py::init_errors() || !tarnwick::py::init_convert()) return nullptr;
  return PyModule_Create(&tarnwick::py::MODULE);
}
