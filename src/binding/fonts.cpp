// Font configuration functions: the preferred sans-serif families, the math
// font set, and what the body font resolves to on this host.
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/functions.h"
#include "text/registry.h"

namespace tarnwick::py {
namespace {

// Serves as the function's Python docstring through TW_FUNCTION and is also handed to the
// Signature below. The leading "name(args)\n--\n\n" header is the CPython convention from which
// the interpreter takes the text signature, so the parameter list shown there should match the
// order of the outputs passed to parse_args.
constexpr char SET_SANS_SERIF_DOC[] =
    "set_sans_serif(families)\n--\n\n"
    "Set the preferred body font families, most preferred first; an empty list restores the "
    "default.\n\n"
    "Family names are matched exactly against the host's fonts; the first one present is used, "
    "and the built-in Liberation Sans when none is. Process-wide; affects text added "
    "afterwards.\n\n"
    "Returns None. Raises TypeError, naming the argument, when an argument has the wrong kind "
    "(colours are tuples of four ints 0-255; booleans must be bool), and OverflowError for an "
    "integer out of range.";
constexpr char GET_SANS_SERIF_DOC[] =
    "get_sans_serif()\n--\n\n"
    "The preferred body font families.\n\n"
    "Returns a list of str, most preferred first.";
constexpr char SET_MATHTEXT_FONTSET_DOC[] =
    "set_mathtext_fontset(name)\n--\n\n"
    "Choose the math font set: 'sans' or 'stix'.\n\n"
    "\"sans\" is Fira Math (the default), \"stix\" STIX Two Math; both are built in. "
    "Process-wide; affects math added afterwards.\n\n"
    "Returns None. Raises ValueError for any other name. Raises TypeError, naming the "
    "argument, when an argument has the wrong kind (colours are tuples of four ints 0-255; "
    "booleans must be bool), and OverflowError for an integer out of range.";
constexpr char GET_MATHTEXT_FONTSET_DOC[] =
    "get_mathtext_fontset()\n--\n\n"
    "The math font set: 'sans' or 'stix'.\n\n"
    "Returns a str.";
constexpr char RESOLVED_FONT_NAME_DOC[] =
    "resolved_font_name()\n--\n\n"
    "Family name of the face the body font resolves to.\n\n"
    "Returns a str.";
constexpr char RESOLVED_FONT_VARIANTS_DOC[] =
    "resolved_font_variants()\n--\n\n"
    "[(selector, PostScript name)] for body, body-bold, body-italic and body-bolditalic.\n\n"
    "Returns a list of four `(str, str)` tuples.";
constexpr char BODY_FONT_BYTES_DOC[] =
    "body_font_bytes()\n--\n\n"
    "The complete font file of the body regular face.\n\n"
    "Returns bytes.";

// Any failure in parse_args returns nullptr so the pending Python exception propagates. Otherwise
// the parsed list is moved into the process-wide setting, and an empty list goes through
// unchanged.
PyObject* set_sans_serif(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  // Built once, on the first call, as a function-local static. C++ makes that initialisation
  // happen only once even if two threads race into the first call.
  static const Signature sig(SET_SANS_SERIF_DOC, nullptr);
  std::vector<std::string> families;
  if (!parse_args(sig, args, nargs, kw, families)) return nullptr;
  tarnwick::set_sans_serif(std::move(families));
  return none();
}

// There is nothing to parse, but parse_args still runs with no outputs, and its failure returns
// nullptr like any other wrapper.
PyObject* get_sans_serif(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(GET_SANS_SERIF_DOC, nullptr);
  if (!parse_args(sig, args, nargs, kw)) return nullptr;
  return str_list(tarnwick::get_sans_serif());
}

PyObject* set_mathtext_fontset(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kw) {
  static const Signature sig(SET_MATHTEXT_FONTSET_DOC, nullptr);
  std::string name;
  if (!parse_args(sig, args, nargs, kw, name)) return nullptr;
  // The setter reports a bad name as a returned error rather than by throwing. A set value means
  // failure, and raise_error turns it into a Python exception, so 'sans' and 'stix' are the only
  // names that reach none().
  if (auto err = tarnwick::set_mathtext_fontset(name)) return raise_error(*err);
  return none();
}

PyObject* get_mathtext_fontset(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kw) {
  static const Signature sig(GET_MATHTEXT_FONTSET_DOC, nullptr);
  if (!parse_args(sig, args, nargs, kw)) return nullptr;
  // The name is held in a local so that data() and size() refer to one live buffer while the str
  // is built.
  const std::string name = tarnwick::get_mathtext_fontset();
  return PyUnicode_FromStringAndSize(name.data(), Py_ssize_t(name.size()));
}

PyObject* resolved_font_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(RESOLVED_FONT_NAME_DOC, nullptr);
  if (!parse_args(sig, args, nargs, kw)) return nullptr;
  // Passing false and false resolves the regular face, neither bold nor italic, which is the face
  // whose family name is reported.
  const std::string family = resolve_body(false, false).family;
  return PyUnicode_FromStringAndSize(family.data(), Py_ssize_t(family.size()));
}

PyObject* resolved_font_variants(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kw) {
  static const Signature sig(RESOLVED_FONT_VARIANTS_DOC, nullptr);
  if (!parse_args(sig, args, nargs, kw)) return nullptr;
  // The row order fixes the order of the returned list: body, body-bold, body-italic, then
  // body-bolditalic. The bold and italic flags in each row are what resolve_body receives.
  static const struct {
    const char* selector;
    bool bold, italic;
  } VARIANTS[] = {{"body", false, false},
                  {"body-bold", true, false},
                  {"body-italic", false, true},
                  {"body-bolditalic", true, true}};
  // The length 4 must match the VARIANTS table. Ref owns the list, so the early return below drops
  // it together with the tuples already stored. PyList_SET_ITEM steals each tuple's reference and
  // does no bounds check.
  Ref list(PyList_New(4));
  if (!list) return nullptr;
  for (Py_ssize_t i = 0; i < 4; ++i) {
    const std::string name = resolve_body(VARIANTS[i].bold, VARIANTS[i].italic).postscript_name;
    // "(ss#)" makes a two-item tuple. The selector is read as a nul-terminated C string, and the
    // PostScript name is read with its explicit length from the std::string.
    PyObject* item = Py_BuildValue("(ss#)", VARIANTS[i].selector, name.data(),
                                   Py_ssize_t(name.size()));
    if (!item) return nullptr;
    PyList_SET_ITEM(list.get(), i, item);
  }
  return list.release();
}

PyObject* body_font_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  static const Signature sig(BODY_FONT_BYTES_DOC, nullptr);
  if (!parse_args(sig, args, nargs, kw)) return nullptr;
  // The face is resolved like the resolved_font_name call above. PyBytes_FromStringAndSize copies
  // the whole font file into a new bytes object.
  const FontData face = resolve_body(false, false).face;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(face.bytes->data()),
                                   Py_ssize_t(face.bytes->size()));
}

}  // namespace

// Each definition wraps its function in guarded through TW_FUNCTION. A C++ exception thrown inside
// therefore reaches Python as the panic exception, or as ValueError/MemoryError per errors.h, and
// never crosses into the interpreter.
const PyMethodDef SET_SANS_SERIF_DEF =
    TW_FUNCTION("set_sans_serif", set_sans_serif, SET_SANS_SERIF_DOC);
const PyMethodDef GET_SANS_SERIF_DEF =
    TW_FUNCTION("get_sans_serif", get_sans_serif, GET_SANS_SERIF_DOC);
const PyMethodDef SET_MATHTEXT_FONTSET_DEF =
    TW_FUNCTION("set_mathtext_fontset", set_mathtext_fontset, SET_MATHTEXT_FONTSET_DOC);
const PyMethodDef GET_MATHTEXT_FONTSET_DEF =
    TW_FUNCTION("get_mathtext_fontset", get_mathtext_fontset, GET_MATHTEXT_FONTSET_DOC);
const PyMethodDef RESOLVED_FONT_NAME_DEF =
    TW_FUNCTION("resolved_font_name", resolved_font_name, RESOLVED_FONT_NAME_DOC);
const PyMethodDef RESOLVED_FONT_VARIANTS_DEF =
    TW_FUNCTION("resolved_font_variants", resolved_font_variants, RESOLVED_FONT_VARIANTS_DOC);
const PyMethodDef BODY_FONT_BYTES_DEF =
    TW_FUNCTION("body_font_bytes", body_font_bytes, BODY_FONT_BYTES_DOC);

}  // namespace tarnwick::py
