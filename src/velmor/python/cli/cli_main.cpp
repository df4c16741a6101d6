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
  // Ctrl-C stops the work, and a run it stopped prints no report of what it left undone.
  core::InterruptScope interrupts;
  const cli::CliOutcome outcome =
      cli::run_cli(words, cli::default_cli_handlers(), [&interrupts](std::string_view text) {
        if (!interrupts.interrupted()) write_all(STDOUT_FILENO, text, "stdout");
      });
  // The interpreter's handler turns the Ctrl-C into KeyboardInterrupt. The command answers it
  // as a shell expects of an interrupted program, with one line and the exit code of SIGINT
  // (130); any other exception a handler raised goes on up.
  if (PyErr_CheckSignals() < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return nullptr;
    PyErr_Clear();
    write_all(STDERR_FILENO, "velmor: interrupted\n", "stderr");
    return PyLong_FromLong(130);
  }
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
