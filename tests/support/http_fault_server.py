#!/usr/bin/env python3
"""The test server of http_test_server.py with faults set per file: a range of one file that
answers an HTTP status, or that is accepted and then never answered in time.

Usage: http_fault_server.py --root DIR --port-file FILE --faults FILE

The faults file is JSON, read again at every request so that a test can change it between
runs: [{"path": suffix of the request path, "start": first byte of the range, "status": N}
or {"path": ..., "start": ..., "stall_ms": MS}, ...]. A request whose path ends with the suffix
and whose Range starts at that byte gets the fault; every other request is answered as
http_test_server.py answers it.
"""
import argparse
import importlib.util
import json
import time
from pathlib import Path

_spec = importlib.util.spec_from_file_location("http_test_server", Path(__file__).with_name("http_test_server.py"))
server = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(server)

FAULTS = None


class FaultHandler(server.Handler):
    def handle_any(self):
        try:
            faults = json.loads(Path(FAULTS).read_text())
        except (OSError, ValueError):
            faults = []
        value = self.headers.get("Range") or ""
        for fault in faults:
            if not self.path.split("?")[0].endswith(fault["path"]) or not value.startswith(f"bytes={fault['start']}-"):
                continue
            server.hit(self.path)
            with server.LOCK:
                server.STATE["log"].append({"t_ms": int(time.time() * 1000), "method": self.command,
                                            "path": self.path, "range": value})
            if "stall_ms" in fault:
                time.sleep(fault["stall_ms"] / 1000.0)
                return None
            return self.reply(fault["status"], b"failed on purpose")
        return super().handle_any()


def main():
    global FAULTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--faults", required=True)
    args = parser.parse_args()
    FAULTS = args.faults
    server.serve(FaultHandler, args.root, args.port_file)


if __name__ == "__main__":
    main()
