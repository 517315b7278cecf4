"""tolva-rix's window commands: tolva_window_ctl on the calling window,
panel windows of tolva_open_window (whose label decides what their page may
call), a second instance through tolva_open_app_window; and the main
window's answers to permission requests. Select with `-m tolva_rix`."""

import time

import pytest

from harness.names import FOREIGN_HOST, PANEL_HOST, PANEL_ORIGIN
from harness.procs import wait_until
from harness.rix_ext import (RemoteControl, active_window, descendants_running, frame_extents,
                             motif_decorations, start_rix, wait_geometry)

pytestmark = pytest.mark.tolva_rix

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
FULLSCREEN = "_NET_WM_STATE_FULLSCREEN"
DEFAULT_PANEL_TITLE = "تولوا"
SCREEN_W, SCREEN_H = 1920, 1080  # the display's size; openbox reserves no strut
# How far from the exact centre a window may land: the frame's borders and
# title bar (a window that was maximized a moment ago had none of them).
CENTRE_SLACK = 25


def _assert_centred(display, window, geometry):
    left, right, top, bottom = wait_until(lambda: frame_extents(display, window), 5,
                                          what="frame extents")
    frame_x, frame_y = geometry.x - left, geometry.y - top
    want_x = (SCREEN_W - (geometry.width + left + right)) // 2
    want_y = (SCREEN_H - (geometry.height + top + bottom)) // 2
    assert abs(frame_x - want_x) <= CENTRE_SLACK and abs(frame_y - want_y) <= CENTRE_SLACK, \
        f"frame at {frame_x},{frame_y}, centred would be {want_x},{want_y} ({geometry})"


def _main(site, run_app, tolva_rix, rc=None):
    """The program on its start address, driven through the main window's page."""
    rc = rc or RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST)
    app = start_rix(run_app, tolva_rix)
    main = rc.wait_ready("main")
    window = app.wait_window()
    wait_until(window.maximized, 10, what="main window maximized")
    return rc, app, main, window


def _ctl(channel, op, **size):
    return channel.invoke("tolva_window_ctl", {"op": op, **size})


def _wait_state(window, predicate, what):
    return wait_until(lambda: predicate(window.state()), 10, 0.05, what)


OK = {"ok": True, "value": None}


def test_window_ctl_sizes_and_frames_the_main_window(site, run_app, tolva_rix, display):
    _rc, app, main, window = _main(site, run_app, tolva_rix)

    assert _ctl(main, "fullscreen") == OK
    _wait_state(window, lambda s: FULLSCREEN in s, "fullscreen")

    # "size" leaves fullscreen and the maximized state the window started
    # in; 100 by 100 asks for the command's smallest 320 by 240, which the
    # main window's own minimum of 480 by 360 bounds.
    assert _ctl(main, "size", width=100, height=100) == OK
    _wait_state(window, lambda s: FULLSCREEN not in s and not MAXIMIZED & s, "normal state")
    wait_geometry(window, 480, 360)

    assert _ctl(main, "frameless") == OK
    wait_until(lambda: motif_decorations(display, window) == 0, 5, what="no decorations in the hints")
    wait_until(lambda: frame_extents(display, window) == (0, 0, 0, 0), 5, what="no frame")

    assert _ctl(main, "framed") == OK
    wait_until(lambda: motif_decorations(display, window) != 0, 5, what="decorations back")
    wait_until(lambda: (e := frame_extents(display, window)) and e[2] > 0, 5, what="a title bar")

    # Case and blanks count; the window is left as it is.
    for op in ("Size", "size ", ""):
        assert _ctl(main, op) == {"ok": False, "error": "tolva_window_ctl: unknown op"}, op
    assert window.state() & (MAXIMIZED | {FULLSCREEN}) == set()
    assert app.alive()


def test_size_centres_the_main_window_at_its_minimum(site, run_app, tolva_rix, display):
    _rc, _app, main, window = _main(site, run_app, tolva_rix)
    assert _ctl(main, "size", width=100, height=100) == OK
    _assert_centred(display, window, wait_geometry(window, 480, 360))


def test_battle_window_calls_commands_and_is_brought_forward(site, run_app, tolva_rix, display):
    rc, app, main, main_window = _main(site, run_app, tolva_rix)
    rc.serve("/app/rix/battle", "battle", host=PANEL_HOST)
    site.page("/app/rix/elsewhere", "<p>never opened</p>", host=PANEL_HOST)

    assert main.invoke("tolva_open_window", {
        "url": f"{PANEL_ORIGIN}/app/rix/battle?round=1", "label": "tolva-battle-1",
        "width": 100, "height": 100, "title": "Battle"}) == OK
    battle = rc.wait_ready("battle")
    app.wait_window(count=2)
    (window,) = [w for w in app.windows() if w != main_window]
    assert window.title() == "Battle"
    # tolva_open_window's own smallest size is 480 by 360.
    wait_geometry(window, 480, 360)

    # The label matches a granted window pattern: the calls reach the
    # handlers, which answer for themselves.
    assert battle.invoke("tolva_app_ready") == {"ok": False, "error": "ready: not the application's own page"}
    available = battle.invoke("tts_available")
    assert available["ok"] and isinstance(available["value"], bool), available

    # "size" on a window with no minimum of its own: 320 by 240, centred.
    assert _ctl(battle, "maximize") == OK
    _wait_state(window, lambda s: MAXIMIZED <= s, "panel window maximized")
    assert _ctl(battle, "size", width=100, height=100) == OK
    _wait_state(window, lambda s: not MAXIMIZED & s, "panel window unmaximized")
    _assert_centred(display, window, wait_geometry(window, 320, 240))

    # The same label again, with another address: the existing window is
    # brought forward, not navigated; no second window.
    display.xdotool("windowactivate", "--sync", hex(main_window.id))
    wait_until(lambda: active_window(display) == main_window.id, 5, what="main window active")
    assert main.invoke("tolva_open_window", {
        "url": f"{PANEL_ORIGIN}/app/rix/elsewhere", "label": "tolva-battle-1"}) == OK
    wait_until(lambda: active_window(display) == window.id, 5, what="battle window brought forward")
    assert len(app.windows()) == 2
    assert site.requests_for("/app/rix/elsewhere") == []
    assert rc.ready_count("battle") == 1
    assert battle.run("return location.href") == f"{PANEL_ORIGIN}/app/rix/battle?round=1"


def test_default_label_window_may_call_nothing(site, run_app, tolva_rix):
    rc, app, main, main_window = _main(site, run_app, tolva_rix)
    rc.serve("/app/rix/game", "game", host=PANEL_HOST)

    assert main.invoke("tolva_open_window", {"url": f"{PANEL_ORIGIN}/app/rix/game"}) == OK
    game = rc.wait_ready("game")
    app.wait_window(count=2)
    (window,) = [w for w in app.windows() if w != main_window]
    assert window.title() == DEFAULT_PANEL_TITLE
    wait_geometry(window, 1280, 800)

    for cmd, args in [("tts_available", {}), ("tolva_app_ready", {}),
                      ("tolva_window_ctl", {"op": "size"}),
                      ("plugin:event|listen", {"event": "tolva://update-progress", "handler": 1})]:
        assert game.invoke(cmd, args) == {"ok": False, "error": f"Command {cmd} not allowed by ACL"}, cmd
    # The bridge is installed all the same; refused, it finds no native
    # speech, and a ping goes unanswered.
    assert game.run("return window.__TOLVA_DESKTOP__ === true") is True
    game.run("""
      window.__pongs = 0;
      window.addEventListener('message', function (e) {
        if (e.data && e.data.type === 'tolva.tts.pong') window.__pongs++;
      });
      window.postMessage({type: 'tolva.tts.ping'}, '*');""")
    time.sleep(0.6)
    assert game.run("return window.__pongs") == 0


# Addresses that neither command accepts, with the reply of each.
BAD_ADDRESSES = [
    # Relative: never resolved against the start address.
    ("/app/rix/room", "tolva_open_window: bad address", "bad address"),
    # Plain HTTP on the panel's host.
    (f"http://{PANEL_HOST}/app/rix", "tolva_open_window: foreign host refused", "foreign host refused"),
    # https on another host, also one of the site's own.
    (f"https://{FOREIGN_HOST}/app/rix", "tolva_open_window: foreign host refused", "foreign host refused"),
    ("https://play.tolva.ir/app/rix", "tolva_open_window: foreign host refused", "foreign host refused"),
]


def test_window_commands_refuse_addresses_off_the_panel(site, run_app, tolva_rix):
    _rc, app, main, _window = _main(site, run_app, tolva_rix)
    for url, window_error, app_error in BAD_ADDRESSES:
        assert main.invoke("tolva_open_window", {"url": url, "label": "tolva-battle-x"}) == \
            {"ok": False, "error": window_error}, url
        assert main.invoke("tolva_open_app_window", {"url": url}) == {"ok": False, "error": app_error}, url
    # A missing address is the shell's argument error, before anything else.
    for cmd in ("tolva_open_window", "tolva_open_app_window"):
        assert main.invoke(cmd, {}) == {"ok": False, "error": f"command {cmd} missing required key url"}
    assert len(app.windows()) == 1
    assert descendants_running(app.pid, app.argv[0]) == []


def test_open_app_window_starts_an_instance_on_the_normalised_address(site, run_app, tolva_rix):
    rc, app, main, _window = _main(site, run_app, tolva_rix)
    rc.serve("/app/rix/two", "two", host=PANEL_HOST)

    raw = "https://APP.TOLVA.IR:443/app/rix/./two?x=1#f"
    normalised = f"{PANEL_ORIGIN}/app/rix/two?x=1#f"
    assert main.invoke("tolva_open_app_window", {"url": raw}) == OK

    (child,) = wait_until(lambda: descendants_running(app.pid, app.argv[0]), 10,
                          what="a second tolva-rix")
    pid, argv = child
    assert argv == [app.argv[0], normalised]
    # The new instance opens that very address in its own main window.
    two = rc.wait_ready("two")
    assert two.run("return location.href") == normalised
    wait_until(lambda: app.display.windows_of(pid), 20, what="the second instance's window")
    assert len(app.windows()) == 1


# --- permission requests -------------------------------------------------------

_PERMISSIONS_JS = r"""
var geo = await new Promise(function (resolve) {
  navigator.geolocation.getCurrentPosition(
    function () { resolve({code: 0, denied: false}); },
    function (e) { resolve({code: e.code, denied: e.code === e.PERMISSION_DENIED, message: e.message}); },
    {timeout: 8000, maximumAge: 0});
});
var notification = await Notification.requestPermission();
return {geo: geo, notification: notification};
"""


@pytest.mark.parametrize("host, geo_denied", [
    # The start address's host: location granted (no provider exists here,
    # so it fails later as unavailable, never as denied).
    (PANEL_HOST, False),
    # Another host of the site and a foreign one: refused.
    ("other.tolva.ir", True),
    (FOREIGN_HOST, True),
], ids=["panel-host", "site-host", "foreign-host"])
def test_main_window_answers_permission_requests_by_host(site, run_app, tolva_rix, host, geo_denied):
    rc, _app, main, _window = _main(site, run_app, tolva_rix)
    page = main
    if host != PANEL_HOST:
        rc.serve("/perm", "away", host=host)
        main.post(f"location.href = 'https://{host}/perm';")
        page = rc.wait_ready("away")
        assert page.run("return location.host") == host

    result = page.run(_PERMISSIONS_JS, timeout=20)
    assert result["geo"]["denied"] is geo_denied, result
    # Notifications are refused everywhere, at once and without a prompt.
    assert result["notification"] == "denied", result
