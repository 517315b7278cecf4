"""The shared sign-in around tolva-rix: a stand-in for the sign-in service on
the panel's origin, the shared record in the test keyring, the sign-in
directory's lock and marker, and the program's "[tolva-signin] " log.

The service answers on https://app.tolva.ir (the program's built-in
origin) with tokens of its own; each exchange can be told per test what to
answer (status, JSON or raw body, a delay, or a dropped connection):

    service = SigninService(site)
    service.answer(REFRESH, status=500)
    service.answer(TICKET, drop=True)
    ...
    (request,) = service.requests(REFRESH)
"""

from __future__ import annotations

import json
import os
import re
import threading
import time
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Optional

import pytest

from .names import PANEL_HOST
from .procs import wait_until
from .rix_ext import RC_PREFIX, Channel
from .server import RESULT_PATH, Request, Response, Site, html_page

# --- the exchanges and their wire form ---------------------------------------

REFRESH = "/api/auth/refresh"
LOGOUT = "/api/auth/logout"
TICKET = "/api/sso/ticket"
CLIENT_SESSION = "/api/sso/client-session"
HANDOFF = "/api/sso/session"
EXCHANGES = (REFRESH, LOGOUT, TICKET, CLIENT_SESSION)

USER_AGENT = "TolvaDesktop-Signin/0.1.0"

# The keyring item every program of the maker finds the shared record by.
VAULT = {"service": "ir.tolva.desktop.signin", "username": "shared", "target": "default"}

LOG_PREFIX = "[tolva-signin] "
START_OFF = "start: off"
START_HANDOFF = "start: shared session \u2192 ticket hand-off"
SIGNED_OUT_ELSEWHERE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
FORGET_HERE = "forget: this app clears its cookies now"


def start_fallback(kind: str) -> str:
    return f"start: own sign-in ({kind})"


# Secrets of the scenarios. Each is unique, so that finding one anywhere
# (standard error, a request) says exactly where it came from; each uses
# the token characters that percent-encoding and JSON must carry through.
USER_ID = "u_e2e-42"
STORED_REFRESH = "rt.stored-7Qm2vX9kLp4Zs8Hd"
ROTATED_REFRESH = "rt.rotated-Wn5Bc3Jy6Tg1Rf0K~"
ACCESS_TOKEN = "at.fresh-Yh8Nd2Ks5Vq7Lm3Px"
HANDOFF_TICKET = "tk+hand/off=Ue4Gz9Cw1Ob6~.A"
PAGE_ACCESS = "at.page-Rb7Mw2Qx5Ne8Jc1Tz"
PAGE_TICKET = "tk.page-Hs3Vd6Lk9Pf2Wy5Ga"
MINTED_TICKET = "tk.minted-Zo4Xe7Cu1Ib8Nm3Q"
SESSION_USER = "u_session-7"
SESSION_ACCESS = "at.session-Kf6Ty1Rg4Dh9Sj2V"
SESSION_REFRESH = "rt.session-Po5Lu8Am3Ew6Qi9B"

SECRETS = (STORED_REFRESH, ROTATED_REFRESH, ACCESS_TOKEN, HANDOFF_TICKET, PAGE_ACCESS,
           PAGE_TICKET, MINTED_TICKET, SESSION_ACCESS, SESSION_REFRESH)


def leaked_secrets(text: str, secrets=SECRETS) -> list[str]:
    """The secrets (also percent-encoded) that occur in `text`."""
    found = []
    for secret in secrets:
        forms = {secret, urllib.parse.quote(secret, safe="")}
        if any(form in text for form in forms):
            found.append(secret)
    return found


@pytest.fixture
def run_app(run_app):
    """The harness's run_app, and at the end of the test a scan of what
    every program it started wrote: no token or ticket of these scenarios
    may appear in standard output or standard error. Import it into a test
    module to put it in place of the plain one."""
    started = []

    def start(*args, **kwargs):
        app = run_app(*args, **kwargs)
        started.append(app)
        return app

    yield start
    for app in started:
        leaks = leaked_secrets(app.stderr() + app.stdout())
        assert leaks == [], f"{app.argv}: secrets in its output: {leaks}"


# --- the stand-in service ----------------------------------------------------

@dataclass
class Answer:
    status: int = 200
    json: Any = None          # a JSON value, or None for `body`
    body: bytes | str = b""   # the raw body when json is None
    delay: float = 0.0
    drop: bool = False        # close the connection with nothing sent

    def response(self) -> Response:
        if self.drop:
            return Response.dropped(delay=self.delay)
        if self.json is not None:
            return Response.json(self.json, status=self.status, delay=self.delay)
        return Response(status=self.status, body=self.body, content_type="application/json",
                        delay=self.delay)


def default_answers() -> dict[str, Answer]:
    return {
        REFRESH: Answer(json={"token": ACCESS_TOKEN, "refreshToken": ROTATED_REFRESH}),
        TICKET: Answer(json={"ticket": HANDOFF_TICKET}),
        CLIENT_SESSION: Answer(json={"user": {"id": SESSION_USER}, "token": SESSION_ACCESS,
                                     "refreshToken": SESSION_REFRESH}),
        LOGOUT: Answer(json={"ok": True}),
    }


# The hand-off page: reports where it is and what the page script gave it,
# then leads on to `next` on the same origin, as the real page does after
# signing the page in.
_HANDOFF_SCRIPT = """
var params = new URLSearchParams(location.search);
__e2eReport('handoff', {
  href: location.href, ticket: params.get('ticket'), next: params.get('next'),
  panelUrl: window.__TV_PANEL_URL,
}).finally(function () {
  var next = params.get('next') || '/';
  if (next.charAt(0) === '/' && next.charAt(1) !== '/') location.replace(next);
});
"""


class SigninService:
    """The sign-in service's exchanges and hand-off page on the panel's
    host, answering from a per-exchange table that a test may change at
    any time; every request is kept by the site."""

    def __init__(self, site: Site):
        self.site = site
        self._lock = threading.Lock()
        self._answers = default_answers()
        for path in EXCHANGES:
            site.route(path, self._handler(path), host=PANEL_HOST)
        site.route(HANDOFF, lambda _req: Response(body=html_page(_HANDOFF_SCRIPT, title="hand-off")),
                   host=PANEL_HOST)

    def _handler(self, path: str):
        def handle(_request: Request) -> Response:
            with self._lock:
                answer = self._answers[path]
            return answer.response()
        return handle

    def answer(self, path: str, status: int = 200, json: Any = None, body: bytes | str = b"",
               delay: float = 0.0, drop: bool = False):
        with self._lock:
            self._answers[path] = Answer(status=status, json=json, body=body, delay=delay, drop=drop)

    def requests(self, path: str) -> list[Request]:
        return self.site.requests_for(path, host=PANEL_HOST, scheme="https")

    def exchange_requests(self) -> list[Request]:
        return [r for r in self.site.requests_for(host=PANEL_HOST) if r.path in EXCHANGES]


# The panel's own page: reports what its first script saw of the start
# address.
_GLOBALS_SCRIPT = """
__e2eReport('globals', {href: location.href, panelUrl: window.__TV_PANEL_URL});
"""


def serve_panel(site: Site):
    site.route("/app/rix", lambda _req: Response(body=html_page(_GLOBALS_SCRIPT, title="rix")),
               host=PANEL_HOST, prefix=True)


def page_loads(site: Site, host: Optional[str] = None) -> list[Request]:
    """What the webviews asked for, in order: every GET but the result
    posts, favicons and the remote control's polls (the sign-in exchanges
    are POSTs)."""
    return [r for r in site.requests_for(host=host)
            if r.method == "GET" and r.path not in (RESULT_PATH, "/favicon.ico")
            and not r.path.startswith(RC_PREFIX)]


def handoff_query(ticket: str, next_path: str) -> str:
    """The query of the hand-off address, encoded byte by byte as the
    program does (everything but letters, digits and -._~)."""
    def enc(text):
        return urllib.parse.quote(text, safe="-._~")
    return f"ticket={enc(ticket)}&next={enc(next_path)}"


# --- the shared record in the keyring ------------------------------------------

def record_json(user_id: str = USER_ID, refresh_token: str = STORED_REFRESH,
                updated_at: int = 1_700_000_000_000, v: int = 1) -> str:
    return json.dumps({"v": v, "user_id": user_id, "refresh_token": refresh_token,
                       "updated_at": updated_at}, separators=(",", ":"))


def store_record(keyring, text: Optional[str] = None, **fields):
    """Put a shared record (JSON text) into the keyring as the maker's
    other programs would."""
    keyring.store(text if text is not None else record_json(**fields),
                  label="shared@ir.tolva.desktop.signin:default (e2e)", **VAULT)


def stored_text(keyring) -> Optional[str]:
    return keyring.lookup(**VAULT)


def stored_items(keyring) -> int:
    """How many keyring items answer to the entry's three attributes."""
    return sum(1 for line in keyring.search(**VAULT).splitlines() if line.startswith("[/"))


# The exact form the programs write: compact, four members in this order.
_RECORD_RX = re.compile(r'\{"v":1,"user_id":"([A-Za-z0-9_-]+)","refresh_token":"([A-Za-z0-9+./=_~-]+)",'
                        r'"updated_at":(-?\d+)\}')


def stored_record(keyring) -> Optional[dict]:
    """The stored record, or None when there is no entry; an entry not in
    the programs' exact form fails the test."""
    text = stored_text(keyring)
    if text is None:
        return None
    match = _RECORD_RX.fullmatch(text)
    assert match, f"keyring entry not in the record's form: {text!r}"
    return {"user_id": match.group(1), "refresh_token": match.group(2),
            "updated_at": int(match.group(3))}


def now_ms() -> int:
    return time.time_ns() // 1_000_000


# --- the sign-in directory -------------------------------------------------------

LOCK_FILE = "device.lock"
MARKER_FILE = "signed-out-at"


def read_marker(directory: Path) -> Optional[str]:
    try:
        return (Path(directory) / MARKER_FILE).read_text()
    except FileNotFoundError:
        return None


def write_marker(directory: Path, value: int | str):
    """Write a sign-out stamp as another program of the maker does (whole
    file, then renamed into place, so no reader sees half of it)."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    temporary = directory / f".{MARKER_FILE}.e2e"
    temporary.write_text(f"{value}\n")
    os.replace(temporary, directory / MARKER_FILE)


class HeldLock:
    """The device lock held by "another program": a fresh device.lock,
    touched every second so it never turns stale while held."""

    CONTENT = "424242\n"

    def __init__(self, directory: Path):
        self.path = Path(directory) / LOCK_FILE
        self._stop = threading.Event()
        self._thread: Optional[threading.Thread] = None

    def __enter__(self) -> "HeldLock":
        self.path.parent.mkdir(parents=True, exist_ok=True)
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, self.CONTENT.encode())
        os.close(fd)
        self._thread = threading.Thread(target=self._touch, name="e2e-lock-holder", daemon=True)
        self._thread.start()
        return self

    def _touch(self):
        while not self._stop.wait(1.0):
            try:
                os.utime(self.path)
            except FileNotFoundError:
                return

    def still_ours(self) -> bool:
        try:
            return self.path.read_text() == self.CONTENT
        except FileNotFoundError:
            return False

    def __exit__(self, *_exc):
        self._stop.set()
        if self._thread:
            self._thread.join(timeout=5)
        if self.still_ours():
            self.path.unlink()


# --- the program's sign-in log -------------------------------------------------

def signin_events(stderr: str) -> list[str]:
    """The events of the "[tolva-signin] " lines, in order."""
    return [line[len(LOG_PREFIX):] for line in stderr.splitlines() if line.startswith(LOG_PREFIX)]


def wait_event(app, event: str, timeout: float = 15.0) -> float:
    """Wait for the log line of `event`; returns the monotonic time at which
    it was first seen (polled every 20 ms)."""
    def seen():
        if event in signin_events(app.stderr()):
            return time.monotonic()
        if not app.alive() and event not in signin_events(app.stderr()):
            raise AssertionError(f"exited ({app.proc.returncode}) without {event!r}:\n" + app.stderr()[-4000:])
        return None
    return wait_until(seen, timeout, 0.02, f"log line {event!r}")


# --- the process --------------------------------------------------------------------

def threads(pid: int) -> dict[int, str]:
    """tid -> thread name of a live process."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return out
    for tid in tids:
        try:
            out[int(tid)] = Path(f"/proc/{pid}/task/{tid}/comm").read_text().strip()
        except OSError:
            pass
    return out


def sleeping_threads(pid: int, syscalls=(35, 230)) -> set[int]:
    """Unnamed threads (named as the process itself) blocked in nanosleep or
    clock_nanosleep (x86-64 numbers) right now. The sign-out watcher is
    such a thread and spends nearly all its life there; the named threads
    of GLib and WebKit that nap now and then are left out."""
    own_name = threads(pid).get(pid)
    out = set()
    for tid, name in threads(pid).items():
        if tid == pid or name != own_name:
            continue
        try:
            text = Path(f"/proc/{pid}/task/{tid}/syscall").read_text().split()
        except OSError:
            continue
        if text and text[0].isdigit() and int(text[0]) in syscalls:
            out.add(tid)
    return out


# --- traces a page leaves for a reset to take ------------------------------------

TRACE = "e2e-signin"  # the cookie's name and the stored item's key


def leave_traces(page: Channel):
    """A cookie and a stored item that clearing the browsing data must take."""
    page.run(f"document.cookie = '{TRACE}=1; path=/; max-age=3600; secure';"
             f"localStorage.setItem('{TRACE}', 'kept');"
             "return document.cookie;")
