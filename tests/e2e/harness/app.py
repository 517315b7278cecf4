"""Starting a program under test with a clean environment, and ending it."""

from __future__ import annotations

import os
import re
import subprocess
import time
from pathlib import Path
from typing import Optional, Sequence

from . import procs
from .display import Display, Window


class App:
    """One running program: its process, its private directories and its
    captured output."""

    def __init__(self, argv: Sequence[str], env: dict, dirs: dict, display: Display, log_dir: Path):
        self.argv = list(argv)
        self.env = env
        self.dirs = dirs  # "home", "signin", "tmp", "runtime" -> Path
        self.display = display
        self.stdout_path = log_dir / "stdout.txt"
        self.stderr_path = log_dir / "stderr.txt"
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            self.argv, env=env, cwd=dirs["home"], stdin=subprocess.DEVNULL,
            stdout=open(self.stdout_path, "wb"), stderr=open(self.stderr_path, "wb"),
            start_new_session=True)  # its own process group, ended with it
        self.pid = self.proc.pid

    @property
    def home(self) -> Path:
        return self.dirs["home"]

    @property
    def signin_dir(self) -> Path:
        return self.dirs["signin"]

    @property
    def tmpdir(self) -> Path:
        return self.dirs["tmp"]

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace")

    def alive(self) -> bool:
        return self.proc.poll() is None

    def wait_stderr(self, pattern: str, timeout: float = 15.0) -> re.Match:
        """The first match of the regular expression in standard error."""
        rx = re.compile(pattern, re.M)

        def check():
            m = rx.search(self.stderr())
            if m is None and not self.alive():
                m = rx.search(self.stderr())
                if m is None:
                    raise AssertionError(f"exited ({self.proc.returncode}) without {pattern!r} on stderr:\n"
                                         + self.stderr()[-4000:])
            return m
        return procs.wait_until(check, timeout, 0.05, f"stderr {pattern!r}")

    def wait_exit(self, timeout: float = 15.0) -> int:
        return self.proc.wait(timeout=timeout)

    def windows(self) -> list[Window]:
        return self.display.windows_of(self.pid)

    def wait_window(self, timeout: float = 20.0, count: int = 1) -> Window:
        """The program's first managed top-level window (or wait for
        `count` of them and return the first)."""
        def check():
            if not self.alive():
                raise AssertionError(f"exited ({self.proc.returncode}) before showing a window:\n"
                                     + self.stderr()[-4000:])
            found = self.windows()
            return found if len(found) >= count else None
        return procs.wait_until(check, timeout, 0.1, f"{count} window(s) of pid {self.pid}")[0]

    def web_processes(self) -> list[dict]:
        """The WebKit web processes below the program: pid, and whether
        WebKitGTK's bubblewrap sandbox holds it."""
        tree = procs.process_tree(self.pid)
        out = []
        for pid in tree:
            argv = procs.cmdline(pid)
            if argv and os.path.basename(argv[0]) == "WebKitWebProcess":
                parent = procs.cmdline(procs.parent_of(pid) or 0)
                out.append({"pid": pid, "sandboxed": bool(parent) and os.path.basename(parent[0]) == "bwrap"})
        return out

    def stop(self) -> Optional[int]:
        """End the program and everything it started (by pid and process
        group); returns its exit status."""
        return procs.stop_tree(self.proc)


def build_env(base: dict, overrides: Optional[dict]) -> dict:
    """`base` with `overrides` laid over it; an override of None removes
    the variable."""
    env = dict(base)
    for key, value in (overrides or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = str(value)
    return env


def make_dirs(root: Path) -> dict:
    """Private directories of one run. The sign-in directory is named but not
    created: on a real desktop it does not exist before the first run."""
    dirs = {name: root / name for name in ("home", "signin", "tmp", "runtime")}
    for name, path in dirs.items():
        if name != "signin":
            path.mkdir(parents=True, exist_ok=True)
    os.chmod(dirs["runtime"], 0o700)
    return dirs
