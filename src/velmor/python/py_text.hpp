#pragma once
// Small helpers of the Python boundary shared by the call bridge and the array functions.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <string>

namespace velmor::python {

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

}  // namespace velmor::python
