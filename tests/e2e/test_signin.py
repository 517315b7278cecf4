"""The shared sign-in of tolva-rix in use: the hand-off at start-up with its
fallbacks, and the five sign-in commands from the program's own page and
from other pages. The sign-in service is the stand-in of harness/signin_ext
on the panel's real origin; the record lives in the test keyring."""

import contextlib
import os
import stat
import time

import pytest

from harness.faults_ext import read_only_dir
from harness.names import PANEL_HOST, PANEL_ORIGIN, PANEL_URL, SECOND_HOST
from harness.rix_ext import RemoteControl, err, ok
from harness.signin_ext import (
    ACCESS_TOKEN, CLIENT_SESSION, FORGET_HERE, HANDOFF, HANDOFF_TICKET, LOGOUT, MINTED_TICKET,
    PAGE_ACCESS, PAGE_TICKET, REFRESH, ROTATED_REFRESH, SESSION_REFRESH, SESSION_USER,
    SIGNED_OUT_ELSEWHERE, START_HANDOFF, START_OFF, STORED_REFRESH, TICKET, TRACE, USER_AGENT,
    USER_ID, HeldLock, SigninService, handoff_query, leave_traces, now_ms, page_loads,
    read_marker, record_json, serve_panel, signin_events, start_fallback, store_record,
    stored_items, stored_record, stored_text, wait_event)
# In place of the harness's run_app: every program started is also scanned
# for leaked tokens and tickets.
from harness.signin_ext import run_app  # noqa: F401

pytestmark = pytest.mark.tolva_rix

PANEL_PATH = "/app/rix?standalone=1&sv=1.0.0.16"
DEEP_LINK = f"https://{PANEL_HOST}/app/rix/deep?q=1&x=%20#frag"

def _start_lines(app) -> list[str]:
    return [e for e in signin_events(app.stderr()) if e.startswith("start:")]


# --- start-up -----------------------------------------------------------------

@pytest.mark.parametrize("args, start, next_path", [
    # The built-in start address: its path and query go on as `next`.
    ((), PANEL_URL, PANEL_PATH),
    # A deep link: everything after the host, the fragment too.
    ((DEEP_LINK,), DEEP_LINK, "/app/rix/deep?q=1&x=%20#frag"),
], ids=["panel-url", "deep-link"])
def test_start_hands_the_shared_session_to_the_window(site, run_app, tolva_rix, keyring,
                                                      args, start, next_path):
    service = SigninService(site)
    serve_panel(site)
    store_record(keyring, updated_at=1_700_000_000_000)
    before = now_ms()

    app = run_app(tolva_rix, args)
    handoff = site.wait_result("handoff", timeout=30)

    # The window's very first page is the hand-off address; the page script
    # still names the start address, never the hand-off.
    first = page_loads(site)[0]
    assert (first.host, first.path) == (PANEL_HOST, HANDOFF)
    assert first.raw_query == handoff_query(HANDOFF_TICKET, next_path)
    assert handoff["href"] == f"{PANEL_ORIGIN}{HANDOFF}?{handoff_query(HANDOFF_TICKET, next_path)}"
    assert (handoff["ticket"], handoff["next"]) == (HANDOFF_TICKET, next_path)
    assert handoff["panelUrl"] == start

    wait_event(app, START_HANDOFF)
    assert _start_lines(app) == [START_HANDOFF]
    after = now_ms()

    # Refresh, then mint with the fresh access token; nothing else.
    (refresh,) = service.requests(REFRESH)
    (mint,) = service.requests(TICKET)
    assert service.requests(CLIENT_SESSION) == [] and service.requests(LOGOUT) == []
    assert refresh.time <= mint.time
    for request in (refresh, mint):
        assert request.method == "POST"
        assert request.header("user-agent") == USER_AGENT
        assert request.header("content-type") == "application/json"
        assert request.header("cookie") is None
    assert refresh.body == f'{{"refreshToken":"{STORED_REFRESH}"}}'.encode()
    assert refresh.header("authorization") is None
    assert mint.header("authorization") == f"Bearer {ACCESS_TOKEN}"
    assert mint.body == b'{"panel":"sarn-desktop"}'

    # The record now carries the rotated refresh token, the same user, a
    # new time; the lock is free again.
    record = stored_record(keyring)
    assert (record["user_id"], record["refresh_token"]) == (USER_ID, ROTATED_REFRESH)
    assert before <= record["updated_at"] <= after
    assert stored_items(keyring) == 1, "the record was added beside the old item, not put in its place"
    assert not (app.signin_dir / "device.lock").exists()
    assert stat.S_IMODE(app.signin_dir.stat().st_mode) == 0o700


_SHORT_REFRESH = "rt.fifteen-char"  # 15 bytes: one too few for a record
assert len(_SHORT_REFRESH) == 15


@pytest.mark.parametrize("record, answers, kind, keyring_after, exchanges", [
    # No entry at all: nothing is sent.
    (None, {}, "no-record", "absent", []),
    # An entry that is not a record (another version) counts as none, and stays.
    (record_json(v=2), {}, "no-record", "unchanged", []),
    # The service refuses the refresh token: the record goes.
    (record_json(), {REFRESH: dict(status=401)}, "refused", "absent", [REFRESH]),
    (record_json(), {REFRESH: dict(status=403)}, "refused", "absent", [REFRESH]),
    # The service fails or is gone: the record stays for the next start.
    (record_json(), {REFRESH: dict(status=500)}, "offline", "unchanged", [REFRESH]),
    (record_json(), {REFRESH: dict(drop=True)}, "offline", "unchanged", [REFRESH]),
    # A reply without the new refresh token, or with a number for it.
    (record_json(), {REFRESH: dict(json={"token": ACCESS_TOKEN})}, "offline", "unchanged", [REFRESH]),
    (record_json(), {REFRESH: dict(json={"token": ACCESS_TOKEN, "refreshToken": 1234567890123456789})},
     "offline", "unchanged", [REFRESH]),
    # A new refresh token too short to be stored: the old record stays.
    (record_json(), {REFRESH: dict(json={"token": ACCESS_TOKEN, "refreshToken": _SHORT_REFRESH})},
     "no-vault", "unchanged", [REFRESH]),
    # The mint refused after a good refresh: the record just rotated goes too.
    (record_json(), {TICKET: dict(status=403)}, "refused", "absent", [REFRESH, TICKET]),
    # The mint fails otherwise: the rotated record stays.
    (record_json(), {TICKET: dict(status=500)}, "offline", "rotated", [REFRESH, TICKET]),
    (record_json(), {TICKET: dict(json={"ticket": "fifteen-bytes.."})}, "offline", "rotated",
     [REFRESH, TICKET]),
], ids=["no-entry", "not-a-record", "refresh-401", "refresh-403", "refresh-500",
        "refresh-unreachable", "refresh-no-refresh-token", "refresh-token-number",
        "refresh-token-15-chars", "mint-403", "mint-500", "mint-short-ticket"])
def test_start_falls_back_to_own_sign_in(site, run_app, tolva_rix, keyring, record, answers, kind,
                                         keyring_after, exchanges):
    service = SigninService(site)
    for path, answer in answers.items():
        service.answer(path, **answer)
    serve_panel(site)
    if record is not None:
        store_record(keyring, record)

    app = run_app(tolva_rix)
    result = site.wait_result("globals", timeout=30)

    # The window opens the start address itself.
    assert (result["href"], result["panelUrl"]) == (PANEL_URL, PANEL_URL)
    first = page_loads(site)[0]
    assert (first.path, first.raw_query) == ("/app/rix", "standalone=1&sv=1.0.0.16")
    wait_event(app, start_fallback(kind))
    assert _start_lines(app) == [start_fallback(kind)]
    assert [r.path for r in service.exchange_requests()] == exchanges

    if keyring_after == "absent":
        assert stored_text(keyring) is None
    elif keyring_after == "unchanged":
        assert stored_text(keyring) == record
    else:
        rotated = stored_record(keyring)
        assert (rotated["user_id"], rotated["refresh_token"]) == (USER_ID, ROTATED_REFRESH)
    assert not (app.signin_dir / "device.lock").exists()
    assert stat.S_IMODE(app.signin_dir.stat().st_mode) == 0o700


def test_start_without_keyring_falls_back_with_no_vault(site, run_app, tolva_rix):
    # No Secret Service on the bus at all.
    service = SigninService(site)
    serve_panel(site)
    app = run_app(tolva_rix)
    assert site.wait_result("globals", timeout=30)["href"] == PANEL_URL
    wait_event(app, start_fallback("no-vault"))
    assert _start_lines(app) == [start_fallback("no-vault")]
    assert service.exchange_requests() == []


@pytest.mark.slow
def test_start_gives_up_on_a_held_lock_after_three_seconds(site, run_app, tolva_rix, keyring,
                                                          tmp_path):
    service = SigninService(site)
    serve_panel(site)
    store_record(keyring)
    signin_dir = tmp_path / "signin"
    with HeldLock(signin_dir) as lock:
        started = time.monotonic()
        app = run_app(tolva_rix, env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
        seen = wait_event(app, start_fallback("busy"), timeout=20)
        assert lock.still_ours(), "another program's fresh lock was removed"
    # Waited the whole 3 s, and not much longer than a start takes besides.
    assert 3.0 <= seen - started <= 3.0 + 6.0
    assert site.wait_result("globals", timeout=30)["href"] == PANEL_URL
    assert _start_lines(app) == [start_fallback("busy")]
    assert service.exchange_requests() == []
    assert stored_text(keyring) == record_json()


@contextlib.contextmanager
def _below_a_file(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    yield blocker / "signin"


@contextlib.contextmanager
def _on_a_read_only_file_system(tmp_path):
    # Creating anything fails with EROFS, for root too.
    with read_only_dir(tmp_path / "ro", ("signin",)) as ro:
        yield ro / "signin"


@pytest.mark.parametrize("signin_dir_at", [_below_a_file, _on_a_read_only_file_system],
                         ids=["below-a-file", "read-only"])
def test_start_is_busy_at_once_when_no_lock_can_be_made(site, run_app, tolva_rix, keyring, tmp_path,
                                                        signin_dir_at):
    service = SigninService(site)
    serve_panel(site)
    store_record(keyring)
    with signin_dir_at(tmp_path) as signin_dir:
        started = time.monotonic()
        app = run_app(tolva_rix, env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
        seen = wait_event(app, start_fallback("busy"))
        assert seen - started < 3.0, "waited out the lock's time-out for a lock that cannot be made"
        assert site.wait_result("globals", timeout=30)["href"] == PANEL_URL
        assert service.exchange_requests() == []
        assert stored_text(keyring) == record_json()
        # Ended before a mount under it is undone.
        app.stop()


def test_start_takes_over_a_stale_lock(site, run_app, tolva_rix, keyring, tmp_path):
    # A lock left 21 s ago by a program that died holding it.
    SigninService(site)
    serve_panel(site)
    store_record(keyring)
    signin_dir = tmp_path / "signin"
    signin_dir.mkdir()
    lock = signin_dir / "device.lock"
    lock.write_text("424242\n")
    old = time.time() - 21
    os.utime(lock, (old, old))
    started = time.monotonic()
    app = run_app(tolva_rix, env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
    seen = wait_event(app, START_HANDOFF)
    assert seen - started < 3.0, "waited for a stale lock"
    assert not lock.exists()
    assert stored_record(keyring)["refresh_token"] == ROTATED_REFRESH


@pytest.mark.slow
def test_start_gives_up_on_a_service_that_does_not_answer(site, run_app, tolva_rix, keyring):
    # The reply's head must come within 8 s; then the window opens anyway.
    service = SigninService(site)
    service.answer(REFRESH, json={"token": ACCESS_TOKEN, "refreshToken": ROTATED_REFRESH}, delay=10)
    serve_panel(site)
    store_record(keyring)
    started = time.monotonic()
    app = run_app(tolva_rix)
    seen = wait_event(app, start_fallback("offline"), timeout=20)
    assert 8.0 <= seen - started <= 8.0 + 3.0
    assert site.wait_result("globals", timeout=30)["href"] == PANEL_URL
    assert stored_text(keyring) == record_json()


@pytest.mark.parametrize("value", ["0", " 0\n"], ids=["zero", "zero-in-blanks"])
def test_start_with_shared_signin_off_touches_nothing(site, run_app, tolva_rix, keyring, value):
    service = SigninService(site)
    serve_panel(site)
    store_record(keyring)
    app = run_app(tolva_rix, env={"TOLVA_SHARED_SIGNIN": value})
    assert site.wait_result("globals", timeout=30)["href"] == PANEL_URL
    wait_event(app, START_OFF)
    assert signin_events(app.stderr()) == [START_OFF]
    assert service.exchange_requests() == []
    assert stored_text(keyring) == record_json()
    assert not app.signin_dir.exists(), "the sign-in directory was made"


# --- the commands --------------------------------------------------------------

def _start_driven(site, run_app, tolva_rix, args=(), env=None, signin_dir=None,
                  start=start_fallback("no-record")):
    """The program with the own page under remote control, once its start
    line `start` is logged; no record at start, so the page is the start
    address itself."""
    rc = RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST, prefix=True)
    if signin_dir is not None:
        env = {**(env or {}), "TOLVA_SIGNIN_DIR": str(signin_dir)}
    app = run_app(tolva_rix, args, env=env)
    main = rc.wait_ready("main")
    wait_event(app, start)
    return app, rc, main


def test_own_page_shares_mints_and_forgets_the_record(site, run_app, tolva_rix, keyring):
    service = SigninService(site)
    app, _rc, main = _start_driven(site, run_app, tolva_rix)

    assert main.invoke("tolva_signin_state") == ok({"signed_in": False})

    # share: the page's ticket goes to the service exactly as given.
    assert main.invoke("tolva_signin_share", {"ticket": f" {PAGE_TICKET}\n"}) == ok(True)
    (adopt,) = service.requests(CLIENT_SESSION)
    assert adopt.body == f'{{"ticket":" {PAGE_TICKET}\\n"}}'.encode()
    assert adopt.header("authorization") is None
    record = stored_record(keyring)
    assert (record["user_id"], record["refresh_token"]) == (SESSION_USER, SESSION_REFRESH)
    assert main.invoke("tolva_signin_state") == ok({"signed_in": True})

    # mint: the page's access token is the bearer, blanks and all; the
    # minted ticket is redeemed.
    service.answer(TICKET, json={"ticket": MINTED_TICKET})
    service.answer(CLIENT_SESSION, json={"user": {"id": USER_ID}, "token": "",
                                         "refreshToken": ROTATED_REFRESH})
    assert main.invoke("tolva_signin_mint", {"access": f"  {PAGE_ACCESS} "}) == ok(True)
    (mint,) = service.requests(TICKET)
    assert mint.header("authorization") == f"Bearer   {PAGE_ACCESS} "
    assert mint.body == b'{"panel":"sarn-desktop"}'
    assert service.requests(CLIENT_SESSION)[1].body == f'{{"ticket":"{MINTED_TICKET}"}}'.encode()
    record = stored_record(keyring)
    assert (record["user_id"], record["refresh_token"]) == (USER_ID, ROTATED_REFRESH)
    assert stored_items(keyring) == 1

    # forget: signs out everywhere with the stored refresh token.
    before = now_ms()
    assert main.invoke("tolva_signin_forget") == ok(True)
    (logout,) = service.requests(LOGOUT)
    assert logout.body == f'{{"everywhere":true,"refreshToken":"{ROTATED_REFRESH}"}}'.encode()
    assert stored_text(keyring) is None
    assert before <= int(read_marker(app.signin_dir)) <= now_ms()
    assert main.invoke("tolva_signin_state") == ok({"signed_in": False})

    events = signin_events(app.stderr())
    assert [e for e in events if not e.startswith(("start:", "signed out elsewhere"))] == [
        "adopt: shared record written", "mint: shared record written", "forget: record removed"]
    # This program's own forget is a sign-out like any other for its watch.
    wait_event(app, SIGNED_OUT_ELSEWHERE, timeout=5)


_LONG_USER = "u" * 65


@pytest.mark.parametrize("record, answers, command, args, reply, exchanges, event", [
    # A blank access token: refused before the lock, nothing sent.
    (None, {}, "tolva_signin_mint", {"access": " \t\n"}, err("bad-token"), [], "mint: bad-token"),
    (None, {}, "tolva_signin_share", {"ticket": "  "}, err("bad-ticket"), [], "adopt: bad-ticket"),
    # The service's own failures arrive as their texts; the record stays.
    (record_json(), {TICKET: dict(status=401)}, "tolva_signin_mint", {"access": PAGE_ACCESS},
     err("refused"), [TICKET], "mint: refused"),
    (record_json(), {TICKET: dict(drop=True)}, "tolva_signin_mint", {"access": PAGE_ACCESS},
     err("unavailable"), [TICKET], "mint: unavailable"),
    (record_json(), {CLIENT_SESSION: dict(json={"user": {"id": ""}, "token": "", "refreshToken": ""})},
     "tolva_signin_share", {"ticket": PAGE_TICKET}, err("bad-reply"), [CLIENT_SESSION],
     "adopt: bad-reply"),
    # A user id one byte too long is not stored over the old record.
    (record_json(), {CLIENT_SESSION: dict(json={"user": {"id": _LONG_USER}, "token": "",
                                                "refreshToken": SESSION_REFRESH})},
     "tolva_signin_share", {"ticket": PAGE_TICKET}, err("no-vault"), [CLIENT_SESSION],
     "adopt: no-vault"),
    # No record: no logout, but a sign-out all the same.
    (None, {}, "tolva_signin_forget", {}, ok(False), [], "forget: no record"),
], ids=["mint-blank", "share-blank", "mint-refused", "mint-unreachable", "share-bad-reply",
        "share-long-user-id", "forget-no-record"])
def test_command_outcomes(site, run_app, tolva_rix, keyring, record, answers, command, args, reply,
                          exchanges, event):
    service = SigninService(site)
    app, _rc, main = _start_driven(site, run_app, tolva_rix)
    for path, answer in answers.items():
        service.answer(path, **answer)
    if record is not None:
        store_record(keyring, record)

    assert main.invoke(command, args) == reply
    assert [r.path for r in service.exchange_requests()] == exchanges
    assert stored_text(keyring) == record
    assert [e for e in signin_events(app.stderr()) if not e.startswith("start:")][:1] == [event]
    if command == "tolva_signin_forget":
        assert read_marker(app.signin_dir) is not None
    assert not (app.signin_dir / "device.lock").exists()


@pytest.mark.slow
def test_share_gives_up_on_a_held_lock(site, run_app, tolva_rix, keyring, tmp_path):
    service = SigninService(site)
    signin_dir = tmp_path / "signin"
    app, _rc, main = _start_driven(site, run_app, tolva_rix, signin_dir=signin_dir)
    with HeldLock(signin_dir) as lock:
        started = time.monotonic()
        assert main.invoke("tolva_signin_share", {"ticket": PAGE_TICKET}) == err("busy")
        assert time.monotonic() - started >= 3.0
        assert lock.still_ours()
    assert service.exchange_requests() == []
    assert stored_text(keyring) is None


def test_state_takes_no_lock(site, run_app, tolva_rix, keyring, tmp_path):
    signin_dir = tmp_path / "signin"
    app, _rc, main = _start_driven(site, run_app, tolva_rix, signin_dir=signin_dir)
    store_record(keyring)
    with HeldLock(signin_dir):
        started = time.monotonic()
        assert main.invoke("tolva_signin_state") == ok({"signed_in": True})
        # Well inside the lock's 3 s: it did not wait for it.
        assert time.monotonic() - started < 2.0
        store_record(keyring, record_json(refresh_token=_SHORT_REFRESH))
        assert main.invoke("tolva_signin_state") == ok({"signed_in": False})


def test_commands_without_a_keyring(site, run_app, tolva_rix):
    # No Secret Service at all: the state reads as signed out; a sign-out
    # cannot read the record, so it sends nothing and writes no stamp.
    service = SigninService(site)
    app, _rc, main = _start_driven(site, run_app, tolva_rix, start=start_fallback("no-vault"))
    assert main.invoke("tolva_signin_state") == ok({"signed_in": False})
    assert main.invoke("tolva_signin_forget") == err("no-vault")
    assert main.invoke("tolva_signin_share", {"ticket": PAGE_TICKET}) == err("no-vault")
    assert [r.path for r in service.exchange_requests()] == [CLIENT_SESSION]
    assert read_marker(app.signin_dir) is None


def test_battle_window_forgets_everywhere_but_is_not_the_own_page(site, run_app, tolva_rix, keyring):
    service = SigninService(site)
    app, rc, main = _start_driven(site, run_app, tolva_rix)
    rc.serve("/battle", "battle", host=PANEL_HOST, prefix=True)
    assert main.invoke("tolva_open_window", {"url": f"https://{PANEL_HOST}/battle/1",
                                            "label": "tolva-battle-1"}) == ok(None)
    battle = rc.wait_ready("battle")
    store_record(keyring)

    # Not the own page: every command but forget says "no" and does nothing.
    for command, args in [("tolva_signin_mint", {"access": PAGE_ACCESS}),
                          ("tolva_signin_share", {"ticket": PAGE_TICKET}),
                          ("tolva_signin_state", {}),
                          ("tolva_signin_forget_here", {})]:
        assert battle.invoke(command, args) == err("no"), command
    # Nor is a private window.
    rc.serve("/private", "private", host=PANEL_HOST, prefix=True)
    assert main.invoke("tolva_open_window", {"url": f"https://{PANEL_HOST}/private/1",
                                            "label": "private-1"}) == ok(None)
    private = rc.wait_ready("private")
    assert private.invoke("tolva_signin_mint", {"access": PAGE_ACCESS}) == err("no")
    assert private.invoke("tolva_signin_state") == err("no")
    assert service.exchange_requests() == []
    assert stored_text(keyring) == record_json()

    assert battle.invoke("tolva_signin_forget") == ok(True)
    (logout,) = service.requests(LOGOUT)
    assert logout.body == f'{{"everywhere":true,"refreshToken":"{STORED_REFRESH}"}}'.encode()
    assert stored_text(keyring) is None
    assert read_marker(app.signin_dir) is not None
    # The sign-out reaches this program's own main window through its watch.
    wait_event(app, SIGNED_OUT_ELSEWHERE, timeout=5)
    assert rc.wait_ready("main", count=2).run("return location.href") == PANEL_URL
    assert FORGET_HERE not in signin_events(app.stderr())


def test_foreign_page_in_the_main_window(site, run_app, tolva_rix, keyring):
    # play.tolva.ir may call the commands (the access table grants the
    # site's hosts) but is not the application's own page.
    service = SigninService(site)
    app, rc, main = _start_driven(site, run_app, tolva_rix)
    rc.serve("/foreign", "foreign", host=SECOND_HOST, prefix=True)
    store_record(keyring)
    main.run(f"location.href = 'https://{SECOND_HOST}/foreign'; return null;")
    foreign = rc.wait_ready("foreign")

    for command, args, reply in [
        ("tolva_signin_mint", {"access": PAGE_ACCESS}, err("no")),
        ("tolva_signin_share", {"ticket": PAGE_TICKET}, err("no")),
        ("tolva_signin_state", {}, err("no")),
        ("tolva_signin_forget_here", {}, err("no")),
        # The arguments are read before the page is checked.
        ("tolva_signin_mint", {}, err("command tolva_signin_mint missing required key access")),
        ("tolva_signin_share", {}, err("command tolva_signin_share missing required key ticket")),
    ]:
        assert foreign.invoke(command, args) == reply, (command, args)
    assert service.exchange_requests() == []
    assert stored_text(keyring) == record_json()
    assert [e for e in signin_events(app.stderr()) if not e.startswith("start:")] == []

    # forget needs no own page.
    assert foreign.invoke("tolva_signin_forget") == ok(True)
    assert stored_text(keyring) is None
    assert len(service.requests(LOGOUT)) == 1


@pytest.mark.slow
@pytest.mark.parametrize("args", [(), (DEEP_LINK,)], ids=["panel-url", "deep-link"])
def test_forget_here_resets_the_own_page(site, run_app, tolva_rix, keyring, args):
    service = SigninService(site)
    app, rc, main = _start_driven(site, run_app, tolva_rix, args)
    store_record(keyring)
    leave_traces(main)

    assert main.invoke("tolva_signin_forget_here") == ok(True)
    # The built-in start address, also after a deep link; cookies and
    # storage gone before it loads.
    reloaded = rc.wait_ready("main", count=2)
    ready = rc.loads("main")[1]
    assert (ready["href"], ready["cookie"], ready["storage"]) == (PANEL_URL, "", {})
    second = [r for r in page_loads(site, PANEL_HOST) if r.path.startswith("/app/rix")][1]
    assert (second.path, second.raw_query) == ("/app/rix", "standalone=1&sv=1.0.0.16")
    assert second.header("cookie") is None
    assert reloaded.run("return document.cookie") == ""

    assert len(service.requests(LOGOUT)) == 1
    assert stored_text(keyring) is None
    assert read_marker(app.signin_dir) is not None
    events = [e for e in signin_events(app.stderr()) if not e.startswith("start:")]
    assert events == ["forget: record removed", FORGET_HERE]

    # Its own sign-out is not acted on a second time by the watch (two of
    # its 1.5 s checks and some).
    time.sleep(3.5)
    assert SIGNED_OUT_ELSEWHERE not in signin_events(app.stderr())
    assert len(rc.loads("main")) == 2


@pytest.mark.slow
def test_forget_here_that_is_busy_leaves_the_page_alone(site, run_app, tolva_rix, keyring, tmp_path):
    signin_dir = tmp_path / "signin"
    app, rc, main = _start_driven(site, run_app, tolva_rix, signin_dir=signin_dir)
    store_record(keyring)
    leave_traces(main)
    with HeldLock(signin_dir):
        assert main.invoke("tolva_signin_forget_here") == err("busy")
    assert main.run(f"return [document.cookie, localStorage.getItem('{TRACE}')]") == [
        f"{TRACE}=1", "kept"]
    assert len(rc.loads("main")) == 1
    assert stored_text(keyring) == record_json()
    assert FORGET_HERE not in signin_events(app.stderr())


def test_commands_with_shared_signin_off(site, run_app, tolva_rix, keyring):
    # Off: the record is neither read nor written, nothing is sent; the
    # own page's reset still happens.
    service = SigninService(site)
    app, rc, main = _start_driven(site, run_app, tolva_rix, env={"TOLVA_SHARED_SIGNIN": "0"},
                                  start=START_OFF)
    store_record(keyring)
    for command, args in [("tolva_signin_state", {}), ("tolva_signin_mint", {"access": PAGE_ACCESS}),
                          ("tolva_signin_share", {"ticket": PAGE_TICKET}), ("tolva_signin_forget", {})]:
        expected = ok({"signed_in": False}) if command == "tolva_signin_state" else ok(False)
        assert main.invoke(command, args) == expected, command
    leave_traces(main)
    assert main.invoke("tolva_signin_forget_here") == ok(False)
    rc.wait_ready("main", count=2)
    ready = rc.loads("main")[1]
    assert (ready["href"], ready["cookie"], ready["storage"]) == (PANEL_URL, "", {})
    assert service.exchange_requests() == []
    assert stored_text(keyring) == record_json()
    assert signin_events(app.stderr()) == [START_OFF, FORGET_HERE]
    assert not app.signin_dir.exists()
