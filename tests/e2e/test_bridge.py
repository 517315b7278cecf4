"""tolva-rix's command bridge, from real pages in real windows: what the
main window's own page may call and what it gets back, events from the
program to the page, refusals for every page that is not the panel's
(plain http, other hosts, frames, a document on its way out), messages
that do not come from the shell's page API at all, and one reply per call
under load."""

import json
import urllib.parse

import pytest

from harness.cues import CUE_JS
from harness.hostile_ext import RAW_JS, refused_raw
from harness.names import PANEL_HOST
from harness.procs import wait_until
from harness.rix_ext import err, not_allowed, ok
from harness.server import Response, html_page

pytestmark = pytest.mark.tolva_rix

PERSIAN_TITLE = "وکالا"
FA = {"TOLVA_SHARED_SIGNIN": "0", "LANG": "fa_IR.UTF-8"}

# Helpers of the scenario pages: a message posted straight to the shell's
# handler (its reply parsed when it is JSON), waiting in a page, and waiting
# for a condition.
_HELPERS_JS = CUE_JS + RAW_JS + """
window.__e2eUntil = async function (check, ms) {
  var end = Date.now() + ms;
  while (!check() && Date.now() < end) await __e2eSleep(20);
  return check();
};
"""


def _page(head_script="", body="", title="e2e"):
    return Response(body=html_page(_HELPERS_JS + head_script, body=body, title=title))


def _serve(site, path, head_script, host=None, body="", prefix=True):
    site.route(path, lambda _req: _page(head_script, body), host=host, prefix=prefix)


def _go_to(url: str) -> str:
    """A start address on the panel's host whose page sends the main window
    on to `url` (outside /app/, so the page script's scope guard stays out)."""
    return f"https://{PANEL_HOST}/e2e/go?to=" + urllib.parse.quote(url, safe="")


def _serve_go(site):
    _serve(site, "/e2e/go", "location.replace(new URLSearchParams(location.search).get('to'));",
           host=PANEL_HOST, prefix=False)


def _mismatches(results: dict, expected: dict) -> dict:
    return {name: (results.get(name), want) for name, want in expected.items() if results.get(name) != want}


# --- the own page ------------------------------------------------------------------

# Calls of the panel page in the main window, in this order, and their replies.
_OWN_PAGE_CALLS = [
    ("app_ready", "tolva_app_ready", {}, ok(None)),
    ("gate_show", "tolva_gate_show", {}, ok(None)),
    # Granted by the access table, unknown to the program.
    ("sarn_devtools", "sarn_devtools", {}, err("Command sarn_devtools not found")),
    ("sarn_private_window", "sarn_private_window", {}, err("Command sarn_private_window not found")),
    ("sarn_set_options", "sarn_set_options", {"a": 1}, err("Command sarn_set_options not found")),
    # Not in the table at all: refused before the program sees it.
    ("set_title", "plugin:window|set_title", {"value": "pwned"},
     not_allowed("plugin:window|set_title")),
    ("upper_case", "TOLVA_APP_READY", {}, not_allowed("TOLVA_APP_READY")),
    ("trailing_blank", "tolva_app_ready ", {}, not_allowed("tolva_app_ready ")),
    # Real answers of the window plugin; the refused set_title changed nothing.
    ("title", "plugin:window|title", {}, ok(PERSIAN_TITLE)),
    ("visible", "plugin:window|is_visible", {}, ok(True)),
]

_OWN_PAGE_SCRIPT = """
var CALLS = %s;
window.addEventListener('load', async function () {
  var out = {calls: {}};
  for (var c of CALLS) out.calls[c[0]] = await __e2eInvoke(c[1], c[2]);
  // A byte payload: implicit arguments still work, named ones fail.
  out.bytes = {
    ready: await __e2eInvoke('tolva_app_ready', new ArrayBuffer(4)),
    stop: await __e2eInvoke('tts_stop', new Uint8Array([1, 2, 3])),
    chunk: await __e2eInvoke('tolva_update_chunk', new Uint8Array([1, 2, 3])),
  };

  // An event the page emits through the program comes back to its listener,
  // and stops coming once the listener is gone.
  var pings = [];
  var unlisten = await __TOLVA_SHELL__.event.listen('e2e://ping', function (e) { pings.push(e); });
  out.emit = await __e2eInvoke('plugin:event|emit', {event: 'e2e://ping', payload: {n: 1, text: 'سلام'}});
  await __e2eUntil(function () { return pings.length >= 1; }, 5000);
  await unlisten();
  await __e2eInvoke('plugin:event|emit', {event: 'e2e://ping', payload: {n: 2}});
  await __e2eSleep(300);
  out.pings = pings.map(function (e) { return {event: e.event, payload: e.payload}; });

  // The program's own event: download progress of a self-update.
  var progress = [];
  await __TOLVA_SHELL__.event.listen('tolva://update-progress', function (e) { progress.push(e.payload); });
  out.begin = await __e2eInvoke('tolva_update_begin', {filename: 'tolva-setup.AppImage', total: 8});
  out.chunk1 = await __e2eInvoke('tolva_update_chunk', {data: btoa('abcd')});
  out.chunk2 = await __e2eInvoke('tolva_update_chunk', {data: btoa('efgh')});
  await __e2eUntil(function () { return progress.length >= 2; }, 5000);
  await __e2eSleep(200);
  out.progress = progress;
  __e2eReport('own', out);

  // Maximized or not, as the window manager has it when the test says so.
  for (var step of ['maximized', 'unmaximized']) {
    var cue = await __e2eCue(step), reply = null, polls = 0;
    do {
      reply = await __e2eInvoke('plugin:window|is_maximized', {});
      polls++;
      if (reply.ok && reply.value === cue.data.expect) break;
      await __e2eSleep(50);
    } while (polls < 100);
    __e2eReport(step, {reply: reply, polls: polls});
  }
});
"""


def test_own_page_calls_get_real_answers(site, run_app, tolva_rix, cues):
    calls = [[name, cmd, args] for name, cmd, args, _ in _OWN_PAGE_CALLS]
    _serve(site, "/app/rix", _OWN_PAGE_SCRIPT % json.dumps(calls), host=PANEL_HOST)
    app = run_app(tolva_rix, env=FA)
    result = site.wait_result("own", timeout=30)

    assert _mismatches(result["calls"], {name: want for name, _, _, want in _OWN_PAGE_CALLS}) == {}
    window = app.wait_window()
    assert window.title() == PERSIAN_TITLE
    bytes_ = result["bytes"]
    assert (bytes_["ready"], bytes_["stop"]) == (ok(None), ok(None))
    assert bytes_["chunk"]["ok"] is False and "data" in bytes_["chunk"]["error"]

    assert result["emit"] == ok(None)
    assert result["pings"] == [{"event": "e2e://ping", "payload": {"n": 1, "text": "سلام"}}]

    installer = app.tmpdir / "tolva-update" / "tolva-setup.AppImage"
    assert result["begin"] == ok(str(installer))
    assert (result["chunk1"], result["chunk2"]) == (ok(4), ok(8))
    assert result["progress"] == [{"received": 4, "total": 8, "percent": 50},
                                  {"received": 8, "total": 8, "percent": 100}]
    assert installer.read_bytes() == b"abcdefgh"

    wait_until(window.maximized, 10, what="main window maximized")
    cues.release("maximized", {"expect": True})
    assert site.wait_result("maximized", timeout=10)["reply"] == ok(True)
    window.set_maximized(False)
    wait_until(lambda: not window.maximized(), 5, what="main window unmaximized")
    cues.release("unmaximized", {"expect": False})
    assert site.wait_result("unmaximized", timeout=10)["reply"] == ok(False)
    assert app.alive()


# --- pages that are not the own page ------------------------------------------------

_PROBES = [
    ("app_ready", "tolva_app_ready", {}),
    ("gate_open", "tolva_gate_open", {}),
    ("tts_available", "tts_available", {}),
    ("title", "plugin:window|title", {}),
    ("listen", "plugin:event|listen", {"event": "e2e://x", "handler": 7}),
]

# The same probes at the very start of the document (its first script) and
# once it has loaded.
_PROBE_SCRIPT = """
var PROBES = %s;
async function probe() {
  var out = {};
  for (var p of PROBES) out[p[0]] = await __e2eInvoke(p[1], p[2]);
  return out;
}
var early = probe();
window.addEventListener('load', async function () {
  __e2eReport('probe', {href: location.href, early: await early, late: await probe()});
});
""" % json.dumps([[n, c, a] for n, c, a in _PROBES])

_REFUSED_ALL = {name: not_allowed(cmd) for name, cmd, _ in _PROBES}
# Under the site's domain the table grants everything, but only the panel's
# own host is the application's own page.
_SITE_NOT_OWN = {
    "app_ready": err("ready: not the application's own page"),
    "gate_open": err("gate: not the application's own page"),
    "title": ok(PERSIAN_TITLE),
    "listen": ok(7),
}
_OWN = {"app_ready": ok(None), "gate_open": ok(None), "title": ok(PERSIAN_TITLE), "listen": ok(7)}


@pytest.mark.parametrize("url, expected", [
    # Plain http on the panel's own host: no remote pattern matches.
    ("http://app.tolva.ir/e2e/away", _REFUSED_ALL),
    # A foreign host over https, at its root.
    ("https://evil.example/", _REFUSED_ALL),
    # The bare site domain: "*." needs a subdomain.
    ("https://tolva.ir/e2e/away", _REFUSED_ALL),
    # The second site host and a subdomain at depth two.
    ("https://play.tolva.ir/e2e/away", _SITE_NOT_OWN),
    ("https://deep.sub.tolva.ir/e2e/away?q=1", _SITE_NOT_OWN),
    # The panel's host on another path: still the own page.
    ("https://app.tolva.ir/e2e/away?x=1#f", _OWN),
], ids=["http-panel-host", "foreign-host", "bare-domain", "second-host", "deep-subdomain", "own-other-path"])
def test_page_elsewhere_in_main_window(site, run_app, tolva_rix, url, expected):
    _serve_go(site)
    _serve(site, "/e2e/away", _PROBE_SCRIPT)
    _serve(site, "/", _PROBE_SCRIPT, host="evil.example", prefix=False)
    app = run_app(tolva_rix, [_go_to(url)], env=FA)
    result = site.wait_result("probe", timeout=30)

    assert result["href"] == url
    for when in ("early", "late"):
        got = result[when]
        if "tts_available" not in expected:
            assert got["tts_available"]["ok"] is True and isinstance(got["tts_available"]["value"], bool), got
        assert _mismatches(got, expected) == {}, when
    assert app.alive()


# A foreign page in the main window that sets off a navigation to the
# panel's host: until the new document is there, the foreign one is still
# the caller, however the navigation ends.
_LEAVING_SCRIPT = """
var MODE = new URLSearchParams(location.search).get('mode');
window.addEventListener('load', async function () {
  var replies = [];
  var target = 'https://app.tolva.ir/e2e/' + (MODE === 'no-content' ? 'no-content' : 'slow');
  location.href = target;
  if (MODE === 'stopped') { await __e2eSleep(150); window.stop(); }
  var end = Date.now() + 1500;
  while (Date.now() < end) {
    replies.push(await __e2eInvoke('tolva_app_ready', {}));
    replies.push(await __e2eInvoke('plugin:window|title', {}));
    await __e2eSleep(25);
  }
  __e2eReport('leaving', {href: location.href, count: replies.length,
                          granted: replies.filter(function (r) { return r.ok; }),
                          refusals: Array.from(new Set(replies.map(function (r) { return r.error; })))});
});
"""

_ARRIVED_SCRIPT = """
window.addEventListener('load', async function () {
  __e2eReport('arrived', {href: location.href, ready: await __e2eInvoke('tolva_app_ready', {})});
});
"""


@pytest.mark.parametrize("mode", [
    # The panel's host answers slowly: the foreign document calls meanwhile.
    "slow",
    # 204: the navigation ends without a new document.
    "no-content",
    # The foreign page stops its own navigation.
    "stopped",
])
def test_foreign_page_leaving_for_panel_host_stays_refused(site, run_app, tolva_rix, mode):
    _serve_go(site)
    _serve(site, "/e2e/leaving", _LEAVING_SCRIPT, host="evil.example")
    site.route("/e2e/slow", lambda _req: Response(body=html_page(_ARRIVED_SCRIPT), delay=3.0), host=PANEL_HOST)
    site.route("/e2e/no-content", lambda _req: Response(status=204), host=PANEL_HOST)
    app = run_app(tolva_rix, [_go_to(f"https://evil.example/e2e/leaving?mode={mode}")], env=FA)
    result = site.wait_result("leaving", timeout=30)

    assert result.host == "evil.example"
    assert result["count"] > 10
    assert result["granted"] == []
    assert set(result["refusals"]) == {"Command tolva_app_ready not allowed by ACL",
                                       "Command plugin:window|title not allowed by ACL"}
    if mode == "slow":
        # Once the panel's page is there, it is the own page again.
        arrived = site.wait_result("arrived", timeout=10)
        assert arrived["ready"] == ok(None)
    assert app.alive()


# --- frames --------------------------------------------------------------------------

# Runs inside a frame: what of the bridge it can see, and what its posts to
# the handler (without the key it never had) come to.
_FRAME_SCRIPT = """
(async function () {
  var out = {origin: String(location.origin), shell: typeof window.__TOLVA_SHELL__,
             key: typeof window.__TOLVA_SHELL_KEY__, deliver: typeof window.__TOLVA_SHELL_DELIVER__};
  try { out.parentShell = typeof parent.__TOLVA_SHELL__; } catch (e) { out.parentShell = 'blocked'; }
  var hex = '0123456789abcdef', guess = '';
  for (var i = 0; i < 64; i++) guess += hex[i % 16];
  var messages = [
    {c: 'tolva_app_ready', a: '{}'},
    {k: '', c: 'tolva_app_ready', a: '{}'},
    {k: guess, c: 'tolva_app_ready', a: '{}'},
    {k: guess, c: 'plugin:event|emit', a: JSON.stringify({event: 'e2e://frame', payload: 1})},
  ];
  out.raw = [];
  for (var m of messages) out.raw.push(await __e2eRaw(m));
  parent.postMessage({e2eFrame: out}, '*');
})();
"""


def test_frames_cannot_call_and_parent_keeps_working(site, run_app, tolva_rix):
    frame_doc = html_page(_HELPERS_JS + _FRAME_SCRIPT)
    data_url = "data:text/html;charset=utf-8," + urllib.parse.quote(frame_doc)
    site.page("/e2e/frame", frame_doc, host="evil.example")
    parent_script = """
var frames = [], heard = [];
window.addEventListener('message', function (e) { if (e.data && e.data.e2eFrame) frames.push(e.data.e2eFrame); });
window.addEventListener('load', async function () {
  await __TOLVA_SHELL__.event.listen('e2e://frame', function (e) { heard.push(e.payload); });
  await __e2eUntil(function () { return frames.length >= 2; }, 15000);
  await __e2eSleep(200);
  __e2eReport('frames', {frames: frames, heard: heard,
                         ready: await __e2eInvoke('tolva_app_ready', {}),
                         title: await __e2eInvoke('plugin:window|title', {})});
});
"""
    body = (f'<iframe src="https://evil.example/e2e/frame"></iframe>'
            f'<iframe src="{data_url}"></iframe>')
    _serve(site, "/app/rix", parent_script, host=PANEL_HOST, body=body)
    app = run_app(tolva_rix, env=FA)
    result = site.wait_result("frames", timeout=30)

    frames = sorted(result["frames"], key=lambda f: f["origin"])
    assert [f["origin"] for f in frames] == ["https://evil.example", "null"]
    for frame in frames:
        # The page API and the key live in the top frame only.
        assert (frame["shell"], frame["key"], frame["deliver"]) == ("undefined",) * 3, frame
        assert frame["parentShell"] == "blocked", frame
        assert len(frame["raw"]) == 4 and all(refused_raw(r) for r in frame["raw"]), frame["raw"]
    assert result["heard"] == []
    assert (result["ready"], result["title"]) == (ok(None), ok(PERSIAN_TITLE))
    assert app.alive()


# --- argument values ------------------------------------------------------------------

_VALUES_SCRIPT = """
window.addEventListener('load', async function () {
  var heard = [];
  await __TOLVA_SHELL__.event.listen('e2e://text', function (e) { heard.push(e.payload); });
  var out = {
    // A lone surrogate is a JS string all the same (a text cut after 400
    // UTF-16 units can end in one); JSON writes it as a \\u escape.
    lone_high: await __e2eInvoke('plugin:path|join', {paths: ['a\\ud800b']}),
    lone_low: await __e2eInvoke('plugin:event|emit', {event: 'e2e://text', payload: 'x\\udc00'}),
    pair: await __e2eInvoke('plugin:path|join', {paths: ['a\\ud83d\\ude00b']}),
  };
  await __e2eUntil(function () { return heard.length >= 1; }, 3000);
  out.heard = heard;
  __e2eReport('values', out);
});
"""


def test_lone_surrogates_arrive_as_replacement_characters(site, run_app, tolva_rix):
    _serve(site, "/app/rix", _VALUES_SCRIPT, host=PANEL_HOST)
    app = run_app(tolva_rix, env=FA)
    result = site.wait_result("values", timeout=30)

    assert result["pair"] == ok("a\U0001F600b")
    # As a web API taking a USVString converts it: U+FFFD for each lone half.
    assert result["lone_high"] == ok("a\ufffdb")
    assert result["lone_low"] == ok(None)
    assert result["heard"] == ["x\ufffd"]
    assert app.alive()


# --- messages past the page API ------------------------------------------------------

_MALFORMED_SCRIPT = """
window.addEventListener('load', async function () {
  var zeros = '0'.repeat(64);
  var big = 'x'.repeat(50 * 1024 * 1024);
  var deep = '['.repeat(100000) + ']'.repeat(100000);
  var cases = {
    no_key: {c: 'tolva_app_ready', a: '{}'},
    wrong_key: {k: zeros, c: 'tolva_app_ready', a: '{}'},
    short_key: {k: 'abc', c: 'tolva_app_ready', a: '{}'},
    key_not_text: {k: 12345, c: 'tolva_app_ready', a: '{}'},
    no_command: {k: zeros, a: '{}'},
    text: 'tolva_app_ready',
    number: 42,
    null_value: null,
    array: [1, 2, 3],
    empty_object: {},
    big_no_key: {k: zeros, c: 'tolva_app_ready', a: JSON.stringify({blob: big})},
    deep_no_key: {k: zeros, c: 'tolva_app_ready', a: deep},
    bad_bytes: {k: zeros, c: 'tolva_app_ready', b: '!!!'},
    args_not_text: {k: zeros, c: 'tolva_app_ready', a: {x: 1}},
  };
  var raw = {};
  for (var name in cases) raw[name] = await __e2eRaw(cases[name]);
  var after = {
    // Through the page API, with the key: a 50 MB argument is just an argument.
    big_argument: await __e2eInvoke('tolva_app_ready', {blob: big}),
    ready: await __e2eInvoke('tolva_app_ready', {}),
    title: await __e2eInvoke('plugin:window|title', {}),
  };
  __e2eReport('malformed', {raw: raw, after: after});
});
"""


def test_malformed_messages_are_refused_and_program_keeps_serving(site, run_app, tolva_rix):
    _serve(site, "/app/rix", _MALFORMED_SCRIPT, host=PANEL_HOST)
    app = run_app(tolva_rix, env=FA)
    result = site.wait_result("malformed", timeout=60)

    bad = {name: outcome for name, outcome in result["raw"].items() if not refused_raw(outcome)}
    assert bad == {}
    assert len(result["raw"]) == 14
    assert result["after"]["big_argument"] == ok(None)
    assert (result["after"]["ready"], result["after"]["title"]) == (ok(None), ok(PERSIAN_TITLE))
    assert app.alive()


# --- one reply per call --------------------------------------------------------------

_LOAD_SCRIPT = """
// i -> [command, arguments, expected reply]; the replies differ by call
// where they can, so a reply given to the wrong call shows.
var KINDS = [
  function (i) { return ['tolva_app_ready', {}, {ok: true, value: null}]; },
  function (i) { return ['plugin:path|join', {paths: ['e2e', String(i)]}, {ok: true, value: 'e2e/' + i}]; },
  function (i) { return ['sarn_devtools', {}, {ok: false, error: 'Command sarn_devtools not found'}]; },
  function (i) { return ['plugin:window|set_title', {value: 't' + i},
                         {ok: false, error: 'Command plugin:window|set_title not allowed by ACL'}]; },
  // A task command: its reply comes from a worker thread.
  function (i) { return ['tolva_window_ctl', {op: 'bogus-' + i}, {ok: false, error: 'tolva_window_ctl: unknown op'}]; },
];
async function burst(n, kinds) {
  var calls = [];
  for (var i = 0; i < n; i++) calls.push(kinds[i % kinds.length](i));
  var t0 = performance.now();
  var replies = await Promise.all(calls.map(function (c) { return __e2eInvoke(c[0], c[1]); }));
  var ms = performance.now() - t0;
  var wrong = [];
  for (var i = 0; i < n; i++)
    if (JSON.stringify(replies[i]) !== JSON.stringify(calls[i][2])) wrong.push([i, calls[i][0], replies[i]]);
  return {settled: replies.length, wrong: wrong.slice(0, 10), wrongCount: wrong.length, ms: ms};
}
window.addEventListener('load', async function () {
  var ready = await burst(1000, [KINDS[0]]);
  var mixed = await burst(1000, KINDS);
  __e2eReport('load', {ready: ready, mixed: mixed});
});
"""


def test_every_call_in_flight_gets_its_own_reply(site, run_app, tolva_rix):
    _serve(site, "/app/rix", _LOAD_SCRIPT, host=PANEL_HOST)
    app = run_app(tolva_rix, env=FA)
    result = site.wait_result("load", timeout=60)

    for phase in ("ready", "mixed"):
        got = result[phase]
        assert (got["settled"], got["wrongCount"], got["wrong"]) == (1000, 0, []), phase
    assert app.alive()


# Calls still in flight, and a listener, when the page goes: the next
# document starts clean (its listener ids begin where the old ones did) and
# the program keeps serving.
_LEAVE_BUSY_SCRIPT = """
window.addEventListener('load', async function () {
  await __TOLVA_SHELL__.event.listen('e2e://tick', function () {});
  for (var i = 0; i < 300; i++) {
    __e2eInvoke('tolva_window_ctl', {op: 'bogus'});
    __e2eInvoke('tolva_app_ready', {});
    if (i % 30 === 0) __e2eInvoke('plugin:event|emit', {event: 'e2e://tick', payload: {from: 'old'}});
  }
  location.replace('/e2e/next');
});
"""

_NEXT_SCRIPT = """
window.addEventListener('load', async function () {
  var ticks = [];
  var listen = await __e2eInvoke('plugin:event|listen', {event: 'e2e://none', handler: 99});
  await __TOLVA_SHELL__.event.listen('e2e://tick', function (e) { ticks.push(e.payload); });
  await __e2eSleep(300);
  var emit = await __e2eInvoke('plugin:event|emit', {event: 'e2e://tick', payload: {from: 'new'}});
  await __e2eUntil(function () { return ticks.some(function (t) { return t.from === 'new'; }); }, 5000);
  await __e2eSleep(300);
  __e2eReport('next', {ticks: ticks.filter(function (t) { return t.from === 'new'; }), emit: emit, listen: listen,
                       ready: await __e2eInvoke('tolva_app_ready', {}),
                       ctl: await __e2eInvoke('tolva_window_ctl', {op: 'bogus'})});
});
"""


def test_calls_in_flight_when_page_leaves(site, run_app, tolva_rix):
    _serve(site, "/app/rix", _LEAVE_BUSY_SCRIPT, host=PANEL_HOST)
    _serve(site, "/e2e/next", _NEXT_SCRIPT, host=PANEL_HOST, prefix=False)
    app = run_app(tolva_rix, env=FA)
    result = site.wait_result("next", timeout=30)

    # One listener of this document, one event: the old document's listener
    # went with it.
    assert result["ticks"] == [{"from": "new"}]
    assert (result["emit"], result["listen"], result["ready"]) == (ok(None), ok(99), ok(None))
    assert result["ctl"] == err("tolva_window_ctl: unknown op")
    assert app.alive()
