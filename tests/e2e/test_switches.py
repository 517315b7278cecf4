"""tolva-rix --tolva-signin-state and --tolva-signout: one line, an exit
code, no window; against the test keyring and the stand-in sign-in service."""

import stat
import time

import pytest

from harness.names import PANEL_HOST, PANEL_URL
from harness.server import Response, html_page
from harness.signin_ext import (
    LOGOUT, STORED_REFRESH, HeldLock, SigninService, now_ms, read_marker,
    record_json, signin_events, start_fallback, store_record, stored_text, wait_event,
    write_marker)
# In place of the harness's run_app: every program started is also scanned
# for leaked tokens and tickets.
from harness.signin_ext import run_app  # noqa: F401

pytestmark = pytest.mark.tolva_rix

STATE = "--tolva-signin-state"
SIGNOUT = "--tolva-signout"
DEEP_LINK = f"https://{PANEL_HOST}/app/rix/deep?q=1"
OFF = {"TOLVA_SHARED_SIGNIN": "0"}

SIGNED_IN = "shared sign-in: signed in\n"
SIGNED_OUT = "shared sign-in: signed out\n"
REMOVED = "shared sign-in: signed out (record removed)\n"
NO_RECORD = "shared sign-in: signed out (no record)\n"


def _failed(text):
    return f"shared sign-in: sign-out failed ({text})\n"


def _run(run_app, tolva_rix, args, env=None, signin_dir=None):
    env = dict(env or {})
    if signin_dir is not None:
        env["TOLVA_SIGNIN_DIR"] = str(signin_dir)
    app = run_app(tolva_rix, args, env=env)
    code = app.wait_exit(timeout=20)
    return app, code


def _assert_marker_is_new(signin_dir, before):
    text = read_marker(signin_dir)
    assert text is not None and text.endswith("\n") and text[:-1].isdigit(), repr(text)
    assert before <= int(text) <= now_ms()


@pytest.mark.parametrize("record, keyring_up, args, env, out", [
    (record_json(), True, [STATE], {}, SIGNED_IN),
    (None, True, [STATE], {}, SIGNED_OUT),
    # An entry that is not a valid record: a 15-byte refresh token.
    (record_json(refresh_token="rt.fifteen-char"), True, [STATE], {}, SIGNED_OUT),
    # No keyring at all reads as signed out, not as a failure.
    (None, False, [STATE], {}, SIGNED_OUT),
    # Beside the sign-out switch, in either order: only the state; the
    # record stays.
    (record_json(), True, [SIGNOUT, STATE], {}, SIGNED_IN),
    (record_json(), True, [STATE, SIGNOUT], {}, SIGNED_IN),
    # After a deep link, and with shared sign-in off for the windows.
    (record_json(), True, [DEEP_LINK, STATE], {}, SIGNED_IN),
    (record_json(), True, [STATE], OFF, SIGNED_IN),
], ids=["signed-in", "no-entry", "invalid-record", "no-keyring", "with-signout-before",
        "with-signout-after", "after-deep-link", "shared-signin-off"])
def test_state_switch(request, site, run_app, tolva_rix, tmp_path, record, keyring_up, args, env, out):
    service = SigninService(site)
    keyring = request.getfixturevalue("keyring") if keyring_up else None
    if record is not None:
        store_record(keyring, record)
    signin_dir = tmp_path / "signin"

    app, code = _run(run_app, tolva_rix, args, env, signin_dir)

    assert (code, app.stdout(), app.stderr()) == (0, out, "")
    # A query: nothing sent, nothing written, no lock, no window.
    assert service.exchange_requests() == []
    if keyring is not None:
        assert stored_text(keyring) == record
    assert not signin_dir.exists()
    assert site.requests_for(host=PANEL_HOST) == []


@pytest.mark.parametrize("record, logout, args, env, out", [
    # A record: logout sent, entry gone, stamp written.
    (record_json(), {}, [SIGNOUT], {}, REMOVED),
    # The service failing or gone does not stop the sign-out here.
    (record_json(), {"status": 500}, [SIGNOUT], {}, REMOVED),
    (record_json(), {"drop": True}, [SIGNOUT], {}, REMOVED),
    # No record: no logout, but a stamp all the same.
    (None, {}, [SIGNOUT], {}, NO_RECORD),
    # An entry that is no valid record is no record, and goes as well.
    (record_json(v=2), {}, [SIGNOUT], {}, NO_RECORD),
    # Twice is once; after a deep link; with shared sign-in off.
    (record_json(), {}, [SIGNOUT, SIGNOUT], {}, REMOVED),
    (record_json(), {}, [DEEP_LINK, SIGNOUT], {}, REMOVED),
    (record_json(), {}, [SIGNOUT], OFF, REMOVED),
    (None, {}, [SIGNOUT], OFF, NO_RECORD),
], ids=["record", "logout-500", "service-unreachable", "no-record", "invalid-record", "twice", "after-deep-link",
        "shared-signin-off", "shared-signin-off-no-record"])
def test_signout_switch(site, run_app, tolva_rix, keyring, tmp_path, record, logout, args, env, out):
    service = SigninService(site)
    if logout:
        service.answer(LOGOUT, **logout)
    if record is not None:
        store_record(keyring, record)
    signin_dir = tmp_path / "signin"
    before = now_ms()

    app, code = _run(run_app, tolva_rix, args, env, signin_dir)

    assert (code, app.stdout(), app.stderr()) == (0, out, "")
    logouts = service.requests(LOGOUT)
    if out == NO_RECORD:
        assert logouts == []
    else:
        (sent,) = logouts
        assert sent.body == f'{{"everywhere":true,"refreshToken":"{STORED_REFRESH}"}}'.encode()
        assert sent.header("content-type") == "application/json"
    assert [r.path for r in service.exchange_requests() if r.path != LOGOUT] == []
    assert stored_text(keyring) is None
    _assert_marker_is_new(signin_dir, before)
    assert not (signin_dir / "device.lock").exists()


def test_signout_stamp_grows_past_a_stamp_ahead_of_the_clock(site, run_app, tolva_rix, keyring,
                                                            tmp_path):
    SigninService(site)
    signin_dir = tmp_path / "signin"
    write_marker(signin_dir, 99_999_999_999_999)
    app, code = _run(run_app, tolva_rix, [SIGNOUT], signin_dir=signin_dir)
    assert (code, app.stdout()) == (0, NO_RECORD)
    assert read_marker(signin_dir) == "100000000000000\n"


@pytest.mark.slow
def test_signout_switch_busy(site, run_app, tolva_rix, keyring, tmp_path):
    service = SigninService(site)
    store_record(keyring)
    signin_dir = tmp_path / "signin"
    with HeldLock(signin_dir) as lock:
        started = time.monotonic()
        app, code = _run(run_app, tolva_rix, [SIGNOUT], signin_dir=signin_dir)
        assert time.monotonic() - started >= 3.0
        assert lock.still_ours()
    assert (code, app.stdout(), app.stderr()) == (2, "", _failed("busy"))
    assert service.exchange_requests() == []
    assert stored_text(keyring) == record_json()
    assert read_marker(signin_dir) is None


def test_signout_switch_busy_at_once_when_no_lock_can_be_made(site, run_app, tolva_rix, keyring,
                                                               tmp_path):
    # The sign-in directory would lie below a plain file: the lock fails
    # at once, as "busy", without waiting out the 3 s.
    service = SigninService(site)
    store_record(keyring)
    blocker = tmp_path / "file"
    blocker.write_text("")
    started = time.monotonic()
    app, code = _run(run_app, tolva_rix, [SIGNOUT], signin_dir=blocker / "signin")
    assert time.monotonic() - started < 2.5
    assert (code, app.stdout(), app.stderr()) == (2, "", _failed("busy"))
    assert service.exchange_requests() == []
    assert stored_text(keyring) == record_json()


def test_signout_switch_without_keyring(site, run_app, tolva_rix, tmp_path):
    service = SigninService(site)
    signin_dir = tmp_path / "signin"
    app, code = _run(run_app, tolva_rix, [SIGNOUT], signin_dir=signin_dir)
    assert (code, app.stdout(), app.stderr()) == (2, "", _failed("no-vault"))
    assert service.exchange_requests() == []
    assert read_marker(signin_dir) is None
    assert not (signin_dir / "device.lock").exists()


@pytest.mark.parametrize("arg", ["--TOLVA-SIGNOUT", "--tolva-signout=1", "-tolva-signout",
                                 "--tolva-signin-state=1"])
def test_near_switches_are_not_switches(site, run_app, tolva_rix, keyring, tmp_path, arg):
    # Start-up goes on; the text is no start address either.
    service = SigninService(site)
    site.route("/app/rix", lambda _req: Response(body=html_page(
        "__e2eReport('globals', {href: location.href, panelUrl: window.__TV_PANEL_URL});")),
        host=PANEL_HOST, prefix=True)
    signin_dir = tmp_path / "signin"
    app = run_app(tolva_rix, [arg], env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
    app.wait_window()
    result = site.wait_result("globals", timeout=30)
    assert (result["href"], result["panelUrl"]) == (PANEL_URL, PANEL_URL)
    wait_event(app, start_fallback("no-record"))
    assert app.alive()
    assert "shared sign-in:" not in app.stdout() + app.stderr()
    assert service.requests(LOGOUT) == []
    assert read_marker(signin_dir) is None
    assert [e for e in signin_events(app.stderr())] == [start_fallback("no-record")]


def _fnv1a32(data: bytes) -> str:
    h = 0x84222325
    for byte in data:
        h = ((h ^ byte) * 0x1B3) & 0xFFFFFFFF
    return f"tolva-signin-{h:08x}"


@pytest.mark.parametrize("home, runtime, expected_name", [
    # The name's known value for this HOME; the runtime directory as base.
    ("/home/user", True, "tolva-signin-09ba673d"),
    # An empty runtime directory counts as unset: TMPDIR is the base.
    ("/home/user", False, "tolva-signin-09ba673d"),
    # A trailing "/" is another HOME.
    ("/home/user/", True, _fnv1a32(b"/home/user/")),
    # No HOME: nothing hashed.
    (None, True, "tolva-signin-84222325"),
], ids=["home", "tmpdir", "home-with-slash", "no-home"])
def test_signout_switch_finds_the_sign_in_directory_of_the_user(site, run_app, tolva_rix, keyring,
                                                                tmp_path, home, runtime, expected_name):
    # Without TOLVA_SIGNIN_DIR every program of one user names the same
    # directory, so the sign-out reaches them all.
    SigninService(site)
    base = tmp_path / ("run" if runtime else "tmp")
    base.mkdir()
    env = {"TOLVA_SIGNIN_DIR": None, "HOME": home,
           "XDG_RUNTIME_DIR": str(base) if runtime else "", "TMPDIR": str(tmp_path / "tmp")}
    app, code = _run(run_app, tolva_rix, [SIGNOUT], env)
    assert (code, app.stdout()) == (0, NO_RECORD)
    assert [p.name for p in base.iterdir()] == [expected_name]
    assert read_marker(base / expected_name) is not None
    assert stat.S_IMODE((base / expected_name).stat().st_mode) == 0o700
