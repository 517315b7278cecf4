"""tolva-rix's main road, from the outside: which address the main window
opens for a first argument (a web address or the shell's embedded page),
the start address and boot language handed to the page letter for letter,
the WebKit defaults its web processes inherit, the stop on an argument that
is not UTF-8, and the start-up log line with shared sign-in off. (The plain
start, title and maximizing: test_tolva_rix.py.)"""

import signal
import time
import urllib.parse

import pytest

from harness.inspector import Inspector
from harness.names import PANEL_HOST, PANEL_URL
from harness.procs import cmdline, environ, process_tree, wait_until
from harness.server import Response, html_page

pytestmark = pytest.mark.tolva_rix

ENGLISH_TITLE = "Vocalla"

_GLOBALS_SCRIPT = """
__e2eReport('globals', {
  href: location.href,
  panelUrl: window.__TV_PANEL_URL,
  bootLang: window.__TV_BOOT_LANG,
});
"""

OFF = {"TOLVA_SHARED_SIGNIN": "0"}


def _serve_globals_everywhere(site):
    # Every path of every host: whatever the window opens reports itself.
    site.route("/", lambda _req: Response(body=html_page(_GLOBALS_SCRIPT, title="page")), prefix=True)


def _page_requests(site):
    return [r for r in site.requests if r.path != "/__result" and r.path != "/favicon.ico"]


# --- deep links ---------------------------------------------------------------

@pytest.mark.parametrize("args, path, query, href", [
    # Another path, a query and a fragment on the panel's host: opened as given.
    (("https://app.tolva.ir/app/rix/deep?q=1&x=%20#frag",),
     "/app/rix/deep", "q=1&x=%20", "https://app.tolva.ir/app/rix/deep?q=1&x=%20#frag"),
    # Ports are not compared; the start address keeps the ":443" that the
    # page's own address drops.
    (("https://app.tolva.ir:443/somewhere/else?y=2",),
     "/somewhere/else", "y=2", "https://app.tolva.ir/somewhere/else?y=2"),
    # Host letters in capitals: the same host once parsed, the text unchanged.
    (("https://APP.Tolva.IR/app/rix/Case?Q=A",),
     "/app/rix/Case", "Q=A", "https://app.tolva.ir/app/rix/Case?Q=A"),
    # The host compared is the parsed one: percent-decoded, and mapped as
    # domain to ASCII maps it (FULLWIDTH FULL STOP is a dot).
    (("https://app%2Etolva.ir/app/rix/pct",), "/app/rix/pct", "", "https://app.tolva.ir/app/rix/pct"),
    (("https://app\uff0etolva.ir/app/rix/wide",), "/app/rix/wide", "", "https://app.tolva.ir/app/rix/wide"),
    # User info is not compared either (the page cannot report, see below).
    (("https://someone@app.tolva.ir/app/rix/user",), "/app/rix/user", "", None),
], ids=["path-query-fragment", "explicit-port", "upper-case-host", "percent-encoded-host", "fullwidth-dot",
        "user-info"])
def test_deep_link_on_panel_host_opens_that_address(site, run_app, tolva_rix, args, path, query, href):
    _serve_globals_everywhere(site)
    app = run_app(tolva_rix, args, env={**OFF, "LANG": "en_US.UTF-8"})
    site.wait_request(path=path, timeout=30)

    first = _page_requests(site)[0]
    assert (first.scheme, first.host, first.path, first.raw_query) == ("https", PANEL_HOST, path, query)
    # A page whose address carries user info cannot fetch a relative URL
    # (fetch refuses credentials in it), so that one cannot report.
    if href is not None:
        result = site.wait_result("globals", timeout=30)
        assert result["href"] == href
        assert result["panelUrl"] == args[0]
    assert app.alive()


@pytest.mark.parametrize("args", [
    # http on the panel's host.
    ("http://app.tolva.ir/app/rix/deep",),
    # Another host, a subdomain of the panel's host, a look-alike host.
    ("https://evil.example/app/rix/deep",),
    ("https://sub.app.tolva.ir/app/rix/deep",),
    ("https://app.tolva.ir.evil.example/app/rix/deep",),
    # A trailing dot names the same DNS host, but not the same host text.
    ("https://app.tolva.ir./app/rix/deep",),
    # Not an absolute URL.
    ("/app/rix/deep",),
    ("app.tolva.ir/app/rix/deep",),
    # A valid deep link, but only as the second argument.
    ("hello", "https://app.tolva.ir/app/rix/deep"),
], ids=["http", "foreign-host", "panel-subdomain", "look-alike", "trailing-dot", "path-only", "no-scheme",
         "second-argument"])
def test_refused_deep_link_opens_panel_url(site, run_app, tolva_rix, args):
    _serve_globals_everywhere(site)
    app = run_app(tolva_rix, args, env={**OFF, "LANG": "en_US.UTF-8"})
    result = site.wait_result("globals", timeout=30)

    assert result["panelUrl"] == PANEL_URL
    assert result["href"] == PANEL_URL
    # The refused address is never asked for, not even first.
    requests = _page_requests(site)
    assert [(r.scheme, r.host, r.path, r.raw_query) for r in requests[:1]] == [
        ("https", PANEL_HOST, "/app/rix", "standalone=1&sv=1.0.0.16")]
    assert not [r for r in requests if r.path == "/app/rix/deep"]
    assert app.alive()


@pytest.mark.parametrize("deep_link", [
    # The parser accepts the scheme in capitals and surrounding blanks, but
    # the page address does not begin with "http": the embedded page.
    "HTTPS://APP.TOLVA.IR/app/rix",
    "  https://app.tolva.ir/app/rix",
], ids=["upper-case-scheme", "leading-blanks"])
def test_deep_link_not_starting_with_http_shows_embedded_page(site, run_app, tolva_rix, deep_link):
    _serve_globals_everywhere(site)
    inspector = Inspector()
    app = run_app(tolva_rix, [deep_link], env={**OFF, "LANG": "en_US.UTF-8", **inspector.env()})
    window = app.wait_window()
    wait_until(window.maximized, 10, what="main window maximized")
    assert window.title() == ENGLISH_TITLE

    # The one page is the shell's own, not a web address: the embedded,
    # empty fallback page (no title).
    (target,) = inspector.wait_targets(lambda ts: len(ts) == 1 and ts[0].url.endswith("/index.html"))
    url = urllib.parse.urlsplit(target.url)
    assert url.scheme not in ("http", "https", "") and url.path == "/index.html", target
    assert target.title == ""
    # Nothing reaches the server, then or a little later.
    time.sleep(1.0)
    assert site.requests == []
    assert inspector.targets() == [target]
    assert app.alive()


# --- what the page is handed ------------------------------------------------------

_VERBATIM_SCRIPT = """
__e2eReport('verbatim', {panelUrl: window.__TV_PANEL_URL, bootLang: window.__TV_BOOT_LANG,
                         injected: typeof window.__pwned});
"""


@pytest.mark.parametrize("deep_link, lang, boot_lang", [
    # A quote in the address must not end the script's string early.
    ('https://app.tolva.ir/app/rix?x=";window.__pwned=1;//', "en_US.UTF-8", "en"),
    ('https://app.tolva.ir/app/rix?x=\\";window.__pwned=2;//\\', "en_US.UTF-8", "en"),
    # Line breaks of both kinds (the parser drops tab and line feed), a
    # no-break space and Persian letters: the text as given.
    ("https://app.tolva.ir/app/rix/\u0633\u0644\u0627\u0645?a=1\n\t&b=\u2028\u2029&c=\u00a0;window.__pwned=3",
     "fa_IR.UTF-8", "fa"),
    # The boot language is two bytes of whatever LANG holds, quotes included.
    ("https://app.tolva.ir/app/rix", '";', '";'),
    ("https://app.tolva.ir/app/rix", "\\n_X", "\\n"),
    # Full lower-casing: KELVIN SIGN (three bytes) becomes "k".
    ("https://app.tolva.ir/app/rix", "\u212aA_GE.UTF-8", "ka"),
], ids=["quote", "backslash-quote", "line-breaks", "lang-quote", "lang-backslash", "lang-kelvin"])
def test_page_gets_start_address_and_boot_lang_verbatim(site, run_app, tolva_rix, deep_link, lang, boot_lang):
    site.route("/", lambda _req: Response(body=html_page(_VERBATIM_SCRIPT)), prefix=True)
    app = run_app(tolva_rix, [deep_link], env={**OFF, "LANG": lang})
    result = site.wait_result("verbatim", timeout=30)

    assert result["panelUrl"] == deep_link
    assert result["bootLang"] == boot_lang
    assert result["injected"] == "undefined"
    assert app.alive()


# --- WebKit defaults ------------------------------------------------------------

@pytest.mark.parametrize("given, expected", [
    # Unset: both default to "1".
    ({}, {"WEBKIT_DISABLE_COMPOSITING_MODE": b"1", "WEBKIT_DISABLE_DMABUF_RENDERER": b"1"}),
    # Present values stay whatever they are: "0", empty, not UTF-8.
    ({"WEBKIT_DISABLE_COMPOSITING_MODE": "0"},
     {"WEBKIT_DISABLE_COMPOSITING_MODE": b"0", "WEBKIT_DISABLE_DMABUF_RENDERER": b"1"}),
    ({"WEBKIT_DISABLE_COMPOSITING_MODE": "", "WEBKIT_DISABLE_DMABUF_RENDERER": "0"},
     {"WEBKIT_DISABLE_COMPOSITING_MODE": b"", "WEBKIT_DISABLE_DMABUF_RENDERER": b"0"}),
    ({"WEBKIT_DISABLE_DMABUF_RENDERER": "\udcff"},
     {"WEBKIT_DISABLE_COMPOSITING_MODE": b"1", "WEBKIT_DISABLE_DMABUF_RENDERER": b"\xff"}),
], ids=["unset", "compositing-0", "empty-and-0", "not-utf8"])
def test_webkit_defaults_reach_web_process(site, run_app, tolva_rix, given, expected):
    _serve_globals_everywhere(site)
    app = run_app(tolva_rix, env={**OFF, "LANG": "en_US.UTF-8", **given})
    site.wait_result("globals", timeout=30)

    web = app.web_processes()
    assert web, "no WebKitWebProcess below the program"
    # The network process is started by the program too and inherits the same.
    others = [pid for pid in process_tree(app.pid)
              if (argv := cmdline(pid)) and argv[0].endswith("WebKitNetworkProcess")]
    for pid in [p["pid"] for p in web] + others:
        env = environ(pid)
        got = {name: env.get(name) for name in expected}
        assert got == expected, f"pid {pid} {cmdline(pid)[:1]}"


# --- arguments that are not UTF-8 ----------------------------------------------

@pytest.mark.parametrize("program_name, args", [
    (None, ("\udcff",)),
    (None, ("https://app.tolva.ir/app/rix", "x\udcfey")),
    # Checked before the switches are looked at: no switch runs.
    (None, ("--tolva-signin-state", "\udcc3")),
    # The program's own name is an argument too.
    ("tolva-\udcff", ()),
], ids=["first", "second", "beside-a-switch", "program-name"])
def test_argument_not_utf8_aborts_before_any_window(site, run_app, tolva_rix, tmp_path, program_name, args):
    _serve_globals_everywhere(site)
    binary = tolva_rix
    if program_name is not None:
        binary = tmp_path / program_name
        binary.symlink_to(tolva_rix)
    app = run_app(binary, args, env={**OFF, "LANG": "en_US.UTF-8"})
    status = app.wait_exit(timeout=15)

    assert status == -signal.SIGABRT, app.stderr()
    assert app.stderr().strip(), "no message on standard error"
    assert app.stdout() == ""
    assert site.requests == []
    assert not app.signin_dir.exists()


# --- shared sign-in off ----------------------------------------------------------

@pytest.mark.parametrize("value", ["0", " 0 ", "\t0\n"], ids=["0", "blanks", "tab-newline"])
def test_shared_signin_off_logs_and_opens_start_address(site, run_app, tolva_rix, value):
    _serve_globals_everywhere(site)
    app = run_app(tolva_rix, env={"TOLVA_SHARED_SIGNIN": value, "LANG": "en_US.UTF-8"})
    result = site.wait_result("globals", timeout=30)

    assert result["href"] == PANEL_URL
    app.wait_stderr(r"^\[tolva-signin\] start: off$")
    signin_lines = [line for line in app.stderr().splitlines() if line.startswith("[tolva-signin]")]
    assert signin_lines == ["[tolva-signin] start: off"]
    # Off means no sign-in directory, keyring or service at all, nor the
    # HTTPS library the exchanges would load.
    assert not app.signin_dir.exists()
    assert not [r for r in site.requests if r.path.startswith("/api/")]
    with open(f"/proc/{app.pid}/maps") as maps:
        assert "libcurl" not in maps.read()
