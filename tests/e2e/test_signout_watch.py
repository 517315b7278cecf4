"""The sign-out watch of tolva-rix: a sign-out anywhere on the machine (the
marker "signed-out-at" of the sign-in directory grows) clears the main
window's cookies and storage and loads the start address again, from the
watcher thread's 1.5 s check or at once when the main window gains focus."""

import time

import pytest

from harness.names import PANEL_HOST, PANEL_URL
from harness.procs import wait_until
from harness.rix_ext import RemoteControl
from harness.signin_ext import (
    SIGNED_OUT_ELSEWHERE, START_HANDOFF, SigninService, leave_traces, now_ms, page_loads,
    read_marker, signin_events, sleeping_threads, start_fallback, store_record, threads,
    wait_event, write_marker)
# In place of the harness's run_app: every program started is also scanned
# for leaked tokens and tickets.
from harness.signin_ext import run_app  # noqa: F401

pytestmark = pytest.mark.tolva_rix

DEEP_LINK = f"https://{PANEL_HOST}/app/rix/deep?q=1&x=%20#frag"
TICK = 1.5
# What a check may take beyond its tick: clearing the data and the
# navigation on the main thread, the test's own polling.
SLACK = 1.0


def _start(site, run_app, tolva_rix, signin_dir, args=(), env=None):
    rc = RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST, prefix=True)
    app = run_app(tolva_rix, args, env={"TOLVA_SIGNIN_DIR": str(signin_dir), **(env or {})})
    main = rc.wait_ready("main")
    return app, rc, main


def _actions(app) -> int:
    return signin_events(app.stderr()).count(SIGNED_OUT_ELSEWHERE)


def _activate(display, window):
    display.xdotool("windowactivate", "--sync", str(window.id))


def _active(display) -> int:
    return int(display.xdotool("getactivewindow").strip())


@pytest.mark.slow
@pytest.mark.parametrize("args, start", [((), PANEL_URL), ((DEEP_LINK,), DEEP_LINK)],
                         ids=["panel-url", "deep-link"])
def test_signout_in_another_process_resets_the_main_window(site, run_app, tolva_rix, keyring,
                                                           tmp_path, args, start):
    # Signed in through the hand-off at start: the page reached the start
    # address by way of the ticket hand-off address.
    SigninService(site)
    store_record(keyring)
    signin_dir = tmp_path / "signin"
    app, rc, main = _start(site, run_app, tolva_rix, signin_dir, args)
    wait_event(app, START_HANDOFF)
    assert rc.loads("main")[0]["href"] == start
    leave_traces(main)

    other = run_app(tolva_rix, ["--tolva-signout"], env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
    assert other.wait_exit(timeout=20) == 0
    signed_out = time.monotonic()
    assert other.stdout() == "shared sign-in: signed out (record removed)\n"

    acted = wait_event(app, SIGNED_OUT_ELSEWHERE, timeout=TICK + SLACK + 1)
    assert acted - signed_out <= TICK + SLACK

    # The start address again (the deep link when there was one, never the
    # hand-off), with the cookie and the stored item gone before it loaded.
    rc.wait_ready("main", count=2)
    ready = rc.loads("main")[1]
    assert (ready["href"], ready["cookie"], ready["storage"]) == (start, "", {})
    reload = [r for r in page_loads(site, PANEL_HOST) if r.path.startswith("/app/rix")][1]
    assert reload.header("cookie") is None

    # Once: later checks see the same stamp.
    time.sleep(2 * TICK + 0.5)
    assert _actions(app) == 1
    assert len(rc.loads("main")) == 2


@pytest.mark.slow
def test_focus_acts_at_once_and_only_once(site, run_app, tolva_rix, keyring, tmp_path, display):
    SigninService(site)
    signin_dir = tmp_path / "signin"
    app, rc, main = _start(site, run_app, tolva_rix, signin_dir)
    main_window = app.wait_window()
    wait_event(app, start_fallback("no-record"))
    assert main.invoke("tolva_open_window", {"url": f"https://{PANEL_HOST}/battle/1",
                                            "label": "tolva-battle-1"})["ok"]
    battle_window = app.wait_window(count=2)
    battle_window = next(w for w in app.windows() if w != main_window)
    wait_until(lambda: _active(display) == battle_window.id, 10, what="second window focused")

    # A first sign-out is found by the watcher's tick: that fixes when the
    # next tick comes (at least 1.5 s later).
    write_marker(signin_dir, now_ms())
    tick = wait_event(app, SIGNED_OUT_ELSEWHERE, timeout=TICK + SLACK + 1)

    # Another sign-out, then the main window gains the focus: acted on
    # well before the next tick could, and the page loads only once the
    # data are cleared (here on the main thread, which does not wait).
    leave_traces(rc.wait_ready("main", count=2))
    write_marker(signin_dir, now_ms())
    _activate(display, main_window)
    wait_until(lambda: _actions(app) == 2, TICK, 0.02, what="second action")
    assert time.monotonic() - tick < TICK
    rc.wait_ready("main", count=3)
    ready = rc.loads("main")[2]
    assert (ready["href"], ready["cookie"], ready["storage"]) == (PANEL_URL, "", {})

    # The same stamp again, by focus and by the ticks: nothing more.
    _activate(display, battle_window)
    _activate(display, main_window)
    time.sleep(2 * TICK + 0.5)
    assert _actions(app) == 2
    assert len(rc.loads("main")) == 3


@pytest.mark.slow
def test_old_smaller_or_missing_stamps_are_not_acted_on(site, run_app, tolva_rix, keyring, tmp_path):
    SigninService(site)
    signin_dir = tmp_path / "signin"
    # A sign-out from before this start.
    write_marker(signin_dir, now_ms() - 60_000)
    app, rc, main = _start(site, run_app, tolva_rix, signin_dir)
    wait_event(app, start_fallback("no-record"))

    for change in (lambda: None,                             # as it was
                   lambda: write_marker(signin_dir, 5),      # smaller
                   lambda: (signin_dir / "signed-out-at").unlink()):  # gone
        change()
        time.sleep(TICK + 0.5)
        assert _actions(app) == 0
    assert len(rc.loads("main")) == 1

    # A sign-out after those: its stamp is the clock, above what was seen.
    other = run_app(tolva_rix, ["--tolva-signout"], env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
    assert other.wait_exit(timeout=20) == 0
    assert int(read_marker(signin_dir)) > 5
    wait_event(app, SIGNED_OUT_ELSEWHERE, timeout=TICK + SLACK + 1)
    rc.wait_ready("main", count=2)


def _watcher(pid: int) -> int:
    """The one thread of the program that sleeps between its checks."""
    found = wait_until(lambda: sleeping_threads(pid), 5, 0.05, what="a sleeping watcher thread")
    assert len(found) == 1, f"more than one thread in nanosleep: {found}"
    return next(iter(found))


@pytest.mark.parametrize("second_window", [
    pytest.param(False, id="main-only"),
    pytest.param(True, id="with-battle-window", marks=pytest.mark.slow),
])
def test_closing_the_main_window_ends_the_watcher(site, run_app, tolva_rix, keyring, tmp_path,
                                                  second_window):
    SigninService(site)
    signin_dir = tmp_path / "signin"
    app, rc, main = _start(site, run_app, tolva_rix, signin_dir)
    main_window = app.wait_window()
    wait_event(app, start_fallback("no-record"))
    watcher = _watcher(app.pid)
    if second_window:
        assert main.invoke("tolva_open_window", {"url": f"https://{PANEL_HOST}/battle/1",
                                                "label": "tolva-battle-1"})["ok"]
        rc.serve("/battle", "battle", host=PANEL_HOST, prefix=True)
        app.wait_window(count=2)
    # The watcher lives on from one check to the next.
    time.sleep(TICK + 0.5)
    assert watcher in threads(app.pid)

    main_window.close()
    if second_window:
        # The program goes on with its other window; the watcher's next
        # check finds the main window gone and the thread ends.
        wait_until(lambda: watcher not in threads(app.pid), TICK + SLACK + 1, 0.05,
                   what="watcher thread ended")
        assert app.alive()
        assert sleeping_threads(app.pid) == set()
        # And a sign-out now has nothing to act on.
        write_marker(signin_dir, now_ms())
        time.sleep(TICK + 0.5)
        assert _actions(app) == 0
    else:
        assert app.wait_exit(timeout=10) == 0
        assert "terminate called" not in app.stderr()


def test_no_watch_with_shared_signin_off(site, run_app, tolva_rix, tmp_path, display):
    signin_dir = tmp_path / "signin"
    app, rc, main = _start(site, run_app, tolva_rix, signin_dir, env={"TOLVA_SHARED_SIGNIN": "0"})
    main_window = app.wait_window()
    time.sleep(0.5)
    assert sleeping_threads(app.pid) == set()

    write_marker(signin_dir, now_ms())
    assert main.invoke("tolva_open_window", {"url": f"https://{PANEL_HOST}/battle/1",
                                            "label": "tolva-battle-1"})["ok"]
    battle_window = app.wait_window(count=2)
    battle_window = next(w for w in app.windows() if w != main_window)
    wait_until(lambda: _active(display) == battle_window.id, 10, what="second window focused")
    _activate(display, main_window)
    time.sleep(TICK + 0.5)
    assert _actions(app) == 0
    assert len(rc.loads("main")) == 1
