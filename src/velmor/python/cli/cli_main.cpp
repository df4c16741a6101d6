#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "velmor/python/cli/cli_main.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/core/interrupt.hpp"
#include "velmor/python/cli/dispatcher.hpp"
#include "velmor/python/py_text.hpp"

namespace velmor::python {
namespace {

// What became of the writes of one command. A reader that stopped reading (a closed pipe, as
// `velmor list-domains | head -n 1` leaves) ends the command quietly, as it ends any
// command-line tool; any other failure to write is the command's one error line.
struct Output {
  bool pipe_closed = false;
  std::optional<std::string> failure;  // "failed printing to stdout: {reason}"
  bool stderr_failed = false;          // with nowhere left to tell it

  // The whole text to the descriptor, retrying short writes and interrupted calls; nothing
  // more goes to a stream once a write to it has failed.
  void write_all(int fd, std::string_view text) {
    const bool to_stdout = fd == STDOUT_FILENO;
    if (to_stdout ? pipe_closed || failure : stderr_failed) return;
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (!to_stdout) {
          stderr_failed = true;
        } else if (errno == EPIPE) {
          pipe_closed = true;
        } else {
          failure = std::string("failed printing to stdout: ") + std::strerror(errno);
        }
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
};

// The exit code a shell reports for a program that SIGPIPE ended.
constexpr long kPipeClosedExit = 128 + SIGPIPE;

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
  // SIGTERM and SIGHUP end it the same way: the process is the command's own.
  core::InterruptScope interrupts(core::EndSignals::Hooked);
  Output output;
  const cli::CliOutcome outcome =
      cli::run_cli(words, cli::default_cli_handlers(), [&interrupts, &output](std::string_view text) {
        if (!interrupts.interrupted()) output.write_all(STDOUT_FILENO, text);
      });
  // The interpreter's handler turns the Ctrl-C into KeyboardInterrupt. The command answers it
  // as a shell expects of an interrupted program, with one line and the exit code of SIGINT
  // (130); any other exception a handler raised goes on up.
  if (PyErr_CheckSignals() < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return nullptr;
    PyErr_Clear();
    output.write_all(STDERR_FILENO, "velmor: interrupted\n");
    return PyLong_FromLong(130);
  }
  // A SIGTERM or SIGHUP ended the work: one line and the exit code a shell gives a program
  // that signal ended (143, 129). The process then exits as usual, so what the run kept in its
  // temporary folder goes with it.
  if (const int sig = core::ending_signal(); sig != 0) {
    output.write_all(STDERR_FILENO, sig == SIGHUP ? "velmor: hung up\n" : "velmor: terminated\n");
    return PyLong_FromLong(128 + sig);
  }
  if (output.pipe_closed) return PyLong_FromLong(kPipeClosedExit);
  // The report could not be written: the work's own failure.
  if (output.failure) {
    output.write_all(STDERR_FILENO, "velmor: " + *output.failure + "\n");
    return PyLong_FromLong(1);
  }
  int code = 0;
  if (const auto* message = std::get_if<std::string>(&outcome.value)) {
    output.write_all(STDERR_FILENO, "velmor: " + *message + "\n");
    code = outcome.failure_code;
  } else {
    code = std::get<int>(outcome.value);
    for (const std::string& line : outcome.notes) output.write_all(STDERR_FILENO, "velmor: " + line + "\n");
    if (outcome.note) output.write_all(STDERR_FILENO, "velmor: " + *outcome.note + "\n");
  }
  return PyLong_FromLong(code);
}

}  // namespace velmor::python
