"""tolva-rix under load: ten thousand calls in flight from one page and from
three windows at once, a thousand speech calls, a hundred thousand calls
against the UI process's memory, and sixteen sign-out processes racing with
the running program's sign-in commands over the keyring record and the
sign-out marker."""

import json
import re
import time

import pytest

from harness.cues import CUE_JS
from harness.load_ext import (BURST_JS, FileWatch, Sampler, fast_calls, fast_speech, kinds_js,
                              settled_rss_kib, zombies)
from harness.names import PANEL_HOST
from harness.procs import wait_until
from harness.server import Response, html_page
from harness.signin_ext import (
    LOCK_FILE, LOGOUT, MARKER_FILE, PAGE_ACCESS, SigninService, store_record,
    stored_items, stored_text)

pytestmark = pytest.mark.tolva_rix

EN = {"TOLVA_SHARED_SIGNIN": "0", "LANG": "en_US.UTF-8"}


def _serve(site, path, script, host=PANEL_HOST, prefix=True):
    page = html_page(CUE_JS + BURST_JS + script)
    site.route(path, lambda _req: Response(body=page), host=host, prefix=prefix)


def _assert_burst(result, n, what):
    assert (result["settled"], result["twice"], result["wrongCount"], result["wrong"]) == \
        (n, 0, 0, []), what


def _no_criticals(app):
    # A reply given twice, or to a call that is gone, is a GLib critical.
    bad = [line for line in app.stderr().splitlines() if "CRITICAL" in line or "assertion" in line]
    assert bad == [], bad[:5]


# --- calls in flight ---------------------------------------------------------------------

_ONE_PAGE = """
window.addEventListener('load', async function () {
  var r = await __e2eBurst(10000, 10000, %s);
  __e2eReport('burst', r);
});
""" % kinds_js("main", own_page=True)


def test_ten_thousand_calls_in_flight_from_one_page(site, run_app, tolva_rix):
    _serve(site, "/app/rix", _ONE_PAGE)
    app = run_app(tolva_rix, env=EN)
    result = site.wait_result("burst", timeout=60)
    _assert_burst(result.data, 10000, "main")
    assert app.alive()
    _no_criticals(app)


_WINDOW_PAGE = """
var LABEL = %(label)s;
window.addEventListener('load', async function () {
  if (LABEL === 'main') {
    for (var n of [1, 2])
      await __e2eInvoke('tolva_open_window', {url: 'https://app.tolva.ir/battle/' + n,
                                              label: 'tolva-battle-' + n});
  }
  __e2eReport('armed', {label: LABEL});
  await __e2eCue('go');
  __e2eReport('burst', Object.assign({label: LABEL}, await __e2eBurst(10000, 10000, %(kinds)s)));
});
"""


def test_ten_thousand_calls_in_flight_from_three_windows_at_once(site, run_app, tolva_rix, cues):
    _serve(site, "/app/rix", _WINDOW_PAGE % {"label": '"main"', "kinds": kinds_js("main", True)})
    for n in (1, 2):
        label = f"tolva-battle-{n}"
        _serve(site, f"/battle/{n}", _WINDOW_PAGE % {"label": json.dumps(label),
                                                     "kinds": kinds_js(label, False)},
               prefix=False)
    app = run_app(tolva_rix, env=EN)
    armed = site.wait_results("armed", 3, timeout=30)
    assert sorted(r["label"] for r in armed) == ["main", "tolva-battle-1", "tolva-battle-2"]
    cues.release("go")
    bursts = site.wait_results("burst", 3, timeout=90)
    for burst in bursts:
        _assert_burst(burst.data, 10000, burst["label"])
    assert len(app.windows()) == 3
    assert app.alive()
    _no_criticals(app)


# --- speech ------------------------------------------------------------------------------------

_SPEAK_PAGE = """
window.addEventListener('load', async function () {
  var calls = [];
  for (var i = 0; i < 1000; i++) calls.push(__e2eInvoke('tts_speak', {text: 'line ' + i}));
  var replies = await Promise.all(calls);
  __e2eReport('spoken', {bad: replies.filter(function (r) { return !(r.ok && r.value === null); }).slice(0, 5),
                         count: replies.length});
});
"""


def test_a_thousand_speech_calls_leave_no_zombie(site, run_app, tolva_rix, speech):
    log = fast_speech(speech)
    _serve(site, "/app/rix", _SPEAK_PAGE)
    app = run_app(tolva_rix, env=EN)
    result = site.wait_result("spoken", timeout=60)
    assert (result["count"], result["bad"]) == (1000, [])
    # One cancel run before each speech process.
    wait_until(lambda: fast_calls(log) == {"cancel": 1000, "speak": 1000}, 20, 0.1,
               "1000 speech processes")

    # Every speech process has ended and been reaped by the program.
    try:
        wait_until(lambda: not zombies(app.pid), 10, 0.1, "no zombie children")
    except TimeoutError:
        pytest.fail(f"{len(zombies(app.pid))} zombie children of the program after 1000 speech calls")
    assert app.alive()


# --- memory --------------------------------------------------------------------------------------

_MEMORY_PAGE = """
window.addEventListener('load', async function () {
  var kinds = %s;
  __e2eReport('warm', await __e2eBurst(10000, 2000, kinds));
  await __e2eCue('more');
  __e2eReport('more', await __e2eBurst(100000, 2000, kinds));
  await __e2eCue('again');
  __e2eReport('again', await __e2eBurst(100000, 2000, kinds));
});
""" % kinds_js("main", own_page=True)

RSS_SLACK_KIB = 8 * 1024


def test_a_hundred_thousand_calls_leave_the_memory_where_it_was(site, run_app, tolva_rix, cues):
    _serve(site, "/app/rix", _MEMORY_PAGE)
    app = run_app(tolva_rix, env=EN)
    _assert_burst(site.wait_result("warm", timeout=60).data, 10000, "warm-up")
    # Two rounds of 100,000: a leak grows the process in both, while the
    # swings of the UI process's own heaps (larger on a busy machine) show
    # in one of them at most.
    readings = [settled_rss_kib(app.pid)]
    for cue in ("more", "again"):
        cues.release(cue)
        _assert_burst(site.wait_result(cue, timeout=120).data, 100000, f"100,000 calls ({cue})")
        readings.append(settled_rss_kib(app.pid))
    growth = [b - a for a, b in zip(readings, readings[1:])]
    assert min(growth) <= RSS_SLACK_KIB, \
        f"UI process grew in both rounds of 100,000 calls: {readings} KiB"
    assert app.alive()


# --- sign-out processes racing with sign-in commands -----------------------------------------------

SIGNED_OUT = {"shared sign-in: signed out (record removed)\n", "shared sign-in: signed out (no record)\n"}
SWITCH_BUSY = "shared sign-in: sign-out failed (busy)\n"

# The own page mints and signs out in two lanes until the test says stop;
# every reply is posted as it comes. Each sign-out by another process makes
# the program reload this page (the sign-out watch), which starts it afresh.
_RACE_PAGE = """
var load = Math.random().toString(36).slice(2);
async function stopped() {
  return (await (await fetch('/e2e/race-stop', {cache: 'no-store'})).json()).stop;
}
async function lane(n) {
  while (!(await stopped())) {
    for (var cmd of ['tolva_signin_mint', 'tolva_signin_forget']) {
      var reply = await __e2eInvoke(cmd, cmd === 'tolva_signin_mint' ? {access: %s} : {});
      __e2eReport('race', {load: load, cmd: cmd, reply: reply});
    }
  }
}
window.addEventListener('load', async function () {
  await Promise.all([lane(), lane()]);
  __e2eReport('race-done', {load: load});
});
""" % json.dumps(PAGE_ACCESS)

_MARKER_RX = re.compile(r"-?\d+\n")


def _valid_record(text):
    if text is None:
        return True
    try:
        value = json.loads(text)
    except ValueError:
        return False
    return (isinstance(value, dict) and list(value) == ["v", "user_id", "refresh_token", "updated_at"]
            and value["v"] == 1 and isinstance(value["user_id"], str)
            and isinstance(value["refresh_token"], str) and isinstance(value["updated_at"], int))


def test_signout_processes_race_with_signin_commands(site, run_app, tolva_rix, keyring, tmp_path):
    service = SigninService(site)
    signin_dir = tmp_path / "signin"
    env = {"TOLVA_SIGNIN_DIR": str(signin_dir), "LANG": "en_US.UTF-8"}
    stop = {"stop": False}
    site.route("/e2e/race-stop", lambda _req: Response.json(dict(stop)), host=PANEL_HOST)
    _serve(site, "/app/rix", _RACE_PAGE)
    store_record(keyring)

    with FileWatch(signin_dir / MARKER_FILE, tmp_path) as markers, \
            Sampler(lambda: stored_text(keyring), pause=0.01) as records:
        app = run_app(tolva_rix, env=env)
        site.wait_results("race", 4, timeout=30)
        # Spread over about a second, so that they meet the page's jobs
        # and the reloads that their sign-outs set off.
        switches = []
        for _ in range(16):
            switches.append(run_app(tolva_rix, ["--tolva-signout"], env=env))
            time.sleep(0.06)
        codes = [s.wait_exit(timeout=60) for s in switches]
        seen = len([r for r in site.results if r.name == "race"])
        site.wait_results("race", seen + 8, timeout=30)
        stop["stop"] = True
        done = site.wait_result("race-done", timeout=30)
        # Whatever the last lanes still had in flight has come back.
        time.sleep(0.5)

    # Every process and every command ended with one of its outcomes.
    for switch, code in zip(switches, codes):
        assert (code, switch.stdout()) in {(0, line) for line in SIGNED_OUT} | {(2, "")}, switch.stdout()
        assert switch.stderr() == ("" if code == 0 else SWITCH_BUSY)
    allowed = {"tolva_signin_mint": [{"ok": True, "value": True}, {"ok": False, "error": "busy"}],
               "tolva_signin_forget": [{"ok": True, "value": True}, {"ok": True, "value": False},
                                       {"ok": False, "error": "busy"}]}
    replies = [r.data for r in site.results if r.name == "race"]
    assert [r for r in replies if r["reply"] not in allowed[r["cmd"]]] == []
    assert any(r["cmd"] == "tolva_signin_mint" and r["reply"]["ok"] for r in replies), "no mint got through"
    assert codes.count(0) >= 1
    assert done["load"]

    # The keyring held a whole record or none at every moment, never two.
    assert records.errors == []
    assert [t for t in records.values if not _valid_record(t)] == []
    assert _valid_record(stored_text(keyring)) and stored_items(keyring) <= 1

    # The marker: only ever whole stamps, never smaller than the one before
    # (a marker caught empty in the middle of its rewrite is the subject of
    # the next test).
    written = [v for v in markers.values if v is not None]
    torn = [v for v in written if v != "" and not _MARKER_RX.fullmatch(v)]
    assert torn == [], torn[:5]
    stamps = [int(v) for v in written if v != ""]
    assert stamps, "no sign-out stamp seen"
    assert stamps == sorted(stamps), "the sign-out stamp went back"
    assert _MARKER_RX.fullmatch((signin_dir / MARKER_FILE).read_text())
    assert not (signin_dir / LOCK_FILE).exists()
    assert app.alive()
    empties = [v for v in markers.values if v == ""]
    print(f"marker reads: {markers.reads}, distinct: {len(markers.values)}, empty: {len(empties)}; "
          f"switches ok {codes.count(0)}, busy {codes.count(2)}; page replies {len(replies)}; "
          f"loads {len({r['load'] for r in replies})}; logouts {len(service.requests(LOGOUT))}")


def test_marker_is_never_seen_empty(site, run_app, tolva_rix, keyring, tmp_path):
    # Sign-outs one after another while a reader watches the file: it
    # holds the old stamp or the new one, never nothing in between.
    SigninService(site)
    signin_dir = tmp_path / "signin"
    env = {"TOLVA_SIGNIN_DIR": str(signin_dir)}
    with FileWatch(signin_dir / MARKER_FILE, tmp_path) as markers:
        switches = [run_app(tolva_rix, ["--tolva-signout"], env=env) for _ in range(16)]
        codes = [s.wait_exit(timeout=60) for s in switches]
    assert set(codes) <= {0, 2} and codes.count(0) >= 8
    written = [v for v in markers.values if v is not None]
    assert len(written) >= 2
    assert [v for v in written if not _MARKER_RX.fullmatch(v)] == []
