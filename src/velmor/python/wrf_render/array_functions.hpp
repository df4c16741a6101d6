#pragma once
// The bodies of the array-taking module functions. Each gets its bound arguments in its
// parameter order (null where an optional one was not passed), converts and checks them
// itself, and returns the result or null with the Python error set. All hold the interpreter
// lock for the whole call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace velmor::python {

// describe_projected_projection_json(spec_json)
PyObject* describe_projected_projection_json_body(PyObject* const* args);
// describe_projected_projection(spec)
PyObject* describe_projected_projection_body(PyObject* const* args);
// describe_projected_geometry_json(spec_json, lat, lon, *, include_projected_domain=False)
PyObject* describe_projected_geometry_json_body(PyObject* const* args);
// describe_projected_geometry(spec, lat, lon, *, include_projected_domain=False)
PyObject* describe_projected_geometry_body(PyObject* const* args);
// build_projected_basemap_overlays_json(spec_json, lat, lon, *, include_geometry=True)
PyObject* build_projected_basemap_overlays_json_body(PyObject* const* args);
// build_projected_basemap_overlays(spec, lat, lon, *, include_geometry=True)
PyObject* build_projected_basemap_overlays_body(PyObject* const* args);
// normalize_cross_section_request_json(spec_json)
PyObject* normalize_cross_section_request_json_body(PyObject* const* args);
// normalize_cross_section_request(spec)
PyObject* normalize_cross_section_request_body(PyObject* const* args);

// render_projected_map_json(spec_json, lat, lon, field, contour_field=None, overlay_field=None,
// wind_u=None, wind_v=None), also behind render_wrf_map_json
PyObject* render_projected_map_json_body(PyObject* const* args);
// render_projected_map(spec, lat, lon, field, ...), also behind render_wrf_map
PyObject* render_projected_map_body(PyObject* const* args);

}  // namespace velmor::python
