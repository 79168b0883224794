#include "binding/errors.h"

#include <exception>
#include <new>

namespace tarnwick::py {

PyObject* raise_error(const Error& e) {
  PyObject* type = e.kind == ErrorKind::Memory ? PyExc_MemoryError : PyExc_ValueError;
  PyErr_SetString(type, e.message.c_str());
  return nullptr;
}

namespace {
PyObject* PANIC_TYPE = nullptr;
}

bool init_errors() {
  // Created once and kept for the life of the process; deliberately not an
  // attribute of the module.
  if (!PANIC_TYPE) {
    PANIC_TYPE = PyErr_NewExceptionWithDoc("_tarnwick_core.PanicException",
                                           "An internal invariant failed inside native code.",
                                           PyExc_BaseException, nullptr);
  }
  return PANIC_TYPE != nullptr;
}

PyObject* panic_exception_type() { return PANIC_TYPE; }

PyObject* raise_panic() {
  std::string message = "native code failed";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory is the caller's to handle (a smaller figure, a
    // lower dpi), not an invariant failure.
    PyErr_Clear();
    PyErr_SetString(PyExc_MemoryError,
                    "out of memory: the native work needed more memory than could be allocated");
    return nullptr;
  } catch (const InputError& e) {
    // The caller's own input, found deep inside the work: theirs to catch.
    PyErr_Clear();
    PyErr_SetString(PyExc_ValueError, e.what());
    return nullptr;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  PyErr_Clear();
  PyErr_SetString(PANIC_TYPE ? PANIC_TYPE : PyExc_SystemError, message.c_str());
  return nullptr;
}

}  // namespace tarnwick::py
