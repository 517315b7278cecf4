"""Helpers for the scenarios of tolva-rix: a remote-controlled scenario page
(for every scenario that drives one started program step by step), the
bridge's replies, X window properties the shared Window does not read, and
the program's processes.

Remote control. A page served with `RemoteControl.page(...)` long-polls the
site for snippets of JavaScript and runs each one as the body of an async
function, posting what it returned (or threw) back as a result. A test then
drives one started program through many steps, in its own time:

    rc = RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST, prefix=True)
    app = start_rix(run_app, tolva_rix)
    main = rc.wait_ready("main")
    reply = main.invoke("tts_available")          # ok(True)
    value = main.run("return location.href")      # any script
    (load,) = rc.loads("main")                    # href, cookie, storage at load

Commands are kept in a log per channel, never taken off a queue: a page
that navigated away may leave a poll pending on the server, and that poll
must not swallow a command meant for its successor. A fresh page first
learns the log's length and runs only what is added after it; the test
waits for its "ready" before sending anything.

Each page load reports, with its "ready", the cookies and local storage it
found before any script of the page ran: what a reset left behind.
"""

from __future__ import annotations

import itertools
import json
import re
import threading
import time
from dataclasses import dataclass
from typing import Any, Optional

from . import procs
from .display import Display, Window
from .server import Response, Result, Site, html_page

RC_PREFIX = "/__rc/"
_POLL_SECONDS = 5.0

# The driver: runs after the report helpers, before the page's own script.
_DRIVER_JS = r"""
(function () {
  var channel = %(channel)s;
  // Taken before the page's own script can change or replace anything.
  var found = {href: String(location.href), cookie: null, storage: null};
  try { found.cookie = document.cookie; } catch (e) {}
  try {
    found.storage = {};
    for (var i = 0; i < localStorage.length; i++)
      found.storage[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
  } catch (e) { found.storage = null; }
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  function plain(value) {
    try { return value === undefined ? null : JSON.parse(JSON.stringify(value)); }
    catch (e) { return 'unserialisable: ' + e; }
  }
  async function run(step) {
    var out = {id: step.id, href: String(location.href)};
    try {
      out.value = plain(await new AsyncFunction(step.js)());
      out.ok = true;
    } catch (e) {
      out.ok = false;
      out.error = e instanceof Error ? String(e.message) : String(e);
    }
    __e2eReport('rc:' + channel, out);
  }
  async function poll(cursor) {
    var r = await fetch('/__rc/' + encodeURIComponent(channel) + '/next' +
                        (cursor === null ? '' : '?after=' + cursor), {cache: 'no-store'});
    return r.json();
  }
  (async function () {
    var cursor = null;
    for (;;) {
      var answer;
      try { answer = await poll(cursor); }
      catch (e) { await new Promise(function (r) { setTimeout(r, 200); }); continue; }
      if (cursor === null) {
        cursor = answer.cursor;
        __e2eReport('rc-ready:' + channel, found);
        continue;
      }
      (answer.steps || []).forEach(function (step) { run(step); });
      cursor = answer.cursor;
    }
  })();
})();
"""


class RemoteControl:
    """The command logs of every channel of one test, and the route that
    hands them to the pages."""

    def __init__(self, site: Site):
        self.site = site
        self._lock = threading.Condition()
        self._logs: dict[str, list[dict]] = {}
        self._ids = itertools.count(1)
        site.route(RC_PREFIX.rstrip("/"), self._answer, prefix=True)

    # --- pages ------------------------------------------------------------

    def page_html(self, channel: str, head_script: str = "", body: str = "",
                  title: str = "e2e") -> str:
        driver = _DRIVER_JS % {"channel": json.dumps(channel)}
        return html_page(driver + "\n" + head_script, body=body, title=title)

    def serve(self, path: str, channel: str, host: Optional[str] = None, prefix: bool = False,
              head_script: str = "", body: str = "", title: str = "e2e",
              headers: Optional[dict] = None):
        """Serve a remote-controlled page at `path` (every path under it
        with prefix=True) as `channel`."""
        html = self.page_html(channel, head_script, body, title)
        extra = dict(headers or {})
        self.site.route(path, lambda _req: Response(body=html, headers=extra), host=host, prefix=prefix)

    # --- the test's side --------------------------------------------------

    def channel(self, name: str) -> "Channel":
        return Channel(self, name)

    def loads(self, channel: str) -> list[Result]:
        """The ready reports of every page load on `channel`, in order:
        {"href", "cookie", "storage"} as each load found them."""
        return [r for r in list(self.site.results) if r.name == f"rc-ready:{channel}"]

    def ready_count(self, channel: str) -> int:
        return len(self.loads(channel))

    def wait_ready(self, channel: str, timeout: float = 30.0, count: int = 1) -> "Channel":
        """The channel once `count` page loads on it have reported ready."""
        self.site.wait_results(f"rc-ready:{channel}", count, timeout=timeout)
        return Channel(self, channel)

    def send(self, channel: str, js: str) -> int:
        step_id = next(self._ids)
        with self._lock:
            self._logs.setdefault(channel, []).append({"id": step_id, "js": js})
            self._lock.notify_all()
        return step_id

    def reply(self, channel: str, step_id: int) -> Optional[dict]:
        """The reply to step `step_id` if it has come, else None."""
        for r in list(self.site.results):
            if r.name == f"rc:{channel}" and r.get("id") == step_id:
                return r.data
        return None

    def wait_reply(self, channel: str, step_id: int, timeout: float) -> dict:
        result = self.site.wait_result(f"rc:{channel}", timeout=timeout,
                                       predicate=lambda r: r.get("id") == step_id)
        return result.data

    # --- the page's side --------------------------------------------------

    def _answer(self, request) -> Response:
        m = re.fullmatch(re.escape(RC_PREFIX) + r"([^/]+)/next", request.path)
        if not m:
            return Response(status=404, body="no such channel\n")
        channel = m.group(1)
        after = request.query.get("after", [None])[0]
        with self._lock:
            log = self._logs.setdefault(channel, [])
            if after is None:
                return Response.json({"cursor": len(log)})
            cursor = int(after)
            deadline = time.monotonic() + _POLL_SECONDS
            while len(log) <= cursor:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(left)
            return Response.json({"cursor": len(log), "steps": log[cursor:]})


@dataclass
class Channel:
    rc: RemoteControl
    name: str

    def run(self, js: str, timeout: float = 15.0) -> Any:
        """Run `js` (the body of an async function) in the page; its return
        value, or AssertionError with what it threw."""
        reply = self.run_raw(js, timeout)
        if not reply.get("ok"):
            raise AssertionError(f"page script on {self.name} threw: {reply.get('error')}")
        return reply.get("value")

    def post(self, js: str) -> int:
        """Run `js` in the page without waiting for its end (a navigation
        may end the page before it can report); the step's id, for
        `reply` and `wait_reply`."""
        return self.rc.send(self.name, js)

    def reply(self, step_id: int) -> Optional[dict]:
        """The reply to a posted step if it has come, else None."""
        return self.rc.reply(self.name, step_id)

    def wait_reply(self, step_id: int, timeout: float = 15.0) -> dict:
        """The reply to a posted step; TimeoutError when none comes in time."""
        return self.rc.wait_reply(self.name, step_id, timeout)

    def run_raw(self, js: str, timeout: float = 15.0) -> dict:
        """{"ok", "value" | "error", "href"} of running `js` in the page."""
        return self.wait_reply(self.post(js), timeout)

    def invoke(self, cmd: str, args: Optional[dict] = None, timeout: float = 15.0) -> dict:
        """A program command through the page's bridge: ok(value) or
        err(text)."""
        return self.run(f"return await __e2eInvoke({json.dumps(cmd)}, {json.dumps(args or {})});",
                        timeout)


# --- the bridge's replies as __e2eInvoke gives them --------------------------

def ok(value) -> dict:
    return {"ok": True, "value": value}


def err(text: str) -> dict:
    return {"ok": False, "error": text}


def not_allowed(key: str) -> dict:
    """The refusal of a command that the access table does not grant."""
    return err(f"Command {key} not allowed by ACL")


# --- starting the program ----------------------------------------------------

def start_rix(run_app, binary, args=(), env: Optional[dict] = None):
    """tolva-rix without shared sign-in (the page is then the start address
    itself) and with an English locale unless `env` says otherwise."""
    return run_app(binary, args, env={"TOLVA_SHARED_SIGNIN": "0", "LANG": "en_US.UTF-8", **(env or {})})


# --- X window properties -----------------------------------------------------

def _numbers(display: Display, window: Window, name: str) -> Optional[list[int]]:
    out = display.run(["xprop", "-id", hex(window.id), name], check=False)
    if "=" not in out:
        return None
    return [int(v, 0) for v in re.findall(r"-?(?:0x[0-9a-fA-F]+|\d+)", out.split("=", 1)[1])]


def motif_decorations(display: Display, window: Window) -> Optional[int]:
    """The decorations field of _MOTIF_WM_HINTS when the hints set it (flag
    bit 2), else None (the window manager's default: a frame)."""
    hints = _numbers(display, window, "_MOTIF_WM_HINTS")
    if not hints or len(hints) < 3 or not hints[0] & 0x2:
        return None
    return hints[2]


def frame_extents(display: Display, window: Window) -> Optional[tuple[int, int, int, int]]:
    """_NET_FRAME_EXTENTS (left, right, top, bottom) as the window manager set it."""
    values = _numbers(display, window, "_NET_FRAME_EXTENTS")
    return tuple(values[:4]) if values and len(values) >= 4 else None


def active_window(display: Display) -> Optional[int]:
    out = display.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False)
    m = re.search(r"window id # (0x[0-9a-fA-F]+)", out)
    return int(m.group(1), 16) if m else None


def wait_geometry(window: Window, width: int, height: int, timeout: float = 10.0):
    """The window's client area once it is `width` by `height`."""
    last = {}

    def check():
        g = window.geometry()
        last["g"] = g
        return g if (g.width, g.height) == (width, height) else None
    try:
        return procs.wait_until(check, timeout, 0.1, f"{width} by {height}")
    except TimeoutError as exc:
        raise AssertionError(f"window never became {width}x{height}; last {last.get('g')}") from exc


# --- processes ---------------------------------------------------------------

def descendants_running(root_pid: int, binary: str) -> list[tuple[int, list[str]]]:
    """(pid, argv) of every live process below `root_pid` (itself excluded)
    that runs `binary`."""
    out = []
    for pid in procs.process_tree(root_pid):
        if pid == root_pid:
            continue
        argv = procs.cmdline(pid)
        if argv and argv[0] == binary:
            out.append((pid, argv))
    return out
