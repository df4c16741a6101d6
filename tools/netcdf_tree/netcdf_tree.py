"""The whole tree of a netCDF file as netCDF4-python sees it, in the form velmor_netcdf_tree prints.

netcdf4_tree(path): the groups, dimensions (own, then the inherited ones no own dimension
shadows), variables (type, shape, dimension names, attributes, raw numeric data of at most
DATA_LIMIT elements) and attributes.
"""
import math

import numpy as np

DATA_LIMIT = 100_000

_KINDS = {"i1": "Byte", "u1": "UByte", "i2": "Short", "u2": "UShort", "i4": "Int", "u4": "UInt",
          "i8": "Int64", "u8": "UInt64", "f4": "Float", "f8": "Double", "S1": "Char"}


def _number(x):
    x = float(x) if not isinstance(x, (int, np.integer)) else int(x)
    if isinstance(x, float) and not math.isfinite(x):
        return repr(x)  # "nan", "inf", "-inf": JSON has no such numbers
    return x


def attribute_value(value):
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, str):
        return value
    if isinstance(value, (list, tuple)) and all(isinstance(v, str) for v in value):
        return list(value)
    a = np.atleast_1d(np.asarray(value))
    if a.dtype.kind in "SUO":
        texts = [v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v) for v in a.ravel()]
        return texts[0] if len(texts) == 1 and a.dtype.kind == "S" else texts
    return [_number(v) for v in a.ravel()]


def _nc_kind(v):
    import netCDF4

    if v.dtype == str or v.datatype == str:
        return "String"
    if isinstance(v.datatype, netCDF4.CompoundType):
        return "Compound"
    if isinstance(v.datatype, netCDF4.VLType):
        return "VLen"
    if isinstance(v.datatype, netCDF4.EnumType):
        return _KINDS.get(v.datatype.dtype.str[1:], "Enum")
    return _KINDS.get(v.dtype.str[1:], v.dtype.str)


def netcdf4_tree(path):
    import netCDF4

    out = {}
    ds = netCDF4.Dataset(path)
    ds.set_auto_maskandscale(False)
    todo = [ds]
    while todo:
        g = todo.pop(0)
        dims, names = [], set()
        at = g
        while at is not None:
            for d in at.dimensions.values():
                if d.name not in names:
                    names.add(d.name)
                    dims.append([d.name, len(d), bool(d.isunlimited())])
            at = at.parent
        variables = {}
        for v in g.variables.values():
            entry = {"dtype": _nc_kind(v), "shape": [int(n) for n in v.shape], "dims": list(v.dimensions),
                     "attributes": {k: attribute_value(v.getncattr(k)) for k in v.ncattrs()}}
            if entry["dtype"] not in ("String", "Char", "Compound", "VLen") and v.size <= DATA_LIMIT:
                entry["data"] = [_number(x) for x in np.asarray(v[...]).ravel()]
            variables[v.name] = entry
        out[g.path] = {"dimensions": dims, "variables": variables,
                       "attributes": {k: attribute_value(g.getncattr(k)) for k in g.ncattrs()}}
        todo.extend(g.groups.values())
    ds.close()
    return out
