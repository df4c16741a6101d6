"""The supercell column of the ECAPE peer tests, as a caller of the sounding functions sends it."""
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "fixtures" / "calc"))
import gen_peer_soundings as peers  # noqa: E402


def supercell_column(**metadata):
    p, t, td, u, v = peers.supercell()
    p, t, td, u, v = (np.round(x, 3) for x in (p, t, td, u, v))
    return {
        "pressure_hpa": p.tolist(),
        "height_m_msl": peers.Z.tolist(),
        "temperature_c": t.tolist(),
        "dewpoint_c": np.minimum(td, t).tolist(),
        "u_ms": u.tolist(),
        "v_ms": v.tolist(),
        "metadata": {"station_id": "WK82", "valid_time": "2026-05-20T00:00Z", **metadata},
    }


def dense_column(levels, **metadata):
    """The supercell column on `levels` levels evenly spaced in ln p, as a one-second radiosonde
    profile would give it (values interpolated linearly in ln p between the column's levels)."""
    base = supercell_column(**metadata)
    p = np.asarray(base["pressure_hpa"])
    lnp = np.log(p)
    target = np.exp(np.linspace(lnp[0], lnp[-1], levels))
    # np.interp wants rising coordinates: the column's ln p falls.
    out = {"pressure_hpa": target.tolist()}
    for key in ("height_m_msl", "temperature_c", "dewpoint_c", "u_ms", "v_ms"):
        out[key] = np.interp(-np.log(target), -lnp, np.asarray(base[key])).tolist()
    out["metadata"] = base["metadata"]
    return out
