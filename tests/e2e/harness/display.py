"""An X display for the tests: Xvfb on a free display number with openbox
(without a window manager a window cannot be maximized), plus helpers to
read window state with xprop/xwininfo, drive windows with xdotool and take
screenshots with xwd."""

from __future__ import annotations

import os
import re
import select
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from . import procs, x11
from .xwd import xwd_to_png

SCREEN = (1920, 1080)


class Display:
    def __init__(self, work: Path, size=SCREEN):
        self.work = work
        self.size = size
        self.name: Optional[str] = None
        self._xvfb: Optional[subprocess.Popen] = None
        self._wm: Optional[subprocess.Popen] = None

    def env(self) -> dict:
        return {"DISPLAY": self.name}

    def start(self):
        self.work.mkdir(parents=True, exist_ok=True)
        read_fd, write_fd = os.pipe()
        # -displayfd lets Xvfb take the first free display number itself, so
        # two runs side by side never fight over one.
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
            stdout=open(self.work / "xvfb.log", "wb"), stderr=subprocess.STDOUT,
            start_new_session=True)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report a display: "
                                       + (self.work / "xvfb.log").read_text(errors="replace"))
                chunk = os.read(read_fd, 32)
                if not chunk:
                    raise RuntimeError("Xvfb exited: "
                                       + (self.work / "xvfb.log").read_text(errors="replace"))
                number += chunk
        finally:
            os.close(read_fd)
        self.name = ":" + number.decode().strip()

        wm_home = self.work / "wm-home"
        wm_home.mkdir(exist_ok=True)
        self._wm = subprocess.Popen(
            ["openbox", "--sm-disable"],
            env={"DISPLAY": self.name, "HOME": str(wm_home), "PATH": os.environ.get("PATH", "/usr/bin:/bin")},
            stdin=subprocess.DEVNULL, stdout=open(self.work / "openbox.log", "wb"),
            stderr=subprocess.STDOUT, start_new_session=True)
        procs.wait_until(self._wm_ready, 15, 0.05, "openbox on " + self.name)
        return self

    def _wm_ready(self) -> bool:
        if self._wm.poll() is not None:
            raise RuntimeError("openbox exited: "
                               + (self.work / "openbox.log").read_text(errors="replace"))
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
        return "window id" in out

    def stop(self):
        for proc in (self._wm, self._xvfb):
            if proc is not None:
                procs.stop_tree(proc, grace=2)

    # --- tools ----------------------------------------------------------

    def run(self, argv: list[str], check: bool = True, timeout: float = 10) -> str:
        result = subprocess.run(argv, env={**os.environ, "DISPLAY": self.name},
                                capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def xdotool(self, *args: str) -> str:
        return self.run(["xdotool", *args])

    def client_windows(self) -> list["Window"]:
        """The top-level windows that the window manager manages (mapped)."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        return [Window(self, int(w, 16)) for w in re.findall(r"0x[0-9a-fA-F]+", out.split("#", 1)[-1])]

    def windows_of(self, pid: int) -> list["Window"]:
        return [w for w in self.client_windows() if w.pid() == pid]

    def screenshot(self, path: Path, window: Optional["Window"] = None) -> Optional[Path]:
        """Save a PNG of the screen (or one window); None when xwd is missing."""
        if shutil.which("xwd") is None:
            return None
        target = ["-id", hex(window.id)] if window is not None else ["-root"]
        data = subprocess.run(["xwd", "-silent", *target], env={**os.environ, "DISPLAY": self.name},
                              capture_output=True, timeout=20, check=True).stdout
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(xwd_to_png(data))
        return path


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int


class Window:
    def __init__(self, display: Display, wid: int):
        self.display = display
        self.id = wid

    def __repr__(self):
        return f"Window({hex(self.id)})"

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    def _prop(self, name: str) -> str:
        return self.display.run(["xprop", "-id", hex(self.id), name], check=False)

    def pid(self) -> Optional[int]:
        m = re.search(r"=\s*(\d+)", self._prop("_NET_WM_PID"))
        return int(m.group(1)) if m else None

    def title(self) -> Optional[str]:
        """_NET_WM_NAME (UTF-8) as the window set it."""
        raw = x11.property_bytes(self.display.name, self.id, "_NET_WM_NAME")
        return None if raw is None else raw.decode("utf-8", "replace")

    def state(self) -> set[str]:
        out = self._prop("_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))

    def maximized(self) -> bool:
        st = self.state()
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= st

    def geometry(self) -> Geometry:
        """The client area (without the frame) in root coordinates."""
        out = self.display.run(["xwininfo", "-id", hex(self.id)])

        def field(label):
            return int(re.search(rf"{label}:\s*(-?\d+)", out).group(1))
        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                        field("Width"), field("Height"))

    def size_hints(self) -> dict:
        """WM_NORMAL_HINTS as xprop reports them, e.g. {"minimum size": (480, 360)}."""
        out = self._prop("WM_NORMAL_HINTS")
        hints = {}
        for label, a, b in re.findall(r"program specified (minimum|maximum|base) size: (\d+) by (\d+)", out):
            hints[f"{label} size"] = (int(a), int(b))
        return hints

    def set_maximized(self, on: bool):
        """Ask the window manager to (un)maximize, as a title-bar button does."""
        x11.set_wm_state(self.display.name, self.id, on,
                         "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")

    def resize(self, width: int, height: int):
        self.display.xdotool("windowsize", hex(self.id), str(width), str(height))

    def close(self):
        """Close it as the close button does: the program gets
        WM_DELETE_WINDOW and may answer it as it likes."""
        x11.close_window(self.display.name, self.id)
