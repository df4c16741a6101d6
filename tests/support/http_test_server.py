#!/usr/bin/env python3
"""A small HTTP/1.1 server for the download tests, bound to 127.0.0.1 only.

It serves one folder and answers a few made-up paths that act out what real servers do:

  /files/REL                        the file, honouring a single "Range: bytes=A-B" / "bytes=A-"
  /norange/REL                      the file, ignoring Range (200 and the whole body)
  /shortrange/REL                   Range answered 206 with the right Content-Range, two bytes short
  /starrange/REL                    Range answered 206 "bytes 0-0/*"; a plain GET gets the file
  /failrange/START/STATUS/REL       a range starting at START answers STATUS, other ranges as /files
  /redirect/STATUS?to=LOCATION      STATUS with that Location; without "to", no Location at all
  /chain/N/REL                      N redirects (302, Location "/chain/N-1/REL") before /files/REL
  /fail/STATUS/COUNT/REL            the first COUNT requests answer STATUS, then as /files/REL
  /slow/MS/COUNT/REL                the first COUNT requests wait MS before answering
  /slowbody/MS/REL                  sends the head and half the body, waits MS, sends the rest
  /text/BYTES                       a text body of BYTES "a" characters
  /__stats                          JSON: {"counts": {path: n}, "log": [...], "proxied": n,
                                    "proxy_auth": [...]}
  /__count?path=P                   how often P was asked for, as a number
  /__log                            one line a request: "T_MS<tab>METHOD<tab>PATH<tab>RANGE or -"
  /__proxy                          the number of proxy requests, then one line per
                                    Proxy-Authorization header received
  /__reset                          clears the counters

Every request (except the /__ ones) is counted by its path with query and logged with its time,
method and Range header. A request line with an absolute URL is taken as a proxy request: it is
counted in "proxied", its Proxy-Authorization header recorded, and then answered like its path.

Usage: http_test_server.py --root DIR --port-file FILE [--tls-cert PEM --tls-key PEM]
The chosen port is written to FILE (through a rename) once the server listens.
"""
import argparse
import json
import os
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"counts": {}, "log": [], "proxied": 0, "proxy_auth": []}
ROOT = "."


def hit(key):
    with LOCK:
        STATE["counts"][key] = STATE["counts"].get(key, 0) + 1
        return STATE["counts"][key]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    # -- helpers -----------------------------------------------------------------------------
    def reply(self, status, body=b"", headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def file_bytes(self, rel):
        path = os.path.realpath(os.path.join(ROOT, rel))
        if not path.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def parse_range(self, size):
        value = self.headers.get("Range")
        if not value or not value.startswith("bytes=") or "," in value:
            return None
        first, _, last = value[len("bytes="):].partition("-")
        start = int(first)
        end = int(last) if last else size - 1
        return start, min(end, size - 1)

    def serve_file(self, rel, honour_range=True, short=False, star=False):
        data = self.file_bytes(rel)
        if data is None:
            return self.reply(404, b"not found")
        rng = self.parse_range(len(data)) if honour_range else None
        if rng is None:
            return self.reply(200, data)
        start, end = rng
        if start >= len(data):
            return self.reply(416, b"", {"Content-Range": "bytes */%d" % len(data)})
        part = data[start:end + 1]
        total = "*" if star else str(len(data))
        if short:
            part = part[:-2]
        return self.reply(206, part, {"Content-Range": "bytes %d-%d/%s" % (start, end, total)})

    # -- dispatch ----------------------------------------------------------------------------
    def do_HEAD(self):
        self.handle_any()

    def do_GET(self):
        self.handle_any()

    def handle_any(self):
        target = self.path
        if target.startswith("http://") or target.startswith("https://"):
            with LOCK:
                STATE["proxied"] += 1
                STATE["proxy_auth"].append(self.headers.get("Proxy-Authorization", ""))
            split = urllib.parse.urlsplit(target)
            target = split.path + ("?" + split.query if split.query else "")
        url = urllib.parse.urlsplit(target)
        parts = url.path.split("/")[1:]
        if url.path == "/__stats":
            with LOCK:
                body = json.dumps(STATE).encode()
            return self.reply(200, body, {"Content-Type": "application/json"})
        if url.path == "/__count":
            key = urllib.parse.parse_qs(url.query).get("path", [""])[0]
            with LOCK:
                body = str(STATE["counts"].get(key, 0)).encode()
            return self.reply(200, body)
        if url.path == "/__log":
            with LOCK:
                lines = ["%d\t%s\t%s\t%s\n" % (e["t_ms"], e["method"], e["path"], e["range"] or "-")
                         for e in STATE["log"]]
            return self.reply(200, "".join(lines).encode())
        if url.path == "/__proxy":
            with LOCK:
                body = "\n".join([str(STATE["proxied"])] + STATE["proxy_auth"]).encode()
            return self.reply(200, body)
        if url.path == "/__reset":
            with LOCK:
                STATE.update({"counts": {}, "log": [], "proxied": 0, "proxy_auth": []})
            return self.reply(200, b"ok")

        count = hit(target)
        with LOCK:
            STATE["log"].append({"t_ms": int(time.time() * 1000), "method": self.command, "path": target,
                                 "range": self.headers.get("Range")})
        head = parts[0] if parts else ""
        rest = lambda k: "/".join(parts[k:])
        if head == "files":
            return self.serve_file(rest(1))
        if head == "norange":
            return self.serve_file(rest(1), honour_range=False)
        if head == "shortrange":
            return self.serve_file(rest(1), short=True)
        if head == "starrange":
            return self.serve_file(rest(1), star=True)
        if head == "failrange":
            start, status = int(parts[1]), int(parts[2])
            value = self.headers.get("Range") or ""
            if value.startswith("bytes=%d-" % start):
                return self.reply(status, b"failed on purpose")
            return self.serve_file(rest(3))
        if head == "redirect":
            status = int(parts[1])
            query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
            headers = {"Location": query["to"][0]} if "to" in query else {}
            return self.reply(status, b"", headers)
        if head == "chain":
            n = int(parts[1])
            if n > 0:
                return self.reply(302, b"", {"Location": "/chain/%d/%s" % (n - 1, rest(2))})
            return self.serve_file(rest(2))
        if head == "fail":
            status, times = int(parts[1]), int(parts[2])
            if count <= times:
                return self.reply(status, b"failed on purpose")
            return self.serve_file(rest(3))
        if head == "slow":
            delay, times = int(parts[1]), int(parts[2])
            if count <= times:
                time.sleep(delay / 1000.0)
            return self.serve_file(rest(3))
        if head == "slowbody":
            data = self.file_bytes(rest(2)) or b""
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            half = len(data) // 2
            self.wfile.write(data[:half])
            self.wfile.flush()
            time.sleep(int(parts[1]) / 1000.0)
            try:
                self.wfile.write(data[half:])
            except OSError:
                pass
            return None
        if head == "text":
            return self.reply(200, b"a" * int(parts[1]))
        return self.reply(404, b"unknown path")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (time-outs, aborted bodies) are part of the tests.
        pass


def watch_parent():
    """Ends the server when the process that started it is gone. A test binary that aborts
    (a failed assertion, a sanitizer report) never stops its server, and an orphan holding the
    test runner's output pipe would keep the runner waiting for ever."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def serve(handler, root, port_file, tls_cert=None, tls_key=None):
    """Serves `root` with the handler class on 127.0.0.1 and a free port, written to port_file
    (through a rename) once the server listens. Servers built on this one call it too."""
    global ROOT
    ROOT = root
    watch_parent()
    server = Server(("127.0.0.1", 0), handler)
    if tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls_cert, tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, port_file)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    serve(Handler, args.root, args.port_file, args.tls_cert, args.tls_key)


if __name__ == "__main__":
    main()
