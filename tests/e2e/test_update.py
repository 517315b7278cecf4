"""tolva-rix's self-update: the panel streams an installer in base64 chunks
into the system's temporary directory, sees every progress event, and the
install starts it and ends the program with code 0 a moment later; each
failing step answers with its text and leaves the program running.
Select with `-m tolva_rix`."""

import base64
import json
import math
import os
import time

import pytest

from harness.names import PANEL_HOST
from harness.rix_ext import RemoteControl, err, ok, start_rix

pytestmark = pytest.mark.tolva_rix

EXIT_DELAY = 0.9  # seconds from the installer's start to the program's exit

# Listens for the progress events, then runs begin and every chunk in turn.
_STREAM_JS = r"""
var events = [];
await window.__TOLVA_SHELL__.event.listen('tolva://update-progress',
                                          function (e) { events.push(e.payload); });
var begin = await __e2eInvoke('tolva_update_begin', %(begin)s);
var replies = [];
for (var chunk of %(chunks)s)
  replies.push(await __e2eInvoke('tolva_update_chunk', {data: chunk}));
var deadline = Date.now() + 5000;
while (events.length < replies.length && Date.now() < deadline)
  await new Promise(function (r) { setTimeout(r, 20); });
return {begin: begin, replies: replies, events: events};
"""


def _driven(site, run_app, tolva_rix):
    rc = RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST)
    app = start_rix(run_app, tolva_rix)
    return app, rc.wait_ready("main")


def _percent(received: int, total: int) -> int:
    if total == 0:
        return -1
    return min(100, math.floor(received * 100 / total + 0.5))


def _installer(log) -> bytes:
    # One line per run: its mode, its argument count and when it started.
    return (
        "#!/bin/sh\n"
        f"echo \"$(stat -c '%a' \"$0\") $# $(date +%s.%N)\" >> '{log}'\n"
    ).encode()


def _chunks(content: bytes) -> list[tuple[bytes, str]]:
    """The content in three pieces, each encoded differently as a page might."""
    a, b = 1, len(content) // 2
    pieces = [content[:a], content[a:b], content[b:]]
    encoded = [base64.b64encode(p).decode() for p in pieces]
    # Line breaks and blanks inside a chunk are skipped.
    encoded[1] = "\n".join(encoded[1][i:i + 4] for i in range(0, len(encoded[1]), 4)) + " \r\n"
    # No closing "=": the leftover bits are dropped without a check.
    encoded[2] = encoded[2].rstrip("=")
    return list(zip(pieces, encoded))


def test_streamed_appimage_is_started_and_the_program_exits(site, run_app, tolva_rix, tmp_path):
    log = tmp_path / "installer-runs"
    content = _installer(log)
    while len(_chunks(content)[2][0]) % 3 == 0:  # the last chunk must need padding
        content += b"#\n"
    chunks = _chunks(content)
    app, main = _driven(site, run_app, tolva_rix)

    # A Windows path and blanks in the name: only the cleaned last part counts.
    begin_args = {"filename": "C:\\Users\\me\\Downloads\\Tolva Setup 2.0.AppImage", "total": len(content)}
    result = main.run(_STREAM_JS % {"begin": json.dumps(begin_args),
                                    "chunks": json.dumps([c for _p, c in chunks])})
    path = app.tmpdir / "tolva-update" / "TolvaSetup2.0.AppImage"
    assert result["begin"] == ok(str(path))

    received, expected_replies, expected_events = 0, [], []
    for piece, _encoded in chunks:
        received += len(piece)
        expected_replies.append(ok(received))
        expected_events.append({"received": received, "total": len(content),
                                "percent": _percent(received, len(content))})
    assert result["replies"] == expected_replies
    assert result["events"] == expected_events
    assert path.read_bytes() == content
    assert not log.exists()

    assert main.invoke("tolva_update_install") == ok(str(path))
    # The program answers as usual until it exits; a second install in
    # that time starts the installer once more.
    assert main.invoke("tolva_update_install") == ok(str(path))
    exited = None
    deadline = time.monotonic() + 10
    while exited is None and time.monotonic() < deadline:
        if not app.alive():
            exited = time.time()
        else:
            time.sleep(0.01)
    assert exited is not None, "the program did not exit after the install"
    assert app.wait_exit(5) == 0

    # Started as it was written, made executable first, with no arguments.
    runs = [line.split() for line in log.read_text().splitlines()]
    assert [run[:2] for run in runs] == [["755", "0"], ["755", "0"]]
    assert (path.stat().st_mode & 0o7777) == 0o755
    started = float(runs[0][2])
    assert EXIT_DELAY - 0.1 <= exited - started <= EXIT_DELAY + 0.8, exited - started


def _gone(name):
    return ("delete", name)


def _call(cmd, args=None, reply=None, error=None):
    return ("call", cmd, args or {}, ok(reply) if error is None else err(error))


HI = "aGk="  # the two bytes "hi"
UPDATE_DIR = "<tmp>/tolva-update"
ENOENT = "No such file or directory (os error 2)"


def _begun(filename="x.AppImage", **begin_args):
    """A download of `filename` begun, and its first two bytes received."""
    return [
        _call("tolva_update_begin", {"filename": filename, **begin_args}, reply=f"{UPDATE_DIR}/{filename}"),
        _call("tolva_update_chunk", {"data": HI}, reply=2),
    ]

# Each row: the steps in one program run. A step calls a command and
# expects its reply ("<tmp>" stands for the program's TMPDIR), or deletes a
# file of the update folder behind the program's back. Every row ends with
# a call that works, and the program must still be running a while later
# (no exit was scheduled).
FAILURES = {
    "chunk-before-begin": [
        _call("tolva_update_chunk", {"data": HI}, error="no download in progress"),
        _call("tolva_update_install", error="no download in progress"),
        *_begun(),
    ],
    "bad-base64": [
        *_begun(),
        # Nothing of a bad chunk is written or counted.
        _call("tolva_update_chunk", {"data": "aG-k"}, error="bad base64"),
        _call("tolva_update_chunk", {"data": "aGk"}, reply=4),
    ],
    "size-mismatch": [
        *_begun(total=5),
        _call("tolva_update_install", error="size mismatch"),
        _call("tolva_update_chunk", {"data": HI}, reply=4),
    ],
    "file-deleted": [
        *_begun(),
        _gone("x.AppImage"),
        # Appending never creates the file again.
        _call("tolva_update_chunk", {"data": HI}, error=ENOENT),
        _call("tolva_update_install", error="incomplete download"),
        *_begun(),
    ],
    # A Windows installer cannot be run here: the file is not executable.
    "start-fails": [
        *_begun("setup.exe"),
        _call("tolva_update_install", error="Failed to start installer: Permission denied (os error 13)"),
        _call("tolva_update_chunk", {"data": HI}, reply=4),
    ],
}


@pytest.mark.parametrize("steps", FAILURES.values(), ids=FAILURES.keys())
def test_failed_update_steps_answer_and_the_program_runs_on(site, run_app, tolva_rix, steps):
    app, main = _driven(site, run_app, tolva_rix)
    folder = app.tmpdir / "tolva-update"

    def expand(value):
        return value.replace("<tmp>", str(app.tmpdir)) if isinstance(value, str) else value

    for step in steps:
        if step[0] == "delete":
            os.unlink(folder / step[1])
            continue
        _kind, cmd, args, reply = step
        want = {k: expand(v) for k, v in reply.items()}
        assert main.invoke(cmd, args) == want, (cmd, args)

    # A failed install schedules no exit: well past the exit delay the
    # program still answers.
    time.sleep(EXIT_DELAY + 0.4)
    assert app.alive()
    assert main.invoke("tolva_update_chunk", {"data": ""})["ok"]
