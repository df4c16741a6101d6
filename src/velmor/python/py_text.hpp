#pragma once
// Small helpers of the Python boundary shared by the call bridge and the array functions: the
// conversion failure of an argument is raised as "argument '<name>': <message>" by both, and
// long work runs with the interpreter lock released.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <string>

namespace velmor::python {

// Runs `work` with the interpreter lock released, taking it back however the work ends; the
// work must not touch Python objects.
template <class Work>
auto without_lock(Work&& work) -> decltype(work()) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    auto result = work();
    PyEval_RestoreThread(state);
    return result;
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
}

inline const char* type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

// The UTF-8 content of a str (NUL bytes included); false with the Python error set when it
// cannot be encoded (lone surrogates).
inline bool utf8_of(PyObject* str, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

// Re-raises a pending TypeError as "argument '<name>': <message>" with the original as cause.
// The message is taken as a str object, so a NUL inside it does not cut it short.
inline void wrap_type_error(const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace != nullptr) PyException_SetTraceback(value, trace);
  PyObject* text = PyObject_Str(value);
  if (text == nullptr) {
    PyErr_Clear();  // an unprintable message reads as empty
    text = PyUnicode_FromString("");
  }
  PyObject* message = text ? PyUnicode_FromFormat("argument '%s': %U", param, text) : nullptr;
  PyObject* wrapped = message ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
  Py_XDECREF(message);
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  if (wrapped == nullptr) {
    Py_XDECREF(value);
    return;
  }
  PyException_SetCause(wrapped, value);  // steals value
  PyErr_SetObject(PyExc_TypeError, wrapped);
  Py_DECREF(wrapped);
}

}  // namespace velmor::python
