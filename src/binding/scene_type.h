#pragma once

#include "binding/borrow.h"
#include "binding/py.h"
#include "core/scene.h"

namespace tarnwick::py {

struct SceneObject {
  PyObject_HEAD
  Scene scene;
  BorrowState borrow;
};

// The Scene type object, created on first use.
PyTypeObject* scene_type();

// RAII borrows of a Scene; a conflict raises RuntimeError at once.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(PyObject* self);
  ~ExclusiveBorrow();
  explicit operator bool() const { return ok_; }
  Scene& scene() { return obj_->scene; }

 private:
  SceneObject* obj_;
  bool ok_;
};

class SharedBorrow {
 public:
  explicit SharedBorrow(PyObject* self);
  ~SharedBorrow();
  SharedBorrow(SharedBorrow&& o) noexcept : obj_(o.obj_), ok_(o.ok_) { o.ok_ = false; }
  explicit operator bool() const { return ok_; }
  const Scene& scene() const { return obj_->scene; }

 private:
  SceneObject* obj_;
  bool ok_;
};

}  // namespace tarnwick::py
