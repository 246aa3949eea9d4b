"""The HTTP side: a threading server bound to 127.0.0.1, a router that the call modules
register on, the fault switches applied before routing, and the request record."""

import argparse
import os
import re
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import appends, control, faults, galleries, listings, oauth, order_drafts, orders, portal, pricing, selections, sessions, state, storage, uploads
from .replies import Reply, Request, error_reply

# Every call module adds its routes here; later groups of calls (append, orders) are further
# modules with a register(router) function.
MODULES = (sessions, oauth, portal, pricing, storage, order_drafts, orders, galleries, appends, listings, selections,
           uploads, control)

MAX_BODY = 64 * 1024 * 1024
# Object-storage PUTs are streamed to disk and bounded by their signature, not by MAX_BODY.
MAX_STREAMED_BODY = 64 * 1024 * 1024 * 1024
MAX_SLOW_DELAY = 30.0


class Router:
    def __init__(self):
        self.routes = []

    def add(self, method, pattern, handler):
        self.routes.append((method, re.compile("^" + pattern + "$"), handler))

    def find(self, method, path):
        allowed = False
        for route_method, pattern, handler in self.routes:
            match = pattern.match(path)
            if match:
                if route_method == method:
                    return handler, match
                allowed = True
        return None, allowed


class Service:
    def __init__(self, folder):
        self.state = state.State(folder)
        self.faults = faults.Faults()
        self.router = Router()
        self.stopping = threading.Event()
        # Values tests and the demo change at run time (token lifetime, /me and
        # /capabilities overrides), set through /_control/settings.
        self.settings = {}
        self.port = 0
        self.in_flight = 0
        self.served = 0
        self.in_flight_lock = threading.Lock()
        for module in MODULES:
            module.register(self.router, self)

    def origin(self):
        return "http://127.0.0.1:%d" % self.port

    def handle(self, request):
        fault = self.faults.take(request.method, request.target,
                                 kinds=set(faults.KINDS) - {"expired-signature"})
        if fault and fault["kind"] == "slow":
            time.sleep(min(float(fault.get("delay", 2)), MAX_SLOW_DELAY))
            fault = None
        if fault:
            reply = self.fault_reply(fault)
            if request.stream is not None:
                request.stream.drain()
            return reply, fault["kind"]
        handler, match = self.router.find(request.method, request.path)
        if handler is None:
            if match:
                return error_reply(405, "METHOD_NOT_ALLOWED", "Method not allowed."), None
            return error_reply(404, "NOT_FOUND", "Not found."), None
        request.match = match
        return handler(self, request), None

    def fault_reply(self, fault):
        kind = fault["kind"]
        if kind == "429":
            return error_reply(429, fault.get("code", "RATE_LIMITED"), "Slow down.",
                               {"Retry-After": str(fault.get("retry_after", "1"))})
        if kind == "503":
            return error_reply(503, fault.get("code", "SERVICE_UNAVAILABLE"),
                               "Temporarily unavailable.")
        if kind == "401":
            return error_reply(401, "UNAUTHORIZED", "The access token is not valid.")
        if kind == "insufficient-scope":
            return error_reply(403, "INSUFFICIENT_SCOPE", "Missing scope.")
        if kind == "409":
            return error_reply(409, fault.get("code", "REVISION_CONFLICT"), "Conflict.")
        if kind == "status":
            return error_reply(int(fault.get("status", 500)), fault.get("code", "FAULT"), "Fault.")
        if kind == "reply":
            return Reply(int(fault.get("status", 200)), raw=str(fault.get("body", "")).encode("utf-8"),
                         headers={"Content-Type": "application/json"})
        if kind == "redirect":
            location = fault.get("location", "/_redirected")
            return Reply(302, {"redirect": location}, {"Location": location})
        if kind == "oversize":
            size = int(fault.get("bytes", 4 * 1024 * 1024 + 1))
            body = b'{"pad":"' + b"x" * max(0, size - 10) + b'"}'
            return Reply(200, raw=body[:size] if size >= 10 else b"x" * size,
                         headers={"Content-Type": "application/json"})
        raise ValueError(kind)


class Stream:
    """The body of a streamed request: read in blocks by its handler; whatever the handler
    leaves is read and dropped before the reply, so the connection stays usable."""

    def __init__(self, rfile, length):
        self.rfile = rfile
        self.length = length
        self.remaining = length

    def read(self, size):
        size = min(size, self.remaining)
        if size <= 0:
            return b""
        data = self.rfile.read(size)
        self.remaining -= len(data)
        if not data:
            self.remaining = 0
        return data

    def drain(self):
        """Reads what is left; False when the client stopped sending early."""
        while self.remaining > 0:
            if not self.read(1024 * 1024):
                return False
        return True


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "VelmorGalleryLocal/1"

        def log_message(self, format, *args):
            # The request record is the log; nothing of a request goes to stderr.
            pass

        def dispatch(self):
            with service.in_flight_lock:
                service.in_flight += 1
                service.served += 1
            try:
                self.serve_one()
            finally:
                with service.in_flight_lock:
                    service.in_flight -= 1

        def serve_one(self):
            length = self.headers.get("Content-Length")
            try:
                length = int(length) if length is not None else 0
            except ValueError:
                length = -1
            streamed = self.command == "PUT" and self.path.split("?", 1)[0] == storage.PATH
            if length < 0 or length > (MAX_STREAMED_BODY if streamed else MAX_BODY):
                self.close_connection = True
                self.send_reply(error_reply(413, "BODY_TOO_LARGE", "Body too large."), None, None)
                return
            stream = Stream(self.rfile, length) if streamed else None
            body = b"" if streamed else (self.rfile.read(length) if length else b"")
            request = Request(self.command, self.path, dict(self.headers.items()), body, stream)
            try:
                reply, fault = service.handle(request)
            except Exception as exc:  # a fault of the service itself: answer, keep serving
                sys.stderr.write("gallery service: %s failed: %s\n" % (request.path, type(exc).__name__))
                reply, fault = error_reply(500, "INTERNAL", "Internal error."), None
            if stream is not None and not stream.drain():
                self.close_connection = True
            self.send_reply(reply, request, fault)

        def send_reply(self, reply, request, fault):
            self.send_response(reply.status)
            for name, value in reply.headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(reply.bytes)))
            self.send_header("X-Request-Id", "req-%d" % int(time.time() * 1000))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(reply.bytes)
            if request is not None and not request.path.startswith("/_control"):
                service.state.record(describe(request, reply, fault))

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = dispatch

    return Handler


def describe(request, reply, fault):
    """What the record keeps of one request: never a token, a secret or a body."""
    body = request.json()
    entry = {
        "method": request.method,
        "path": request.path,
        "query": request.query_text,
        "status": reply.status,
        "auth": request.token_label,
        "has_authorization": "authorization" in request.headers,
        "body_bytes": request.stream.length if request.stream is not None else len(request.body),
        "body_keys": sorted(body.keys()) if isinstance(body, dict) else None,
        "fault": fault,
    }
    for header in ("idempotency-key", "if-match", "content-type", "accept", "x-upload-offset",
                   "content-md5", "expect", "cookie"):
        if header in request.headers:
            entry[header] = request.headers[header]
    return entry


class LoopbackServer(ThreadingHTTPServer):
    # Idle keep-alive connections must not hold the process; replies under way are waited
    # for in main() instead.
    daemon_threads = True
    allow_reuse_address = False


def main(argv):
    parser = argparse.ArgumentParser(description="Local Velmor Gallery service (loopback only).")
    parser.add_argument("--state", required=True, help="folder for the service's state and request record")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 picks a free one)")
    parser.add_argument("--port-file", help="file to write the chosen port into once listening")
    parser.add_argument("--fault", action="append", default=[], help="a fault switch as JSON (repeatable)")
    parser.add_argument("--max-requests", type=int, default=100000, help="stop after this many requests")
    parser.add_argument("--max-seconds", type=float, default=4 * 3600, help="stop after this many seconds")
    args = parser.parse_args(argv)

    service = Service(args.state)
    for text in args.fault:
        service.faults.add_text(text)
    server = LoopbackServer(("127.0.0.1", args.port), make_handler(service))
    server.timeout = 0.25
    service.port = server.server_address[1]
    if args.port_file:
        temporary = args.port_file + ".writing"
        with open(temporary, "w") as f:
            f.write("%d\n" % service.port)
        os.replace(temporary, args.port_file)
    print("Velmor Gallery local service on %s (state in %s)" % (service.origin(), service.state.folder),
          flush=True)

    signal.signal(signal.SIGTERM, lambda *_: service.stopping.set())
    signal.signal(signal.SIGINT, lambda *_: service.stopping.set())
    deadline = time.monotonic() + args.max_seconds
    # Bounded in count and time, so a forgotten service never outlives its test for long.
    while (not service.stopping.is_set() and service.served < args.max_requests
           and time.monotonic() < deadline):
        server.handle_request()
    # Replies under way finish first (each is bounded by the slow switch's cap).
    finish_by = time.monotonic() + MAX_SLOW_DELAY + 5
    while service.in_flight and time.monotonic() < finish_by:
        time.sleep(0.02)
    server.server_close()
    return 0

