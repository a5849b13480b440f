#!/usr/bin/env python3
"""Serves the files of a folder over HTTP/1.1 on loopback, for comparing
kavio-get with other download tools under the same conditions.

Paths are taken both in origin form (GET /NAME) and in the absolute form a
client sends to its proxy (GET http://any.host/NAME): kavio-get reaches the
site addresses its rules know through this server as its proxy, the other
tools ask it directly. Answers carry a strong ETag and Last-Modified and
honour one byte range (bytes=A-B, bytes=A-, bytes=-N) with 206, and
If-Range. Optionally every answer waits LATENCY ms first (a distant
server), every new connection waits CONNECT ms before its first answer (the
round trips of a distant server's handshakes), and every connection is held
to RATE bytes a second (a server that throttles each connection, which is
what makes parallel connections pay). Nagle's algorithm is off, as on real
servers: a small answer on a kept connection goes out at once rather than
waiting for the client's delayed acknowledgement.

Prints the port on the first line, then serves until standard input closes.

  peer_server.py FOLDER [--latency-ms N] [--connect-latency-ms N] [--rate BYTES_PER_SECOND]
"""

import argparse
import email.utils
import os
import posixpath
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TYPES = {
    ".flv": "video/x-flv",
    ".mp4": "video/mp4",
    ".ts": "video/mp2t",
    ".m3u8": "application/vnd.apple.mpegurl",
    ".mpd": "application/dash+xml",
    ".m4s": "video/iso.segment",
    ".html": "text/html; charset=utf-8",
}
# Small enough that a throttled connection sends evenly, large enough that
# the pacing costs little.
PACE_CHUNK = 16 * 1024


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "peer_server"
    # TCP_NODELAY on every connection.
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        if self.server.connect_latency:
            time.sleep(self.server.connect_latency)

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(body=False)

    def do_GET(self):
        self.answer(body=True)

    def local_path(self):
        target = self.path
        if "://" in target:  # proxy form
            target = urllib.parse.urlsplit(target).path or "/"
        target = urllib.parse.unquote(target.split("?", 1)[0].split("#", 1)[0])
        clean = posixpath.normpath("/" + target.lstrip("/"))
        if clean.startswith("/.."):
            return None
        return os.path.join(self.server.folder, clean.lstrip("/"))

    def answer(self, body):
        if self.server.latency:
            time.sleep(self.server.latency)
        path = self.local_path()
        if path is None or not os.path.isfile(path):
            self.plain(404, "not found\n", body)
            return
        with open(path, "rb") as f:
            info = os.fstat(f.fileno())
            size = info.st_size
            etag = '"%x-%x"' % (info.st_size, info.st_mtime_ns)
            modified = email.utils.formatdate(info.st_mtime, usegmt=True)
            span = self.wanted_range(size, etag, modified)
            if span == "unsatisfiable":
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start, end = span if span else (0, size - 1)
            length = end - start + 1 if size else 0
            self.send_response(206 if span else 200)
            self.send_header("Content-Type", TYPES.get(os.path.splitext(path)[1], "application/octet-stream"))
            self.send_header("Content-Length", str(length))
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", modified)
            if span:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.end_headers()
            if body and length:
                self.send_body(f, start, length)

    def wanted_range(self, size, etag, modified):
        """(start, end) of the one range asked for, None for the whole file."""
        header = self.headers.get("Range")
        if not header or not header.startswith("bytes=") or "," in header:
            return None
        condition = self.headers.get("If-Range")
        if condition is not None and condition not in (etag, modified):
            return None
        first, _, last = header[6:].strip().partition("-")
        try:
            if first == "":
                count = int(last)
                if count <= 0:
                    return "unsatisfiable"
                return (max(0, size - count), size - 1)
            start = int(first)
            end = int(last) if last else size - 1
        except ValueError:
            return None
        if start >= size or end < start:
            return "unsatisfiable"
        return (start, min(end, size - 1))

    def send_body(self, f, start, length):
        rate = self.server.rate
        if not rate:
            self.connection.sendfile(f, start, length)
            return
        # Answers on a connection follow one another, so pacing each answer
        # from its start holds the connection to the rate.
        began = time.monotonic()
        sent = 0
        f.seek(start)
        while sent < length:
            chunk = f.read(min(PACE_CHUNK, length - sent))
            if not chunk:
                break
            self.wfile.write(chunk)
            sent += len(chunk)
            ahead = sent / rate - (time.monotonic() - began)
            if ahead > 0:
                time.sleep(ahead)

    def plain(self, status, text, body):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body:
            self.wfile.write(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # A thousand clients may knock at once.
    request_queue_size = 1024

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer (a tool ending its spare
        # connections) is no fault of the server's.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Serves a folder on loopback for the peer benchmark.")
    parser.add_argument("folder")
    parser.add_argument("--latency-ms", type=float, default=0, help="wait before each answer")
    parser.add_argument("--connect-latency-ms", type=float, default=0, help="wait before a new connection's first answer")
    parser.add_argument("--rate", type=int, default=0, help="bytes a second for each connection (0: unlimited)")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.folder = os.path.abspath(args.folder)
    server.latency = args.latency_ms / 1000
    server.connect_latency = args.connect_latency_ms / 1000
    server.rate = args.rate
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    print(server.server_address[1], flush=True)
    for _ in sys.stdin:
        pass
    server.shutdown()


if __name__ == "__main__":
    main()
