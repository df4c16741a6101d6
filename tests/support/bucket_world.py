#!/usr/bin/env python3
"""A local stand-in for the public GOES buckets: the test HTTP server of http_test_server.py,
which also answers virtual-hosted bucket requests (Host "<bucket>.localhost:<port>"; libcurl
resolves every *.localhost name to the loopback address) from a manifest.

    bucket_world.py --root DIR --port-file FILE [--manifest FILE]

The manifest (default DIR/manifest.json) is read on every request and taken anew when it changed, so a test can move
from one situation to the next without a restart. Its form:

  {"buckets": {"noaa-goes19": {
       "objects": [{"key": "ABI-L2-CMIPC/2025/060/18/OR_....nc",
                    "file": "/path" | "bytes": 4096 | "content": "text",
                    "size": 4096 | "+1024",          # the listed Size text (default: the length)
                    "last_modified": "2025-03-01T18:04:01.000Z"}],
       "page_size": 1000,                            # keys per page at most (default 1000)
       "goes_world": {"dir": "/out/of/goes_world.py", "start": "2025-03-01T18:01:17Z"}}},
   "faults": [{"bucket": "noaa-goes19", "on": "list" | "object" | "any", "match": "text",
               "kind": "status", "status": 500, "count": 2},
              {"kind": "stall", "ms": 3000, ...}, {"kind": "short_body", ...},
              {"kind": "repeat_token"}, {"kind": "empty_page"}, {"kind": "malformed"}]}

Objects are listed in key order, filtered by the prefix and paged by opaque continuation tokens
that hold "/", "+" and "=" (a client that does not percent-encode them is refused with 400).
Keys are XML-escaped. "goes_world" adds every OR_ file that goes_world.py wrote, under
PRODUCT/YYYY/DDD/HH/ of its start time, with all time stamps shifted so that the ABI scans
start at "start". A fault applies to the requests of its bucket ("on", and "match" as a
substring of the prefix or key), to the first "count" of them (every one without a count):
  status        answers that status with an XML error body
  stall         waits "ms" before answering as usual
  short_body    an object answer that announces its whole length and sends half
  repeat_token  every listing page carries the first page's token and objects
  empty_page    pages after the first have no objects but still a token
  malformed     the listing body is not well-formed XML

Requests are counted under "BUCKET:list", "BUCKET:list:PREFIX", "BUCKET:object",
"BUCKET:object:KEY" and "BUCKET:" + the request target; /__count?path=... reads them, and
/__log lists them with the other requests (http_test_server.py's control paths all work).
"""
import argparse
import datetime as dt
import json
import os
import re
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_test_server as base  # noqa: E402

MANIFEST = {"path": None, "raw": None, "data": {}, "objects": {}, "fault_hits": {}}
MANIFEST_LOCK = threading.Lock()
MAX_KEYS = 1000
STAMP = re.compile(r"_([sec])(\d{4})(\d{3})(\d{2})(\d{2})(\d{2})(\d)")


def parse_stamp(year, doy, hh, mm, ss, tenth):
    return dt.datetime(int(year), 1, 1) + dt.timedelta(days=int(doy) - 1, hours=int(hh), minutes=int(mm),
                                                       seconds=int(ss), milliseconds=100 * int(tenth))


def format_stamp(t):
    return "%04d%03d%02d%02d%02d%01d" % (t.year, t.timetuple().tm_yday, t.hour, t.minute, t.second,
                                         t.microsecond // 100000)


def product_folder(name):
    """ABI-L2-CMIPM1-M6C13 -> ABI-L2-CMIPM; GLM-L2-LCFA as it is."""
    product = name[len("OR_"):].split("_")[0]
    product = re.sub(r"-M\d+(C\d\d)?$", "", product)
    if product.upper().endswith(("M1", "M2")):
        product = product[:-1]
    return product


def goes_world_objects(folder, start=None):
    """Manifest objects for the OR_ files of a goes_world.py folder (and its glm/ folder)."""
    names = []
    for sub in ("", "glm"):
        d = os.path.join(folder, sub)
        if os.path.isdir(d):
            names += [(d, n) for n in sorted(os.listdir(d)) if n.startswith("OR_") and n.endswith(".nc")]
    shift = dt.timedelta(0)
    if start:
        abi_starts = [parse_stamp(*m.groups()[1:]) for _, n in names if "_ABI-" in n
                      for m in [STAMP.search(n)] if m and m.group(1) == "s"]
        new_start = dt.datetime.strptime(start.rstrip("Z")[:19], "%Y-%m-%dT%H:%M:%S")
        shift = new_start - min(abi_starts)
    objects = []
    for d, n in names:
        shifted = STAMP.sub(lambda m: "_" + m.group(1) + format_stamp(parse_stamp(*m.groups()[1:]) + shift), n)
        t = parse_stamp(*STAMP.search(shifted).groups()[1:])
        key = "%s/%04d/%03d/%02d/%s" % (product_folder(shifted), t.year, t.timetuple().tm_yday, t.hour, shifted)
        objects.append({"key": key, "file": os.path.join(d, n)})
    return objects


def current_manifest():
    # Compared by content: two manifests written within one tick of the file clock differ.
    try:
        with open(MANIFEST["path"], "rb") as f:
            raw = f.read()
    except OSError:
        raw = b""
    with MANIFEST_LOCK:
        if raw != MANIFEST["raw"]:
            data = json.loads(raw) if raw else {}
            objects = {}
            for name, bucket in data.get("buckets", {}).items():
                entries = list(bucket.get("objects", []))
                world = bucket.get("goes_world")
                if world:
                    entries += goes_world_objects(world["dir"], world.get("start"))
                objects[name] = {e["key"]: e for e in entries}
            MANIFEST.update({"raw": raw, "data": data, "objects": objects, "fault_hits": {}})
        return MANIFEST["data"], MANIFEST["objects"]


def active_faults(data, bucket, on, subject):
    """The faults that apply to this request, each counted against its own limit."""
    found = []
    for i, fault in enumerate(data.get("faults", [])):
        if fault.get("bucket", bucket) != bucket or fault.get("on", "any") not in ("any", on):
            continue
        if fault.get("match", "") not in subject:
            continue
        with MANIFEST_LOCK:
            n = MANIFEST["fault_hits"].get(i, 0) + 1
            MANIFEST["fault_hits"][i] = n
        if "count" in fault and n > fault["count"]:
            continue
        found.append(fault)
    return found


def object_body(entry):
    if "file" in entry:
        with open(entry["file"], "rb") as f:
            return f.read()
    if "content" in entry:
        return entry["content"].encode()
    n = int(entry.get("bytes", 0))
    return bytes((i * 131 + 7) % 251 for i in range(n))


def object_length(entry):
    if "file" in entry:
        return os.path.getsize(entry["file"])
    if "content" in entry:
        return len(entry["content"].encode())
    return int(entry.get("bytes", 0))


def token_for(start):
    return "next=%d/+" % start


def start_of(token):
    m = re.fullmatch(r"next=(\d+)/\+", token)
    return int(m.group(1)) if m else None


class BucketHandler(base.Handler):
    def bucket_of_host(self):
        host = (self.headers.get("Host") or "").rsplit(":", 1)[0].lower()
        return host[:-len(".localhost")] if host.endswith(".localhost") else None

    def handle_any(self):
        bucket = self.bucket_of_host()
        if bucket is None:
            return super().handle_any()
        data, objects = current_manifest()
        url = urllib.parse.urlsplit(self.path)
        listing = url.path == "/" and "list-type=2" in url.query
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        key = urllib.parse.unquote(url.path[1:])
        prefix = query.get("prefix", [""])[0]
        names = [bucket + ":" + self.path]
        names += [bucket + ":list", bucket + ":list:" + prefix] if listing else [bucket + ":object",
                                                                                 bucket + ":object:" + key]
        for n in names:
            base.hit(n)
        with base.LOCK:
            base.STATE["log"].append({"t_ms": int(time.time() * 1000), "method": self.command,
                                      "path": names[0], "range": self.headers.get("Range")})
        if bucket not in objects:
            return self.s3_error(404, "NoSuchBucket", bucket)
        faults = active_faults(data, bucket, "list" if listing else "object", prefix if listing else key)
        kinds = {f["kind"]: f for f in faults}
        if "stall" in kinds:
            time.sleep(kinds["stall"]["ms"] / 1000.0)
        if "status" in kinds:
            return self.s3_error(int(kinds["status"]["status"]), "InternalError", "failed on purpose")
        if listing:
            return self.list_objects(data["buckets"][bucket], objects[bucket], bucket, query, kinds)
        entry = objects[bucket].get(key)
        if entry is None:
            return self.s3_error(404, "NoSuchKey", key)
        body = object_body(entry)
        if "short_body" in kinds:
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return None
        return self.reply(200, body, {"Content-Type": "application/octet-stream"})

    def s3_error(self, status, code, message):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message></Error>"
                % (code, escape(message))).encode()
        return self.reply(status, body, {"Content-Type": "application/xml"})

    def list_objects(self, config, objects, bucket, query, kinds):
        prefix = query.get("prefix", [""])[0]
        max_keys = min(int(query.get("max-keys", [str(MAX_KEYS)])[0]), MAX_KEYS, int(config.get("page_size", MAX_KEYS)))
        keys = sorted(k for k in objects if k.startswith(prefix))
        start = 0
        token = query.get("continuation-token", [None])[0]
        if token is not None:
            start = start_of(token)
            if start is None:
                return self.s3_error(400, "InvalidArgument", "The continuation token provided is incorrect")
        if "repeat_token" in kinds:
            start = 0
        page = keys[start:start + max_keys]
        next_start = start + len(page) if start + len(page) < len(keys) else None
        if "empty_page" in kinds and token is not None:
            page, next_start = [], start
        if "repeat_token" in kinds and len(keys) > max_keys:
            next_start = max_keys
        parts = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                 "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">",
                 "<Name>%s</Name><Prefix>%s</Prefix>" % (escape(bucket), escape(prefix))]
        if token is not None:
            parts.append("<ContinuationToken>%s</ContinuationToken>" % escape(token))
        parts.append("<KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys><IsTruncated>%s</IsTruncated>"
                     % (len(page), max_keys, "true" if next_start is not None else "false"))
        for k in page:
            e = objects[k]
            size = e.get("size", object_length(e))
            parts.append("<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>&quot;%08x&quot;</ETag>"
                         "<Size>%s</Size><StorageClass>STANDARD</StorageClass></Contents>"
                         % (escape(k), escape(e.get("last_modified", "2025-03-01T18:04:01.000Z")),
                            hash(k) & 0xFFFFFFFF, escape(str(size))))
        if next_start is not None:
            parts.append("<NextContinuationToken>%s</NextContinuationToken>" % escape(token_for(next_start)))
        parts.append("</ListBucketResult>")
        body = "".join(parts).encode()
        if "malformed" in kinds:
            body = body[:len(body) // 2]
        return self.reply(200, body, {"Content-Type": "application/xml"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--manifest")
    args = parser.parse_args()
    MANIFEST["path"] = args.manifest or os.path.join(args.root, "manifest.json")
    base.serve(BucketHandler, args.root, args.port_file)


if __name__ == "__main__":
    main()
