"""Faults laid under a running program: small or read-only file systems,
and raw answers of a broken service.

The mounts are made in the test run's own mount namespace (run.sh enters
one), so nothing outside it sees them; each is undone when its block ends.
"""

from __future__ import annotations

import contextlib
import os
import subprocess
from pathlib import Path
from typing import Iterator


def _mount(*args: str):
    subprocess.run(["mount", *args], check=True, capture_output=True, timeout=10)


def _umount(path: Path):
    # Lazy: a program that still has a file open there must not keep the
    # mount (and the test's teardown) hanging.
    subprocess.run(["umount", "-l", str(path)], check=False, capture_output=True, timeout=10)


@contextlib.contextmanager
def small_tmpfs(path: Path, size: str = "64k") -> Iterator[Path]:
    """A tmpfs of `size` bytes at `path` (made when missing)."""
    path = Path(path)
    path.mkdir(parents=True, exist_ok=True)
    _mount("-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", str(path))
    try:
        yield path
    finally:
        _umount(path)


@contextlib.contextmanager
def read_only_dir(path: Path, subdirs: tuple[str, ...] = ()) -> Iterator[Path]:
    """`path` as a read-only file system holding the empty folders
    `subdirs`: creating anything in it fails with EROFS (root included,
    which file modes would not stop)."""
    path = Path(path)
    path.mkdir(parents=True, exist_ok=True)
    _mount("-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", str(path))
    try:
        for name in subdirs:
            (path / name).mkdir(parents=True, mode=0o700)
        _mount("-o", "remount,ro", str(path))
        yield path
    finally:
        _umount(path)


def fill_up(path: Path) -> int:
    """Fill the file system of `path` to the last byte; returns the bytes
    written into the filler file `path/.filler`."""
    filler = Path(path) / ".filler"
    written = 0
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        block = b"\0" * 4096
        while True:
            try:
                n = os.write(fd, block)
            except OSError:
                break
            if n <= 0:
                break
            written += n
    finally:
        os.close(fd)
    return written


# --- raw answers of the sign-in service ----------------------------------------

def http_head(status: int = 200, length: int | None = None,
              content_type: str = "application/json") -> bytes:
    lines = [f"HTTP/1.1 {status} OK", f"Content-Type: {content_type}", "Cache-Control: no-store"]
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def cut_body(body: bytes, keep: int) -> bytes:
    """A head announcing all of `body`, then only its first `keep` bytes."""
    return http_head(length=len(body)) + body[:keep]
