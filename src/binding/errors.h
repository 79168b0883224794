#pragma once

#include <string>

#include "binding/py.h"
#include "core/status.h"

namespace tarnwick::py {

// Raises an expected native failure as ValueError / MemoryError.
PyObject* raise_error(const Error& e);

// The exception a C++ failure escaping native code becomes: a BaseException
// subclass, so ordinary `except Exception` handlers do not swallow it. An
// InputError (the caller's mistake found inside the work) becomes ValueError
// instead, and running out of memory MemoryError.
bool init_errors();  // called by the module's exec step
PyObject* panic_exception_type();
PyObject* raise_panic();  // call inside a catch block

// Catches every C++ exception at the call boundary; nothing crosses into
// the interpreter and nothing aborts.
template <FastFn F>
PyObject* guarded(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames) noexcept {
  try {
    return F(self, args, nargs, kwnames);
  } catch (...) {
    return raise_panic();
  }
}

}  // namespace tarnwick::py
