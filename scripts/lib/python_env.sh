# Sourced by scripts/setup, scripts/test, scripts/test-sanitize, scripts/fuzz and bench/run: the one
# Python interpreter they all use.
#
# The interpreter asked for is $PYTHON, else `python3`. When it accepts installs (a virtual
# environment, a Python of one's own) it is used as it is. When it refuses them (one that marks
# itself externally managed, as Debian's own python3 does, or one without pip), the virtual
# environment `.venv` in the checkout, made from it, is used instead: setup makes it, the others
# find it there. Either way a virtual environment's bin folder is put first on PATH, so the
# programs the tests start (`python3` of the fixture generators and the test server) run the
# same interpreter.

# Prints "accepts" or "refuses": whether pip may install into the interpreter $1. Externally
# managed is pip's own rule: the marker file in the standard library's folder, outside a virtual
# environment, unless PIP_BREAK_SYSTEM_PACKAGES says otherwise.
python_install_policy() {
  "$1" - <<'PY' 2>/dev/null || echo refuses
import importlib.util, os, sys, sysconfig
if importlib.util.find_spec("pip") is None:
    print("refuses")
elif sys.prefix != sys.base_prefix:
    print("accepts")
elif os.path.isfile(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")) and \
        os.environ.get("PIP_BREAK_SYSTEM_PACKAGES", "").lower() not in ("1", "true", "yes", "on"):
    print("refuses")
else:
    print("accepts")
PY
}

# Sets `py` to the interpreter to use for the checkout $1, `py_asked` to the one asked for and
# `py_note` to the line that says which it is, and puts a virtual environment's bin folder first
# on PATH. Makes nothing: the checkout's virtual environment may not be there yet.
choose_python() {
  local root=$1
  # Named by its path, so that a virtual environment put on PATH does not stand for it later.
  py_asked=$(command -v "${PYTHON:-python3}" || echo "${PYTHON:-python3}")
  if [ "$(python_install_policy "$py_asked")" = accepts ]; then
    py=$py_asked
    py_note="Python: $py_asked"
  else
    py="$root/.venv/bin/python3"
    py_note="Python: $py (a virtual environment in the checkout: $py_asked refuses installs)"
  fi
  put_venv_on_path
}

# A virtual environment's bin folder first on PATH, once.
put_venv_on_path() {
  local bin
  bin=$(dirname "$py")
  [ -f "$bin/../pyvenv.cfg" ] || return 0
  case ":$PATH:" in
    ":$bin:"*) ;;
    *) export PATH="$bin:$PATH" ;;
  esac
}

# Makes the checkout's virtual environment from the interpreter asked for, when the environment
# is the one chosen and does not run yet. It sees the interpreter's own packages, so that what the
# system has already is not installed a second time.
make_python_venv() {
  [ "$py" = "$py_asked" ] && return 0
  "$py" -c "import sys" >/dev/null 2>&1 && return 0
  local venv
  venv=$(dirname "$(dirname "$py")")
  "$py_asked" -m venv --clear --system-site-packages "$venv" || {
    echo "setup: could not make the virtual environment $venv from $py_asked (Debian: apt-get install python3-venv)"
    return 1
  }
  # Its bin folder is there only now.
  put_venv_on_path
}

# ctest of the build tree $1 by its own path, from the tree's cache: a version manager's shim
# (pyenv's `ctest`) puts its own interpreter first on PATH for every test it runs, ahead of the
# one chosen above, and the tests' peers installed there would not be found.
ctest_of() {
  local c
  c=$(sed -n 's/^CMAKE_CTEST_COMMAND:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [ -x "$c" ] || c=ctest
  echo "$c"
}
