"""tolva-rix itself: the main window opens the panel page with the start
address and the boot language handed to the page before any of its own
scripts run. Select with `-m tolva_rix`."""

import pytest

from harness.names import PANEL_HOST, PANEL_URL
from harness.procs import wait_until
from harness.server import Response, html_page

pytestmark = pytest.mark.tolva_rix

PERSIAN_TITLE = "وکالا"
ENGLISH_TITLE = "Vocalla"

# The first script of <head>: what the injected prefix left for the page.
_GLOBALS_SCRIPT = """
__e2eReport('globals', {
  href: location.href,
  panelUrlType: typeof window.__TV_PANEL_URL, panelUrl: window.__TV_PANEL_URL,
  bootLangType: typeof window.__TV_BOOT_LANG, bootLang: window.__TV_BOOT_LANG,
  desktop: window.__TOLVA_DESKTOP__ === true,
});
"""

_DEEP_LINK = f"https://{PANEL_HOST}/app/rix/deep?q=1&x=%20#frag"


@pytest.mark.parametrize("args, env, boot_lang, title", [
    # The plain start: built-in address, Persian from LANG.
    ((), {"LANG": "fa_IR.UTF-8"}, "fa", PERSIAN_TITLE),
    # "C" is one byte, so LANG decides the boot language; the title follows
    # the first locale variable that is set, which is the C locale.
    ((), {"LC_MESSAGES": "C", "LANG": "fa_IR.UTF-8"}, "fa", ENGLISH_TITLE),
    # Three letters decide nothing: no boot language at all.
    ((), {"LC_ALL": "fil_PH"}, "", ENGLISH_TITLE),
    # A deep link on the panel's host replaces the start address, unchanged.
    ((_DEEP_LINK,), {"LANG": "EN"}, "en", ENGLISH_TITLE),
], ids=["fa", "lc-messages-c", "fil", "deep-link"])
def test_main_window_hands_start_address_and_boot_lang(site, run_app, tolva_rix, args, env,
                                                       boot_lang, title):
    site.route("/app/rix", lambda _req: _globals_page(), host=PANEL_HOST, prefix=True)
    start_url = args[0] if args else PANEL_URL

    # Shared sign-in off keeps the start-up away from the keyring and the
    # sign-in service; the page is then the start address itself.
    app = run_app(tolva_rix, args, env={"TOLVA_SHARED_SIGNIN": "0", **env})
    result = site.wait_result("globals", timeout=30)

    assert result.host == PANEL_HOST and result.scheme == "https"
    assert result["href"] == start_url
    assert (result["panelUrlType"], result["panelUrl"]) == ("string", start_url)
    assert (result["bootLangType"], result["bootLang"]) == ("string", boot_lang)
    if not args:
        (request,) = site.requests_for("/app/rix", host=PANEL_HOST)
        assert request.raw_query == "standalone=1&sv=1.0.0.16"

    window = app.wait_window()
    assert window.title() == title
    wait_until(window.maximized, 10, what="main window maximized")
    assert app.alive()


def test_main_window_unmaximizes_to_its_inner_size(site, run_app, tolva_rix):
    site.route("/app/rix", lambda _req: _globals_page(), host=PANEL_HOST, prefix=True)
    app = run_app(tolva_rix, env={"TOLVA_SHARED_SIGNIN": "0", "LANG": "en_US.UTF-8"})
    site.wait_result("globals", timeout=30)
    window = app.wait_window()
    wait_until(window.maximized, 10, what="main window maximized")

    window.set_maximized(False)
    wait_until(lambda: not window.maximized(), 5, what="main window unmaximized")
    wait_until(lambda: (g := window.geometry()) and (g.width, g.height) == (1280, 800), 5,
               what="1280 by 800")
    assert window.size_hints().get("minimum size") == (480, 360)


def _globals_page():
    return Response(body=html_page(_GLOBALS_SCRIPT, title="rix"))
