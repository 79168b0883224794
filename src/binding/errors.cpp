#include "binding/errors.h"

#include <exception>
#include <new>

namespace tarnwick::py {

PyObject* raise_error(const Error& e) {
  PyObject* type = e.kind == ErrorKind::Memory ? PyExc_MemoryError : PyExc_ValueError;
  PyErr_SetString(type, e.message.c_str());
  return nullptr;
}

PyObject* panic_exception_type() {
  // Created once and kept for the life of the process; deliberately not an
  // attribute of the module.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "_tarnwick_core.PanicException",
      "An internal invariant failed inside native code.", PyExc_BaseException, nullptr);
  return type;
}

PyObject* raise_panic() {
  std::string message = "native code failed";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  PyErr_Clear();
  PyObject* type = panic_exception_type();
  if (type == nullptr) return nullptr;  // creating the type failed; its error is set
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

}  // namespace tarnwick::py
