// The extension module: its function table and the call bridge every function goes through.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "velmor/python/handlers.hpp"

namespace velmor::python {
namespace {

enum class ParamKind { Text, OptText, Hour, ForecastHour, OptForecastHour, OptCount, OptTextList, Object };

struct Param {
  const char* name;
  ParamKind kind;
  bool required;
  bool keyword_only = false;
};

using Run = std::function<HandlerResult()>;
using Prepared = std::expected<Run, HandlerError>;

struct Function {
  const char* name;
  const char* doc;  // text signature, "--" line and an empty line
  std::vector<Param> params;
  bool no_args;
  bool release_gil;
  // Converts the native arguments (and parses a request) with the lock held;
  // the returned run is what may go without it.
  Prepared (*prepare)(std::span<const Arg>);
};

template <HandlerResult (*H)(std::span<const Arg>)>
Prepared direct(std::span<const Arg> args) {
  std::vector<Arg> copy(args.begin(), args.end());
  return Run([copy = std::move(copy)] { return H(copy); });
}

const std::vector<Function>& function_table() {
  static const std::vector<Function> table = {
      {"workspace_name", "workspace_name()\n--\n\n", {}, true, false, &direct<handle_workspace_name>},
      {"list_models_json", "list_models_json()\n--\n\n", {}, true, false, &direct<handle_list_models_json>},
      {"resolve_urls_json", "resolve_urls_json(model, date, hour, forecast_hour, product=None)\n--\n\n",
       {{"model", ParamKind::Text, true},
        {"date", ParamKind::Text, true},
        {"hour", ParamKind::Hour, true},
        {"forecast_hour", ParamKind::ForecastHour, true},
        {"product", ParamKind::OptText, false}},
       false, false, &direct<handle_resolve_urls_json>},
  };
  return table;
}

PyObject* g_internal_error = nullptr;

PyObject* internal_error_type() {
  if (g_internal_error == nullptr) {
    g_internal_error = PyErr_NewException("velmor.InternalError", PyExc_BaseException, nullptr);
  }
  return g_internal_error;
}

void raise_internal(const std::string& text) {
  PyObject* type = internal_error_type();
  if (type == nullptr) return;  // creation failed; its error is pending
  PyErr_SetString(type, text.empty() ? "internal failure" : text.c_str());
}

// Re-raises a pending TypeError as "argument '<name>': <message>" with the original as cause.
void wrap_type_error(const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace != nullptr) PyException_SetTraceback(value, trace);
  PyObject* text = PyObject_Str(value);
  const char* msg = text ? PyUnicode_AsUTF8(text) : "";
  PyObject* wrapped = PyObject_CallFunction(PyExc_TypeError, "s",
                                            (std::string("argument '") + param + "': " + (msg ? msg : "")).c_str());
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

const char* type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

bool convert_text(PyObject* obj, Arg& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to a string", type_name(obj));
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out.text = std::string(data, static_cast<std::size_t>(size));
  return true;
}

bool convert_unsigned(PyObject* obj, unsigned long long max, Arg& out) {
  PyObject* index = PyNumber_Index(obj);
  if (index == nullptr) return false;
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow != 0) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return false;
  }
  if (value == -1 && PyErr_Occurred()) return false;
  if (value < 0 || static_cast<unsigned long long>(value) > max) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out.integer = static_cast<std::uint64_t>(value);
  return true;
}

bool convert_count(PyObject* obj, Arg& out) {
  PyObject* index = PyNumber_Index(obj);
  if (index == nullptr) return false;
  unsigned long long value = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out.integer = value;
  return true;
}

bool convert_text_list(PyObject* obj, Arg& out) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "a 'str' cannot be taken as a list of texts");
    return false;
  }
  if (!PySequence_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be taken as a list of texts", type_name(obj));
    return false;
  }
  Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(obj, i);
    if (item == nullptr) return false;
    Arg one;
    bool ok = convert_text(item, one);
    Py_DECREF(item);
    if (!ok) return false;
    out.list.push_back(std::move(*one.text));
  }
  return true;
}

bool convert(const Param& p, PyObject* obj, Arg& out) {
  bool absent = obj == nullptr || obj == Py_None;
  switch (p.kind) {
    case ParamKind::Text: return convert_text(obj, out);
    case ParamKind::OptText: return absent || convert_text(obj, out);
    case ParamKind::Hour: return convert_unsigned(obj, 255, out);
    case ParamKind::ForecastHour: return convert_unsigned(obj, 65535, out);
    case ParamKind::OptForecastHour: return absent || convert_unsigned(obj, 65535, out);
    case ParamKind::OptCount: return absent || convert_count(obj, out);
    case ParamKind::OptTextList: return absent || convert_text_list(obj, out);
    case ParamKind::Object: out.object = obj; return true;
  }
  return false;
}

std::string quoted_names(const std::vector<const char*>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    s += "'";
    s += names[i];
    s += "'";
  }
  return s;
}

// Matches positional arguments and keyword names to the parameter list.
bool bind(const Function& f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::vector<PyObject*>& slots) {
  const std::string fname = std::string(f.name) + "()";
  std::size_t positional = 0, required = 0;
  for (const Param& p : f.params) {
    if (!p.keyword_only) ++positional;
    if (p.required) ++required;
  }
  slots.assign(f.params.size(), nullptr);
  if (static_cast<std::size_t>(nargs) > positional) {
    const char* verb = nargs == 1 ? "was" : "were";
    if (required == positional) {
      PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", fname.c_str(),
                   positional, nargs, verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given",
                   fname.c_str(), required, positional, nargs, verb);
    }
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    const char* kname = PyUnicode_AsUTF8(key);
    if (kname == nullptr) return false;
    std::size_t found = f.params.size();
    for (std::size_t j = 0; j < f.params.size(); ++j) {
      if (std::string_view(f.params[j].name) == kname) found = j;
    }
    if (found == f.params.size()) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'", fname.c_str(), kname);
      return false;
    }
    if (slots[found] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", fname.c_str(), kname);
      return false;
    }
    slots[found] = args[nargs + k];
  }
  std::vector<const char*> missing;
  for (std::size_t j = 0; j < f.params.size(); ++j) {
    if (f.params[j].required && slots[j] == nullptr) missing.push_back(f.params[j].name);
  }
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", fname.c_str(), missing.size(),
                 missing.size() == 1 ? "argument" : "arguments", quoted_names(missing).c_str());
    return false;
  }
  return true;
}

PyObject* finish(HandlerResult result) {
  if (result) {
    return PyUnicode_FromStringAndSize(result->data(), static_cast<Py_ssize_t>(result->size()));
  }
  PyObject* type = result.error().kind == HandlerError::Kind::Value ? PyExc_ValueError : PyExc_RuntimeError;
  PyErr_SetString(type, result.error().message.c_str());
  return nullptr;
}

PyObject* call(const Function& f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<PyObject*> slots;
  if (!f.no_args && !bind(f, args, nargs, kwnames, slots)) return nullptr;
  std::vector<Arg> native(f.params.size());
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    if (!convert(f.params[i], slots[i], native[i])) {
      wrap_type_error(f.params[i].name);
      return nullptr;
    }
  }
  Prepared prepared = f.prepare(native);
  if (!prepared) return finish(std::unexpected(std::move(prepared.error())));
  HandlerResult result;
  if (f.release_gil) {
    PyThreadState* state = PyEval_SaveThread();
    try {
      result = (*prepared)();
    } catch (...) {
      PyEval_RestoreThread(state);
      throw;
    }
    PyEval_RestoreThread(state);
  } else {
    result = (*prepared)();
  }
  try {
    return finish(std::move(result));
  } catch (...) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
}

template <std::size_t I>
PyObject* trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Function& f = function_table()[I];
  try {
    return call(f, args, nargs, kwnames);
  } catch (const std::exception& e) {
    raise_internal(e.what());
  } catch (...) {
    raise_internal("internal failure");
  }
  return nullptr;
}

template <std::size_t I>
PyObject* trampoline_noargs(PyObject* self, PyObject*) {
  return trampoline<I>(self, nullptr, 0, nullptr);
}

constexpr std::size_t kMaxFunctions = 31;

template <std::size_t... I>
std::vector<PyMethodDef> build_defs(std::index_sequence<I...>) {
  std::vector<PyMethodDef> defs;
  const auto& table = function_table();
  auto add = [&](std::size_t i, PyCFunction fast, PyCFunction noargs) {
    if (i >= table.size()) return;
    const Function& f = table[i];
    if (f.no_args) {
      defs.push_back({f.name, noargs, METH_NOARGS, f.doc});
    } else {
      defs.push_back({f.name, fast, METH_FASTCALL | METH_KEYWORDS, f.doc});
    }
  };
  (add(I, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&trampoline<I>)),
       reinterpret_cast<PyCFunction>(&trampoline_noargs<I>)),
   ...);
  defs.push_back({nullptr, nullptr, 0, nullptr});
  return defs;
}

std::vector<PyMethodDef>& method_defs() {
  static std::vector<PyMethodDef> defs = build_defs(std::make_index_sequence<kMaxFunctions>{});
  return defs;
}

PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT, "velmor", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};
PyObject* g_module = nullptr;
std::int64_t g_interpreter = -1;

PyObject* create_module() {
  PyObject* module = PyModule_Create(&g_module_def);
  if (module == nullptr) return nullptr;
  PyObject* all = PyList_New(0);
  if (all == nullptr || PyModule_AddObject(module, "__all__", all) != 0) {
    Py_XDECREF(all);
    Py_DECREF(module);
    return nullptr;
  }
  PyObject* module_name = PyUnicode_FromString("velmor");
  for (PyMethodDef& def : method_defs()) {
    if (def.ml_name == nullptr) break;
    PyObject* fn = PyCMethod_New(&def, module, module_name, nullptr);
    PyObject* name = fn ? PyObject_GetAttrString(fn, "__name__") : nullptr;
    bool ok = name != nullptr && PyList_Append(all, name) == 0 && PyObject_SetAttr(module, name, fn) == 0;
    Py_XDECREF(name);
    Py_XDECREF(fn);
    if (!ok) {
      Py_XDECREF(module_name);
      Py_DECREF(module);
      return nullptr;
    }
  }
  Py_XDECREF(module_name);
  return module;
}

}  // namespace
}  // namespace velmor::python

extern "C" PyMODINIT_FUNC PyInit_velmor() {
  using namespace velmor::python;
  std::int64_t interp = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (g_module != nullptr) {
    if (interp != g_interpreter) {
      PyErr_SetString(PyExc_ImportError,
                      "velmor does not support sub-interpreters: it can be imported in one interpreter per process");
      return nullptr;
    }
    Py_INCREF(g_module);
    return g_module;
  }
  try {
    PyObject* module = create_module();
    if (module == nullptr) return nullptr;
    g_interpreter = interp;
    g_module = module;
    Py_INCREF(g_module);  // kept for repeated initialisation
    return module;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}
