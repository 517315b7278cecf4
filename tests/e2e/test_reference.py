"""The harness, proven with the bare WebKitGTK program (bench/webview-ref):
names, loopback, TLS trust, the X display and window manager, result
collection, and the bare script-message transport that the shell's bridge
is measured against."""

import json

import pytest

from harness.procs import wait_until
from harness.server import Response, html_page
from harness.xwd import png_size

pytestmark = pytest.mark.reference

OTHER_HOSTS = ["play.tolva.ir", "other.tolva.ir", "deep.sub.tolva.ir", "tolva.ir", "evil.example"]

# Reports where the page is, how long start-up took, and whether every
# other name of the namespace answers over TLS.
_HELLO_SCRIPT = """
window.addEventListener('load', async function () {
  var loadNow = Date.now();
  var hosts = %s, fetched = {};
  for (var h of hosts) {
    try {
      var r = await fetch('https://' + h + '/e2e/ping', {cache: 'no-store'});
      fetched[h] = r.status + ' ' + (await r.json()).host;
    } catch (e) { fetched[h] = 'error: ' + e; }
  }
  __e2eReport('hello', {
    href: location.href, origin: location.origin, secure: window.isSecureContext,
    mainEpochMs: window.__REF_MAIN_EPOCH_MS, loadEpochMs: loadNow,
    sinceNavigationMs: performance.now(), fetched: fetched,
  });
});
"""


def _serve_ping(site):
    site.route("/e2e/ping", lambda req: Response.json(
        {"host": req.host}, headers={"Access-Control-Allow-Origin": "*"}))


@pytest.mark.parametrize("url, origin", [
    # The panel's own host, over TLS with the namespace's test CA.
    ("https://app.tolva.ir/e2e/hello?x=1&y=%C3%A9", "https://app.tolva.ir"),
    # Plain HTTP on another name (the refusal cases of the program need it).
    ("http://other.tolva.ir/e2e/hello?x=1&y=%C3%A9", "http://other.tolva.ir"),
])
def test_page_loads_and_reports(site, run_app, webview_ref, url, origin):
    _serve_ping(site)
    site.page("/e2e/hello", html_page(_HELLO_SCRIPT % json.dumps(OTHER_HOSTS)))

    app = run_app(webview_ref, [url])
    result = site.wait_result("hello", timeout=30)

    assert result["href"] == url
    assert result["origin"] == origin
    assert result.scheme == origin.split(":")[0] and result.host == origin.split("//")[1]
    if origin.startswith("https"):
        assert result["secure"] is True
        # From an https page every other name resolves and is trusted.
        assert result["fetched"] == {h: f"200 {h}" for h in OTHER_HOSTS}
    # main() runs before the first page script, and start-up takes seconds,
    # not minutes: anything else means the clock probe is broken.
    startup_ms = result["loadEpochMs"] - result["mainEpochMs"]
    assert 0 < startup_ms < 60_000, startup_ms

    (request,) = [r for r in site.requests_for("/e2e/hello")]
    assert request.raw_query == "x=1&y=%C3%A9"
    assert request.query == {"x": ["1"], "y": ["é"]}
    assert "AppleWebKit" in request.header("user-agent")
    assert app.alive()


def test_script_message_round_trip(site, run_app, webview_ref):
    site.page("/e2e/bridge", html_page("""
window.addEventListener('load', async function () {
  var echo = window.webkit.messageHandlers.refEcho, sink = window.webkit.messageHandlers.refSink;
  var out = {};
  try {
    out.reply = await echo.postMessage({text: 'سلام', n: [1, 2.5, null], ok: true});
    var t0 = performance.now(), rounds = 50;
    for (var i = 0; i < rounds; i++) await echo.postMessage(i);
    out.meanRoundTripMs = (performance.now() - t0) / rounds;
    sink.postMessage('x'.repeat(65536));
    out.sinkOk = true;
    out.invoke = await __e2eInvoke('tts_available', {});
  } catch (e) { out.error = String(e); }
  __e2eReport('bridge', out);
});
"""))
    run_app(webview_ref, ["https://app.tolva.ir/e2e/bridge"])
    result = site.wait_result("bridge", timeout=30)

    assert result.get("error") is None
    assert result["reply"] == {"text": "سلام", "n": [1, 2.5, None], "ok": True}
    assert result["sinkOk"] is True
    # The bare program has no command bridge: the helper says so instead of throwing.
    assert result["invoke"] == {"ok": False, "error": "no __TOLVA_SHELL__.invoke"}
    assert result["meanRoundTripMs"] > 0


def test_window_state_and_screenshot(site, run_app, webview_ref, display, screenshot):
    site.page("/e2e/window", html_page("""
function settled(name) {  // after the next paint
  requestAnimationFrame(() => requestAnimationFrame(() =>
    __e2eReport(name, {width: innerWidth, height: innerHeight})));
}
window.addEventListener('load', () => settled('up'));
window.addEventListener('resize', () => { if (innerWidth >= screen.width) settled('maximized'); });
""", body="<h1 style='font-size:80px'>webview-ref</h1>"))
    app = run_app(webview_ref, ["https://app.tolva.ir/e2e/window"])
    assert site.wait_result("up", timeout=30).data["width"] == 1280
    window = app.wait_window()

    assert window.title() == "webview-ref"
    assert not window.maximized()
    geometry = window.geometry()
    assert (geometry.width, geometry.height) == (1280, 800)

    # The window manager is what makes maximizing possible at all.
    window.set_maximized(True)
    wait_until(window.maximized, 5, what="maximized")
    assert site.wait_result("maximized", timeout=10).data["width"] == display.size[0]
    assert window.geometry().width == display.size[0]

    shot = screenshot("maximized")
    if shot is None:
        pytest.skip("xwd is not installed (Debian package x11-apps)")
    assert png_size(shot.read_bytes()) == display.size

    window.close()
    assert app.wait_exit(timeout=10) == 0


def test_web_process_runs_in_webkit_sandbox(site, run_app, webview_ref):
    # The namespace must not force the sandbox off: the program under test
    # runs with it, so the harness has to carry it.
    site.page("/e2e/up", html_page("window.addEventListener('load', () => __e2eReport('up', {}));"))
    app = run_app(webview_ref, ["https://app.tolva.ir/e2e/up"])
    site.wait_result("up", timeout=30)
    processes = app.web_processes()
    assert processes and all(p["sandboxed"] for p in processes), processes


def test_speech_recorder_and_hidden_backend(run_app, speech):
    # The program finds spd-say with `which` and may run it with any
    # environment; the recorder must be found first and log either way.
    app = run_app("/bin/sh", ["-c", 'which spd-say && spd-say -C && env -i "$(which spd-say)" -r 10 -l fa "سلام دنیا"'])
    assert app.wait_exit() == 0
    assert app.stdout().strip() == str(speech.bin_dir / "spd-say")
    calls = speech.calls()
    assert [c["argv"] for c in calls] == [["-C"], ["-r", "10", "-l", "fa", "سلام دنیا"]]
    assert [c["cancel"] for c in calls] == [True, False]

    speech.hide_real()
    app = run_app("/bin/sh", ["-c", "which spd-say; echo rc=$?"])
    app.wait_exit()
    assert app.stdout().strip() == "rc=1"


def test_keyring_only_when_asked(session_bus, request):
    # Nothing is started on demand on the private bus: without the keyring
    # fixture there is no Secret Service at all (a desktop with no keyring).
    assert not session_bus.has_name("org.freedesktop.secrets")
    keyring = request.getfixturevalue("keyring")
    keyring.store('{"v":1}', service="ir.tolva.desktop.signin", username="shared")
    assert keyring.lookup(service="ir.tolva.desktop.signin", username="shared") == '{"v":1}'
    keyring.clear(service="ir.tolva.desktop.signin", username="shared")
    assert keyring.lookup(service="ir.tolva.desktop.signin", username="shared") is None
