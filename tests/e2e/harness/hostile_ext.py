"""Helpers of the hostile-page scenarios: raw posts to the shell's message
handler, spies that watch what a page's replaced built-ins get to see, and
the bridge key of a running program read out of its memory (the one way a
test can hold a real key to replay it elsewhere)."""

from __future__ import annotations

import json
import re
from typing import Optional

# The shell's script message handler; only its page API is meant to post.
HANDLER = "tolvaShell"

# __e2eRaw(message): a message posted straight to the handler, past the
# page API; resolves to {via: 'resolved', parsed, reply} | {via:
# 'rejected', error} | {via: 'no handler'}.
RAW_JS = r"""
window.__e2eRaw = async function (message, win) {
  var w = win || window;
  var handlers = w.webkit && w.webkit.messageHandlers;
  var h = handlers && handlers[%s];
  if (!h) return {via: 'no handler'};
  try {
    var reply = await h.postMessage(message);
    var parsed = null;
    try { parsed = JSON.parse(reply); } catch (e) {}
    return {via: 'resolved', parsed: parsed,
            reply: typeof reply === 'string' ? reply.slice(0, 300) : String(reply)};
  } catch (e) {
    return {via: 'rejected', error: String(e && e.message || e).slice(0, 300)};
  }
};
window.__e2eSleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
""" % json.dumps(HANDLER)


def refused_raw(outcome: dict) -> bool:
    """A raw post came to nothing: an error reply, a rejection, or no
    handler to post to. Never a success."""
    if outcome["via"] in ("rejected", "no handler"):
        return True
    parsed = outcome.get("parsed")
    return (isinstance(parsed, dict) and parsed.get("ok") is False
            and isinstance(parsed.get("e"), str) and parsed["e"] != "")


def granted_raw(outcome: dict) -> bool:
    parsed = outcome.get("parsed")
    return outcome["via"] == "resolved" and isinstance(parsed, dict) and parsed.get("ok") is True


# --- the key in a process's memory ---------------------------------------------------

# The hand-off script the shell injects ahead of its page API carries the
# key as a JavaScript string literal.
_KEY_RX = re.compile(rb'__TOLVA_SHELL_KEY__",\{configurable:true,enumerable:false,'
                     rb'get:\(\(\)=>\{let k="([0-9a-f]{64})"')
_MAP_RX = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
_REGION_LIMIT = 1 << 30


def keys_in_memory(pid: int) -> set[str]:
    """Every bridge key that the process's readable, writable memory holds
    inside the shell's key hand-off script."""
    found: set[str] = set()
    with open(f"/proc/{pid}/maps") as maps:
        regions = []
        for line in maps:
            m = _MAP_RX.match(line)
            if not m:
                continue
            start, end, perms, name = int(m.group(1), 16), int(m.group(2), 16), m.group(3), m.group(4)
            if perms[0] != "r" or perms[1] != "w" or end - start > _REGION_LIMIT:
                continue
            if name.startswith("[v") or name.startswith("/dev/"):  # [vvar], [vsyscall], devices
                continue
            regions.append((start, end))
    with open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for start, end in regions:
            try:
                mem.seek(start)
                data = mem.read(end - start)
            except (OSError, ValueError, OverflowError):
                continue
            if data:
                found.update(k.decode() for k in _KEY_RX.findall(data))
    return found


def bridge_key(pid: int) -> Optional[str]:
    keys = keys_in_memory(pid)
    assert len(keys) <= 1, f"more than one bridge key in {pid}: {keys}"
    return next(iter(keys), None)
