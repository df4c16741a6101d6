"""The test HTTP server ends with the process that started it: a test binary that aborts never
stops its server, and an orphan holding the runner's output pipe would hang the whole run."""
import os
import subprocess
import sys
import time
from pathlib import Path

SERVER = Path(__file__).resolve().parents[1] / "support" / "http_test_server.py"


def test_the_server_outlives_no_parent_that_died_without_stopping_it(tmp_path):
    port_file = tmp_path / "port"
    # The middle process starts the server, waits until it listens and dies without a word.
    middle = subprocess.run(
        [sys.executable, "-c", f"""
import os, subprocess, sys, time
p = subprocess.Popen([sys.executable, {str(SERVER)!r}, "--root", {str(tmp_path)!r},
                      "--port-file", {str(port_file)!r}])
print(p.pid, flush=True)
while not os.path.exists({str(port_file)!r}):
    time.sleep(0.05)
os._exit(1)
"""], capture_output=True, text=True, timeout=120)
    pid = int(middle.stdout.split()[0])
    assert port_file.read_text().isdigit()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    os.kill(pid, 9)
    raise AssertionError("the server kept running after its parent died")
