"""The refresh tokens, access tokens and tickets that the tests hand to the
program, and a scan for them in what the program wrote: its standard output
and error and every file below its directories.

One registry serves the whole run (`REGISTRY`): a secret registered by one
test is looked for in every later test's output too. Tests register what
they use (the `secrets` fixture of conftest.py is this registry):

    secrets.register("rt.my-token-1234567")

The keyring fixture registers the refresh token of every record it stores,
and conftest.py registers what the sign-in stand-in of signin_ext hands out.

A secret is looked for as it is, percent-encoded (as in an address) and
in UTF-16 (as a browser's storage keeps text); texts shorter than
`MIN_LENGTH` are not registered, since they would match by chance.
"""

from __future__ import annotations

import json
import os
import re
import stat
import threading
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, Optional

MIN_LENGTH = 10

# Members of a JSON value that carry a secret, wherever they stand.
SECRET_MEMBERS = frozenset({"token", "refreshToken", "refresh_token", "ticket", "access"})

# Files larger than this are read only up to it (no program file of these
# tests comes near it; a runaway log would).
_READ_LIMIT = 64 * 1024 * 1024


@dataclass(frozen=True)
class Leak:
    secret: str
    where: str      # a file's path, or "stderr"/"stdout" of a program

    def describe(self) -> str:
        shown = self.secret if len(self.secret) <= 16 else self.secret[:12] + "..."
        return f"{shown!r} in {self.where}"


def forms(secret: str) -> set[bytes]:
    """The byte strings under which `secret` may be written down."""
    out = {secret.encode("utf-8")}
    out.add(urllib.parse.quote(secret, safe="").encode("ascii"))
    out.add(urllib.parse.quote(secret, safe="-._~").encode("ascii"))
    out.add(urllib.parse.quote_plus(secret, safe="").encode("ascii"))
    out.add(json.dumps(secret)[1:-1].encode("utf-8"))
    out.add(secret.encode("utf-16-le"))
    return out


class SecretRegistry:
    def __init__(self):
        self._lock = threading.Lock()
        self._secrets: set[str] = set()
        self._pattern: Optional[re.Pattern] = None
        self._by_form: dict[bytes, str] = {}

    # --- registering ----------------------------------------------------------

    def register(self, text: Any) -> Any:
        """Look for `text` in everything the program writes from now on;
        returns `text`, so a test can write `token = secrets.register("...")`."""
        if isinstance(text, str) and len(text.strip()) >= MIN_LENGTH:
            with self._lock:
                if text not in self._secrets:
                    self._secrets.add(text)
                    self._pattern = None
        return text

    def register_all(self, texts: Iterable[Any]):
        for text in texts:
            self.register(text)

    def register_members(self, value: Any):
        """Register the strings of every member named like a token, ticket
        or refresh token, at any depth of a JSON value."""
        if isinstance(value, dict):
            for key, member in value.items():
                if key in SECRET_MEMBERS and isinstance(member, str):
                    self.register(member)
                else:
                    self.register_members(member)
        elif isinstance(value, list):
            for member in value:
                self.register_members(member)

    def register_record_text(self, text: Any):
        """The refresh token of a shared record's JSON text (object or array
        form; the members named like a token of any JSON text), when it is one."""
        if isinstance(text, (bytes, bytearray)):
            text = bytes(text).decode("utf-8", "replace")
        if not isinstance(text, str):
            return
        try:
            value = json.loads(text)
        except ValueError:
            return
        if isinstance(value, list) and len(value) >= 3:
            self.register(value[2])
        self.register_members(value)

    def secrets(self) -> set[str]:
        with self._lock:
            return set(self._secrets)

    # --- scanning ---------------------------------------------------------------

    def _compiled(self) -> tuple[Optional[re.Pattern], dict[bytes, str]]:
        with self._lock:
            if self._pattern is None and self._secrets:
                by_form = {}
                # Longest first, so a secret that contains another is named.
                for secret in sorted(self._secrets, key=len, reverse=True):
                    for form in forms(secret):
                        by_form.setdefault(form, secret)
                self._by_form = by_form
                self._pattern = re.compile(b"|".join(re.escape(f) for f in
                                                     sorted(by_form, key=len, reverse=True)))
            return self._pattern, self._by_form

    def find(self, data: bytes) -> set[str]:
        """The registered secrets that occur in `data`."""
        pattern, by_form = self._compiled()
        if pattern is None or not data:
            return set()
        return {by_form[m.group(0)] for m in pattern.finditer(data)}

    def scan_text(self, data: bytes, where: str) -> list[Leak]:
        return [Leak(secret, where) for secret in sorted(self.find(data))]

    def scan_tree(self, root: Path, skip: Iterable[Path] = (), done: Optional[set] = None) -> list[Leak]:
        """Every regular file below `root` (links not followed), except
        those below a path of `skip` and those in `done` (real paths of
        files scanned already; the ones scanned now are added)."""
        root = Path(root)
        skipped = {os.path.realpath(p) for p in skip}
        done = set() if done is None else done
        leaks: list[Leak] = []
        if not root.is_dir() or root.is_symlink():
            return leaks
        for directory, subdirs, files in os.walk(root, followlinks=False):
            subdirs[:] = [d for d in subdirs
                          if os.path.realpath(os.path.join(directory, d)) not in skipped]
            for name in files:
                path = os.path.join(directory, name)
                real = os.path.realpath(path)
                if real in done:
                    continue
                done.add(real)
                try:
                    info = os.lstat(path)
                    if not stat.S_ISREG(info.st_mode):
                        continue
                    with open(path, "rb") as f:
                        data = f.read(_READ_LIMIT)
                except OSError:
                    continue
                leaks += self.scan_text(data, path)
        return leaks


REGISTRY = SecretRegistry()


def app_roots(app) -> list[Path]:
    """The directories that belong to one run of a program: its private
    HOME, TMPDIR, XDG_RUNTIME_DIR and sign-in directory (also when the test
    named other ones in the environment) and any XDG base directory the
    environment names. A relative sign-in directory lies below HOME, the
    program's working directory."""
    roots = [Path(p) for p in app.dirs.values()]
    home = Path(app.env.get("HOME") or app.dirs["home"])
    for name in ("HOME", "TMPDIR", "XDG_RUNTIME_DIR", "TOLVA_SIGNIN_DIR", "XDG_DATA_HOME",
                 "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        value = app.env.get(name)
        if not value:
            continue
        path = Path(value)
        roots.append(path if path.is_absolute() else home / path)
    out, seen = [], set()
    for root in roots:
        key = os.path.realpath(root)
        if key in seen or key in ("/", "/tmp", "/var/tmp", "/run"):
            continue
        seen.add(key)
        out.append(root)
    return out


def scan_app(registry: SecretRegistry, app, label: str) -> list[Leak]:
    """What one stopped program left: its output, and its directories' files
    (its captured output files lie beside them and are read once, as its
    output)."""
    leaks = []
    for name, path in (("stderr", app.stderr_path), ("stdout", app.stdout_path)):
        try:
            data = path.read_bytes()
        except OSError:
            continue
        leaks += registry.scan_text(data, f"{label} {name} ({path})")
    done: set = set()
    for root in app_roots(app):
        leaks += registry.scan_tree(root, done=done)
    return leaks
