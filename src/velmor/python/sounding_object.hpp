#pragma once
// render_sounding_column(column, output_path): the column as any Python object (a str is the
// column JSON itself, anything else goes through json.dumps), the result as a dict through
// json.loads. Holds the interpreter lock for the whole call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace velmor::python {

PyObject* render_sounding_column_body(PyObject* const* args);

}  // namespace velmor::python
