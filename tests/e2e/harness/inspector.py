"""What a program's webviews show, seen from outside: WebKitGTK's remote
inspector HTTP server (WEBKIT_INSPECTOR_HTTP_SERVER, read by WebKit, not by
the program) lists every page with its document's address and title. That
is the one way to see a page that cannot report itself, such as an
embedded page served by the shell that loads no script of ours.

    inspector = Inspector()
    app = run_app(tolva_rix, env={**inspector.env(), ...})
    (target,) = inspector.wait_targets(lambda ts: len(ts) == 1)
    target.url, target.title
"""

from __future__ import annotations

import html
import re
import socket
import urllib.request
from dataclasses import dataclass
from typing import Callable, Optional

from . import procs

_TARGET = re.compile(r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>', re.S)


@dataclass(frozen=True)
class Target:
    title: str
    url: str


def _free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Inspector:
    def __init__(self, port: Optional[int] = None):
        self.port = port or _free_port()

    def env(self) -> dict:
        return {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{self.port}"}

    def targets(self) -> Optional[list[Target]]:
        """The pages now listed, or None while the server is not up."""
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=3) as r:
                text = r.read().decode("utf-8", "replace")
        except OSError:
            return None
        return [Target(html.unescape(t), html.unescape(u)) for t, u in _TARGET.findall(text)]

    def wait_targets(self, predicate: Callable[[list[Target]], bool], timeout: float = 15.0) -> list[Target]:
        def check():
            found = self.targets()
            # Boxed, so that an empty list can be the awaited answer.
            return (found,) if found is not None and predicate(found) else None
        return procs.wait_until(check, timeout, 0.2, "inspector targets")[0]
