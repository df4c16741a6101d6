// The entry frame of the array functions: argument conversion in parameter order, the surface
// spec argument to JSON text through the host's json module, the surface-spec reader, the array
// intake, the work, the response text and, for the object forms, json.loads of it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "velmor/python/py_text.hpp"
#include "velmor/python/wrf_render/array_functions.hpp"
#include "velmor/python/wrf_render/basemap_overlays.hpp"
#include "velmor/python/wrf_render/cross_section.hpp"
#include "velmor/python/wrf_render/geometry.hpp"
#include "velmor/python/wrf_render/projection.hpp"
#include "velmor/python/wrf_render/render_driver.hpp"
#include "velmor/python/wrf_render/render_spec.hpp"
#include "velmor/python/wrf_render/surface_spec.hpp"

namespace velmor::python {
namespace {

bool numpy_ready() {
  static bool ready = false;
  if (!ready) {
    if (_import_array() < 0) return false;
    ready = true;
  }
  return true;
}

PyObject* raise_value(const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(PyExc_ValueError, text);
    Py_DECREF(text);
  }
  return nullptr;
}

PyObject* text_result(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The spec_json argument: a str, taken as its UTF-8 content.
bool convert_spec_text(PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to a string", type_name(obj));
    wrap_type_error("spec_json");
    return false;
  }
  return utf8_of(obj, out);
}

// The surface-spec argument of an object form: a str is the text itself, anything else goes through
// json.dumps, whose exception is passed on unchanged.
bool spec_object_to_json_text(PyObject* obj, std::string& out) {
  if (PyUnicode_Check(obj)) return convert_spec_text(obj, out);
  PyObject* json = PyImport_ImportModule("json");
  if (json == nullptr) return false;
  PyObject* text = PyObject_CallMethod(json, "dumps", "O", obj);
  Py_DECREF(json);
  if (text == nullptr) return false;
  bool ok = convert_spec_text(text, out);
  Py_DECREF(text);
  return ok;
}

PyObject* json_text_to_object(const std::string& text) {
  PyObject* json = PyImport_ImportModule("json");
  if (json == nullptr) return nullptr;
  PyObject* str = text_result(text);
  PyObject* result = str ? PyObject_CallMethod(json, "loads", "O", str) : nullptr;
  Py_XDECREF(str);
  Py_DECREF(json);
  return result;
}

// An array argument: a 2-D ndarray whose element type is equivalent to the native float64.
// Nothing is converted: np.longdouble (wider than float64 on Linux, unlike Windows) and
// float64 in the other byte order ('>f8') are refused rather than read as other numbers. The
// test compares whole descriptors; type numbers alone do not tell byte orders apart.
bool check_array(PyObject* obj, const char* name) {
  if (PyArray_Check(obj)) {
    auto* a = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(a) == 2) {
      PyArray_Descr* f64 = PyArray_DescrFromType(NPY_DOUBLE);
      const bool equivalent = f64 != nullptr && PyArray_EquivTypes(PyArray_DESCR(a), f64);
      Py_XDECREF(f64);
      if (f64 == nullptr) return false;
      if (equivalent) return true;
    }
  }
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to a 2-D float64 array", type_name(obj));
  wrap_type_error(name);
  return false;
}

// A flag: a bool or a NumPy boolean scalar (an int is no bool).
bool convert_flag(PyObject* obj, const char* name, bool& out) {
  if (obj == nullptr) return true;
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  if (PyArray_IsScalar(obj, Bool)) {
    out = PyObject_IsTrue(obj) == 1;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to a bool", type_name(obj));
  wrap_type_error(name);
  return false;
}

// The one copy of a caller's array, made with the interpreter lock held so the caller's data
// cannot change under it; any memory order, any strides (negative included), any alignment.
std::optional<GridArray> read_grid_array(const char* name, PyObject* obj) {
  auto* a = reinterpret_cast<PyArrayObject*>(obj);
  GridArray g;
  g.rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
  g.cols = static_cast<std::size_t>(PyArray_DIM(a, 1));
  if (g.rows == 0 || g.cols == 0) {
    raise_value(std::string(name) + " must be a non-empty 2-D array");
    return std::nullopt;
  }
  g.values.resize(g.rows * g.cols);
  const char* base = static_cast<const char*>(PyArray_DATA(a));
  const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1);
  double* out = g.values.data();
  if (s1 == npy_intp(sizeof(double)) && PyArray_ISALIGNED(a)) {
    for (std::size_t r = 0; r < g.rows; ++r) std::memcpy(out + r * g.cols, base + npy_intp(r) * s0, g.cols * 8);
  } else {
    for (std::size_t r = 0; r < g.rows; ++r) {
      const char* row = base + npy_intp(r) * s0;
      for (std::size_t c = 0; c < g.cols; ++c) std::memcpy(out + r * g.cols + c, row + npy_intp(c) * s1, 8);
    }
  }
  return g;
}

bool check_grid_shape(const GridArray& reference, const GridArray& candidate, const char* name) {
  auto message = grid_shape_mismatch(reference, candidate, name);
  if (!message) return true;
  raise_value(*message);
  return false;
}

PyObject* raise_handler_error(const HandlerError& e) {
  if (e.kind == HandlerError::Kind::Value) return raise_value(e.message);
  PyObject* text = PyUnicode_DecodeUTF8(e.message.data(), static_cast<Py_ssize_t>(e.message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(PyExc_RuntimeError, text);
    Py_DECREF(text);
  }
  return nullptr;
}

// The render functions' arguments after the render spec: lat, lon, field, then the four optional
// arrays (null or None: absent), each a 2-D float64 ndarray.
constexpr const char* kRenderArrayNames[] = {"lat",           "lon",    "field", "contour_field",
                                             "overlay_field", "wind_u", "wind_v"};

bool check_render_args(PyObject* const* args) {
  if (!numpy_ready()) return false;
  for (std::size_t i = 0; i < 7; ++i) {
    PyObject* obj = args[i + 1];
    if (i >= 3 && (obj == nullptr || obj == Py_None)) continue;
    if (!check_array(obj, kRenderArrayNames[i])) return false;
  }
  return true;
}

// The render spec text read, then the arrays taken in (lat, lon, lon against lat, field, field against
// lat, then the optional ones), the map drawn and its response written; nullopt with the
// Python error set.
std::optional<std::string> render_response(const std::string& text, PyObject* const* args) {
  auto spec = parse_render_spec(text);
  if (!spec) {
    raise_value(render_spec_error_text(spec.error()));
    return std::nullopt;
  }
  RenderArrays arrays;
  auto lat = read_grid_array("lat", args[1]);
  if (!lat) return std::nullopt;
  auto lon = read_grid_array("lon", args[2]);
  if (!lon) return std::nullopt;
  if (!check_grid_shape(*lat, *lon, "lon")) return std::nullopt;
  auto field = read_grid_array("field", args[3]);
  if (!field) return std::nullopt;
  if (!check_grid_shape(*lat, *field, "field")) return std::nullopt;
  arrays.lat = std::move(*lat);
  arrays.lon = std::move(*lon);
  arrays.field = std::move(*field);
  std::optional<GridArray>* optional_arrays[] = {&arrays.contour_field, &arrays.overlay_field, &arrays.wind_u,
                                                 &arrays.wind_v};
  for (std::size_t i = 0; i < 4; ++i) {
    PyObject* obj = args[i + 4];
    if (obj == nullptr || obj == Py_None) continue;
    auto a = read_grid_array(kRenderArrayNames[i + 3], obj);
    if (!a) return std::nullopt;
    *optional_arrays[i] = std::move(*a);
  }
  auto outcome = render_projected_map_core(*spec, arrays);
  if (!outcome) {
    raise_handler_error(outcome.error());
    return std::nullopt;
  }
  return write_render_response(*outcome);
}

// Both forms of the projection pair; nullopt with the Python error set.
std::optional<std::string> projection_response(const std::string& text) {
  auto spec = parse_projection_spec_text(text);
  if (!spec) {
    raise_value(spec.error());
    return std::nullopt;
  }
  auto response = describe_projection_json(*spec);
  if (!response) {
    raise_value(response.error());
    return std::nullopt;
  }
  return std::move(*response);
}

// The surface-spec functions after their surface-spec text is known: that record, then lat and
// lon, then the work on them; nullopt with the Python error set.
template <class Work>
std::optional<std::string> surface_response(const std::string& text, PyObject* lat_obj, PyObject* lon_obj,
                                            Work&& work) {
  auto spec = parse_projected_surface_spec(text);
  if (!spec) {
    raise_value("Invalid projected surface spec: " + spec.error().message());
    return std::nullopt;
  }
  auto lat = read_grid_array("lat", lat_obj);
  if (!lat) return std::nullopt;
  auto lon = read_grid_array("lon", lon_obj);
  if (!lon) return std::nullopt;
  if (!check_grid_shape(*lat, *lon, "lon")) return std::nullopt;
  std::expected<std::string, std::string> response = work(*spec, *lat, *lon);
  if (!response) {
    raise_value(response.error());
    return std::nullopt;
  }
  return std::move(*response);
}

std::optional<std::string> geometry_response(const std::string& text, PyObject* lat_obj, PyObject* lon_obj,
                                             bool include_domain) {
  return surface_response(
      text, lat_obj, lon_obj, [&](const ProjectedSurfaceSpec& spec, const GridArray& lat, const GridArray& lon) {
        return describe_geometry_json(spec, lat.values, lon.values, lat.rows, lat.cols, include_domain);
      });
}

std::optional<std::string> overlays_response(const std::string& text, PyObject* lat_obj, PyObject* lon_obj,
                                             bool include_geometry) {
  return surface_response(
      text, lat_obj, lon_obj, [&](const ProjectedSurfaceSpec& spec, const GridArray& lat, const GridArray& lon) {
        return describe_basemap_overlays_json(spec, lat.values, lon.values, lat.rows, lat.cols, include_geometry);
      });
}

// The binding checks of the lat/lon functions after the surface spec: lat, lon, the flag.
bool convert_grid_args(PyObject* const* args, const char* flag_name, bool& flag) {
  if (!numpy_ready()) return false;
  return check_array(args[1], "lat") && check_array(args[2], "lon") && convert_flag(args[3], flag_name, flag);
}

}  // namespace

PyObject* render_projected_map_json_body(PyObject* const* args) {
  std::string text;
  if (!convert_spec_text(args[0], text)) return nullptr;
  if (!check_render_args(args)) return nullptr;
  auto response = render_response(text, args);
  return response ? text_result(*response) : nullptr;
}

PyObject* render_projected_map_body(PyObject* const* args) {
  if (!check_render_args(args)) return nullptr;
  std::string text;
  if (!spec_object_to_json_text(args[0], text)) return nullptr;
  auto response = render_response(text, args);
  return response ? json_text_to_object(*response) : nullptr;
}

PyObject* describe_projected_projection_json_body(PyObject* const* args) {
  std::string text;
  if (!convert_spec_text(args[0], text)) return nullptr;
  auto response = projection_response(text);
  return response ? text_result(*response) : nullptr;
}

PyObject* describe_projected_projection_body(PyObject* const* args) {
  std::string text;
  if (!spec_object_to_json_text(args[0], text)) return nullptr;
  auto response = projection_response(text);
  return response ? json_text_to_object(*response) : nullptr;
}

PyObject* describe_projected_geometry_json_body(PyObject* const* args) {
  std::string text;
  if (!convert_spec_text(args[0], text)) return nullptr;
  bool include_domain = false;
  if (!convert_grid_args(args, "include_projected_domain", include_domain)) return nullptr;
  auto response = geometry_response(text, args[1], args[2], include_domain);
  return response ? text_result(*response) : nullptr;
}

PyObject* describe_projected_geometry_body(PyObject* const* args) {
  bool include_domain = false;
  if (!convert_grid_args(args, "include_projected_domain", include_domain)) return nullptr;
  std::string text;
  if (!spec_object_to_json_text(args[0], text)) return nullptr;
  auto response = geometry_response(text, args[1], args[2], include_domain);
  return response ? json_text_to_object(*response) : nullptr;
}

PyObject* build_projected_basemap_overlays_json_body(PyObject* const* args) {
  std::string text;
  if (!convert_spec_text(args[0], text)) return nullptr;
  bool include_geometry = true;
  if (!convert_grid_args(args, "include_geometry", include_geometry)) return nullptr;
  auto response = overlays_response(text, args[1], args[2], include_geometry);
  return response ? text_result(*response) : nullptr;
}

PyObject* build_projected_basemap_overlays_body(PyObject* const* args) {
  bool include_geometry = true;
  if (!convert_grid_args(args, "include_geometry", include_geometry)) return nullptr;
  std::string text;
  if (!spec_object_to_json_text(args[0], text)) return nullptr;
  auto response = overlays_response(text, args[1], args[2], include_geometry);
  return response ? json_text_to_object(*response) : nullptr;
}

PyObject* normalize_cross_section_request_json_body(PyObject* const* args) {
  std::string text;
  if (!convert_spec_text(args[0], text)) return nullptr;
  auto response = normalize_cross_section_json(text);
  return response ? text_result(*response) : raise_value(response.error());
}

PyObject* normalize_cross_section_request_body(PyObject* const* args) {
  std::string text;
  if (!spec_object_to_json_text(args[0], text)) return nullptr;
  auto response = normalize_cross_section_json(text);
  return response ? json_text_to_object(*response) : raise_value(response.error());
}

}  // namespace velmor::python
