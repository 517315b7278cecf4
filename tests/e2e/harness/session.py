"""A private D-Bus session bus and, on it, a gnome-keyring Secret Service.

The bus reads a configuration of our own with no service directories, so
nothing is started on demand behind a test's back: a name is on the bus only
when a fixture put it there. In particular org.freedesktop.secrets exists
only while a `Keyring` runs; without one, keyring clients fail at once, as
on a desktop with no keyring.
"""

from __future__ import annotations

import os
import signal
import subprocess
from pathlib import Path
from typing import Optional

from . import procs
from .secrets_ext import REGISTRY as _SECRETS

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={socket_dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

KEYRING_PASSWORD = "tolva-e2e"


class SessionBus:
    def __init__(self, work: Path):
        self.work = work
        self.address: Optional[str] = None
        self.pid: Optional[int] = None

    def env(self) -> dict:
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def start(self):
        socket_dir = self.work / "socket"
        socket_dir.mkdir(parents=True, exist_ok=True)
        config = self.work / "session.conf"
        config.write_text(_BUS_CONFIG.format(socket_dir=socket_dir))
        out = subprocess.run(
            ["dbus-daemon", f"--config-file={config}", "--fork", "--nopidfile",
             "--print-address=1", "--print-pid=1"],
            capture_output=True, text=True, timeout=15, check=True,
            stdin=subprocess.DEVNULL, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        lines = out.stdout.split()
        self.address, self.pid = lines[0], int(lines[1])
        return self

    def stop(self):
        if self.pid:
            try:
                os.kill(self.pid, 15)
            except ProcessLookupError:
                pass
            self.pid = None

    def has_name(self, name: str) -> bool:
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            capture_output=True, text=True, timeout=10,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **self.env()})
        return "boolean true" in out.stdout


class Keyring:
    """gnome-keyring-daemon with a fresh, unlocked login keyring; one per test
    that asks for it."""

    def __init__(self, bus: SessionBus, work: Path):
        self.bus = bus
        self.work = work
        self._proc: Optional[subprocess.Popen] = None

    def _env(self) -> dict:
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **self.bus.env(),
                "HOME": str(self.work / "home"), "XDG_RUNTIME_DIR": str(self.work / "run")}

    def start(self):
        (self.work / "home").mkdir(parents=True, exist_ok=True)
        (self.work / "run").mkdir(parents=True, exist_ok=True)
        os.chmod(self.work / "run", 0o700)
        # --foreground keeps the daemon our own child, so it is ended by its pid.
        self._proc = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=self._env(), stdin=subprocess.PIPE,
            stdout=open(self.work / "keyring.log", "wb"), stderr=subprocess.STDOUT,
            start_new_session=True)
        self._proc.stdin.write(KEYRING_PASSWORD.encode())
        self._proc.stdin.close()
        procs.wait_until(self._ready, 15, 0.05, "org.freedesktop.secrets on the session bus")
        return self

    def _ready(self) -> bool:
        if self._proc.poll() is not None:
            raise RuntimeError("gnome-keyring-daemon exited: "
                               + (self.work / "keyring.log").read_text(errors="replace"))
        return self.bus.has_name("org.freedesktop.secrets")

    def freeze(self):
        """Stop the daemon where it stands (SIGSTOP): it keeps its name on
        the bus and answers nothing, as a hung keyring does."""
        if self._proc is not None:
            os.kill(self._proc.pid, signal.SIGSTOP)

    def thaw(self):
        if self._proc is not None:
            os.kill(self._proc.pid, signal.SIGCONT)

    def stop(self):
        if self._proc is not None:
            self.thaw()
            procs.stop_tree(self._proc, grace=2)
            self._proc = None
            # The next test's keyring must find the name free.
            procs.wait_until(lambda: not self.bus.has_name("org.freedesktop.secrets"), 10, 0.05,
                             "org.freedesktop.secrets released")

    # --- secret-tool -----------------------------------------------------

    def _secret_tool(self, *args: str, stdin: Optional[str] = None) -> subprocess.CompletedProcess:
        return subprocess.run(["secret-tool", *args], input=stdin, capture_output=True,
                              text=True, timeout=15, env=self._env())

    @staticmethod
    def _pairs(attributes: dict) -> list[str]:
        out = []
        for key, value in attributes.items():
            out += [key, value]
        return out

    def lookup(self, **attributes: str) -> Optional[str]:
        """The secret stored under these attributes, or None."""
        result = self._secret_tool("lookup", *self._pairs(attributes))
        return result.stdout if result.returncode == 0 else None

    def store(self, secret: str, label: str = "e2e", **attributes: str):
        # A shared record's refresh token must never show up in clear
        # anywhere the program writes.
        _SECRETS.register_record_text(secret)
        result = self._secret_tool("store", f"--label={label}", *self._pairs(attributes), stdin=secret)
        if result.returncode != 0:
            raise RuntimeError(f"secret-tool store failed: {result.stderr.strip()}")

    def clear(self, **attributes: str):
        self._secret_tool("clear", *self._pairs(attributes))

    def search(self, **attributes: str) -> str:
        """secret-tool's description of every matching item (labels,
        attributes and secrets)."""
        return self._secret_tool("search", "--all", "--unlock", *self._pairs(attributes)).stdout
