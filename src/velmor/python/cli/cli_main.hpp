#pragma once
// cli_main(): the command line run from Python. Reads sys.argv, runs the command with the
// interpreter lock held and writes to the process's own descriptors 1 and 2 (not through
// sys.stdout / sys.stderr). Returns the exit code as an int, or null with the Python error set.
#include <Python.h>

namespace velmor::python {

PyObject* cli_main_body(PyObject* const* slots);

}  // namespace velmor::python
