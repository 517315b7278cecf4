"""Processes: waiting, and ending a process with everything it started.

Processes are ended by pid only: the tree below a pid is read from /proc
(parent links) and each member is signalled by its own pid, so nothing
outside the tree is touched.
"""

from __future__ import annotations

import os
import signal
import subprocess
import time
from typing import Callable, Optional, TypeVar

T = TypeVar("T")


def wait_until(check: Callable[[], Optional[T]], timeout: float, interval: float = 0.05,
               what: str = "condition") -> T:
    """Call `check` until it returns something truthy; that value is returned.
    Raises TimeoutError after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"{what} not reached within {timeout}s")
        time.sleep(interval)


def _stat(pid: int) -> Optional[tuple[int, int, int]]:
    """(parent pid, process group, start time) of a live process, or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # The command name may hold blanks and parentheses; the fields after it
    # are fixed.
    rest = text[text.rfind(")") + 2:].split()
    if rest[0] == "Z":
        return None
    return int(rest[1]), int(rest[2]), int(rest[19])


def parent_of(pid: int) -> Optional[int]:
    st = _stat(pid)
    return st[0] if st else None


def cmdline(pid: int) -> list[str]:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def environ(pid: int) -> dict[str, bytes]:
    """The environment a live process started with, as raw bytes (a value
    need not be UTF-8); empty when it cannot be read."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            data = f.read()
    except OSError:
        return {}
    out = {}
    for entry in data.split(b"\0"):
        name, sep, value = entry.partition(b"=")
        if sep:
            out[name.decode("utf-8", "replace")] = value
    return out


def process_tree(root: int) -> dict[int, int]:
    """pid -> start time of `root` and all its live descendants."""
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = _stat(int(name))
            if st:
                table[int(name)] = st
    if root not in table:
        return {}
    members = {root: table[root][2]}
    changed = True
    while changed:
        changed = False
        for pid, (ppid, _pgid, start) in table.items():
            if ppid in members and pid not in members:
                members[pid] = start
                changed = True
    # Members of the root's own process group that were reparented already.
    for pid, (_ppid, pgid, start) in table.items():
        if pgid == root and pid not in members:
            members[pid] = start
    return members


def _signal_members(members: dict[int, int], sig: int):
    for pid, start in members.items():
        st = _stat(pid)
        if st is None or st[2] != start:  # gone, or the pid was reused
            continue
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def _alive(members: dict[int, int]) -> dict[int, int]:
    out = {}
    for pid, start in members.items():
        st = _stat(pid)
        if st is not None and st[2] == start:
            out[pid] = start
    return out


def stop_tree(proc: subprocess.Popen, grace: float = 3.0) -> Optional[int]:
    """End `proc` and every process below it: SIGTERM, then SIGKILL after
    `grace` seconds. Returns proc's exit status."""
    members = process_tree(proc.pid)
    if proc.poll() is None or members:
        _signal_members(members, signal.SIGTERM)
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            proc.poll()
            # Children forked after the snapshot are picked up as we go.
            members.update(process_tree(proc.pid))
            if proc.returncode is not None and not _alive(members):
                break
            time.sleep(0.05)
        leftovers = _alive(members)
        if leftovers:
            _signal_members(leftovers, signal.SIGKILL)
    try:
        return proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        return None
