// The extension module: its function table and the call bridge every function goes through.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velmor/core/interrupt.hpp"
#include "velmor/download/unreachable_hosts.hpp"
#include "velmor/python/cli/capabilities.hpp"
#include "velmor/python/cli/cli_main.hpp"
#include "velmor/python/cli/domain_listing.hpp"
#include "velmor/python/handlers.hpp"
#include "velmor/python/lightning_request.hpp"
#include "velmor/python/prepare_data.hpp"
#include "velmor/python/py_text.hpp"
#include "velmor/python/render_maps.hpp"
#include "velmor/python/satellite_requests.hpp"
#include "velmor/python/sounding_object.hpp"
#include "velmor/python/sounding_render.hpp"
#include "velmor/python/wrf_render/array_functions.hpp"

// The digest of the sources the module was built from, as scripts/setup computes it; empty for a
// build that setup did not start (generated from cmake/source_digest.cpp.in).
extern "C" const char velmor_source_digest[];

namespace velmor::python {
namespace {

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

bool convert_text(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to a string", type_name(obj));
    return false;
  }
  return utf8_of(obj, out);
}

// How a parameter's Python value becomes its member, one specialisation per member type (the
// kinds listed in bridge.hpp). `convert` gets the bound object, or null when an optional
// parameter was not passed; `required` is whether binding insists on the parameter.
template <class T>
struct ParamKind;

template <>
struct ParamKind<std::string> {
  static constexpr bool required = true;
  static bool convert(PyObject* obj, std::string& out) { return convert_text(obj, out); }
};

// Hours (0..255) and forecast hours (0..65535): an index up to the type's largest value;
// out of range is an OverflowError.
template <class T>
requires std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>
struct ParamKind<T> {
  static constexpr bool required = true;
  static bool convert(PyObject* obj, T& out) {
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
    if (value < 0 || static_cast<unsigned long long>(value) > std::numeric_limits<T>::max()) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    out = static_cast<T>(value);
    return true;
  }
};

// A count: any non-negative index, with the host's messages for negative and too large values.
template <>
struct ParamKind<std::uint64_t> {
  static constexpr bool required = true;
  static bool convert(PyObject* obj, std::uint64_t& out) {
    PyObject* index = PyNumber_Index(obj);
    if (index == nullptr) return false;
    unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
  }
};

template <>
struct ParamKind<ObjectArg> {
  static constexpr bool required = true;
  static bool convert(PyObject* obj, ObjectArg& out) {
    out.borrowed = obj;
    return true;
  }
};

// A sequence of str; a str itself is refused. Absent or None: the empty list.
template <>
struct ParamKind<std::vector<std::string>> {
  static constexpr bool required = false;
  static bool convert(PyObject* obj, std::vector<std::string>& out) {
    if (obj == nullptr || obj == Py_None) return true;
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
      bool ok = convert_text(item, out.emplace_back());
      Py_DECREF(item);
      if (!ok) return false;
    }
    return true;
  }
};

// Absent or None: no value; anything else as the kind of T.
template <class T>
struct ParamKind<std::optional<T>> {
  static constexpr bool required = false;
  static bool convert(PyObject* obj, std::optional<T>& out) {
    if (obj == nullptr || obj == Py_None) return true;
    return ParamKind<T>::convert(obj, out.emplace());
  }
};

// Which struct a member pointer belongs to, and the member's type.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto Member>
bool convert_member(PyObject* obj, void* args) {
  using M = MemberOf<decltype(Member)>;
  return ParamKind<typename M::Type>::convert(obj, static_cast<typename M::Class*>(args)->*Member);
}

struct Param {
  const char* name;
  bool required;
  bool keyword_only;
  // Converts the bound object into its member of the function's argument struct.
  bool (*convert)(PyObject* obj, void* args);
};

// A parameter of the function whose arguments are `Args`: a row naming another struct's
// member does not compile.
template <class Args>
struct ParamOf {
  Param param;
};

enum class Pass { PositionalOrKeyword, KeywordOnly };

// One row of a parameter table: the Python name and the member it fills.
template <auto Member>
ParamOf<typename MemberOf<decltype(Member)>::Class> param(const char* name, Pass pass = Pass::PositionalOrKeyword) {
  using Type = typename MemberOf<decltype(Member)>::Type;
  return {{name, ParamKind<Type>::required, pass == Pass::KeywordOnly, &convert_member<Member>}};
}

struct Function {
  const char* name;
  const char* doc;            // text signature, "--" line and an empty line
  std::vector<Param> params;  // empty: the function takes no arguments at all
  // Converts the bound objects (one per parameter, null where not passed) into the argument
  // struct, runs the handler and gives its result back as a Python value.
  PyObject* (*invoke)(const Function& f, PyObject* const* slots);
};

// Converts every bound argument in parameter order, before any handler logic runs.
bool fill(const Function& f, PyObject* const* slots, void* args) {
  for (std::size_t i = 0; i < f.params.size(); ++i) {
    if (!f.params[i].convert(slots[i], args)) {
      wrap_type_error(f.params[i].name);
      return false;
    }
  }
  return true;
}

PyObject* finish(HandlerResult result) {
  if (result) {
    return PyUnicode_FromStringAndSize(result->data(), static_cast<Py_ssize_t>(result->size()));
  }
  PyObject* type = result.error().kind == HandlerError::Kind::Value ? PyExc_ValueError : PyExc_RuntimeError;
  // The whole message, NUL bytes included; bytes that are no UTF-8 read as U+FFFD rather
  // than losing the message.
  const std::string& message = result.error().message;
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

PyObject* deliver(HandlerResult result) {
  try {
    return finish(std::move(result));
  } catch (...) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
}

template <class H>
struct HandlerArgs;
template <class R, class A>
struct HandlerArgs<R (*)(const A&)> {
  using type = A;
};
template <auto Handler>
using ArgsOf = typename HandlerArgs<decltype(Handler)>::type;

template <auto Handler>
PyObject* invoke_held(const Function& f, PyObject* const* slots) {
  ArgsOf<Handler> args{};
  if (!fill(f, slots, &args)) return nullptr;
  return deliver(Handler(args));
}

template <auto Prepare, auto Run>
PyObject* invoke_released(const Function& f, PyObject* const* slots) {
  ArgsOf<Prepare> args{};
  if (!fill(f, slots, &args)) return nullptr;
  auto prepared = Prepare(args);
  if (!prepared) return deliver(std::unexpected(std::move(prepared.error())));
  // Ctrl-C during the work stops it; the interpreter's own handler then raises KeyboardInterrupt.
  core::InterruptScope interrupts;
  // A host given up on stays so for the rest of the call: every hour, family and channel.
  const download::UnreachableHostsScope unreachable_hosts;
  HandlerResult result = without_lock([&] { return Run(std::move(*prepared)); });
  if (interrupts.interrupted() && PyErr_CheckSignals() < 0) return nullptr;
  return deliver(std::move(result));
}

template <class Args>
std::vector<Param> params_of(std::initializer_list<ParamOf<Args>> rows) {
  std::vector<Param> params;
  for (const ParamOf<Args>& row : rows) params.push_back(row.param);
  return params;
}

// A function whose handler, `HandlerResult Handler(const Args&)`, runs with the interpreter
// lock held.
template <auto Handler>
Function function(const char* name, const char* doc, std::initializer_list<ParamOf<ArgsOf<Handler>>> rows) {
  static_assert(!std::is_same_v<ArgsOf<Handler>, NoArgs>, "a function without arguments has no parameter rows");
  return {name, doc, params_of<ArgsOf<Handler>>(rows), &invoke_held<Handler>};
}

template <auto Handler>
Function function(const char* name, const char* doc) {
  static_assert(std::is_same_v<ArgsOf<Handler>, NoArgs>, "a function with arguments needs its parameter rows");
  return {name, doc, {}, &invoke_held<Handler>};
}

// A function whose long work goes without the interpreter lock: `Prepare(const Args&)` checks
// the arguments (and parses a request) with the lock held and returns what `Run` works on,
// or a handler error; `Run` then runs with the lock released and touches no Python object.
template <auto Prepare, auto Run>
Function released_function(const char* name, const char* doc, std::initializer_list<ParamOf<ArgsOf<Prepare>>> rows) {
  return {name, doc, params_of<ArgsOf<Prepare>>(rows), &invoke_released<Prepare, Run>};
}

// A function whose body converts its bound arguments itself (the array functions): it gets
// one object per parameter, null where an optional one was not passed, and returns the result
// or null with the Python error set, holding the interpreter lock throughout.
using BoundBody = PyObject* (*)(PyObject* const* slots);

template <BoundBody Body>
PyObject* invoke_bound(const Function&, PyObject* const* slots) {
  return Body(slots);
}

struct BoundParam {
  const char* name;
  bool required = true;
  Pass pass = Pass::PositionalOrKeyword;
};

template <BoundBody Body>
Function bound_function(const char* name, const char* doc, std::initializer_list<BoundParam> rows) {
  std::vector<Param> params;
  for (const BoundParam& row : rows) params.push_back({row.name, row.required, row.pass == Pass::KeywordOnly, nullptr});
  return {name, doc, std::move(params), &invoke_bound<Body>};
}

// A map-rendering function: its spec argument, the three arrays, the four optional ones.
template <BoundBody Body>
Function render_function(const char* name, const char* doc, const char* spec_name) {
  return bound_function<Body>(name, doc,
                              {{spec_name},
                               {"lat"},
                               {"lon"},
                               {"field"},
                               {"contour_field", false},
                               {"overlay_field", false},
                               {"wind_u", false},
                               {"wind_v", false}});
}

// The module's functions in registration order: a handler and, per parameter, its name and
// the member of the handler's argument struct it fills.
const std::vector<Function>& function_table() {
  static const std::vector<Function> table = {
      function<handle_workspace_name>("workspace_name", "workspace_name()\n--\n\n"),
      function<handle_list_models_json>("list_models_json", "list_models_json()\n--\n\n"),
      function<handle_resolve_urls_json>(
          "resolve_urls_json", "resolve_urls_json(model, date, hour, forecast_hour, product=None)\n--\n\n",
          {param<&ResolveUrlsArgs::model>("model"), param<&ResolveUrlsArgs::date>("date"),
           param<&ResolveUrlsArgs::hour>("hour"), param<&ResolveUrlsArgs::forecast_hour>("forecast_hour"),
           param<&ResolveUrlsArgs::product>("product")}),
      function<handle_latest_run_json>(
          "latest_run_json", "latest_run_json(model, date, source=None, forecast_hour=None)\n--\n\n",
          {param<&LatestRunArgs::model>("model"), param<&LatestRunArgs::date>("date"),
           param<&LatestRunArgs::source>("source"), param<&LatestRunArgs::forecast_hour>("forecast_hour")}),
      function<handle_available_forecast_hours_json>(
          "available_forecast_hours_json",
          "available_forecast_hours_json(model, date, hour, product=None, source=None)\n--\n\n",
          {param<&AvailableHoursArgs::model>("model"), param<&AvailableHoursArgs::date>("date"),
           param<&AvailableHoursArgs::hour>("hour"), param<&AvailableHoursArgs::product>("product"),
           param<&AvailableHoursArgs::source>("source")}),
      function<handle_probe_sources_json>(
          "probe_sources_json",
          "probe_sources_json(model, date, hour, forecast_hour, product=None, source=None, "
          "variable_patterns=None)\n--\n\n",
          {param<&ProbeSourcesArgs::model>("model"), param<&ProbeSourcesArgs::date>("date"),
           param<&ProbeSourcesArgs::hour>("hour"), param<&ProbeSourcesArgs::forecast_hour>("forecast_hour"),
           param<&ProbeSourcesArgs::product>("product"), param<&ProbeSourcesArgs::source>("source"),
           param<&ProbeSourcesArgs::variable_patterns>("variable_patterns")}),
      function<handle_agent_capabilities_json>("agent_capabilities_json", "agent_capabilities_json()\n--\n\n"),
      function<handle_list_domains_json>(
          "list_domains_json", "list_domains_json(kind=None, limit=None)\n--\n\n",
          {param<&ListDomainsArgs::kind>("kind"), param<&ListDomainsArgs::limit>("limit")}),
      released_function<read_prepare_model_data_args, run_prepare_model_data_request>(
          "prepare_model_data_json", "prepare_model_data_json(request_json)\n--\n\n",
          {param<&RequestArgs::request_json>("request_json")}),
      released_function<read_render_maps_args, run_render_maps_request>(
          "render_maps_json", "render_maps_json(request_json)\n--\n\n",
          {param<&RequestArgs::request_json>("request_json")}),
      released_function<read_render_glm_lightning_args, run_render_glm_lightning_request>(
          "render_glm_lightning_json", "render_glm_lightning_json(request_json)\n--\n\n",
          {param<&RequestArgs::request_json>("request_json")}),
      released_function<read_render_goes_satellite_args, run_render_goes_satellite_request>(
          "render_goes_satellite_json", "render_goes_satellite_json(request_json)\n--\n\n",
          {param<&RequestArgs::request_json>("request_json")}),
      released_function<read_render_goes_native_sequence_args, run_render_goes_native_sequence_request>(
          "render_goes_native_sequence_json", "render_goes_native_sequence_json(request_json)\n--\n\n",
          {param<&RequestArgs::request_json>("request_json")}),
      released_function<read_sample_point_timeseries_args, run_sample_point_timeseries_request>(
          "sample_point_timeseries_json", "sample_point_timeseries_json(request_json)\n--\n\n",
          {param<&RequestArgs::request_json>("request_json")}),
      released_function<read_warm_point_timeseries_store_args, run_point_store_warm>(
          "warm_point_timeseries_store_json", "warm_point_timeseries_store_json(request_json)\n--\n\n",
          {param<&RequestArgs::request_json>("request_json")}),
      function<handle_sample_point_timeseries_store_json>("sample_point_timeseries_store_json",
                                                          "sample_point_timeseries_store_json(request_json)\n--\n\n",
                                                          {param<&RequestArgs::request_json>("request_json")}),
      bound_function<cli_main_body>("cli_main", "cli_main()\n--\n\n", {}),
      bound_function<describe_projected_projection_json_body>("describe_projected_projection_json",
                                                              "describe_projected_projection_json(spec_json)\n--\n\n",
                                                              {{"spec_json"}}),
      bound_function<describe_projected_projection_body>("describe_projected_projection",
                                                         "describe_projected_projection(spec)\n--\n\n", {{"spec"}}),
      bound_function<describe_projected_geometry_json_body>(
          "describe_projected_geometry_json",
          "describe_projected_geometry_json(spec_json, lat, lon, *, include_projected_domain=False)\n--\n\n",
          {{"spec_json"}, {"lat"}, {"lon"}, {"include_projected_domain", false, Pass::KeywordOnly}}),
      bound_function<describe_projected_geometry_body>(
          "describe_projected_geometry",
          "describe_projected_geometry(spec, lat, lon, *, include_projected_domain=False)\n--\n\n",
          {{"spec"}, {"lat"}, {"lon"}, {"include_projected_domain", false, Pass::KeywordOnly}}),
      bound_function<build_projected_basemap_overlays_json_body>(
          "build_projected_basemap_overlays_json",
          "build_projected_basemap_overlays_json(spec_json, lat, lon, *, include_geometry=True)\n--\n\n",
          {{"spec_json"}, {"lat"}, {"lon"}, {"include_geometry", false, Pass::KeywordOnly}}),
      bound_function<build_projected_basemap_overlays_body>(
          "build_projected_basemap_overlays",
          "build_projected_basemap_overlays(spec, lat, lon, *, include_geometry=True)\n--\n\n",
          {{"spec"}, {"lat"}, {"lon"}, {"include_geometry", false, Pass::KeywordOnly}}),
      bound_function<normalize_cross_section_request_json_body>(
          "normalize_cross_section_request_json", "normalize_cross_section_request_json(spec_json)\n--\n\n",
          {{"spec_json"}}),
      bound_function<normalize_cross_section_request_body>("normalize_cross_section_request",
                                                           "normalize_cross_section_request(spec)\n--\n\n", {{"spec"}}),
      render_function<render_projected_map_body>(
          "render_projected_map",
          "render_projected_map(spec, lat, lon, field, contour_field=None, overlay_field=None, "
          "wind_u=None, wind_v=None)\n--\n\n",
          "spec"),
      render_function<render_projected_map_json_body>(
          "render_projected_map_json",
          "render_projected_map_json(spec_json, lat, lon, field, contour_field=None, overlay_field=None, "
          "wind_u=None, wind_v=None)\n--\n\n",
          "spec_json"),
      render_function<render_projected_map_body>(
          "render_wrf_map",
          "render_wrf_map(spec, lat, lon, field, contour_field=None, overlay_field=None, "
          "wind_u=None, wind_v=None)\n--\n\n",
          "spec"),
      render_function<render_projected_map_json_body>(
          "render_wrf_map_json",
          "render_wrf_map_json(spec_json, lat, lon, field, contour_field=None, overlay_field=None, "
          "wind_u=None, wind_v=None)\n--\n\n",
          "spec_json"),
      bound_function<render_sounding_column_body>("render_sounding_column",
                                                  "render_sounding_column(column, output_path)\n--\n\n",
                                                  {{"column"}, {"output_path"}}),
      released_function<read_render_sounding_column_json_args, run_sounding_column_request>(
          "render_sounding_column_json", "render_sounding_column_json(column_json, output_path)\n--\n\n",
          {param<&RenderSoundingColumnJsonArgs::column_json>("column_json"),
           param<&RenderSoundingColumnJsonArgs::output_path>("output_path")}),
  };
  return table;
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

// Matches positional arguments and keyword names to the parameter list. Keyword names are
// compared whole, so one holding a NUL names no parameter.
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
      PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", fname.c_str(), positional,
                   nargs, verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given", fname.c_str(),
                   required, positional, nargs, verb);
    }
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(key, &size);
    if (data == nullptr) return false;
    const std::string_view kname(data, static_cast<std::size_t>(size));
    std::size_t found = f.params.size();
    for (std::size_t j = 0; j < f.params.size(); ++j) {
      if (std::string_view(f.params[j].name) == kname) found = j;
    }
    if (found == f.params.size()) {
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", fname.c_str(), key);
      return false;
    }
    if (slots[found] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", fname.c_str(), f.params[found].name);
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

PyObject* call(const Function& f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::vector<PyObject*> slots;
  if (!f.params.empty() && !bind(f, args, nargs, kwnames, slots)) return nullptr;
  return f.invoke(f, slots.data());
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

constexpr std::size_t kMaxFunctions = 40;

template <std::size_t... I>
std::vector<PyMethodDef> build_defs(std::index_sequence<I...>) {
  std::vector<PyMethodDef> defs;
  const auto& table = function_table();
  auto add = [&](std::size_t i, PyCFunction fast, PyCFunction noargs) {
    if (i >= table.size()) return;
    const Function& f = table[i];
    if (f.params.empty()) {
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
  // What scripts/setup compares before it calls the installed module up to date.
  if (PyModule_AddStringConstant(module, "_source_digest", velmor_source_digest) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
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
