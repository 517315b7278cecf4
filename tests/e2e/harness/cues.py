"""Cues: a page waits at a point of its script until the test lets it go
on, for scenarios in which the test must change something outside the page
(the window's state, say) between two steps of the page.

The page fetches "/__cue/<name>" on its own origin; the server holds that
request until the test calls `release(name, data)`, then answers
{"released": true, "data": data}. A cue that is never released answers
{"released": false} after `hold` seconds, so a forgotten cue cannot hang a
page for ever.

    cues.release("unmaximized", {"expect": False})
    # page:  const {data} = await __e2eCue('unmaximized');

Put CUE_JS into a scenario page's head script to get `__e2eCue(name)`.
"""

from __future__ import annotations

import threading
import urllib.parse
from typing import Any

from .server import Request, Response, Site

CUE_PATH = "/__cue"

CUE_JS = r"""
window.__e2eCue = async function (name) {
  var r = await fetch('/__cue/' + encodeURIComponent(name), {cache: 'no-store'});
  return await r.json();
};
"""


class Cues:
    def __init__(self, site: Site, hold: float = 60.0):
        self.hold = hold
        self._lock = threading.Lock()
        self._events: dict[str, threading.Event] = {}
        self._data: dict[str, Any] = {}
        self._asked: dict[str, int] = {}
        site.route(CUE_PATH, self._answer, prefix=True)

    def _event(self, name: str) -> threading.Event:
        with self._lock:
            return self._events.setdefault(name, threading.Event())

    def _answer(self, request: Request) -> Response:
        name = urllib.parse.unquote(request.path[len(CUE_PATH) + 1:])
        with self._lock:
            self._asked[name] = self._asked.get(name, 0) + 1
        released = self._event(name).wait(self.hold)
        with self._lock:
            data = self._data.get(name)
        return Response.json({"released": released, "data": data})

    def release(self, name: str, data: Any = None) -> None:
        """Let every page waiting at `name` (now or later) go on with `data`."""
        with self._lock:
            self._data[name] = data
        self._event(name).set()

    def asked(self, name: str) -> int:
        """How many times a page has reached the cue so far."""
        with self._lock:
            return self._asked.get(name, 0)

    def release_all(self) -> None:
        with self._lock:
            events = list(self._events.values())
        for event in events:
            event.set()
