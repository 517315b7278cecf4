"""The stand-in web site: HTTPS on 127.0.0.1:443 and plain HTTP on :80.

Both listeners share one `Site`: the pages a test registers, every request
that arrived, and the results that pages POST to "/__result". Host names come
from the namespace's hosts file, so a route may be tied to one host
("app.tolva.ir") or answer on all of them.
"""

from __future__ import annotations

import json
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Callable, Optional

RESULT_PATH = "/__result"

# Defined first in every scenario page, so a page can report from its very
# first script. keepalive lets a report survive the page navigating away.
REPORT_JS = r"""
window.__e2eReport = function (name, data) {
  var body = {};
  try { body = Object.assign({}, data || {}); } catch (e) {}
  body.name = name;
  var text;
  try { text = JSON.stringify(body); }
  catch (e) { text = JSON.stringify({name: name, error: 'unserialisable: ' + e}); }
  return fetch('/__result', {method: 'POST', headers: {'Content-Type': 'application/json'},
                             body: text, keepalive: true, cache: 'no-store'});
};
// A command of the program's bridge, its reply or refusal as plain JSON.
window.__e2eInvoke = async function (cmd, args) {
  var shell = window.__TOLVA_SHELL__;
  if (!shell || typeof shell.invoke !== 'function')
    return {ok: false, error: 'no __TOLVA_SHELL__.invoke'};
  try {
    var value = await shell.invoke(cmd, args || {});
    return {ok: true, value: value === undefined ? null : value};
  } catch (e) {
    return {ok: false, error: e instanceof Error ? String(e.message) : (typeof e === 'string' ? e : JSON.stringify(e))};
  }
};
"""


def html_page(head_script: str = "", body: str = "", title: str = "e2e",
              body_script: str = "") -> str:
    """A scenario page. `head_script` runs as the first script of <head>,
    right after the report helper and before anything else of the page."""
    return (
        "<!DOCTYPE html>\n<html><head>"
        f"<script>{REPORT_JS}\n{head_script}</script>"
        '<meta charset="utf-8">'
        f"<title>{title}</title></head>"
        f"<body>{body}"
        + (f"<script>{body_script}</script>" if body_script else "")
        + "</body></html>\n"
    )


@dataclass
class Request:
    """One request as the server saw it."""
    scheme: str
    method: str
    host: str           # Host header without the port, lower case
    port: Optional[int]  # port of the Host header, when it names one
    target: str         # the request target exactly as sent
    path: str
    raw_query: str
    query: dict          # name -> list of values
    headers: dict        # lower-case name -> value (last one wins)
    header_list: list    # (name, value) in arrival order
    body: bytes
    time: float

    def header(self, name: str, default: Optional[str] = None) -> Optional[str]:
        return self.headers.get(name.lower(), default)

    def json(self):
        return json.loads(self.body.decode("utf-8"))


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = field(default_factory=dict)
    delay: float = 0.0  # seconds to wait before answering (time-out tests)
    # Broken answers, for clients that must survive them:
    drop: bool = False             # close the connection before the status line
    raw: Optional[bytes] = None    # these bytes in place of a formed answer, then close
    hold: float = 0.0              # after `raw`, keep the connection open this long first

    @staticmethod
    def json(value, status: int = 200, **kwargs) -> "Response":
        return Response(status=status, body=json.dumps(value),
                        content_type="application/json", **kwargs)

    @staticmethod
    def redirect(location: str, status: int = 302) -> "Response":
        return Response(status=status, headers={"Location": location}, body=b"")

    @staticmethod
    def dropped(delay: float = 0.0) -> "Response":
        """No answer at all: the connection closes with nothing on it (the
        client sees an empty reply, as from a service that went away)."""
        return Response(drop=True, delay=delay)

    @staticmethod
    def broken(raw: bytes, hold: float = 0.0, delay: float = 0.0) -> "Response":
        """`raw` as the whole answer (garbage, or a head whose body is cut
        short), the connection held open `hold` seconds, then closed."""
        return Response(raw=raw, hold=hold, delay=delay)


@dataclass
class Result:
    """A result that a page POSTed to /__result."""
    data: dict
    host: str
    scheme: str
    origin: Optional[str]
    time: float

    @property
    def name(self):
        return self.data.get("name")

    def __getitem__(self, key):
        return self.data[key]

    def get(self, key, default=None):
        return self.data.get(key, default)


Handler = Callable[[Request], Response]


class Site:
    """Routes, recorded requests and posted results, shared by both listeners."""

    def __init__(self):
        self._lock = threading.Condition()
        self._routes: dict = {}
        self._prefix_routes: list = []
        self.requests: list[Request] = []
        self.results: list[Result] = []

    # --- routes ---------------------------------------------------------

    def reset(self):
        with self._lock:
            self._routes.clear()
            self._prefix_routes.clear()
            self.requests.clear()
            self.results.clear()

    def route(self, path: str, handler: Handler, host: Optional[str] = None,
              prefix: bool = False):
        """Answer `path` (exact, or every path under it with prefix=True) on
        `host` (or on every host) with handler(request) -> Response."""
        with self._lock:
            if prefix:
                self._prefix_routes.append((host, path, handler))
                self._prefix_routes.sort(key=lambda r: len(r[1]), reverse=True)
            else:
                self._routes[(host, path)] = handler

    def page(self, path: str, html: str, host: Optional[str] = None,
             status: int = 200, headers: Optional[dict] = None,
             content_type: str = "text/html; charset=utf-8"):
        """Serve a fixed document."""
        response = Response(status=status, body=html, content_type=content_type,
                            headers=dict(headers or {}))
        self.route(path, lambda _req: response, host=host)

    def _find(self, host: str, path: str) -> Optional[Handler]:
        with self._lock:
            for key in ((host, path), (None, path)):
                if key in self._routes:
                    return self._routes[key]
            for route_host, route_path, handler in self._prefix_routes:
                if route_host not in (None, host):
                    continue
                if path == route_path or path.startswith(route_path.rstrip("/") + "/"):
                    return handler
        return None

    # --- what arrived -----------------------------------------------------

    def _record(self, request: Request):
        with self._lock:
            self.requests.append(request)
            self._lock.notify_all()

    def _add_result(self, result: Result):
        with self._lock:
            self.results.append(result)
            self._lock.notify_all()

    def requests_for(self, path: Optional[str] = None, host: Optional[str] = None,
                     scheme: Optional[str] = None) -> list[Request]:
        with self._lock:
            return [r for r in self.requests
                    if (path is None or r.path == path)
                    and (host is None or r.host == host)
                    and (scheme is None or r.scheme == scheme)]

    def wait_request(self, path: Optional[str] = None, host: Optional[str] = None,
                     timeout: float = 15.0, predicate=None) -> Request:
        def find():
            for r in self.requests:
                if ((path is None or r.path == path) and (host is None or r.host == host)
                        and (predicate is None or predicate(r))):
                    return r
            return None
        return self._wait(find, timeout, f"request path={path!r} host={host!r}")

    def wait_result(self, name: Optional[str] = None, timeout: float = 15.0,
                    predicate=None) -> Result:
        """The first result named `name` (and matching predicate), waiting up
        to `timeout` seconds for it."""
        def find():
            for r in self.results:
                if (name is None or r.name == name) and (predicate is None or predicate(r)):
                    return r
            return None
        return self._wait(find, timeout, f"result name={name!r}")

    def wait_results(self, name: str, count: int, timeout: float = 15.0) -> list[Result]:
        """The first `count` results named `name`, in arrival order."""
        def find():
            found = [r for r in self.results if r.name == name]
            return found[:count] if len(found) >= count else None
        return self._wait(find, timeout, f"{count} results name={name!r}")

    def _wait(self, find, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [r.name for r in self.results]
                    paths = [f"{r.scheme}://{r.host}{r.target}" for r in self.requests[-10:]]
                    raise TimeoutError(f"no {what} within {timeout}s; results so far: {seen}; "
                                       f"last requests: {paths}")
                self._lock.wait(min(left, 0.5))


def _make_handler(site: Site, scheme: str, log):
    class _Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "tolva-e2e"
        sys_version = ""
        # Idle keep-alive connections end after this; nothing else waits on it.
        timeout = 30

        def log_message(self, fmt, *args):  # noqa: N802 - stdlib name
            if log:
                log(f"{scheme} {self.address_string()} {fmt % args}")

        def _handle(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            host_header = (self.headers.get("Host") or "").strip().lower()
            host, port = host_header, None
            if host_header.rsplit(":", 1)[-1].isdigit() and not host_header.endswith("]"):
                host, _, port_text = host_header.rpartition(":")
                port = int(port_text)
            split = urllib.parse.urlsplit(self.path)
            request = Request(
                scheme=scheme, method=self.command, host=host, port=port, target=self.path,
                path=split.path, raw_query=split.query,
                query=urllib.parse.parse_qs(split.query, keep_blank_values=True),
                headers={k.lower(): v for k, v in self.headers.items()},
                header_list=list(self.headers.items()), body=body, time=time.time())
            site._record(request)

            if request.path == RESULT_PATH:
                response = self._result(request)
            else:
                handler = site._find(host, request.path)
                if handler is None:
                    response = Response(status=404, body="not found\n",
                                        content_type="text/plain; charset=utf-8")
                else:
                    try:
                        response = handler(request)
                    except Exception as exc:  # a broken scenario must not hang the page
                        response = Response(status=500, body=f"handler failed: {exc!r}\n",
                                            content_type="text/plain; charset=utf-8")
            self._send(response)

        def _result(self, request: Request) -> Response:
            cors = {
                "Access-Control-Allow-Origin": request.header("origin") or "*",
                "Access-Control-Allow-Methods": "POST, OPTIONS",
                "Access-Control-Allow-Headers": "Content-Type",
                "Cache-Control": "no-store",
            }
            if request.method == "OPTIONS":
                return Response(status=204, headers=cors)
            try:
                data = json.loads(request.body.decode("utf-8") or "null")
            except ValueError as exc:
                data = {"name": None, "error": f"bad result body: {exc}"}
            if not isinstance(data, dict):
                data = {"name": None, "value": data}
            site._add_result(Result(data=data, host=request.host, scheme=scheme,
                                    origin=request.header("origin"), time=request.time))
            return Response(status=204, headers=cors)

        def _send(self, response: Response):
            if response.delay:
                time.sleep(response.delay)
            if response.drop or response.raw is not None:
                if response.raw is not None:
                    self.wfile.write(response.raw)
                    self.wfile.flush()
                    if response.hold:
                        time.sleep(response.hold)
                self.close_connection = True
                return
            body = response.body.encode("utf-8") if isinstance(response.body, str) else response.body
            self.send_response(response.status)
            names = {k.lower() for k in response.headers}
            if "content-type" not in names and response.status != 204:
                self.send_header("Content-Type", response.content_type)
            if "cache-control" not in names:
                self.send_header("Cache-Control", "no-store")
            for key, value in response.headers.items():
                self.send_header(key, value)
            if response.status != 204 and response.status != 304:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD" and response.status not in (204, 304):
                self.wfile.write(body)

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = _handle

    return _Handler


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, tls: Optional[ssl.SSLContext]):
        self._tls = tls
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread, so a slow or
        # broken client never holds up the accept loop.
        if self._tls is None:
            return super().finish_request(request, client_address)
        try:
            conn = self._tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return None
        try:
            super().finish_request(conn, client_address)
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # Clients that hang up mid-answer are normal for a browser.
        pass


class Servers:
    """Both listeners around one Site; started once per test session."""

    def __init__(self, cert: str, key: str, address: str = "127.0.0.1",
                 https_port: int = 443, http_port: int = 80, log=None):
        self.site = Site()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.set_alpn_protocols(["http/1.1"])
        self._servers = [
            _Server((address, https_port), _make_handler(self.site, "https", log), context),
            _Server((address, http_port), _make_handler(self.site, "http", log), None),
        ]
        self._threads = []

    def start(self):
        for server in self._servers:
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                                      name=f"e2e-server-{server.server_address[1]}", daemon=True)
            thread.start()
            self._threads.append(thread)
        return self

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
