#pragma once

#include "binding/py.h"

namespace tarnwick::py {

// Releases the interpreter lock for the guard's lifetime. Nothing inside may
// touch a Python object; the lock is taken back even when native code throws.
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace tarnwick::py
