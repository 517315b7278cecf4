#!/usr/bin/env python3
"""A scripted HTTPS server on 127.0.0.1 standing in for the sign-in service.

    tls_server.py --cert CERT --key KEY --routes ROUTES --log LOG [--plain]

Prints "port N" on standard output once it listens. For every request it
appends one JSON line to LOG (method, path, the raw request head, body) and
then answers from ROUTES, a JSON object read anew for each request:

    {"/api/sso/ticket": {"status": 200, "body": "...",
                         "head_delay": 0, "body_stall": 0,
                         "headers": {"Location": "/x"}}}

head_delay: seconds to wait before sending anything; body_stall: seconds to
wait after sending the head and the first half of the body. A path that is
not in ROUTES answers 404. --plain serves plain HTTP on the same terms.
"""

import argparse
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time


class RecordingReader:
    """Wraps the connection's reader and keeps the raw request head."""

    def __init__(self, inner):
        self.inner = inner
        self.head = bytearray()
        self.in_head = True

    def readline(self, limit=-1):
        line = self.inner.readline(limit)
        if self.in_head:
            self.head += line
            if line in (b"\r\n", b"\n", b""):
                self.in_head = False
        return line

    def read(self, n=-1):
        return self.inner.read(n)

    def __getattr__(self, name):
        return getattr(self.inner, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_one_request(self):
        self.rfile = RecordingReader(self.rfile)
        super().handle_one_request()

    def log_message(self, format, *args):  # keep the test output quiet
        pass

    def do_POST(self):
        self.answer()

    def do_GET(self):
        self.answer()

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "method": self.command,
            "path": self.path,
            "head": bytes(self.rfile.head).decode("latin-1"),
            "body": body.decode("utf-8", "replace"),
        }
        with self.server.log_lock, open(self.server.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

        try:
            with open(self.server.routes_path, encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path.split("?", 1)[0], {"status": 404, "body": ""})

        time.sleep(route.get("head_delay", 0))
        payload = route.get("body", "").encode("utf-8")
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.end_headers()
        stall = route.get("body_stall", 0)
        if stall:
            half = len(payload) // 2
            self.wfile.write(payload[:half])
            self.wfile.flush()
            time.sleep(stall)
            self.wfile.write(payload[half:])
        else:
            self.wfile.write(payload)
        self.wfile.flush()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gave up (a time-out under test) is expected.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


class TlsServer(Server):
    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def get_request(self):
        sock, address = super().get_request()
        # The handshake runs in the request's own thread, so a client that
        # stalls it does not hold up the others.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()

    if args.plain:
        server = Server(("127.0.0.1", 0), Handler)
    else:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server = TlsServer(("127.0.0.1", 0), Handler, context)
    server.routes_path = args.routes
    server.log_path = args.log
    server.log_lock = threading.Lock()
    open(args.log, "a").close()

    sys.stdout.write("port %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
