"""A recording `spd-say` for the program's speech commands, and a way to
hide the real one.

The recorder is a small script written per test, with its log path baked
in (the program may start it with any environment). Each call appends one
JSON line: {"argv": [...], "cancel": bool, "pid": n, "time": seconds}.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

from . import procs

# The directories of the clean PATH that run_app gives the program.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

_RECORDER = """#!{python} -I
import json, os, sys, time
args = sys.argv[1:]
line = json.dumps({{"argv": args, "cancel": "-C" in args or "--cancel" in args,
                   "pid": os.getpid(), "time": time.time()}}) + "\\n"
fd = os.open({log!r}, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, line.encode())  # one write: lines from parallel calls never mix
os.close(fd)
time.sleep({sleep!r})
sys.exit({exit_code!r})
"""


class SpeechRecorder:
    def __init__(self, work: Path):
        self.bin_dir = work / "bin"
        self.log = work / "spd-say.jsonl"
        self.on_path = True
        self._hidden: list[str] = []
        self.configure()

    def configure(self, exit_code: int = 0, sleep: float = 0.0):
        """(Re)write the recorder: its exit status, and how long each call
        takes (a speaking engine does not return at once)."""
        self.bin_dir.mkdir(parents=True, exist_ok=True)
        script = self.bin_dir / "spd-say"
        script.write_text(_RECORDER.format(python=sys.executable, log=str(self.log),
                                           sleep=float(sleep), exit_code=int(exit_code)))
        script.chmod(0o755)

    def calls(self) -> list[dict]:
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]

    def wait_calls(self, count: int, timeout: float = 10.0) -> list[dict]:
        return procs.wait_until(lambda: (c := self.calls()) and len(c) >= count and c,
                                timeout, 0.05, f"{count} spd-say call(s)")

    def hide_real(self):
        """No speech backend at all: leave the recorder off PATH and lay
        /dev/null (not executable) over every real spd-say on it. Undone at
        the end of the test."""
        self.on_path = False
        seen = set()
        for directory in SYSTEM_PATH.split(":"):
            candidate = os.path.join(directory, "spd-say")
            if not os.path.exists(candidate):
                continue
            real = os.path.realpath(candidate)
            if real in seen:
                continue
            seen.add(real)
            subprocess.run(["mount", "--bind", "/dev/null", real], check=True)
            self._hidden.append(real)
        assert shutil.which("spd-say", path=SYSTEM_PATH) is None, "spd-say still found"

    def restore(self):
        for path in reversed(self._hidden):
            subprocess.run(["umount", path], check=False)
        self._hidden.clear()
        self.on_path = True

    def path_prefix(self) -> str:
        return f"{self.bin_dir}:" if self.on_path else ""
