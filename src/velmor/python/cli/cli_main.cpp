#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmor/python/cli/cli_main.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/interrupt.hpp"
#include "velmor/python/cli/dispatcher.hpp"
#include "velmor/python/py_text.hpp"

namespace velmor::python {
namespace {

// The whole text to the descriptor, retrying short writes and interrupted calls.
void write_all(int fd, std::string_view text, const char* stream) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("failed printing to ") + stream + ": " + std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// sys.argv as texts: a sequence of str (a str itself is refused). False with the error set.
bool read_argv(std::vector<std::string>& words) {
  PyObject* sys = PyImport_ImportModule("sys");
  if (sys == nullptr) return false;
  PyObject* argv = PyObject_GetAttrString(sys, "argv");
  Py_DECREF(sys);
  if (argv == nullptr) return false;
  bool ok = true;
  if (PyUnicode_Check(argv) || !PySequence_Check(argv)) {
    PyErr_Format(PyExc_TypeError, "sys.argv must be a sequence of str, not '%s'", type_name(argv));
    ok = false;
  }
  const Py_ssize_t n = ok ? PySequence_Size(argv) : 0;
  if (n < 0) ok = false;
  for (Py_ssize_t i = 0; ok && i < n; ++i) {
    PyObject* item = PySequence_GetItem(argv, i);
    if (item == nullptr) {
      ok = false;
      break;
    }
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "sys.argv[%zd] must be str, not '%s'", i, type_name(item));
      ok = false;
    } else {
      ok = utf8_of(item, words.emplace_back());
    }
    Py_DECREF(item);
  }
  Py_DECREF(argv);
  return ok;
}

}  // namespace

PyObject* cli_main_body(PyObject* const*) {
  std::vector<std::string> words;
  if (!read_argv(words)) return nullptr;
  // The whole command runs with the lock held, as the command line is the process's own work.
  // Ctrl-C stops the work; the interpreter's handler then raises KeyboardInterrupt.
  core::InterruptScope interrupts;
  const cli::CliOutcome outcome = cli::run_cli(words, cli::default_cli_handlers(),
                                               [](std::string_view text) { write_all(STDOUT_FILENO, text, "stdout"); });
  if (interrupts.interrupted() && PyErr_CheckSignals() < 0) return nullptr;
  int code = 0;
  if (const auto* message = std::get_if<std::string>(&outcome.value)) {
    write_all(STDERR_FILENO, "velmor: " + *message + "\n", "stderr");
    code = 2;
  } else {
    code = std::get<int>(outcome.value);
    if (outcome.note) write_all(STDERR_FILENO, "velmor: " + *outcome.note + "\n", "stderr");
  }
  return PyLong_FromLong(code);
}

}  // namespace velmor::python
