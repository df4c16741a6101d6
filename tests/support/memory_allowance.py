"""Runs Python code in a child process whose address space is capped at what it maps once its
set-up has run plus an allowance, as tests/cpp/memory_allowance.hpp does for the C++ tests: an
allocation the input cannot justify then fails in the child instead of committing memory.

run_capped(setup, code, extra_bytes) runs `setup` (imports, building the input), caps the
address space, runs `code`, and gives (exit code, stdout, stderr). The child prints what the
code prints; a MemoryError or an abort shows in its exit code and stderr.
"""
import subprocess
import sys
import textwrap

_CAP = """
import os, resource
with open("/proc/self/statm") as _statm:
    _mapped = int(_statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
_soft, _hard = resource.getrlimit(resource.RLIMIT_AS)
_cap = _mapped + {extra}
resource.setrlimit(resource.RLIMIT_AS, (_cap if _hard == resource.RLIM_INFINITY else min(_cap, _hard), _hard))
"""


def run_capped(setup, code, extra_bytes, timeout=300):
    script = textwrap.dedent(setup) + _CAP.format(extra=int(extra_bytes)) + textwrap.dedent(code)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=timeout)
    return run.returncode, run.stdout.decode(), run.stderr.decode()
