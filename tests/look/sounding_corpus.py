"""SHARPpy's 2,142 SARS soundings through velmor's sounding analysis and through SHARPpy's,
tabulated parameter by parameter: how many agree within the tolerance the definitions allow,
how many velmor leaves missing where SHARPpy has a value, and how many columns are refused.

Every file is fed with every level as written and -9999 kept. Helicity is compared with the
same storm motion (velmor's Bunkers right mover, 0-6 km non-parcel, in both programs), so the
table shows the helicity integration and not the storm-motion definitions. Not a timed test:

    python3 tests/look/sounding_corpus.py [--build build/cpp] [--jobs 3] [--only GLOB]
        [--json OUT] [--show PARAM]

SHARPpy lifts its parcels level by level, each from the temperature its moist lift gave the
level below, a lift it stops at a 0.1 C correction: its parcels drift by a few hundredths of
a kelvin per hundred levels (its satlift says so), where velmor reads every level off the one
saturated adiabat the parcel took. The comparison therefore runs SHARPpy with its own stricter
convergence (SHARPPY_CONV, 0.001 C), which takes the drift away; --sharppy-conv 0.1 gives
SHARPpy as it ships.

Needs SHARPpy (pip install --no-deps sharppy) and the velmor_sounding_params tool of a
VELMOR_TESTS build. SHARPpy's values are cached beside the tool (sharppy_sars_cache_page*.json).
"""
import argparse
import fnmatch
import json
import math
import os
import subprocess
import sys
import warnings
from multiprocessing import Pool
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# (velmor key, absolute tolerance, relative tolerance): agreement when |a - b| <= max(abs, rel*|b|).
# Parcel levels and energies to the precision SHARPpy's own trapezoids carry between levels.
PARAMS = [
    ("sb_cape", 10, 0.02), ("sb_cin", 5, 0.05), ("sb_lcl_hght", 10, 0.0), ("sb_lfc_hght", 30, 0.02),
    ("sb_el_hght", 60, 0.01), ("sb_li_500", 0.2, 0.0),
    ("ml_cape", 10, 0.02), ("ml_cin", 5, 0.05), ("ml_lcl_hght", 10, 0.0), ("ml_lfc_hght", 30, 0.02),
    ("ml_el_hght", 60, 0.01),
    ("mu_cape", 10, 0.02), ("mu_cin", 5, 0.05), ("mu_lcl_hght", 10, 0.0), ("mu_el_hght", 60, 0.01),
    ("dcape", 10, 0.02), ("downt", 0.3, 0.0),
    ("pw", 0.02, 0.0), ("k", 0.3, 0.0), ("tt", 0.3, 0.0),
    ("lr03", 0.1, 0.0), ("lr700_500", 0.1, 0.0), ("lr850_500", 0.1, 0.0), ("frz", 30, 0.0),
    ("shear06", 1.0, 0.0), ("srh01", 5, 0.03),
    ("ebot", 2, 0.0), ("etop", 2, 0.0), ("esrh", 5, 0.03), ("ebwd", 1.5, 0.0),
    ("stp_fixed", 0.05, 0.05), ("stp_eff", 0.05, 0.05), ("scp", 0.1, 0.05),
    # The page's other values. TEI and the 3 km difference take SHARPpy's theta-e, which is not
    # Bolton's (about 0.7 K apart); the mid-level RH is kept over 700-500 hPa where SHARPpy takes
    # 150-350 hPa above the surface, and the convective temperature brings the convective
    # condensation level down the dry adiabat where SHARPpy heats the surface parcel until no CIN
    # is left: those two are listed, not expected to agree.
    ("maxt", 0.5, 0.0), ("convt", 0.5, 0.0), ("tei", 1.5, 0.0), ("thetae3", 1.5, 0.0), ("low_rh", 1.0, 0.0),
    ("mid_rh", 1.0, 0.0), ("mmr", 0.1, 0.0), ("lr36", 0.1, 0.0),
]
# The correction at which SHARPpy's moist lift stops (its own default is 0.1 C).
SHARPPY_CONV = 0.001
# Listed beside SHARPpy's, not expected to agree: other definitions of the same name.
OTHER_DEFINITION = {"convt", "mid_rh"}


def sars_dir():
    import sharppy  # noqa: PLC0415  (only the comparison needs it)
    return Path(sharppy.__file__).parent / "databases" / "sars"


def read_spc(path):
    rows, on = [], False
    for line in Path(path).read_text(errors="replace").splitlines():
        if line.strip() == "%RAW%":
            on = True
            continue
        if line.strip() == "%END%":
            break
        if on and line.strip():
            try:
                rows.append([float(x) for x in line.split(",")[:6]])
            except ValueError:
                return None
    return rows if len(rows) >= 2 and all(len(r) == 6 for r in rows) else None


def run_velmor(tool, cases):
    # A few files write "nan" for a missing value: missing, as in a column passed from Python.
    def num(x):
        return repr(x) if math.isfinite(x) else "-9999"
    text = "".join(f"{name} {len(rows)}\n" + "".join(" ".join(num(x) for x in r) + "\n" for r in rows)
                   for name, rows in cases)
    out = subprocess.run([str(tool)], input=text, capture_output=True, text=True, check=True).stdout
    return {d["name"]: d for d in map(json.loads, out.splitlines())}


def value(x):
    import numpy.ma as ma  # noqa: PLC0415
    if x is ma.masked or x is None:
        return None
    try:
        x = float(x)
    except (TypeError, ValueError):
        return None
    return x if math.isfinite(x) and abs(x + 9999) > 1 else None


def sharppy_values(args):
    """SHARPpy's values of one file; the helicities with the storm motion (knots) given."""
    name, rows, rm = args[:3]
    conv = args[3] if len(args) > 3 else SHARPPY_CONV
    warnings.filterwarnings("ignore")
    import numpy as np  # noqa: PLC0415
    from sharppy.sharptab import interp, params, profile, thermo, utils, winds  # noqa: PLC0415
    thermo.satlift.__defaults__ = (conv,)
    a = np.array(rows)
    try:
        prof = profile.create_profile(profile="default", pres=a[:, 0], hght=a[:, 1], tmpc=a[:, 2], dwpc=a[:, 3],
                                      wdir=a[:, 4], wspd=a[:, 5], missing=-9999, strictQC=False)
    except Exception as e:  # noqa: BLE001  (a refusal is a result here)
        return name, {"error": f"{type(e).__name__}: {e}"}
    out = {}

    def guard(key, f):
        try:
            out[key] = value(f())
        except Exception:  # noqa: BLE001
            out[key] = None

    pcls = {}
    for tag, flag in (("sb", 1), ("ml", 4), ("mu", 3)):
        try:
            pcls[tag] = params.parcelx(prof, flag=flag)
        except Exception:  # noqa: BLE001
            pcls[tag] = None
        pc = pcls[tag]
        for key, attr in (("cape", "bplus"), ("cin", "bminus"), ("lcl_hght", "lclhght"), ("lfc_hght", "lfchght"),
                          ("el_hght", "elhght"), ("li_500", "li5"), ("pres", "pres")):
            out[f"{tag}_{key}"] = value(getattr(pc, attr, None)) if pc is not None else None

    def dcape():
        d, tt, _ = params.dcape(prof)
        out["downt"] = value(tt[-1]) if len(tt) else None
        return d
    guard("dcape", dcape)
    guard("pw", lambda: params.precip_water(prof))
    guard("k", lambda: params.k_index(prof))
    guard("tt", lambda: params.t_totals(prof))
    guard("lr03", lambda: params.lapse_rate(prof, 0, 3000, pres=False))
    guard("lr700_500", lambda: params.lapse_rate(prof, 700, 500, pres=True))
    guard("lr850_500", lambda: params.lapse_rate(prof, 850, 500, pres=True))
    guard("frz", lambda: interp.to_agl(prof, interp.hght(prof, params.temp_lvl(prof, 0))))
    guard("maxt", lambda: params.max_temp(prof))
    guard("convt", lambda: params.convective_temp(prof))
    guard("tei", lambda: params.tei(prof))
    guard("thetae3", lambda: params.thetae_diff(prof))
    guard("low_rh", lambda: params.mean_relh(prof))
    sfc_p = prof.pres[prof.sfc]
    guard("mid_rh", lambda: params.mean_relh(prof, pbot=sfc_p - 150, ptop=sfc_p - 350))
    guard("mmr", lambda: params.mean_mixratio(prof))
    guard("lr36", lambda: params.lapse_rate(prof, 3000, 6000, pres=False))
    sfc = prof.pres[prof.sfc]
    p6 = interp.pres(prof, interp.to_msl(prof, 6000.0))
    guard("shear06", lambda: utils.mag(*winds.wind_shear(prof, pbot=sfc, ptop=p6)))
    have_rm = rm is not None and None not in rm
    guard("srh01", lambda: winds.helicity(prof, 0, 1000, stu=rm[0], stv=rm[1])[0] if have_rm else None)
    out["ebot"] = out["etop"] = out["esrh"] = out["ebwd"] = None
    try:
        ebot, etop = params.effective_inflow_layer(prof, mupcl=pcls["mu"])
        out["ebot"], out["etop"] = value(ebot), value(etop)
    except Exception:  # noqa: BLE001
        ebot = etop = None
    if out["ebot"] is not None and out["etop"] is not None:
        ebotm = interp.to_agl(prof, interp.hght(prof, ebot))
        etopm = interp.to_agl(prof, interp.hght(prof, etop))
        if have_rm:
            guard("esrh", lambda: winds.helicity(prof, ebotm, etopm, stu=rm[0], stv=rm[1])[0])

        def ebwd():
            depth = (pcls["mu"].elhght - ebotm) / 2
            elh = interp.pres(prof, interp.to_msl(prof, ebotm + depth))
            return utils.mag(*winds.wind_shear(prof, pbot=ebot, ptop=elh))
        guard("ebwd", ebwd)
    sb, ml, mu = pcls["sb"], pcls["ml"], pcls["mu"]
    if None not in (out["shear06"], out["srh01"], sb):
        guard("stp_fixed", lambda: params.stp_fixed(sb.bplus, sb.lclhght, out["srh01"], utils.KTS2MS(out["shear06"])))
    if None not in (out["esrh"], out["ebwd"], ml, mu):
        guard("stp_eff", lambda: params.stp_cin(ml.bplus, out["esrh"], utils.KTS2MS(out["ebwd"]), ml.lclhght,
                                                ml.bminus))
        guard("scp", lambda: params.scp(mu.bplus, out["esrh"], utils.KTS2MS(out["ebwd"])))
    return name, out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(ROOT / "build" / "cpp"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--only", default="*")
    ap.add_argument("--json", help="write every file's pair of values here")
    ap.add_argument("--show", help="list the files where this parameter disagrees")
    ap.add_argument("--sharppy-conv", type=float, default=SHARPPY_CONV,
                    help="the correction (C) at which SHARPpy's moist lift stops; 0.1 as it ships")
    args = ap.parse_args()
    tool = Path(args.build) / "velmor_sounding_params"
    if not tool.exists():
        sys.exit(f"{tool} missing: build it with ninja -C {args.build} velmor_sounding_params")
    base = sars_dir()
    files = sorted(p for p in base.rglob("*") if p.is_file() and fnmatch.fnmatch(p.name, args.only))
    cases, unreadable = [], 0
    for f in files:
        rows = read_spc(f)
        if rows is None:
            unreadable += 1
            continue
        cases.append((str(f.relative_to(base)), rows))
    ours = run_velmor(tool, cases)

    conv_tag = "" if args.sharppy_conv == 0.1 else f"_conv{args.sharppy_conv:g}"
    cache_path = Path(args.build) / f"sharppy_sars_cache_page{conv_tag}.json"
    cache = json.loads(cache_path.read_text()) if cache_path.exists() else {}
    todo = []
    for name, rows in cases:
        v = ours[name]
        rm = None if "error" in v else (v.get("rm_u"), v.get("rm_v"))
        key = f"{name}|{rm}"
        if key not in cache:
            todo.append((key, rows, rm, args.sharppy_conv))
    if todo:
        with Pool(args.jobs) as pool:
            for i, (key, vals) in enumerate(pool.imap_unordered(sharppy_values, todo, chunksize=8)):
                cache[key] = vals
                if i % 200 == 199:
                    print(f"  SHARPpy {i + 1}/{len(todo)}", file=sys.stderr)
        cache_path.write_text(json.dumps(cache))

    pairs = {}
    for name, _ in cases:
        v = ours[name]
        rm = None if "error" in v else (v.get("rm_u"), v.get("rm_v"))
        pairs[name] = (v, cache[f"{name}|{rm}"])
    refused = [n for n, (v, _) in pairs.items() if "error" in v]
    warned = [n for n, (v, _) in pairs.items() if v.get("warnings")]
    print(f"{len(files)} files, {unreadable} unreadable, {len(cases)} read; velmor refuses {len(refused)}; "
          f"{len(warned)} answered with a warning")
    reasons = {}
    for n in refused:
        text = pairs[n][0]["error"]
        reason = text.split(", but")[0].split(" has dewpoint")[0].split(" must ")[0]
        reasons[reason] = reasons.get(reason, 0) + 1
    for r, c in sorted(reasons.items(), key=lambda x: -x[1])[:8]:
        print(f"    refused {c:5d}  {r}")
    print(f"{'parameter':14s} {'both':>6s} {'agree':>6s} {'differ':>6s} {'v-miss':>6s} {'s-miss':>6s}")
    bad, missing = [], []
    for key, tol_abs, tol_rel in PARAMS:
        both = agree = vmiss = smiss = 0
        for name, (v, s) in pairs.items():
            a = None if "error" in v else v.get(key)
            b = None if "error" in s else s.get(key)
            if a is None and b is None:
                continue
            if a is None:
                vmiss += 1
                if key == args.show:
                    missing.append((name, b))
                continue
            if b is None:
                smiss += 1
                continue
            both += 1
            if abs(a - b) <= max(tol_abs, tol_rel * abs(b)):
                agree += 1
            elif key == args.show:
                bad.append((name, a, b))
        print(f"{key:14s} {both:6d} {agree:6d} {both - agree:6d} {vmiss:6d} {smiss:6d}")
    for name, a, b in sorted(bad, key=lambda x: -abs(x[1] - x[2]))[:40]:
        print(f"  {name:28s} velmor {a:10.3f}  SHARPpy {b:10.3f}")
    for name, b in missing[:20]:
        print(f"  {name:28s} velmor    missing  SHARPpy {b:10.3f}")
    if args.show:
        for n in refused[:20]:
            print(f"  {n:28s} refused: {pairs[n][0]['error']}")
    if args.json:
        Path(args.json).write_text(json.dumps(pairs, indent=1))


if __name__ == "__main__":
    main()
