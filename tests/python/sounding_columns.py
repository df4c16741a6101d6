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
