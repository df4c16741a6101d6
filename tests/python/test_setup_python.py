"""Which Python interpreter scripts/setup, scripts/test and bench/run use (scripts/lib/python_env.sh):
the one asked for when it accepts installs, else a virtual environment in the checkout made from
it. The interpreter that refuses is a stand-in: the real interpreter of this test run, told that
its standard library's folder holds pip's "EXTERNALLY-MANAGED" marker, as Debian's own python3's
does. Nothing is installed outside a temporary folder."""
import json
import os
import shutil
import subprocess
import sys
import textwrap
import tomllib
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
LIB = REPO / "scripts" / "lib" / "python_env.sh"


def stand_in(folder, managed):
    """An interpreter that runs the real one, its standard library's folder shown as FOLDER/stdlib
    (with the marker when MANAGED) and as no virtual environment; `-m pip` is refused and every
    call is logged to FOLDER/calls."""
    stdlib = folder / "stdlib"
    stdlib.mkdir(parents=True)
    if managed:
        (stdlib / "EXTERNALLY-MANAGED").write_text("[externally-managed]\nError=use apt\n")
    prelude = folder / "prelude.py"
    prelude.write_text(textwrap.dedent(f"""\
        import sys, sysconfig
        sys.base_prefix = sys.prefix
        _get_path = sysconfig.get_path
        sysconfig.get_path = lambda name, *a, **k: {str(stdlib)!r} if name == "stdlib" else _get_path(name, *a, **k)
        exec(compile(sys.stdin.read(), "<stdin>", "exec"))
    """))
    script = folder / "python3"
    script.write_text(textwrap.dedent(f"""\
        #!/bin/bash
        echo "$*" >> {str(folder / 'calls')!r}
        case "$1 $2" in
          "- "*|"-") exec {sys.executable!r} {str(prelude)!r} ;;
          "-m pip") echo "error: externally-managed-environment" >&2; exit 1 ;;
          "-m venv") shift 2; exec {sys.executable!r} -m venv "$@" ;;
        esac
        exec {sys.executable!r} "$@"
    """))
    script.chmod(0o755)
    return script


def choose(root, python, make=False, extra_env=None):
    """What the scripts choose for the checkout ROOT with PYTHON set to PYTHON: (py, the note, PATH)."""
    env = {k: v for k, v in os.environ.items() if k != "PIP_BREAK_SYSTEM_PACKAGES"}
    env.update(PYTHON=str(python), PATH="/usr/bin:/bin", **(extra_env or {}))
    steps = f'. {str(LIB)!r}; choose_python {str(root)!r}; ' + ("make_python_venv || exit 1; " if make else "")
    run = subprocess.run(["bash", "-c", steps + 'printf "%s\\n" "$py" "$py_note" "$PATH"'], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout.splitlines()


def calls(folder):
    log = folder / "calls"
    return log.read_text().splitlines() if log.exists() else []


def test_an_interpreter_that_refuses_installs_gets_a_virtual_environment_in_the_checkout(tmp_path):
    root = tmp_path / "checkout"
    root.mkdir()
    python = stand_in(tmp_path / "managed", managed=True)
    venv_python = root / ".venv" / "bin" / "python3"
    note = f"Python: {venv_python} (a virtual environment in the checkout: {python} refuses installs)"
    # Choosing makes nothing: scripts/test and bench/run find what setup made.
    assert choose(root, python) == [str(venv_python), note, "/usr/bin:/bin"]
    assert not (root / ".venv").exists()
    # Setup makes it from the interpreter asked for, seeing that one's packages.
    assert choose(root, python, make=True) == [str(venv_python), note, f"{venv_python.parent}:/usr/bin:/bin"]
    assert [c for c in calls(python.parent) if c.startswith("-m ")] == [
        f"-m venv --clear --system-site-packages {root / '.venv'}"]
    # The environment is a real one that accepts installs, and is found there again, not made twice.
    probe = subprocess.run([str(venv_python), "-c", "import sys, pip; print(sys.prefix != sys.base_prefix)"],
                           capture_output=True, text=True, timeout=60)
    assert probe.stdout == "True\n", probe.stderr
    assert choose(root, python, make=True)[0] == str(venv_python)
    assert len([c for c in calls(python.parent) if c.startswith("-m venv")]) == 1
    # Pip was never asked to install into the interpreter that refuses.
    assert not [c for c in calls(python.parent) if c.startswith("-m pip")]
    # The one asked for explicitly is a virtual environment now: used as it is, as any.
    assert choose(root, venv_python) == [str(venv_python), f"Python: {venv_python}",
                                         f"{venv_python.parent}:/usr/bin:/bin"]


@pytest.mark.parametrize("managed, extra_env, accepts", [
    (False, {}, True),                                      # a Python of one's own
    (True, {"PIP_BREAK_SYSTEM_PACKAGES": "1"}, True),       # the marker overridden, as pip allows
    (True, {"PIP_BREAK_SYSTEM_PACKAGES": "0"}, False),
])
def test_an_interpreter_that_accepts_installs_is_used_as_it_is(tmp_path, managed, extra_env, accepts):
    root = tmp_path / "checkout"
    (root / ".venv").mkdir(parents=True)  # a checkout's environment changes nothing here
    python = stand_in(tmp_path / "python", managed=managed)
    py, note, path = choose(root, python, make=True, extra_env=extra_env)
    if accepts:
        assert (py, note, path) == (str(python), f"Python: {python}", "/usr/bin:/bin")
        assert not [c for c in calls(python.parent) if c.startswith("-m ")]
    else:
        assert py == str(root / ".venv" / "bin" / "python3")


def test_interpreters_of_this_machine(tmp_path):
    # The interpreter of this test run: a virtual environment in a working set-up, used as it is.
    if sys.prefix != sys.base_prefix:
        assert choose(tmp_path, sys.executable)[0] == sys.executable
    # Debian's own interpreter, where it marks itself externally managed, refuses.
    debian = Path("/usr/bin/python3")
    stdlib = subprocess.run([str(debian), "-c", "import sysconfig; print(sysconfig.get_path('stdlib'))"],
                            capture_output=True, text=True, timeout=60).stdout.strip() if debian.exists() else ""
    if not stdlib or not (Path(stdlib) / "EXTERNALLY-MANAGED").exists():
        pytest.skip("no externally managed interpreter at /usr/bin/python3")
    assert choose(tmp_path, debian)[0] == str(tmp_path / ".venv" / "bin" / "python3")
    # A missing interpreter is no interpreter to install into.
    assert choose(tmp_path, tmp_path / "no-python")[0] == str(tmp_path / ".venv" / "bin" / "python3")


def tree_options(env):
    """What scripts/lib/tree_options.sh gives the plain test tree, and what pyproject.toml gives the
    module's build, for the environment ENV: the compilers and VELMOR_WERROR."""
    run = subprocess.run(["bash", "-c", f'. {str(REPO / "scripts" / "lib" / "tree_options.sh")!r}; '
                          'printf "%s\\n" "${plain_tree_options[@]}"; echo "VELMOR_WERROR=$VELMOR_WERROR"'],
                         env={"PATH": os.environ["PATH"], **env}, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    *plain, exported = run.stdout.splitlines()
    define = tomllib.loads((REPO / "pyproject.toml").read_text())["tool"]["scikit-build"]["cmake"]["define"]
    # setup exports VELMOR_WERROR before the module's build, as the sourced script does.
    module_env = {**env, "VELMOR_WERROR": exported.split("=", 1)[1]}
    module = []
    for key in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "VELMOR_WERROR"):
        value = define[key]
        module.append(f"-D{key}=" + (module_env.get(value["env"], value.get("default")) if isinstance(value, dict)
                                      else value))
    return plain, module


@pytest.mark.parametrize("env", [{}, {"CC": "gcc", "CXX": "g++"}, {"CXX": "clang++-19", "VELMOR_WERROR": "OFF"}])
def test_the_module_and_the_test_tree_name_the_same_compilers(env):
    # The compiler cache keys on the compiler's name and the command line: whichever of the two
    # builds comes second is served by the first only when both name the same compilers and options,
    # whatever the interpreter was built with (pyenv's python names g++, Debian's x86_64-linux-gnu-g++).
    plain, module = tree_options(env)
    assert plain == module
    assert plain[1] == "-DCMAKE_CXX_COMPILER=" + env.get("CXX", "c++")


def test_setup_installs_its_module_over_one_built_from_other_sources(tmp_path):
    """"Up to date" means that the interpreter imports a module built from these sources, whatever
    the checkout's build folder holds: an environment holding a velmor of other sources gets this
    one, and only then is it up to date. The module's build names the compilers and options of the
    plain test tree, which the test command has built by now, so the compiler cache serves its
    library objects: this is no second whole build."""
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    python = venv / "bin" / "python3"
    site_dir = Path(subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
                                   capture_output=True, text=True, check=True, timeout=60).stdout.strip())
    # The packages of this test run's environment are seen from it, so setup installs none of them;
    # its own folder comes first, so the velmor installed in it is the one imported.
    if sys.prefix != sys.base_prefix:
        import site
        (site_dir / "outer.pth").write_text("\n".join(site.getsitepackages()) + "\n")
    old = tmp_path / "old"
    old.mkdir()
    (old / "velmor.py").write_text('_source_digest = "0" * 64\n')
    (old / "pyproject.toml").write_text(textwrap.dedent("""\
        [build-system]
        requires = ["setuptools"]
        build-backend = "setuptools.build_meta"
        [project]
        name = "velmor"
        version = "0.0.1"
    """))
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-deps", "--no-build-isolation", str(old)],
                   check=True, capture_output=True, timeout=600)

    def setup():
        env = {k: v for k, v in os.environ.items() if k not in ("PIP_BREAK_SYSTEM_PACKAGES", "VELMOR_SOURCE_DIGEST")}
        env["PYTHON"] = str(python)
        run = subprocess.run(["bash", str(REPO / "scripts" / "setup")], env=env, capture_output=True, text=True,
                             timeout=3600)
        assert run.returncode == 0, run.stdout + run.stderr
        return [line for line in run.stdout.splitlines() if line.startswith("setup: ") and "Python:" not in line]

    def imported():
        return subprocess.run([str(python), "-c", "import velmor; print(velmor.__file__, velmor._source_digest)"],
                              capture_output=True, text=True, cwd=tmp_path, timeout=60).stdout.split()

    assert imported() == [str(site_dir / "velmor.py"), "0" * 64]
    assert setup() == ["setup: building and installing the module"]
    where, digest = imported()
    assert Path(where).parent == site_dir and where.endswith(".so") and digest != "0" * 64
    assert not (site_dir / "velmor.py").exists()
    # The module's build compiled each library source with the command line the plain test tree
    # compiles it with (where there is one), the build folder aside: what the compiler cache keys on.
    trees = [REPO / "build" / tree for tree in ("wheel", "cpp")]
    if all((t / "compile_commands.json").exists() for t in trees):
        commands = [{e["output"].replace(str(t), "TREE"): e["command"].replace(str(t), "TREE")
                     for e in json.loads((t / "compile_commands.json").read_text())} for t in trees]
        shared = sorted(set(commands[0]) & set(commands[1]))
        assert shared, "no library object in both trees"
        assert [commands[0][o] for o in shared] == [commands[1][o] for o in shared]
    # Now the module it imports is this checkout's: nothing to do.
    assert setup() == ["setup: module up to date"]
