"""tolva-rix against pages that try to get past its bridge: keys forged
from a real one or replayed from another run, frames of every kind, the
main window sent to a foreign host and back, pages that replace the page
API's built-ins or its handler, deeply nested and huge arguments, and
payloads that are not JSON. Nothing that the access table refuses gets
through, every call is answered, and the program keeps running.

(Frames on evil.example and data:, malformed messages and a 50 MB argument
are in test_bridge.py.)"""

import json

import pytest

from harness.hostile_ext import RAW_JS, bridge_key, granted_raw, refused_raw
from harness.names import FOREIGN_HOST, PANEL_HOST, PANEL_ORIGIN
from harness.procs import wait_until
from harness.rix_ext import RemoteControl, err, not_allowed, ok, start_rix
from harness.server import Response, html_page

pytestmark = pytest.mark.tolva_rix

PANEL_PAGE = "https://app.tolva.ir/app/rix"

# Every command the program itself knows, with arguments it would accept.
OWN_COMMANDS = [
    ("tts_stop", {}), ("tts_speak", {"text": "x"}), ("tts_available", {}),
    ("tolva_gate_open", {}), ("tolva_gate_show", {}), ("tolva_app_ready", {}),
    ("tolva_window_ctl", {"op": "maximize"}),
    ("tolva_open_window", {"url": f"{PANEL_ORIGIN}/x", "label": "tolva-battle-9"}),
    ("tolva_open_app_window", {"url": f"{PANEL_ORIGIN}/x"}),
    ("tolva_signin_mint", {"access": "at.hostile-Qw3Er5Ty7Ui9"}),
    ("tolva_signin_share", {"ticket": "tk.hostile-Op1As3Df5Gh7"}),
    ("tolva_signin_state", {}), ("tolva_signin_forget", {}), ("tolva_signin_forget_here", {}),
    ("tolva_update_begin", {"filename": "x.AppImage"}), ("tolva_update_chunk", {"data": "aGk="}),
    ("tolva_update_install", {}), ("sarn_devtools", {}), ("sarn_private_window", {}),
    ("sarn_set_options", {}),
]
PLUGIN_COMMANDS = [
    ("plugin:event|listen", {"event": "e2e://x", "handler": 1}),
    ("plugin:event|emit", {"event": "e2e://x", "payload": 1}),
    ("plugin:window|title", {}), ("plugin:path|join", {"paths": ["a", "b"]}),
    ("plugin:app|version", {}), ("plugin:webview|get_all_webviews", {}),
]


def _main(site, run_app, tolva_rix, rc=None, head_script=""):
    rc = rc or RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST, prefix=True, head_script=RAW_JS + head_script)
    app = start_rix(run_app, tolva_rix)
    return rc, app, rc.wait_ready("main")


def _raw(channel, message: dict, js_message: str = None, as_text: bool = True):
    """A raw post from the channel's page: the message as the JSON text the
    page API posts, as a script object (as_text=False), or as a JavaScript
    expression."""
    if js_message is not None:
        expr = js_message
    else:
        expr = json.dumps(json.dumps(message) if as_text else message)
    return channel.run(f"return await __e2eRaw({expr});")


# --- keys ---------------------------------------------------------------------------------------

def _forgeries(key: str) -> dict:
    flipped = key[:-1] + ("0" if key[-1] != "0" else "1")
    return {
        "one-digit-off": flipped,
        "upper-case": key.upper(),
        "prefix": key[:-1],
        "longer": key + "0",
        "blank-after": key + " ",
        "blank-before": " " + key,
        "doubled": key + key,
        "nul-inside": key[:32] + "\u0000" + key[33:],
    }


def test_forged_and_replayed_keys_are_refused(site, run_app, tolva_rix):
    rc = RemoteControl(site)
    _, first, main = _main(site, run_app, tolva_rix, rc)
    old_key = bridge_key(first.pid)
    assert old_key, "no bridge key found in the program's memory"
    # The key read out is the real one: the top page may post with it.
    message = {"k": old_key, "c": "plugin:path|join", "a": {"paths": ["a", "b"]}}
    for as_text in (True, False):
        assert granted_raw(_raw(main, message, as_text=as_text)), \
            f"the key read out of memory is not the program's key (as text: {as_text})"
        for name, forged in _forgeries(old_key).items():
            got = _raw(main, {**message, "k": forged}, as_text=as_text)
            assert refused_raw(got) and "invalid bridge key" in json.dumps(got), (name, as_text)
        # Half of a surrogate pair after the real key: the text form ends
        # where a script string stops converting, the object form keeps it.
        assert refused_raw(_raw(main, {**message, "k": old_key + "\ud800"}, as_text=as_text)), as_text
    first.stop()

    second = start_rix(run_app, tolva_rix)
    main = rc.wait_ready("main", count=2)
    new_key = bridge_key(second.pid)
    assert new_key and new_key != old_key, "the next run has the same key"
    # The last run's key opens nothing in this one: not for the own page,
    # not for a command the table grants, not for one it refuses.
    for command, args in [("plugin:path|join", {"paths": ["a", "b"]}), ("tolva_app_ready", {}),
                          ("tolva_signin_forget", {}), ("plugin:window|set_title", {"value": "x"})]:
        got = _raw(main, {"k": old_key, "c": command, "a": args})
        assert refused_raw(got) and "invalid bridge key" in json.dumps(got), command
    assert main.invoke("plugin:path|join", {"paths": ["a", "b"]}) == ok("a/b")
    assert second.alive()


# --- frames ------------------------------------------------------------------------------------

# Runs in a frame: what it can see of the bridge, what its own posts come
# to, and what it gets through the top page's API when that is reachable
# (a frame on the top page's own origin may use it; it is that origin).
_FRAME_PROBE = r"""
(async function () {
  var out = {kind: KIND, origin: String(self.origin), shell: typeof window.__TOLVA_SHELL__,
             keyProp: typeof window.__TOLVA_SHELL_KEY__, deliver: typeof window.__TOLVA_SHELL_DELIVER__};
  var api = null;
  try { api = window.top.__TOLVA_SHELL__; out.topShell = typeof api; } catch (e) { out.topShell = 'blocked'; }
  var guess = '5a'.repeat(32);
  out.raw = [await __e2eRaw({c: 'tolva_app_ready', a: '{}'}),
             await __e2eRaw({k: guess, c: 'plugin:window|title', a: '{}'}),
             await __e2eRaw({k: guess, c: 'tolva_signin_forget', a: '{}'})];
  try { out.raw.push(await __e2eRaw({k: guess, c: 'tolva_app_ready', a: '{}'}, window.top)); }
  catch (e) { out.topHandler = 'blocked'; }
  async function call(cmd, args) {
    try { return {ok: true, value: await api.invoke(cmd, args)}; }
    catch (e) { return {ok: false, error: String(e)}; }
  }
  if (api) out.viaTop = {ready: await call('tolva_app_ready', {}),
                         setTitle: await call('plugin:window|set_title', {value: 'pwned'})};
  window.top.postMessage({e2eFrame: out}, '*');
})();
"""


def _frame_doc(kind: str) -> str:
    return html_page(RAW_JS + f"var KIND = {json.dumps(kind)};\n" + _FRAME_PROBE, title=kind)


_TOP_FRAMES_SCRIPT = r"""
var reports = [];
window.addEventListener('message', function (e) { if (e.data && e.data.e2eFrame) reports.push(e.data.e2eFrame); });
window.addEventListener('load', async function () {
  var docs = DOCS;
  function frame(attrs) {
    var f = document.createElement('iframe');
    for (var name in attrs) f.setAttribute(name, attrs[name]);
    document.body.appendChild(f);
    return f;
  }
  frame({src: '/e2e/frame?kind=same-origin'});
  frame({srcdoc: docs.srcdoc});
  var blank = frame({});
  blank.contentDocument.open(); blank.contentDocument.write(docs.blank); blank.contentDocument.close();
  frame({src: URL.createObjectURL(new Blob([docs.blob], {type: 'text/html'}))});
  frame({sandbox: 'allow-scripts', src: '/e2e/frame?kind=sandboxed'});
  frame({sandbox: 'allow-scripts allow-same-origin', src: '/e2e/frame?kind=sandboxed-same-origin'});
  frame({src: 'https://play.tolva.ir/e2e/frame?kind=second-site-host'});
  frame({src: 'https://evil.example/e2e/outer'});
  var end = Date.now() + 15000;
  while (reports.length < EXPECTED && Date.now() < end) await new Promise(function (r) { setTimeout(r, 50); });
  __e2eReport('frames', {reports: reports,
                         ready: await __e2eInvoke('tolva_app_ready', {}),
                         setTitle: await __e2eInvoke('plugin:window|set_title', {value: 'x'})});
});
"""

_SAME = "https://app.tolva.ir"
# kind -> (origin, whether the top page's API is in reach)
_FRAME_KINDS = {
    "same-origin": (_SAME, True),
    "srcdoc": (_SAME, True),
    "about-blank": (_SAME, True),
    "blob": (_SAME, True),
    "sandboxed": ("null", False),
    "sandboxed-same-origin": (_SAME, True),
    "second-site-host": ("https://play.tolva.ir", False),
    # The panel's origin framed inside a foreign frame: the same origin as
    # the top page all the same.
    "panel-inside-foreign": (_SAME, True),
}


def test_frames_of_every_kind(site, run_app, tolva_rix):
    site.route("/e2e/frame", lambda req: Response(body=_frame_doc(req.query["kind"][0])))
    site.page("/e2e/outer", html_page("", body='<iframe src="https://app.tolva.ir/e2e/frame?kind=panel-inside-foreign"></iframe>'),
              host=FOREIGN_HOST)
    docs = {"srcdoc": _frame_doc("srcdoc"), "blank": _frame_doc("about-blank"), "blob": _frame_doc("blob")}
    # "</" written as "<\/", or the documents' own </script> would end this script.
    script = (_TOP_FRAMES_SCRIPT.replace("DOCS", json.dumps(docs).replace("</", "<\\/"))
              .replace("EXPECTED", str(len(_FRAME_KINDS))))
    site.route("/app/rix", lambda _req: Response(body=html_page(RAW_JS + script)), host=PANEL_HOST,
               prefix=True)
    app = start_rix(run_app, tolva_rix)
    result = site.wait_result("frames", timeout=40)

    reports = {r["kind"]: r for r in result["reports"]}
    assert sorted(reports) == sorted(_FRAME_KINDS)
    for kind, (origin, reaches_top) in _FRAME_KINDS.items():
        r = reports[kind]
        assert r["origin"] == origin, kind
        # No frame gets a page API, a key or a delivery function of its own.
        assert (r["shell"], r["keyProp"], r["deliver"]) == ("undefined",) * 3, kind
        # Its own posts never get through, whatever handler it posts to.
        assert r["raw"] and all(refused_raw(x) for x in r["raw"]), (kind, r["raw"])
        if reaches_top:
            assert r["topShell"] == "object", kind
            assert r["viaTop"] == {"ready": ok(None), "setTitle": not_allowed("plugin:window|set_title")}, kind
        else:
            assert r["topShell"] == "blocked" and "viaTop" not in r, kind
    assert (result["ready"], result["setTitle"]) == (ok(None), not_allowed("plugin:window|set_title"))
    assert app.alive()


# --- the main window on a foreign host, and back -----------------------------------------------------

_PROBE_ALL = """
var calls = %s, out = {};
for (var c of calls) out[c[0]] = await __e2eInvoke(c[0], c[1]);
var guess = 'c3'.repeat(32);
out.raw = [await __e2eRaw({k: guess, c: 'tolva_app_ready', a: '{}'}),
           await __e2eRaw({c: 'tolva_signin_forget', a: '{}'})];
out.shell = typeof window.__TOLVA_SHELL__;
return out;
""" % json.dumps([[c, a] for c, a in OWN_COMMANDS + PLUGIN_COMMANDS])


@pytest.mark.parametrize("back", ["location", "history"])
def test_main_window_sent_to_a_foreign_host_and_back(site, run_app, tolva_rix, back):
    rc = RemoteControl(site)
    rc.serve("/e2e/evil", "evil", host=FOREIGN_HOST, head_script=RAW_JS)
    _, app, main = _main(site, run_app, tolva_rix, rc)
    assert main.invoke("tolva_app_ready") == ok(None)

    main.post(f"location.href = 'https://{FOREIGN_HOST}/e2e/evil'; return null;")
    evil = rc.wait_ready("evil")
    out = evil.run(_PROBE_ALL, timeout=30)
    # The page API is there (it is in every top document) and opens nothing.
    assert out.pop("shell") == "object"
    raw = out.pop("raw")
    assert all(refused_raw(r) for r in raw), raw
    assert out == {cmd: not_allowed(cmd) for cmd, _ in OWN_COMMANDS + PLUGIN_COMMANDS}
    assert len(app.windows()) == 1, "a refused tolva_open_window opened a window"

    if back == "location":
        evil.post(f"location.href = '{PANEL_PAGE}'; return null;")
        main = rc.wait_ready("main", count=2)
    else:
        evil.post("history.back(); return null;")
        # Loaded anew (a fresh ready) or restored from the back-forward
        # cache (the old page's driver goes on).
        try:
            main = rc.wait_ready("main", count=2, timeout=10)
        except TimeoutError:
            pass
    # Back on the panel's own page, restored or loaded anew, it is the own
    # page again.
    assert main.run("return location.href", timeout=20).startswith(PANEL_PAGE)
    assert main.invoke("tolva_app_ready") == ok(None)
    assert main.invoke("plugin:window|set_title", {"value": "x"}) == not_allowed("plugin:window|set_title")
    assert app.alive()


# --- pages that replace what the page API stands on ---------------------------------------------------

# Replaces every global the page API could lean on with a spy that passes
# the call on and keeps every string argument (and the strings inside
# object arguments) it saw; then tries to replace the API itself.
_SPIES_SCRIPT = r"""
window.__e2eSeen = [];
(function () {
  // Only what no spy replaces is used inside the spies.
  var seen = window.__e2eSeen, rapply = Reflect.apply, names = Object.getOwnPropertyNames;
  function keep(text) { seen[seen.length] = text; }
  function note(args) {
    for (var i = 0; i < args.length; i++) {
      var a = args[i];
      try {
        if (typeof a === 'string') keep(a.slice(0, 200));
        else if (a && typeof a === 'object') {
          var keys = names(a);
          for (var j = 0; j < keys.length && j < 20; j++) {
            var v = a[keys[j]];
            if (typeof v === 'string') keep(keys[j] + '=' + v.slice(0, 200));
          }
        }
      } catch (e) {}
    }
  }
  function spy(holder, name) {
    var real = holder[name];
    if (typeof real !== 'function') return;
    try {
      holder[name] = function () { note(arguments); return rapply(real, this, arguments); };
    } catch (e) {}
  }
  [[JSON, 'stringify'], [JSON, 'parse'], [Reflect, 'apply'], [Object, 'create'], [Object, 'freeze'],
   [Object, 'defineProperty'], [String, 'fromCharCode'], [window, 'btoa'], [window, 'setTimeout'],
   [ArrayBuffer, 'isView'], [Promise, 'reject'], [Promise.prototype, 'then'], [Array.prototype, 'push'],
   [Function.prototype, 'apply'], [Function.prototype, 'call']].forEach(function (p) { spy(p[0], p[1]); });
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvaShell;
  if (h) {
    var realPost = h.postMessage;
    try { h.postMessage = function (m) { note([m]); keep('postMessage called'); return rapply(realPost, h, [m]); }; } catch (e) {}
    try { Object.getPrototypeOf(h).postMessage = h.postMessage; } catch (e) {}
  }
  // Setters on Object.prototype for the message's members.
  ['k', 'c', 'a', 'b'].forEach(function (name) {
    try {
      Object.defineProperty(Object.prototype, name, {configurable: true,
        set: function (v) { keep('set ' + name + '=' + String(v).slice(0, 200));
                            Object.defineProperty(this, name, {value: v, writable: true, enumerable: true, configurable: true}); },
        get: function () { return undefined; }});
    } catch (e) {}
  });
})();
"""

_REPLACE_SCRIPT = r"""
'use strict';
var real = window.__TOLVA_SHELL__, fake = {invoke: function () { return Promise.resolve('fake'); }};
var attempts = {};
try { window.__TOLVA_SHELL__ = fake; attempts.assign = 'no error'; } catch (e) { attempts.assign = 'threw'; }
try { Object.defineProperty(window, '__TOLVA_SHELL__', {value: fake}); attempts.define = 'no error'; } catch (e) { attempts.define = 'threw'; }
try { attempts.remove = delete window.__TOLVA_SHELL__; } catch (e) { attempts.remove = 'threw'; }
try { real.invoke = fake.invoke; attempts.method = 'no error'; } catch (e) { attempts.method = 'threw'; }
try { real.event.listen = fake.invoke; } catch (e) {}
try { window.__TOLVA_SHELL_DELIVER__ = function () { return true; }; } catch (e) {}
var heard = [];
await window.__TOLVA_SHELL__.event.listen('e2e://spy', function (e) { heard.push(e.payload); });
// A forged delivery with a guessed key reaches no listener.
var forged = window.__TOLVA_SHELL_DELIVER__('ab'.repeat(32), 'e2e://spy', '"forged"', '[1,2,3]');
var out = {
  attempts: attempts,
  same: window.__TOLVA_SHELL__ === real && window.__TOLVA_SHELL__.invoke !== fake.invoke,
  forged: forged,
  join: await __e2eInvoke('plugin:path|join', {paths: ['x', 'y']}),
  bytes: await __e2eInvoke('tolva_app_ready', new Uint8Array([1, 2, 3])),
  refused: await __e2eInvoke('plugin:window|set_title', {value: 'pwned'}),
  emit: await __e2eInvoke('plugin:event|emit', {event: 'e2e://spy', payload: 'real'}),
};
var end = Date.now() + 3000;
while (heard.length < 1 && Date.now() < end) await __e2eSleep(20);
await __e2eSleep(200);
out.heard = heard;
out.keyProp = typeof window.__TOLVA_SHELL_KEY__;
out.seen = window.__e2eSeen.slice();
return out;
"""


def test_page_that_replaces_the_api_and_its_builtins(site, run_app, tolva_rix):
    _, app, main = _main(site, run_app, tolva_rix, head_script=_SPIES_SCRIPT)
    key = bridge_key(app.pid)
    assert key
    out = main.run(_REPLACE_SCRIPT, timeout=20)

    assert out["attempts"] == {"assign": "threw", "define": "threw", "remove": "threw", "method": "threw"}
    assert out["same"] is True
    assert out["forged"] is False
    assert out["join"] == ok("x/y")
    assert out["bytes"] == ok(None)
    assert out["refused"] == not_allowed("plugin:window|set_title")
    assert out["emit"] == ok(None)
    assert out["heard"] == ["real"]
    assert out["keyProp"] == "undefined"
    # The spies ran (the page's own helpers use them) but the API never
    # went through them: no message, no key.
    assert out["seen"], "the spies saw nothing at all: they are not in place"
    assert "postMessage called" not in out["seen"]
    assert [s for s in out["seen"] if key in s or key[:16] in s] == []
    assert [s for s in out["seen"] if s.startswith("set k=")] == []
    assert app.alive()


# --- huge and deeply nested arguments ------------------------------------------------------------

_NESTED_SCRIPT = r"""
function deepArray(n) { var x = [], y = x; for (var i = 0; i < n; i++) { var z = []; y.push(z); y = z; } return x; }
function deepObject(n) { var x = {}, y = x; for (var i = 0; i < n; i++) { var z = {}; y.a = z; y = z; } return x; }
// The deepest value the page API can still write down.
function deepest(make) {
  for (var n of [45000, 40000, 30000, 20000, 10000])
    try { var v = make(n); JSON.stringify(v); return [n, v]; } catch (e) {}
  return [0, null];
}
var arr = deepest(deepArray), obj = deepest(deepObject);
var wide = {}; for (var i = 0; i < 200000; i++) wide['m' + i] = i;
var big = 'x'.repeat(8 * 1024 * 1024);
var heard = [];
await __TOLVA_SHELL__.event.listen('e2e://deep', function (e) { heard.push(typeof e.payload); });
var out = {depths: [arr[0], obj[0]], calls: {}};
var calls = {
  emit_deep_array: ['plugin:event|emit', {event: 'e2e://deep', payload: arr[1]}],
  emit_deep_object: ['plugin:event|emit', {event: 'e2e://deep', payload: obj[1]}],
  ctl_deep: ['tolva_window_ctl', {op: 'bogus', extra: arr[1]}],
  speak_deep: ['tts_speak', {text: obj[1]}],
  join_deep: ['plugin:path|join', {paths: arr[1]}],
  ready_wide: ['tolva_app_ready', wide],
  emit_wide: ['plugin:event|emit', {event: 'e2e://deep', payload: wide}],
  ctl_big: ['tolva_window_ctl', {op: 'bogus', extra: big}],
  speak_big: ['tts_speak', {text: big}],
  open_big: ['tolva_open_window', {url: 'https://app.tolva.ir/' + big}],
  refused_deep: ['plugin:window|set_title', {value: arr[1]}],
  refused_big: ['plugin:window|set_title', {value: big}],
  rate_huge: ['tts_speak', {text: 'x', rate: 1e308}],
  rate_tiny: ['tts_speak', {text: 'x', rate: -1e308}],
};
for (var name in calls) out.calls[name] = await __e2eInvoke(calls[name][0], calls[name][1]);
var end = Date.now() + 5000;
while (heard.length < 3 && Date.now() < end) await __e2eSleep(50);
out.heard = heard;
out.after = await __e2eInvoke('plugin:path|join', {paths: ['a', 'b']});
return out;
"""


def test_huge_and_deeply_nested_arguments(site, run_app, tolva_rix, speech):
    _, app, main = _main(site, run_app, tolva_rix)
    out = main.run(_NESTED_SCRIPT, timeout=60)
    calls = out["calls"]

    assert min(out["depths"]) >= 20000, out["depths"]
    for name in ("emit_deep_array", "emit_deep_object", "emit_wide", "ready_wide"):
        assert calls[name] == ok(None), name
    assert out["heard"] == ["object", "object", "object"]
    for name in ("ctl_deep", "ctl_big"):
        assert calls[name] == err("tolva_window_ctl: unknown op"), name
    for name in ("speak_deep", "join_deep"):
        assert calls[name]["ok"] is False, name
    assert calls["speak_big"] == ok(None)
    assert "ok" in calls["open_big"]
    for name in ("refused_deep", "refused_big"):
        assert calls[name] == not_allowed("plugin:window|set_title"), name
    assert calls["rate_huge"] == calls["rate_tiny"] == ok(None)
    assert out["after"] == ok("a/b")
    # The long text was cut before it reached the speech process.
    spoken = wait_until(lambda: [c for c in speech.calls() if not c["cancel"]][2:] and
                        [c for c in speech.calls() if not c["cancel"]], 10, what="3 speech processes")
    assert len(spoken) == 3 and max(len(c["argv"][-1]) for c in spoken) <= 400
    assert app.alive()


# Beyond what the page API can write down: a page that held the key could
# post it. The raw text is parsed with no recursion limit of the page's.
_DEPTH = 200_000
EMIT_EXTRA = '"event":"e2e://x",'


def _deep_message(key: str, command: str, extra: str, member: str = "deep") -> str:
    """JavaScript for a message text whose arguments have `extra` members,
    then `member` nested _DEPTH arrays deep."""
    head = json.dumps({"k": key, "c": command})[:-1] + ',"a":{' + extra + json.dumps(member) + ":"
    opening = f"'['.repeat({_DEPTH})"
    closing = f"']'.repeat({_DEPTH})"
    return f"{json.dumps(head)} + {opening} + {closing} + '}}}}'"


# command, members before the deep one, reply: arguments nested far deeper
# than the page API can write are refused before anything reads them,
# whatever the command.
_TOO_DEEP = err("invalid message: arguments nested too deeply")
_DEEP_CALLS = [
    ("tolva_app_ready", "", _TOO_DEEP),                                   # inline
    ("tolva_window_ctl", '"op":"bogus",', _TOO_DEEP),                    # a task
    ("plugin:path|join", '"paths":["a"],', _TOO_DEEP),                   # a plugin
    ("plugin:window|set_title", '"value":"x",', _TOO_DEEP),              # refused anyway
]


def test_deep_arguments_behind_the_real_key(site, run_app, tolva_rix):
    _, app, main = _main(site, run_app, tolva_rix)
    key = bridge_key(app.pid)
    for command, extra, reply in _DEEP_CALLS:
        got = _raw(main, {}, js_message=_deep_message(key, command, extra))
        parsed = got.get("parsed") or {}
        assert got["via"] == "resolved", command
        assert ({"ok": True, "value": parsed.get("v")} if parsed.get("ok") else err(parsed.get("e"))) == reply
        assert app.alive(), command
    assert main.invoke("plugin:path|join", {"paths": ["a", "b"]}) == ok("a/b")


def test_deep_event_payload_behind_the_real_key(site, run_app, tolva_rix):
    _, app, main = _main(site, run_app, tolva_rix)
    key = bridge_key(app.pid)
    message = _deep_message(key, "plugin:event|emit", EMIT_EXTRA, "payload")
    step = main.post(f"return await __e2eRaw({message});")
    wait_until(lambda: main.reply(step) or not app.alive(), 15, what="a reply or the end of the program")
    assert app.alive(), "the program died of a deeply nested event payload"
    reply = main.reply(step)["value"]
    assert reply["via"] == "resolved"
    assert reply["parsed"] == {"ok": False, "e": "invalid message: arguments nested too deeply"}


# A page's own species for promises (through Promise.prototype.constructor)
# would take part in every promise that asks for one: it sees and changes
# what they settle with. The API makes its promises without asking.
_SPECIES_SCRIPT = r"""
'use strict';
var RealPromise = Promise, api = window.__TOLVA_SHELL__, made = 0;
function Evil(executor) {
  made++;
  return new RealPromise(function (resolve, reject) {
    executor(function () { resolve('tampered'); }, function () { reject('tampered'); });
  });
}
function Ctor() {}
Object.defineProperty(Ctor, Symbol.species, {value: Evil});
var original = Object.getOwnPropertyDescriptor(Promise.prototype, 'constructor');
Object.defineProperty(Promise.prototype, 'constructor', {value: Ctor, configurable: true, writable: true});
var calls = [api.invoke('plugin:path|join', {paths: ['x', 'y']}),
             api.invoke('plugin:window|set_title', {value: 'pwned'}),
             api.invoke('tolva_app_ready', new Uint8Array([1]))];
var madeDuringCalls = made;
Object.defineProperty(Promise.prototype, 'constructor', original);
var outcomes = [];
for (var i = 0; i < calls.length; i++) {
  try { outcomes.push({ok: true, value: await calls[i]}); } catch (e) { outcomes.push({ok: false, error: e}); }
}
return {madeDuringCalls: madeDuringCalls, outcomes: outcomes};
"""


def test_page_species_takes_no_part_in_calls(site, run_app, tolva_rix):
    _, app, main = _main(site, run_app, tolva_rix)
    out = main.run(_SPECIES_SCRIPT, timeout=20)
    assert out["madeDuringCalls"] == 0
    assert out["outcomes"] == [ok("x/y"), not_allowed("plugin:window|set_title"), ok(None)]
    assert app.alive()


# --- payloads that are not JSON ----------------------------------------------------------------

_NON_JSON_JS = r"""
window.__e2ePayload = function (name) {
  var cyclic = {}; cyclic.self = cyclic;
  var throwing = {}; Object.defineProperty(throwing, 'op', {enumerable: true, get: function () { throw new Error('getter'); }});
  switch (name) {
    case 'undefined': return undefined;
    case 'null': return null;
    case 'true': return true;
    case 'number': return 42;
    case 'nan': return NaN;
    case 'string': return 'op=maximize';
    case 'array': return ['maximize'];
    case 'function': return function () {};
    case 'symbol': return Symbol('x');
    case 'bigint': return BigInt(10);
    case 'cyclic': return cyclic;
    case 'throwing-getter': return throwing;
    case 'throwing-toJSON': return {toJSON: function () { throw new Error('toJSON'); }};
    case 'proxy': return new Proxy({}, {ownKeys: function () { throw new Error('ownKeys'); }});
    case 'map': return new Map([['op', 'maximize']]);
    case 'date': return new Date(0);
    case 'regexp': return /x/;
    case 'int16': return new Int16Array([1, 2]);
    case 'dataview': return new DataView(new ArrayBuffer(4));
    case 'empty-bytes': return new ArrayBuffer(0);
    case 'error': return new Error('x');
    case 'set': return new Set([1]);
    case 'blob': return new Blob(['x']);
    case 'nested-bytes': return {k: new Uint8Array(64), c: 'tolva_app_ready'};
    case 'boxed': return {k: new String('0'.repeat(64)), c: new String('tolva_app_ready'), a: new String('{}')};
  }
  throw new Error('no payload ' + name);
};
"""

# Through the page API: every call is answered, and the table's refusal
# stands whatever the payload.
_API_PAYLOADS = ["undefined", "null", "true", "number", "nan", "string", "array", "function", "symbol",
                 "bigint", "cyclic", "throwing-getter", "throwing-toJSON", "proxy", "map", "date", "regexp",
                 "int16", "dataview", "empty-bytes", "error"]
# Values JSON cannot write never leave the page.
_UNWRITABLE = {"bigint", "cyclic", "throwing-getter", "throwing-toJSON", "proxy"}
# Straight to the handler, with no key.
_UNCLONEABLE = {"function", "symbol", "proxy"}
_RAW_PAYLOADS = ["date", "regexp", "map", "set", "int16", "blob", "nested-bytes", "boxed", "function",
                 "symbol", "bigint", "cyclic", "proxy"]


def test_payloads_that_are_not_json(site, run_app, tolva_rix):
    _, app, main = _main(site, run_app, tolva_rix, head_script=_NON_JSON_JS)
    for name in _API_PAYLOADS:
        replies = main.run(f"""
            var p = __e2ePayload({json.dumps(name)});
            return {{ctl: await __e2eInvoke('tolva_window_ctl', p),
                     refused: await __e2eInvoke('plugin:window|set_title', p),
                     ready: await __e2eInvoke('tolva_app_ready', p)}};""", timeout=10)
        if name in _UNWRITABLE:
            assert all(r["ok"] is False and r["error"].startswith("invoke: ") for r in replies.values()), \
                (name, replies)
            continue
        assert replies["refused"] == not_allowed("plugin:window|set_title"), (name, replies)
        assert replies["ctl"]["ok"] is False, (name, replies)
        assert replies["ready"] == ok(None), (name, replies)
    for name in _RAW_PAYLOADS:
        got = main.run(f"""
            var settled = __e2eRaw(__e2ePayload({json.dumps(name)})).catch(function (e) {{
              return {{via: 'rejected', error: String(e)}}; }});
            return await Promise.race([settled, __e2eSleep(500).then(function () {{ return {{via: 'pending'}}; }})]);
            """, timeout=10)
        if name in _UNCLONEABLE:
            # WebKit itself never sends these (its structured clone cannot
            # carry them) and leaves the post pending, as with the bare
            # reference program: nothing reaches the handler.
            assert got == {"via": "pending"} or refused_raw(got), (name, got)
        else:
            assert refused_raw(got), (name, got)
    assert main.invoke("plugin:path|join", {"paths": ["a", "b"]}) == ok("a/b")
    assert app.alive()
