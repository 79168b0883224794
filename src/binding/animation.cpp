// Animations: scenes_to_gif and scenes_to_apng render a list of scenes with
// the interpreter lock released.
#include "anim/apng.h"
#include "anim/gif.h"
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "binding/gil.h"
#include "binding/scene_type.h"

namespace tarnwick::py {

namespace {

// The part before the "--" line is the text-signature form CPython reads for introspection; the
// same array is also given to Signature in scenes_to_gif and to TW_FUNCTION below.
constexpr char SCENES_TO_GIF_DOC[] =
    "scenes_to_gif(scenes, scale, delay_cs, infinite=True)\n--\n\n"
    "Render equally sized scenes at scale device pixels per point and return an animated GIF "
    "as bytes: one 256-colour palette per frame, delay_cs hundredths of a second per frame, "
    "looping forever when infinite.\n\n"
    "The interpreter lock is released while frames render and encode, in parallel.\n\n"
    "Raises ValueError for an empty list or frames of different pixel sizes. Raises TypeError, "
    "naming the argument, when an argument has the wrong kind (colours are tuples of four ints "
    "0-255; booleans must be bool), and OverflowError for an integer out of range. Raises "
    "RuntimeError when a scene is being built in another thread.";

// Unlike the GIF export, the frame delay here is a fraction, delay_num over delay_den seconds,
// carried as two uint16_t values in scenes_to_apng.
constexpr char SCENES_TO_APNG_DOC[] =
    "scenes_to_apng(scenes, dpi, delay_num, delay_den, infinite=True)\n--\n\n"
    "Render equally sized scenes at dpi and return an animated PNG as bytes: full colour, "
    "delay_num/delay_den seconds per frame, looping forever when infinite.\n\n"
    "The interpreter lock is released while frames render and encode, in parallel.\n\n"
    "Raises ValueError for an empty list or frames of different pixel sizes. Raises TypeError, "
    "naming the argument, when an argument has the wrong kind (colours are tuples of four ints "
    "0-255; booleans must be bool), and OverflowError for an integer out of range. Raises "
    "RuntimeError when a scene is being built in another thread.";

// A list of scenes, each held by a reference of our own so that the caller
// cannot drop one while it renders.
struct SceneList {
  std::vector<Ref> items;
};

// Builds the whole vector in a local and moves it into out only after every item passes the Scene
// type check, so a failure part way leaves out as it was; n only sizes the reservation.
bool convert(PyObject* o, SceneList& out) {
  Ref fast(sequence_items(o));
  if (!fast) return false;
  PyTypeObject* type = scene_type();
  if (!type) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  std::vector<Ref> items;
  items.reserve(size_t(n));
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast.get(), i);
    if (!PyObject_TypeCheck(item, type)) return type_mismatch(item, "Scene");
    // PySequence_Fast_GET_ITEM gives a borrowed reference, so one is added here for the Ref to
    // keep.
    Py_INCREF(item);
    items.emplace_back(item);
  }
  out.items = std::move(items);
  return true;
}

// Shared borrows of every scene, taken in list order; a scene that is being
// changed refuses at once.
struct Borrows {
  std::vector<SharedBorrow> held;
  std::vector<const Scene*> scenes;
  // Borrows in list order and stops at the first scene that refuses; borrows already taken stay in
  // held until this object is destroyed. The reserve covers every item, so held never reallocates
  // while it grows.
  bool take(const SceneList& list) {
    held.reserve(list.items.size());
    for (const Ref& r : list.items) {
      held.emplace_back(r.get());
      if (!held.back()) return false;
      scenes.push_back(&held.back().scene());
    }
    return true;
  }
};

// The common tail of both exports: refuse an empty list, borrow every
// scene, run `encode` without the interpreter lock, return its bytes.
template <typename Encode>
PyObject* export_animation(const SceneList& list, Encode encode) {
  if (list.items.empty()) {
    PyErr_SetString(PyExc_ValueError, "animation needs at least one frame");
    return nullptr;
  }
  Borrows borrows;
  if (!borrows.take(list)) return nullptr;
  // The result is kept in an optional that is filled inside the block, so that it outlives the
  // GilRelease; raising the error and building the bytes object happen after the block, with the
  // lock held again.
  std::optional<Expected<std::vector<uint8_t>>> out;
  {
    GilRelease nogil;
    // borrows and list stay alive for the whole call, so every Scene pointer in scenes stays
    // borrowed while encode runs without the lock.
    out.emplace(encode(borrows.scenes));
  }
  if (!*out) return raise_error(out->error());
  const std::vector<uint8_t>& bytes = out->value();
  // Copies the encoded bytes into a new Python bytes object; the C++ vector goes away with out
  // when this returns.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   Py_ssize_t(bytes.size()));
}

PyObject* scenes_to_gif(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(SCENES_TO_GIF_DOC, nullptr);
  SceneList list;
  double scale = 0;
  uint16_t delay_cs = 0;
  bool infinite = true;
  if (!parse_args(sig, args, nargs, kw, list, scale, delay_cs, infinite)) return nullptr;
  // The lambda captures the parsed arguments by reference, which holds because export_animation
  // calls it before returning.
  return export_animation(list, [&](const std::vector<const Scene*>& scenes) {
    return tarnwick::scenes_to_gif(scenes, scale, delay_cs, infinite);
  });
}

PyObject* scenes_to_apng(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(SCENES_TO_APNG_DOC, nullptr);
  SceneList list;
  double dpi = 0;
  uint16_t delay_num = 0, delay_den = 0;
  bool infinite = true;
  if (!parse_args(sig, args, nargs, kw, list, dpi, delay_num, delay_den, infinite))
    return nullptr;
  return export_animation(list, [&](const std::vector<const Scene*>& scenes) {
    return tarnwick::scenes_to_apng(scenes, dpi, delay_num, delay_den, infinite);
  });
}

}  // namespace

const PyMethodDef SCENES_TO_GIF_DEF = TW_FUNCTION("scenes_to_gif", scenes_to_gif, SCENES_TO_GIF_DOC);
const PyMethodDef SCENES_TO_APNG_DEF =
    TW_FUNCTION("scenes_to_apng", scenes_to_apng, SCENES_TO_APNG_DOC);

}  // namespace tarnwick::py
