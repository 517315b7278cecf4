"""Helpers of the load scenarios: a burst of page calls whose replies each
name their own call, a speech recorder quick enough for a thousand calls,
a process's memory and zombie children, and samplers that watch shared
files and the keyring while processes race over them."""

from __future__ import annotations

import json
import os
import re
import threading
import time
from pathlib import Path
from typing import Callable, Optional

from .speech import SpeechRecorder

# `__e2eBurst(n, inFlight, kinds)`: n calls, at most inFlight unanswered at
# any time, cycling through the kinds; each kind gives [command, args,
# expected reply as JSON text] for call i. Counts replies that are not the
# call's own, calls that settled more than once (a promise cannot, but the
# page API's own bookkeeping could), and how long it took.
BURST_JS = r"""
window.__e2eBurst = async function (n, inFlight, kinds) {
  var wrong = [], wrongCount = 0, settled = 0, twice = 0, next = 0;
  var seen = new Uint8Array(n);
  var t0 = performance.now();
  async function lane() {
    for (;;) {
      var i = next++;
      if (i >= n) return;
      var c = kinds[i % kinds.length](i);
      var reply = await __e2eInvoke(c[0], c[1]);
      if (seen[i]) twice++;
      seen[i] = 1;
      settled++;
      if (JSON.stringify(reply) !== c[2]) {
        wrongCount++;
        if (wrong.length < 10) wrong.push([i, c[0], reply]);
      }
    }
  }
  var lanes = [];
  for (var k = 0; k < Math.min(inFlight, n); k++) lanes.push(lane());
  await Promise.all(lanes);
  return {settled: settled, twice: twice, wrongCount: wrongCount, wrong: wrong,
          ms: Math.round(performance.now() - t0)};
};
"""

# Kinds of calls for a page at `label` (in JavaScript): inline own
# command, plugin command with a reply of its own, refusals by the access
# table and by the shell, and a task command answered from a worker.
def kinds_js(label: str, own_page: bool) -> str:
    ready = "{ok: true, value: null}" if own_page else \
        "{ok: false, error: \"ready: not the application's own page\"}"
    return """[
  function (i) { return ['tolva_app_ready', {}, JSON.stringify(%(ready)s)]; },
  function (i) { return ['plugin:path|join', {paths: [%(label)s, String(i)]},
                         JSON.stringify({ok: true, value: %(label)s + '/' + i})]; },
  function (i) { return ['plugin:window|set_title', {value: 't' + i},
                         JSON.stringify({ok: false, error: 'Command plugin:window|set_title not allowed by ACL'})]; },
  function (i) { return ['sarn_devtools', {n: i},
                         JSON.stringify({ok: false, error: 'Command sarn_devtools not found'})]; },
  function (i) { return ['tolva_window_ctl', {op: 'bogus-' + i},
                         JSON.stringify({ok: false, error: 'tolva_window_ctl: unknown op'})]; },
  function (i) { return ['plugin:event|emit', {event: 'e2e://nobody', payload: {i: i}},
                         JSON.stringify({ok: true, value: null})]; },
]""" % {"label": json.dumps(label), "ready": ready}


# --- speech ----------------------------------------------------------------------

_FAST_RECORDER = """#!/bin/sh
# One line per call; exits at once.
case "$1" in -C|--cancel) kind=cancel ;; *) kind=speak ;; esac
echo "$kind $$" >> {log}
exit 0
"""


def fast_speech(speech: SpeechRecorder) -> Path:
    """Replace the test's recording spd-say by a shell script that logs
    "cancel PID" or "speak PID" and exits at once; returns its log."""
    log = speech.bin_dir.parent / "fast-spd-say.log"
    script = speech.bin_dir / "spd-say"
    script.write_text(_FAST_RECORDER.format(log=str(log)))
    script.chmod(0o755)
    return log


def fast_calls(log: Path) -> dict[str, int]:
    counts = {"cancel": 0, "speak": 0}
    if log.exists():
        for line in log.read_text().splitlines():
            kind = line.split(" ", 1)[0]
            if kind in counts:
                counts[kind] += 1
    return counts


# --- processes -------------------------------------------------------------------------

def _stat_fields(pid: int) -> Optional[list[str]]:
    try:
        text = Path(f"/proc/{pid}/stat").read_text(errors="replace")
    except OSError:
        return None
    return text[text.rfind(")") + 2:].split()


def children(pid: int) -> list[tuple[int, str]]:
    """(pid, state letter) of every child of `pid`, zombies included."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        fields = _stat_fields(int(name))
        if fields and int(fields[1]) == pid:
            out.append((int(name), fields[0]))
    return out


def zombies(pid: int) -> list[int]:
    return [child for child, state in children(pid) if state == "Z"]


def rss_kib(pid: int) -> int:
    """Resident set size of a live process, in KiB."""
    m = re.search(r"^VmRSS:\s+(\d+) kB", Path(f"/proc/{pid}/status").read_text(), re.M)
    assert m, f"no VmRSS for {pid}"
    return int(m.group(1))


def settled_rss_kib(pid: int, idle: float = 0.5, samples: int = 10, every: float = 0.1) -> int:
    """The lowest resident set size over about a second, after `idle`
    seconds of rest. A single reading swings by ten megabytes and more as
    the UI process's JavaScript heap (every message is a value there) is
    collected; the floor does not, unless memory is really kept."""
    time.sleep(idle)
    lowest = rss_kib(pid)
    for _ in range(samples - 1):
        time.sleep(every)
        lowest = min(lowest, rss_kib(pid))
    return lowest


# --- samplers ------------------------------------------------------------------------------

class Sampler:
    """Calls `read()` over and over on a thread of its own until stopped,
    keeping every value that differs from the one before it."""

    def __init__(self, read: Callable[[], object], pause: float = 0.0):
        self._read = read
        self._pause = pause
        self._stop = threading.Event()
        self.values: list = []
        self.reads = 0
        self.errors: list[str] = []
        self._thread = threading.Thread(target=self._run, name="e2e-sampler", daemon=True)

    def _run(self):
        last = object()
        while not self._stop.is_set():
            try:
                value = self._read()
            except Exception as exc:  # a sampler must not die quietly
                self.errors.append(repr(exc))
                value = None
            self.reads += 1
            if value != last:
                self.values.append(value)
                last = value
            if self._pause:
                time.sleep(self._pause)

    def __enter__(self) -> "Sampler":
        self._thread.start()
        return self

    def __exit__(self, *_exc):
        self._stop.set()
        self._thread.join(timeout=10)


def read_file_bytes(path: Path) -> Optional[bytes]:
    """The whole file in one read, or None when it is missing."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return None
    try:
        return os.read(fd, 4096)
    finally:
        os.close(fd)


_WATCH_SCRIPT = r"""
import json, os, sys
path, stop = sys.argv[1], sys.argv[2]
values, last, reads = [], object(), 0
while True:
    try:
        fd = os.open(path, os.O_RDONLY)
        try:
            data = os.read(fd, 4096)
        finally:
            os.close(fd)
        value = data.decode('latin-1')
    except FileNotFoundError:
        value = None
    reads += 1
    if value != last:
        values.append(value)
        last = value
    if reads % 256 == 0 and os.path.exists(stop):
        break
json.dump({'values': values, 'reads': reads}, sys.stdout)
"""


class FileWatch:
    """Reads one file as fast as it can, in a process of its own (so that
    the tight loop holds up nothing in this one), and keeps each content
    that differs from the one before it (None: no file)."""

    def __init__(self, path: Path, work: Path):
        import subprocess
        import sys
        self._stop = Path(work) / f"stop-{os.getpid()}-{id(self)}"
        self._proc = subprocess.Popen([sys.executable, "-I", "-c", _WATCH_SCRIPT, str(path), str(self._stop)],
                                      stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.values: list[Optional[str]] = []
        self.reads = 0

    def __enter__(self) -> "FileWatch":
        return self

    def __exit__(self, *_exc):
        import json as _json
        self._stop.write_text("")
        out, _ = self._proc.communicate(timeout=20)
        result = _json.loads(out)
        self.values, self.reads = result["values"], result["reads"]
