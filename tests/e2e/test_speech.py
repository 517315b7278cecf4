"""tolva-rix's page script and speech commands: the panel's speech messages
reach spd-say with exactly the arguments they ask for, pings are answered
only when there is speech, the commands without any spd-say; and the scope
guard that sends a window on the site's launcher back to its start address,
a limited number of times. Select with `-m tolva_rix`."""

import json
import time

import pytest

from harness.names import FOREIGN_HOST, PANEL_HOST, PANEL_URL
from harness.procs import wait_until
from harness.rix_ext import RemoteControl, start_rix
from harness.server import Response, html_page

pytestmark = pytest.mark.tolva_rix

# Collects the bridge's pongs; the panel's messages go to the page's own
# window, as a top-level panel posts to its parent.
_PONGS_JS = r"""
window.__pongs = 0;
window.addEventListener('message', function (e) {
  if (e.data && e.data.type === 'tolva.tts.pong') window.__pongs++;
});
"""

# A frame on another host that posts one speech message to its parent.
_FRAME_JS = r"""
var message = JSON.parse(decodeURIComponent(location.hash.slice(1)));
parent.postMessage(message, '*');
__e2eReport('frame-posted', {origin: location.origin});
"""

# How long a message that must be dropped is given to show up anyway.
DROP_WAIT = 0.6


def _driven_main(site, run_app, tolva_rix, env=None):
    rc = RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST, head_script=_PONGS_JS)
    app = start_rix(run_app, tolva_rix, env=env)
    return app, rc.wait_ready("main")


def _ping_until_pong(main, timeout=10.0):
    main.run("window.postMessage({type: 'tolva.tts.ping'}, '*');")
    wait_until(lambda: main.run("return window.__pongs") > 0, timeout, 0.1, what="a pong")


def _post(main, message):
    main.run(f"window.postMessage({json.dumps(message)}, '*');")


def _post_from_frame(site, main, host, message):
    site.page("/frame", html_page(_FRAME_JS), host=host)
    before = len([r for r in site.results if r.name == "frame-posted"])
    fragment = json.dumps(message)
    main.run(f"""
      var f = document.createElement('iframe');
      f.src = 'https://{host}/frame#' + encodeURIComponent({json.dumps(fragment)});
      document.body.appendChild(f);""")
    site.wait_results("frame-posted", before + 1, timeout=10)


A400 = "a" * 400

# One message each: who sends it, the message, and the arguments of the
# speech process it must start after one cancel run (None: dropped, nothing
# is started).
SPEAK_TABLE = [
    # Persian, with the page's rate scaled and the region cut off the language.
    ("self", {"type": "tolva.tts.speak", "text": "سلام دنیا", "lang": "fa-IR", "rate": 1.5},
     ["-r", "50", "-l", "fa", "--", "سلام دنیا"]),
    # Below the native floor: the bridge lets 0.05 through, the command bounds it.
    ("self", {"type": "tolva.tts.speak", "text": "hello", "lang": "en_US", "rate": 0.05},
     ["-r", "-90", "-l", "en", "--", "hello"]),
    # No lang, no rate: the bridge's fa-IR and 1.0. Text that looks like
    # options is trimmed by the bridge and spoken after "--".
    ("self", {"type": "tolva.tts.speak", "text": "  -C --help \n"},
     ["-r", "0", "-l", "fa", "--", "-C --help"]),
    # A rate above 2 becomes 1.0 in the bridge; an empty lang is passed on.
    ("self", {"type": "tolva.tts.speak", "text": "x", "lang": "", "rate": 3},
     ["-r", "0", "-l", "", "--", "x"]),
    # Exactly 2 passes; 1.125 rounds half away from zero.
    ("self", {"type": "tolva.tts.speak", "text": "two", "lang": "de", "rate": 2},
     ["-r", "100", "-l", "de", "--", "two"]),
    ("self", {"type": "tolva.tts.speak", "text": "eighth", "lang": "en", "rate": 1.125},
     ["-r", "13", "-l", "en", "--", "eighth"]),
    # 500 characters are cut to 400.
    ("self", {"type": "tolva.tts.speak", "text": "a" * 500, "lang": "en"},
     ["-r", "0", "-l", "en", "--", A400]),
    # 400 blanks and then words: cut first, then trimmed to nothing.
    ("self", {"type": "tolva.tts.speak", "text": " " * 400 + "words"}, None),
    # A foreign frame is no trusted sender; a frame on the site's domain is.
    (FOREIGN_HOST, {"type": "tolva.tts.speak", "text": "from afar", "lang": "en"}, None),
    ("other.tolva.ir", {"type": "tolva.tts.speak", "text": "from the site", "lang": "en"},
     ["-r", "0", "-l", "en", "--", "from the site"]),
]


def test_speech_messages_reach_spd_say_after_one_cancel_run(site, run_app, tolva_rix, speech):
    _app, main = _driven_main(site, run_app, tolva_rix)
    # A pong settles the bridge's one probe: every later message sees
    # native speech available.
    _ping_until_pong(main)
    assert speech.calls() == []

    expected = []
    for sender, message, argv in SPEAK_TABLE:
        if sender == "self":
            _post(main, message)
        else:
            _post_from_frame(site, main, sender, message)
        if argv is None:
            time.sleep(DROP_WAIT)
        else:
            expected += [["-C"], argv]
            speech.wait_calls(len(expected))
    # Each speech process comes only after its cancel run has ended; the
    # dropped messages started nothing at all.
    assert [c["argv"] for c in speech.calls()] == expected


def test_speech_commands_called_directly(site, run_app, tolva_rix, speech):
    _app, main = _driven_main(site, run_app, tolva_rix)
    assert main.invoke("tts_available") == {"ok": True, "value": True}

    assert main.invoke("tts_stop") == {"ok": True, "value": None}
    assert [c["argv"] for c in speech.wait_calls(1)] == [["-C"]]

    # Only blanks and line breaks: null, and not even a cancel run.
    assert main.invoke("tts_speak", {"text": " \n\t "}) == {"ok": True, "value": None}
    # A rate given as text is the shell's argument error: nothing runs.
    refused = main.invoke("tts_speak", {"text": "hi", "rate": "fast"})
    assert not refused["ok"] and refused["error"].startswith("invalid args `rate` for command `tts_speak`"), refused
    assert main.invoke("tts_speak", {"lang": "en"}) == \
        {"ok": False, "error": "command tts_speak missing required key text"}
    # Straight from the page, no lang gives no "-l"; the blanks around the
    # words are kept; the JSON integer 1 is the rate 1.0.
    assert main.invoke("tts_speak", {"text": " -C ", "rate": 1}) == {"ok": True, "value": None}
    calls = speech.wait_calls(3)
    assert [c["argv"] for c in calls] == [["-C"], ["-C"], ["-r", "0", "--", " -C "]]


def test_without_spd_say_nothing_speaks_and_pings_go_unanswered(site, run_app, tolva_rix, speech):
    speech.hide_real()
    _app, main = _driven_main(site, run_app, tolva_rix)

    main.run("window.postMessage({type: 'tolva.tts.ping'}, '*');")
    for cmd, args, reply in [
        ("tts_speak", {"text": "hi", "lang": "en"}, {"ok": False, "error": "no tts backend"}),
        # Before the text is looked at: an empty text gets the same.
        ("tts_speak", {"text": ""}, {"ok": False, "error": "no tts backend"}),
        ("tts_stop", {}, {"ok": True, "value": None}),
        ("tts_available", {}, {"ok": True, "value": False}),
    ]:
        assert main.invoke(cmd, args) == reply, cmd
    # The bridge's probe was asked before the calls above were answered, so
    # it has its answer by now; a pong would have arrived.
    time.sleep(DROP_WAIT)
    assert main.run("return window.__pongs") == 0


# --- scope guard ------------------------------------------------------------------

# The panel page sends its window to the site's launcher shortly after it
# loaded, carrying its own `tvb` along as a page with a counter would.
_LEAVE_FOR_LAUNCHER_JS = r"""
window.addEventListener('load', function () {
  %(before)s
  var tvb = new URLSearchParams(location.search).get('tvb');
  setTimeout(function () { location.href = '/' + (tvb === null ? '' : '?tvb=' + tvb); }, 50);
});
"""

# The launcher reports where it stayed (a return replaces it long before).
_LAUNCHER_JS = r"""
setTimeout(function () {
  var record = null, storage = 'ok';
  try { record = sessionStorage.getItem('tolva.scope.bounce'); } catch (e) { storage = e.name; }
  __e2eReport('stayed', {href: location.href, record: record, storage: storage});
}, 400);
"""

START_QUERY = PANEL_URL.split("?", 1)[1]


def _serve_bounce(site, before="", launcher_headers=None):
    site.page("/app/rix", html_page(_LEAVE_FOR_LAUNCHER_JS % {"before": before}), host=PANEL_HOST)
    site.route("/", lambda _req: Response(body=html_page(_LAUNCHER_JS),
                                          headers=dict(launcher_headers or {})), host=PANEL_HOST)


def _queries(site, path):
    return [r.raw_query for r in site.requests_for(path, host=PANEL_HOST)]


def test_scope_guard_returns_three_times_then_lets_the_window_stay(site, run_app, tolva_rix):
    _serve_bounce(site)
    start = time.monotonic()
    start_rix(run_app, tolva_rix)
    stayed = site.wait_result("stayed", timeout=30)
    time.sleep(1.0)  # room for a fourth return that must not come

    assert time.monotonic() - start < 15, "the run must fit in one bounce window"
    # The first load and three returns to the start address itself, each
    # after one landing on the launcher; the fourth landing stays.
    assert _queries(site, "/app/rix") == [START_QUERY] * 4
    assert _queries(site, "/") == [""] * 4
    assert stayed["href"] == f"https://{PANEL_HOST}/"
    assert json.loads(stayed["record"])["n"] == 3


@pytest.mark.parametrize("before, launcher_headers, storage", [
    # A bounce record that is not JSON: the guard cannot read its count.
    ("sessionStorage.setItem('tolva.scope.bounce', '{not json');", None, "ok"),
    # A sandboxed launcher document has an opaque origin, and its
    # sessionStorage throws on access. (A page cannot break the storage of
    # the next document itself: every document gets fresh prototypes.)
    ("", {"Content-Security-Policy": "sandbox allow-scripts"}, "SecurityError"),
], ids=["bad-record", "storage-throws"])
def test_scope_guard_counts_in_the_address_without_storage(site, run_app, tolva_rix, before,
                                                           launcher_headers, storage):
    _serve_bounce(site, before, launcher_headers)
    start_rix(run_app, tolva_rix)
    site.wait_request("/", host=PANEL_HOST, timeout=30,
                      predicate=lambda r: r.raw_query == "tvb=2")
    time.sleep(1.5)  # room for a third return that must not come

    assert _queries(site, "/app/rix") == [START_QUERY, f"{START_QUERY}&tvb=1", f"{START_QUERY}&tvb=2"]
    assert _queries(site, "/") == ["", "tvb=1", "tvb=2"]
    stayed = site.wait_result("stayed", timeout=5)
    assert (stayed["href"], stayed["storage"]) == (f"https://{PANEL_HOST}/?tvb=2", storage)
