/*
 * Renders a sounding column handed over as a Python object and answers with the parsed JSON
 * result. Whatever form the column has, it is first brought to JSON text, so a str and a dict go
 * through the same reader. Reading happens with the interpreter lock held, the analysis and
 * drawing without it, and the lock is back before a result or an exception is built. Each helper
 * that fails leaves a Python exception pending, and the caller just returns null.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmor/python/sounding_object.hpp"

#include <string>

#include "velmor/python/py_text.hpp"
#include "velmor/python/sounding_column.hpp"
#include "velmor/python/sounding_render.hpp"

namespace velmor::python {

namespace {

bool text_argument(PyObject* obj, const char* name, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to a string", type_name(obj));
    wrap_type_error(name);
    return false;
  }
  return utf8_of(obj, out);
}

// Calls json.<function>(arg); a failing import, lookup or call leaves its exception pending.
PyObject* call_json(const char* function, PyObject* arg) {
  PyObject* json = PyImport_ImportModule("json");
  if (json == nullptr) return nullptr;
  PyObject* fn = PyObject_GetAttrString(json, function);
  Py_DECREF(json);
  if (fn == nullptr) return nullptr;
  PyObject* result = PyObject_CallOneArg(fn, arg);
  Py_DECREF(fn);
  return result;
}

// Answers null even on success, so a caller can return it directly. With "replace", malformed
// UTF-8 in a message becomes U+FFFD instead of a decode error that would hide the message.
PyObject* raise_text(PyObject* type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  return nullptr;
}

}  // namespace

PyObject* render_sounding_column_body(PyObject* const* args) {
  std::string output_path;
  if (!text_argument(args[1], "output_path", output_path)) return nullptr;
  std::string column_json;
  std::vector<LevelInfinity> infinities;
  if (PyUnicode_Check(args[0])) {
    if (!utf8_of(args[0], column_json)) return nullptr;
  } else {
    PyObject* dumped = call_json("dumps", args[0]);
    if (dumped == nullptr) return nullptr;
    const bool ok = text_argument(dumped, "column", column_json);
    Py_DECREF(dumped);
    if (!ok) return nullptr;
    // Only dumped text gets this step; a str column goes to the reader unaltered and leaves the
    // list empty. For "u_ms": [1.0, Infinity] the text then holds -9999 at that place, and the
    // list holds list 4, index 1, value infinity.
    infinities = nonfinite_to_missing(column_json);
  }
  auto request = read_sounding_column_request(column_json, std::move(output_path));
  // An infinity is no missing-value marker: the analysis names it as a value no air has.
  if (request) put_back_infinities(request->column, infinities);
  // The analysis and drawing run with the interpreter lock released.
  HandlerResult result = request ? without_lock([&] { return run_sounding_column_request(std::move(*request)); })
                                 : std::unexpected(std::move(request.error()));
  if (!result) {
    // A column that does not parse is a ValueError; whatever fails later, in analysis or file
    // writing, arrives as a RuntimeError.
    PyObject* type = result.error().kind == HandlerError::Kind::Value ? PyExc_ValueError : PyExc_RuntimeError;
    return raise_text(type, result.error().message);
  }
  PyObject* text = PyUnicode_FromStringAndSize(result->data(), static_cast<Py_ssize_t>(result->size()));
  if (text == nullptr) return nullptr;
  PyObject* dict = call_json("loads", text);
  Py_DECREF(text);
  return dict;
}

}  // namespace velmor::python
