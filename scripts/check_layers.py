#!/usr/bin/env python3
"""Checks the layering of the libraries against what the sources include.

Every library shares one include root, so a wrong-way include would compile and link; this
check is what refuses it. The allowed dependencies of each library are the table below (the
architecture); what each library actually declares is read from CMakeLists.txt
(`velmor_library(NAME DIRS ... DEPS ...)` and `velmor_module(...)`). It fails when

- a library declares a dependency the table does not allow;
- a source includes a folder outside its own library and the closure of what that library
  declares, or a folder later in its own library's folder order;
- a library declares a library or an outside package that none of its own sources use;
- a source uses an outside package that neither its library nor anything below declares;
- a source outside python/ uses the Python C API (python/ sources that do are the module's,
  the others velmor_python_core's).

Usage: check_layers.py [ROOT]   (exit 1 and one line per fault on failure)
"""
import os
import re
import sys

# The architecture: each library's folders (lowest first: a folder may include only the
# folders before it in its own library) and the libraries it may depend on directly.
ARCHITECTURE = {
    "velmor_core": (["core", "models"], []),
    "velmor_grib": (["grib"], ["velmor_core"]),
    "velmor_hdf5": (["hdf5"], ["velmor_core"]),
    "velmor_netcdf": (["netcdf"], ["velmor_core", "velmor_hdf5"]),
    "velmor_calc": (["calc"], ["velmor_core"]),
    "velmor_data": (["download", "io"], ["velmor_core", "velmor_grib", "velmor_hdf5", "velmor_netcdf"]),
    "velmor_render": (["render", "contour"], ["velmor_core"]),
    "velmor_sounding": (["sounding"], ["velmor_core", "velmor_calc", "velmor_render"]),
    "velmor_products": (
        ["products"],
        ["velmor_core", "velmor_grib", "velmor_hdf5", "velmor_netcdf", "velmor_data", "velmor_calc",
         "velmor_render", "velmor_sounding"],
    ),
    # python/ is the module's folder. Its sources that use the Python C API (include Python.h)
    # are the module itself; the others form velmor_python_core, which the C++ tests link.
    "velmor_python_core": (
        ["python"],
        ["velmor_core", "velmor_grib", "velmor_hdf5", "velmor_netcdf", "velmor_data", "velmor_calc",
         "velmor_render", "velmor_sounding", "velmor_products"],
    ),
    "velmor": (
        ["python"],
        ["velmor_core", "velmor_grib", "velmor_hdf5", "velmor_netcdf", "velmor_data", "velmor_calc",
         "velmor_render", "velmor_sounding", "velmor_products", "velmor_python_core"],
    ),
}
# Libraries made of the sources that use the Python C API; no other library may use it.
MODULES = {"velmor"}
PYTHON_API = re.compile(r'^\s*#\s*include\s*[<"]Python\.h[>"]', re.M)

# Outside packages by the headers that reveal them.
PACKAGES = [
    (re.compile(r"fmt/"), "fmt::fmt"),
    (re.compile(r"(oneapi/)?tbb/"), "TBB::tbb"),
    (re.compile(r"curl/"), "CURL::libcurl"),
    (re.compile(r"openssl/"), "OpenSSL::Crypto"),
    (re.compile(r"libdeflate\.h$"), "PkgConfig::DEFLATE"),
    (re.compile(r"lz4(hc)?\.h$"), "PkgConfig::LZ4"),
    (re.compile(r"openjpeg\.h$"), "PkgConfig::OPENJP2"),
    (re.compile(r"spng\.h$"), "PkgConfig::SPNG"),
    (re.compile(r"zlib\.h$"), "ZLIB::ZLIB"),
    (re.compile(r"gif_lib\.h$"), "PkgConfig::GIF"),
    (re.compile(r"(ft2build\.h|freetype/)"), "PkgConfig::FREETYPE"),
    (re.compile(r"shapefil\.h$"), "PkgConfig::SHAPELIB"),
    (re.compile(r"pugixml\.hpp$"), "PkgConfig::PUGIXML"),
    (re.compile(r"hwy/"), "hwy::hwy"),
    (re.compile(r"xx(hash|h3|h_x86dispatch)\.h$"), "PkgConfig::XXHASH"),
]
# Declared dependencies that no include reveals.
ALWAYS_ALLOWED = {"Threads::Threads", "velmor_fonts"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
CALL = re.compile(r"\bvelmor_(library|module)\(\s*([A-Za-z0-9_]+)([^)]*)\)", re.S)


def declared(cmake_text):
    libs = {}
    for m in CALL.finditer(re.sub(r"#.*", "", cmake_text)):
        name, body = m.group(2), m.group(3).split()
        fields, key = {"DIRS": [], "DEPS": []}, None
        for word in body:
            if word in fields:
                key = word
            elif key:
                fields[key].append(word)
        libs[name] = (fields["DIRS"], fields["DEPS"])
    return libs


def sources(root, folder):
    for base in (os.path.join(root, "src", "velmor", folder), os.path.join(root, "tests", "cpp", folder)):
        for dirpath, _, files in os.walk(base):
            for f in sorted(files):
                if f.endswith((".cpp", ".hpp", ".h")):
                    path = os.path.join(dirpath, f)
                    with open(path, encoding="utf-8", errors="replace") as fh:
                        yield path, fh.read()


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        libs = declared(f.read())
    faults = []

    for name, (folders, allowed) in ARCHITECTURE.items():
        if name not in libs:
            faults.append(f"CMakeLists.txt: library {name} is not declared")
            continue
        dirs, _ = libs[name]
        if dirs != folders:
            faults.append(f"CMakeLists.txt: {name} has folders {dirs}, the architecture says {folders}")
    for name in libs:
        if name not in ARCHITECTURE:
            faults.append(f"CMakeLists.txt: library {name} is not in the architecture table of {__file__}")
    if faults:
        print("\n".join(faults))
        return 1

    # A folder shared by a library and the module belongs to the library for includes.
    folder_lib = {}
    for lib, (dirs, _) in ARCHITECTURE.items():
        if lib not in MODULES:
            for d in dirs:
                folder_lib.setdefault(d, lib)

    def closure(lib):
        seen, todo = set(), [d for d in libs[lib][1] if d in libs]
        while todo:
            dep = todo.pop()
            if dep not in seen:
                seen.add(dep)
                todo.extend(d for d in libs[dep][1] if d in libs)
        return seen

    def packages_of(lib):
        return {d for d in libs[lib][1] if d not in libs}

    for name, (folders, allowed) in ARCHITECTURE.items():
        deps = libs[name][1]
        for dep in deps:
            if dep in ARCHITECTURE and dep not in allowed:
                faults.append(f"CMakeLists.txt: {name} may not depend on {dep}")
        below = closure(name)
        reachable_packages = packages_of(name).union(*(packages_of(d) for d in below))
        used_libs, used_packages, any_source = set(), set(), False
        for i, folder in enumerate(folders):
            own = set(folders[: i + 1])
            for path, text in sources(root, folder):
                rel = os.path.relpath(path, root)
                uses_python_api = bool(PYTHON_API.search(text))
                if uses_python_api != (name in MODULES):
                    if uses_python_api and folder != "python":
                        faults.append(f"{rel}: uses the Python C API outside python/")
                    continue  # the other half of a shared folder
                is_src = os.sep + "src" + os.sep in path
                any_source |= is_src
                for kind, header in INCLUDE.findall(text):
                    if kind == '"':
                        m = re.match(r"velmor/([a-z0-9_]+)/", header)
                        if not m:
                            continue
                        target = m.group(1)
                        lib = folder_lib.get(target)
                        if lib is None:
                            faults.append(f"{rel}: includes {header} from no known library folder")
                        elif lib == name:
                            if target not in own:
                                faults.append(f"{rel}: {folder}/ may not include {target}/ (above it in {name})")
                        elif lib not in below:
                            faults.append(f"{rel}: {name} may not include {header} ({lib} is not below it)")
                        elif is_src:
                            used_libs.add(lib)
                    else:
                        for pattern, package in PACKAGES:
                            if pattern.match(header) and is_src:  # tests link their oracles themselves
                                if package not in reachable_packages:
                                    faults.append(f"{rel}: uses {package} ({header}), which {name} does not declare")
                                used_packages.add(package)
        if not any_source:
            continue  # a library still without sources declares what its first files will need
        direct = {d for d in deps if d in libs}
        for dep in sorted(direct):
            if dep not in used_libs:
                faults.append(f"CMakeLists.txt: {name} declares {dep}, which none of its sources include")
        for package in sorted(packages_of(name) - ALWAYS_ALLOWED):
            if package not in used_packages:
                faults.append(f"CMakeLists.txt: {name} declares {package}, which none of its sources include")

    if faults:
        print("\n".join(faults))
        print(f"check_layers: {len(faults)} fault(s)")
        return 1
    print("check_layers: layering and dependencies agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
