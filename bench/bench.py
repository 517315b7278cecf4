#!/usr/bin/env python3
"""The benchmark driver of `make bench` (run through bench/run-bench.sh,
which provides the namespace: names on loopback, the test CA, a private X
socket directory). It brings up the stand-in panel site, Xvfb with openbox
and a session bus through the end-to-end harness (tests/e2e/harness), then
measures, each figure as the median of alternating runs (A B C A B C ...):

  start-up  exec -> the panel page's `load` event (as the page reports it),
            exec -> the program's top-level window mapped (X MapNotify)
  memory    PSS summed over every process of the program 3 s after `load`
            (/proc/*/smaps_rollup), and the sum of their peak RSS (VmHWM)
  calls     tolva_app_ready from the panel page: 10,000 in sequence (median,
            99th percentile) and 10,000 in flight (calls per second), beside
            the bare script-message round trip of bench/webview-ref
  stream    64 MiB through tolva_update_begin / tolva_update_chunk in 256 KiB
            and 1 MiB chunks, beside the same chunks sent to the reference
            program's do-nothing handler
  micro     access check, panel URL parse, base64 decoder per MiB: callgrind
            instruction counts and Google Benchmark nanoseconds

for tolva-rix, the bare WebKitGTK reference program and `chromium --app`
(start-up and memory only). Prints one Markdown table and writes it, with
every sample, to BUILD/bench-results.{md,json}.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from harness import procs  # noqa: E402
from harness.app import App, build_env, make_dirs  # noqa: E402
from harness.display import Display  # noqa: E402
from harness.names import PANEL_HOST, PANEL_URL  # noqa: E402
from harness.server import Response, Servers, html_page  # noqa: E402
from harness.session import SessionBus  # noqa: E402

MIB = 1024 * 1024
STREAM_TOTAL = 64 * MIB
STREAM_CHUNKS = (256 * 1024, MIB)
CALLS = 10_000
MEMORY_DELAY_S = 3.0
# Readings around the 3 s mark, every 250 ms from 2 s to 4 s after `load`.
MEMORY_OFFSETS_S = [i * 0.25 - 1.0 for i in range(9)]
PANEL_PATH = "/app/rix"
INSTALLER_NAME = "bench-stream.AppImage"


def log(text: str):
    print(f"bench: {text}", file=sys.stderr, flush=True)


# --- the programs ------------------------------------------------------------

@dataclass
class Program:
    key: str            # "rix", "ref", "chromium"
    title: str          # column heading
    argv: list[str]
    env: dict = field(default_factory=dict)
    prepare_home: Optional[Callable[[Path], None]] = None


def chromium_program(nss_template: Path) -> Optional[Program]:
    binary = shutil.which("chromium")
    if binary is None:
        return None

    def prepare(home: Path):
        # Chromium trusts the user's NSS database, not the system bundle.
        shutil.copytree(nss_template, home / ".pki" / "nssdb")

    argv = [binary, f"--app={PANEL_URL}", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync",
            "--user-data-dir=@HOME@/chromium-profile"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")  # chromium refuses to run as root with its sandbox
    return Program("chromium", "chromium --app", argv, prepare_home=prepare)


def make_nss_db(work: Path, ca: Path) -> Optional[Path]:
    if shutil.which("certutil") is None:
        return None
    db = work / "nssdb-template"
    db.mkdir(parents=True, exist_ok=True)
    subprocess.run(["certutil", "-N", "-d", f"sql:{db}", "--empty-password"], check=True,
                   capture_output=True)
    subprocess.run(["certutil", "-A", "-d", f"sql:{db}", "-n", "Tolva bench test CA", "-t", "C,,",
                    "-i", str(ca)], check=True, capture_output=True)
    return db


# --- window map events -------------------------------------------------------

class MapWatch:
    """bench/map_watch on the display: every top-level map with its time."""

    def __init__(self, binary: Path, display: Display, log_path: Path):
        self._cond = threading.Condition()
        self.events: list[tuple[float, int, bool]] = []  # (epoch ms, pid, override-redirect)
        self._ready = False
        self.proc = subprocess.Popen([str(binary)], env={**os.environ, **display.env()},
                                     stdout=subprocess.PIPE, stderr=open(log_path, "wb"),
                                     stdin=subprocess.DEVNULL, text=True, start_new_session=True)
        threading.Thread(target=self._read, daemon=True, name="map-watch").start()
        with self._cond:
            if not self._cond.wait_for(lambda: self._ready, timeout=10):
                raise RuntimeError("map_watch did not start")

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            with self._cond:
                if parts[:1] == ["ready"]:
                    self._ready = True
                elif parts[:1] == ["map"] and len(parts) == 5:
                    self.events.append((float(parts[1]), int(parts[3]), parts[4] == "1"))
                self._cond.notify_all()

    def wait_map(self, pids: Callable[[], set], after_ms: float, timeout: float = 30) -> float:
        """Time of the first managed window mapped after `after_ms` by one of
        `pids` (or, when the program sets no _NET_WM_PID, by anyone)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                wanted = pids()
                anonymous = None
                for when, pid, override in self.events:
                    if when < after_ms or override:
                        continue
                    if pid in wanted:
                        return when
                    if pid == 0 and anonymous is None:
                        anonymous = when
                if anonymous is not None and time.monotonic() > deadline - timeout / 2:
                    return anonymous
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no window was mapped")
                self._cond.wait(min(left, 0.2))

    def stop(self):
        procs.stop_tree(self.proc, grace=1)


# --- memory ------------------------------------------------------------------

def _netns(pid: int) -> Optional[str]:
    try:
        return os.readlink(f"/proc/{pid}/ns/net")
    except OSError:
        return None


def namespace_pids() -> set[int]:
    own = _netns(os.getpid())
    return {int(p) for p in os.listdir("/proc") if p.isdigit() and _netns(int(p)) == own}


def _kb_field(path: str, name: str) -> int:
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def program_pids(app: App, before: set[int]) -> set[int]:
    """Every process of the program: its tree (reparented members of its
    process group included) and whatever appeared in the namespace since it
    was started (a helper that detached itself)."""
    tree = set(procs.process_tree(app.pid))
    return tree | (namespace_pids() - before - {os.getpid()})


def memory_of(pids: set[int]) -> dict:
    per = {}
    for pid in sorted(pids):
        try:
            # comm, not argv[0]: chromium rewrites its command line.
            name = Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            name = "?"
        per[pid] = {
            "name": name,
            "pss_kb": _kb_field(f"/proc/{pid}/smaps_rollup", "Pss"),
            "uss_kb": _kb_field(f"/proc/{pid}/smaps_rollup", "Private_Clean")
            + _kb_field(f"/proc/{pid}/smaps_rollup", "Private_Dirty"),
            "hwm_kb": _kb_field(f"/proc/{pid}/status", "VmHWM"),
        }
    return {
        "pss_mib": sum(p["pss_kb"] for p in per.values()) / 1024,
        "hwm_mib": sum(p["hwm_kb"] for p in per.values()) / 1024,
        "uss_mib": sum(p["uss_kb"] for p in per.values()) / 1024,
        "processes": per,
    }


# --- pages -------------------------------------------------------------------

_STARTUP_SCRIPT = """
window.addEventListener('load', function () {
  __e2eReport('load', {loadEpochMs: Date.now()});
});
"""

# Runs after `load` and a short settle: the call round trips, then the
# installer stream. `KIND` is "rix" (the shell's bridge) or "ref" (the bare
# script-message handlers of webview-ref).
_BRIDGE_SCRIPT = r"""
const KIND = %(kind)s, CALLS = %(calls)d, TOTAL = %(total)d, CHUNKS = %(chunks)s, STREAM_ONLY = %(stream_only)s;
const INSTALLER = %(installer)s;
function pause(ms) { return new Promise(r => setTimeout(r, ms)); }
// How often a content security policy stopped a request (the call
// address, when the page's policy closes it).
let blocked = 0;
document.addEventListener('securitypolicyviolation', () => { blocked++; });

let call;
if (KIND === 'rix') {
  const shell = window.__TOLVA_SHELL__;
  call = () => shell.invoke('tolva_app_ready', {});
} else {
  const echo = window.webkit.messageHandlers.refEcho;
  call = () => echo.postMessage('tolva_app_ready');
}

// The clock's step as this engine gives it to pages (it may be coarsened).
function clockStep() {
  let best = Infinity, last = performance.now();
  for (let i = 0; i < 200000 && best > 0.0005; i++) {
    const now = performance.now();
    if (now > last) { best = Math.min(best, now - last); last = now; }
  }
  return best;
}

async function calls() {
  for (let i = 0; i < 300; i++) await call();  // warm the code paths
  const times = new Float64Array(CALLS);
  const start = performance.now();
  for (let i = 0; i < CALLS; i++) {
    const t = performance.now();
    await call();
    times[i] = performance.now() - t;
  }
  const sequentialMs = performance.now() - start;
  const sorted = Array.from(times).sort((a, b) => a - b);
  const t0 = performance.now();
  const pending = new Array(CALLS);
  for (let i = 0; i < CALLS; i++) pending[i] = call();
  await Promise.all(pending);
  const inFlightMs = performance.now() - t0;
  return {
    medianMs: sorted[CALLS >> 1], p99Ms: sorted[Math.floor(CALLS * 0.99)],
    meanMs: sequentialMs / CALLS, inFlightPerS: CALLS / (inFlightMs / 1000),
  };
}

function base64Chunk(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
  let text = '';
  for (let i = 0; i < size; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(text);
}

async function stream(size) {
  const data = base64Chunk(size), rounds = TOTAL / size;
  let last = null;
  const t0 = performance.now();
  if (KIND === 'rix') {
    const shell = window.__TOLVA_SHELL__;
    await shell.invoke('tolva_update_begin', {filename: INSTALLER, total: TOTAL});
    for (let i = 0; i < rounds; i++) last = await shell.invoke('tolva_update_chunk', {data: data});
  } else {
    // The same chunk to a handler that drops it, and a tiny echo behind it:
    // one message each way per chunk, as with a command's reply.
    const sink = window.webkit.messageHandlers.refSink, echo = window.webkit.messageHandlers.refEcho;
    for (let i = 0; i < rounds; i++) { sink.postMessage({data: data}); last = await echo.postMessage(i); }
  }
  const ms = performance.now() - t0;
  return {chunk: size, ms: ms, mbPerS: TOTAL / 1e6 / (ms / 1000), last: last};
}

window.addEventListener('load', async function () {
  const out = {};
  try {
    await pause(500);
    out.clockStepMs = clockStep();
    if (!STREAM_ONLY) out.calls = await calls();
    out.stream = [];
    for (const size of CHUNKS) { out.stream.push(await stream(size)); await pause(200); }
  } catch (e) {
    out.error = e instanceof Error ? String(e.message) : String(e);
  }
  out.blocked = blocked;
  __e2eReport('bridge', out);
});
"""


# Cross-origin isolation: WebKit then gives pages a 20 µs clock instead of
# 1 ms, fine enough for single round trips.
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}
# The same page with the shell's call address closed by its content security
# policy: every call, large or not, then goes as a script message.
MESSAGES_ONLY = {**ISOLATED, "Content-Security-Policy": "connect-src 'self'"}


def bridge_page(kind: str, stream_only: bool = False) -> str:
    return html_page(_BRIDGE_SCRIPT % {
        "kind": json.dumps(kind), "stream_only": json.dumps(stream_only), "calls": CALLS, "total": STREAM_TOTAL,
        "chunks": json.dumps(list(STREAM_CHUNKS)), "installer": json.dumps(INSTALLER_NAME)})


# --- one run -----------------------------------------------------------------

class Bench:
    def __init__(self, build: Path, work: Path, site, display: Display, bus: SessionBus,
                 watch: MapWatch):
        self.build = build
        self.work = work
        self.site = site
        self.display = display
        self.bus = bus
        self.watch = watch
        self.counter = 0

    def start(self, program: Program) -> tuple[App, float, set[int], dict]:
        self.counter += 1
        root = self.work / "runs" / f"{self.counter:03d}-{program.key}"
        dirs = make_dirs(root)
        if program.prepare_home:
            program.prepare_home(dirs["home"])
        base = {
            "HOME": str(dirs["home"]),
            "TMPDIR": str(dirs["tmp"]),
            "XDG_RUNTIME_DIR": str(dirs["runtime"]),
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            **self.display.env(),
            **self.bus.env(),
        }
        env = build_env(base, program.env)
        argv = [a.replace("@HOME@", str(dirs["home"])) for a in program.argv]
        before = namespace_pids()
        t0 = time.time() * 1000
        app = App(argv, env, dirs, self.display, root)
        return app, t0, before, dirs

    def startup_run(self, program: Program) -> dict:
        self.site.reset()
        self.site.page(PANEL_PATH, html_page(_STARTUP_SCRIPT, title="bench"), host=PANEL_HOST)
        app, t0, before, _dirs = self.start(program)
        try:
            loaded = self.site.wait_result("load", timeout=60)
            load_ms = loaded["loadEpochMs"] - t0
            map_ms = self.watch.wait_map(lambda: program_pids(app, before), t0) - t0
            # WebKit's processes step between two levels some 30 MiB apart
            # every second or so (both programs alike), so one reading at
            # 3 s is a coin toss: the figure is the mean of readings
            # spread evenly around it.
            readings = []
            for offset in MEMORY_OFFSETS_S:
                wait = loaded["loadEpochMs"] / 1000 + MEMORY_DELAY_S + offset - time.time()
                if wait > 0:
                    time.sleep(wait)
                readings.append(memory_of(program_pids(app, before)))
            memory = readings[len(readings) // 2]  # the one at 3 s, with its processes
            memory["pss_at_3s_mib"] = memory["pss_mib"]
            for key in ("pss_mib", "uss_mib"):
                memory[key] = statistics.fmean(r[key] for r in readings)
            memory["hwm_mib"] = readings[-1]["hwm_mib"]
            memory["sandboxed"] = [p["sandboxed"] for p in app.web_processes()]
            if not app.alive():
                raise RuntimeError(f"{program.key} exited early:\n{app.stderr()[-2000:]}")
        except Exception:
            log(f"{program.key} failed; stderr:\n{app.stderr()[-3000:]}")
            raise
        finally:
            app.stop()
        return {"load_ms": load_ms, "map_ms": map_ms, **memory}

    def bridge_run(self, program: Program) -> dict:
        self.site.reset()
        messages_only = program.key == "rix-msg"
        self.site.page(PANEL_PATH, bridge_page("ref" if program.key == "ref" else "rix", stream_only=messages_only),
                       host=PANEL_HOST, headers=MESSAGES_ONLY if messages_only else ISOLATED)
        app, _t0, _before, dirs = self.start(program)
        try:
            result = self.site.wait_result("bridge", timeout=240).data
            if result.get("error"):
                raise RuntimeError(f"{program.key} page: {result['error']}")
            if (result.get("blocked", 0) > 0) != messages_only:
                raise RuntimeError(f"{program.key}: the call address was "
                                   f"{'open' if not result.get('blocked') else 'closed'} against the plan")
            if program.key != "ref":
                # The bytes must really have reached the file.
                written = dirs["tmp"] / "tolva-update" / INSTALLER_NAME
                size = written.stat().st_size if written.exists() else -1
                if size != STREAM_TOTAL or result["stream"][-1]["last"] != STREAM_TOTAL:
                    raise RuntimeError(f"installer stream incomplete: file {size}, "
                                       f"reply {result['stream'][-1]['last']}")
        except Exception:
            log(f"{program.key} failed; stderr:\n{app.stderr()[-3000:]}")
            raise
        finally:
            app.stop()
            shutil.rmtree(dirs["tmp"] / "tolva-update", ignore_errors=True)
        return result


def alternate(programs: list[Program], rounds: int, run: Callable[[Program], dict],
              what: str) -> dict[str, list[dict]]:
    samples: dict[str, list[dict]] = {p.key: [] for p in programs}
    for i in range(rounds):
        for program in programs:
            log(f"{what} {i + 1}/{rounds}: {program.key}")
            samples[program.key].append(run(program))
    return samples


# --- micro benchmarks --------------------------------------------------------

MICRO_OPS = [
    # (micro_ops name, Google Benchmark name, rounds under callgrind, label)
    ("access", "BM_AccessCheck", 2000, "access check (tolva_app_ready from main, panel page)"),
    ("parse", "BM_ParsePanelUrl", 2000, "URL parse of the panel address"),
    ("base64", "BM_DecodeBase64MiB", 4, "base64 decoder, per MiB of output"),
]


def callgrind_count(binary: Path, op: str, rounds: int, work: Path) -> int:
    out = work / f"callgrind-{op}-{rounds}.out"
    result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                             str(binary), op, str(rounds)], capture_output=True, text=True,
                            timeout=600)
    if result.returncode != 0:
        raise RuntimeError(f"callgrind {op} {rounds}: {result.stderr[-2000:]}")
    m = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
    if not m:
        raise RuntimeError(f"no instruction count from callgrind: {result.stderr[-2000:]}")
    return int(m.group(1))


def micro(build: Path, work: Path) -> dict:
    ops_binary = build / "bench" / "micro_ops"
    bench_binary = build / "bench" / "micro_bench"
    out: dict[str, dict] = {}
    gbench = {}
    if bench_binary.exists():
        log("micro: Google Benchmark")
        result = subprocess.run([str(bench_binary), "--benchmark_format=json",
                                 "--benchmark_repetitions=5", "--benchmark_min_time=0.2",
                                 "--benchmark_report_aggregates_only=true"],
                                capture_output=True, text=True, timeout=300, check=True)
        for entry in json.loads(result.stdout)["benchmarks"]:
            if entry.get("aggregate_name") == "median":
                scale = {"ns": 1, "us": 1e3, "ms": 1e6}[entry["time_unit"]]
                gbench[entry["run_name"]] = entry["real_time"] * scale
    have_valgrind = shutil.which("valgrind") is not None and ops_binary.exists()
    for op, bm, rounds, label in MICRO_OPS:
        row = {"label": label, "ns": gbench.get(bm)}
        if have_valgrind:
            log(f"micro: callgrind {op}")
            base = callgrind_count(ops_binary, op, 0, work)
            full = callgrind_count(ops_binary, op, rounds, work)
            row["instructions"] = (full - base) / rounds
        out[op] = row
    return out


# --- the table ---------------------------------------------------------------

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=0) -> str:
    if value is None:
        return "–"
    if digits == 0:
        return f"{value:,.0f}"
    return f"{value:,.{digits}f}"


def machine() -> dict:
    model = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem_kb = _kb_field("/proc/meminfo", "MemTotal")

    def version(argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True, timeout=20).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            return "?"
    chromium = version(["chromium", "--version"]) if shutil.which("chromium") else "not installed"
    return {
        "nproc": os.cpu_count(), "cpu": model, "memory_gib": round(mem_kb / 1024 / 1024, 1),
        "kernel": platform.release(), "webkitgtk": version(["pkg-config", "--modversion", "webkit2gtk-4.1"]),
        "chromium": chromium.replace("\n", " "),
    }


@dataclass
class Row:
    figure: str
    samples: dict           # program key -> per-round values, in run order
    digits: int = 0
    target: str = ""        # what the ratio (and the chromium column) must meet
    check: Optional[Callable[["Row"], Optional[bool]]] = None

    def value(self, key: str) -> Optional[float]:
        return median(self.samples.get(key) or [])

    def ratio(self) -> Optional[float]:
        """tolva-rix over the reference: the median of the rounds' own
        ratios, since round i of each ran side by side and shares the
        machine's state (load, page cache, what else maps the same libraries)."""
        ours, ref = self.samples.get("rix") or [], self.samples.get("ref") or []
        pairs = [a / b for a, b in zip(ours, ref) if a is not None and b]
        return median(pairs)


def at_most(limit: float, below_chromium: bool = False):
    def check(row: Row) -> Optional[bool]:
        r = row.ratio()
        if r is None:
            return None
        ok = r <= limit
        if below_chromium and row.value("chromium") is not None:
            ok = ok and row.value("rix") < row.value("chromium")
        return ok
    return check


def render(rows: list[Row], micro_rows: dict, info: dict, notes: list[str], with_chromium: bool) -> str:
    head = ["figure", "tolva-rix", "webview-ref"] + (["chromium --app"] if with_chromium else []) + \
        ["rix / ref", "target", "met"]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for row in rows:
        r = row.ratio()
        met = row.check(row) if row.check else None
        cells = [row.figure, fmt(row.value("rix"), row.digits), fmt(row.value("ref"), row.digits)]
        if with_chromium:
            cells.append(fmt(row.value("chromium"), row.digits))
        cells += [f"{r:.2f}×" if r is not None else "–", row.target,
                  "–" if met is None else ("yes" if met else "**no**")]
        lines.append("| " + " | ".join(cells) + " |")
    out = ["| micro (tolva-rix code) | instructions | ns |", "|---|---|---|"]
    for op in ("access", "parse", "base64"):
        m = micro_rows.get(op)
        if m:
            out.append(f"| {m['label']} | {fmt(m.get('instructions'))} | {fmt(m.get('ns'))} |")
    text = ["Machine: {nproc} CPUs ({cpu}), {memory_gib} GiB RAM, Linux {kernel}; "
            "WebKitGTK {webkitgtk}; {chromium}.".format(**info), "", *lines, "", *out, ""]
    text += [f"- {n}" for n in notes]
    return "\n".join(text) + "\n"


def build_rows(startup: dict, bridge: dict) -> list[Row]:
    def per_round(samples: dict, getter) -> dict:
        return {k: [getter(s) for s in v] for k, v in samples.items()}

    calls = {k: v for k, v in bridge.items() if k in ("rix", "ref")}  # the stream-only run has none

    rows = [
        Row("start-up: exec → page `load` (ms)", per_round(startup, lambda s: s["load_ms"]), 0,
            "≤ 1.05×, < chromium", at_most(1.05, below_chromium=True)),
        Row("start-up: exec → window mapped (ms)", per_round(startup, lambda s: s["map_ms"]), 0,
            "≤ 1.05×, < chromium", at_most(1.05, below_chromium=True)),
        Row("PSS, all processes, 3 s after `load` (mean of 2–4 s) (MiB)",
            per_round(startup, lambda s: s["pss_mib"]), 1,
            "≤ 1.05×, < chromium", at_most(1.05, below_chromium=True)),
        Row("PSS, one reading at 3 s (MiB)", per_round(startup, lambda s: s.get("pss_at_3s_mib")), 1),
        Row("private memory (USS), all processes, mean of 2–4 s (MiB)",
            per_round(startup, lambda s: s.get("uss_mib")), 1),
        Row("peak RSS, Σ VmHWM of all processes (MiB)", per_round(startup, lambda s: s["hwm_mib"]), 1),
        Row("call round trip, 10,000 in sequence: median (µs)",
            per_round(calls, lambda s: s["calls"]["medianMs"] * 1000), 0, "≤ 1.15×", at_most(1.15)),
        Row("call round trip, 10,000 in sequence: 99th percentile (µs)",
            per_round(calls, lambda s: s["calls"]["p99Ms"] * 1000), 0),
        Row("call round trip, 10,000 in sequence: mean (µs)",
            per_round(calls, lambda s: s["calls"]["meanMs"] * 1000), 0),
        Row("calls in flight, 10,000 at once (calls/s)",
            per_round(calls, lambda s: s["calls"]["inFlightPerS"]), 0),
    ]
    for i, size in enumerate(STREAM_CHUNKS):
        stream = per_round(bridge, lambda s, i=i: s["stream"][i]["mbPerS"])
        rows.append(Row(f"installer stream, 64 MiB in {size // 1024} KiB chunks (MB/s)",
                        {k: v for k, v in stream.items() if k in ("rix", "ref")}, 1))
        rows.append(Row(f"installer stream, {size // 1024} KiB chunks, over script messages only (MB/s)",
                        {"rix": stream.get("rix-msg") or []}, 1))
        # Round i of both ran side by side: the median of the rounds' ratios.
        speedup = [a / b for a, b in zip(stream.get("rix") or [], stream.get("rix-msg") or []) if a and b]
        rows.append(Row(f"installer stream, {size // 1024} KiB chunks: call address ÷ script messages (×)",
                        {"rix": speedup}, 2))
    return rows


def table_of(results: dict) -> str:
    rows = build_rows(results["startup"], results["bridge"])
    with_chromium = bool(results["startup"].get("chromium"))
    return render(rows, results["micro"], results["machine"], results.get("notes", []), with_chromium)


# --- main --------------------------------------------------------------------

def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=Path, help="Release build directory")
    parser.add_argument("--pairs", type=int, default=11, help="alternating rounds of start-up and memory")
    parser.add_argument("--bridge-pairs", type=int, default=5, help="alternating rounds of calls and stream")
    parser.add_argument("--no-chromium", action="store_true")
    parser.add_argument("--skip", action="append", default=[], choices=["startup", "bridge", "micro"])
    parser.add_argument("--render", type=Path, metavar="JSON",
                        help="print the table of an earlier run's bench-results.json and stop")
    args = parser.parse_args()

    if args.render:
        results = json.loads(args.render.read_text())
        print(table_of(results), end="")
        return 0

    if os.environ.get("TOLVA_BENCH_IN_NAMESPACE") != "1":
        print("bench.py runs inside bench/run-bench.sh BUILD_DIR", file=sys.stderr)
        return 2
    build = args.build.resolve()
    work = Path(os.environ["TOLVA_BENCH_WORK"])
    rix_binary = build / "tolva-rix"
    ref_binary = build / "bench" / "webview-ref" / "webview-ref"
    for binary in (rix_binary, ref_binary, build / "bench" / "map_watch"):
        if not os.access(binary, os.X_OK):
            print(f"bench: {binary} is not built", file=sys.stderr)
            return 2

    notes = [
        "Each figure is the median over alternating runs (one program after the other, "
        f"{args.pairs} rounds for start-up and memory after one discarded warm-up round, "
        f"{args.bridge_pairs} for calls and stream); every run starts with a new HOME and TMPDIR. "
        "The rix / ref column is the median of the rounds' own ratios (round i of both ran side by side).",
        "PSS shares each page among all processes that map it, machine-wide: other WebKit programs "
        "running on the machine lower it for both columns alike, so read the ratio, not the MiB; "
        "the private memory (USS, Private_Clean + Private_Dirty) does not depend on them. "
        "WebKit's web and UI processes step between two levels about 30 MiB apart every second or "
        "so (both programs), so the memory rows are the mean of 9 readings from 2 s to 4 s after "
        "`load`; the single reading at 3 s is shown beside them.",
        "tolva-rix runs with TOLVA_SHARED_SIGNIN=0; all three open "
        f"{PANEL_URL}, served over HTTPS by the e2e stand-in site inside the namespace, "
        "under Xvfb with openbox.",
        "Start-up: from just before spawn to the page's `load` handler (Date.now()), and to the "
        "MapNotify of the program's top-level window (bench/map_watch).",
        "Calls, reference: `webkit.messageHandlers.refEcho.postMessage('tolva_app_ready')` "
        "(a handler that replies with its argument). Stream, reference: each chunk to `refSink` "
        "(drops it) followed by an awaited `refEcho`, i.e. one message each way per chunk like a "
        "command call; tolva-rix awaits each `tolva_update_chunk` (base64 in JSON) and writes the file.",
        "Script messages only: tolva-rix again, its stream page served with "
        "`Content-Security-Policy: connect-src 'self'`, which closes the shell's call address, so "
        "every chunk goes as a script message; the page reports that its policy stopped the request. "
        "The call address ÷ script messages row is the median of the rounds' own ratios.",
        "Micro: instructions from callgrind (count of N rounds minus the count of none, over N); "
        "ns: median of 5 Google Benchmark repetitions (bench/micro_bench).",
    ]

    servers = Servers(os.environ["TOLVA_BENCH_TLS_CERT"], os.environ["TOLVA_BENCH_TLS_KEY"]).start()
    display = Display(work / "display").start()
    bus = SessionBus(work / "bus").start()
    watch = MapWatch(build / "bench" / "map_watch", display, work / "map_watch.log")
    results: dict = {"machine": machine(), "startup": {}, "bridge": {}, "micro": {}}
    try:
        bench = Bench(build, work, servers.site, display, bus, watch)
        rix = Program("rix", "tolva-rix", [str(rix_binary)], env={"TOLVA_SHARED_SIGNIN": "0"})
        # The reference runs as tolva-rix does: maximized, and with its web
        # process inside WebKit's sandbox exactly when tolva-rix's is.
        sandboxed = False
        if not {"startup", "bridge"} <= set(args.skip):
            log("warm-up: rix (and whether its web process is sandboxed)")
            warm = bench.startup_run(rix)
            sandboxed = bool(warm["sandboxed"]) and all(warm["sandboxed"])
        ref_argv = [str(ref_binary), "--maximized"] + ([] if sandboxed else ["--no-sandbox"]) + [PANEL_URL]
        ref = Program("ref", "webview-ref", ref_argv)
        notes.append(f"webview-ref runs as `webview-ref --maximized{'' if sandboxed else ' --no-sandbox'} URL`: "
                     "maximized like tolva-rix's main window, and with WebKit's web-process sandbox "
                     + ("on, as tolva-rix's web process runs in it." if sandboxed else
                        "off, because tolva-rix's web process ran outside it (no bwrap above it)."))
        results["rix_sandboxed"] = sandboxed
        programs = [rix, ref]
        chromium = None
        if not args.no_chromium:
            nss = make_nss_db(work, Path(os.environ["TOLVA_BENCH_TLS_CA"]))
            chromium = chromium_program(nss) if nss else None
            if chromium is None:
                notes.append("chromium was not measured: chromium or certutil (libnss3-tools) is missing.")
            else:
                notes.append("chromium trusts the test CA through an NSS database in its HOME "
                             "(certutil); it runs with --no-sandbox as root, and the wrapper "
                             "/usr/bin/chromium is what is started.")
        if "startup" not in args.skip:
            startup_programs = programs + ([chromium] if chromium else [])
            alternate(startup_programs[1:], 1, bench.startup_run, "warm-up")
            results["startup"] = alternate(startup_programs, args.pairs, bench.startup_run, "start-up")
        if "bridge" not in args.skip:
            # tolva-rix a second time with its call address closed: the
            # installer stream over script messages, which the call address
            # is to beat.
            rix_messages = Program("rix-msg", "tolva-rix, script messages only", rix.argv, env=rix.env)
            results["bridge"] = alternate(programs + [rix_messages], args.bridge_pairs, bench.bridge_run,
                                          "calls+stream")
            steps = {k: median([s["clockStepMs"] for s in v]) for k, v in results["bridge"].items()}
            notes.append("Page clock step (performance.now()): "
                         + ", ".join(f"{k} {v * 1000:.0f} µs" for k, v in steps.items()) + ".")
        if "micro" not in args.skip:
            results["micro"] = micro(build, work)
    finally:
        watch.stop()
        bus.stop()
        display.stop()
        servers.stop()

    results["notes"] = notes
    # The samples first: a table that cannot be made loses no run.
    (build / "bench-results.json").write_text(json.dumps(results, indent=1, default=str))
    table = table_of(results)
    results["table"] = [{"figure": r.figure, "median": {k: r.value(k) for k in r.samples},
                         "ratio": r.ratio()} for r in build_rows(results["startup"], results["bridge"])]
    (build / "bench-results.json").write_text(json.dumps(results, indent=1, default=str))
    (build / "bench-results.md").write_text(table)
    print(table)
    print(f"(also in {build / 'bench-results.md'}; every sample in {build / 'bench-results.json'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
