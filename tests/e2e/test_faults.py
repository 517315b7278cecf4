"""tolva-rix when what it stands on fails under it: the keyring daemon going
away while it runs, a sign-in service that breaks its answers or holds
them, a full temporary directory in the middle of an installer stream, a
sign-in directory that cannot be written, and a device lock left behind by
a program that was killed holding it. Each time: the documented outcome,
within its time-out, and a program that goes on serving."""

import errno
import json
import os
import time

import pytest

from harness.faults_ext import cut_body, http_head, read_only_dir, small_tmpfs
from harness.names import PANEL_HOST, PANEL_URL
from harness.rix_ext import RemoteControl, err, ok
from harness.server import Response
from harness.session import Keyring
from harness.signin_ext import (
    ACCESS_TOKEN, CLIENT_SESSION, LOCK_FILE, LOGOUT, PAGE_ACCESS, PAGE_TICKET, REFRESH,
    ROTATED_REFRESH, TICKET, SigninService, read_marker, record_json, serve_panel,
    signin_events, start_fallback, store_record, stored_record, stored_text, wait_event)

pytestmark = pytest.mark.tolva_rix


def _driven(site, run_app, tolva_rix, env=None):
    rc = RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST, prefix=True)
    app = run_app(tolva_rix, env={"LANG": "en_US.UTF-8", **(env or {})})
    return app, rc.wait_ready("main")


def _timed(page, cmd, args=None, timeout=15.0):
    started = time.monotonic()
    reply = page.invoke(cmd, args or {}, timeout=timeout)
    return reply, time.monotonic() - started


def _override(site, path, answer):
    """Answer a sign-in exchange with `answer(request) -> Response` in place
    of the stand-in's table (the site still records every request)."""
    site.route(path, answer, host=PANEL_HOST)


# --- the keyring goes away -----------------------------------------------------------

def test_keyring_gone_while_running(site, run_app, tolva_rix, keyring, session_bus, tmp_path,
                                    secrets):
    service = SigninService(site)
    app, main = _driven(site, run_app, tolva_rix)
    wait_event(app, start_fallback("no-record"))
    store_record(keyring)
    assert main.invoke("tolva_signin_state") == ok({"signed_in": True})

    keyring.stop()

    # Every command answers, none waits for a keyring that is not there,
    # and none writes, sends or takes anything it should not.
    for cmd, args, reply in [
        ("tolva_signin_state", {}, ok({"signed_in": False})),
        ("tolva_signin_forget", {}, err("no-vault")),
        ("tolva_signin_forget_here", {}, err("no-vault")),
        ("tolva_signin_share", {"ticket": PAGE_TICKET}, err("no-vault")),
        ("tolva_signin_mint", {"access": PAGE_ACCESS}, err("no-vault")),
    ]:
        got, took = _timed(main, cmd, args)
        assert got == reply, cmd
        assert took < 5.0, f"{cmd} took {took:.1f}s without a keyring"
    assert service.requests(LOGOUT) == [], "signed out at the service with no record read"
    assert read_marker(app.signin_dir) is None, "a sign-out stamp without a sign-out"
    assert not (app.signin_dir / LOCK_FILE).exists()
    # forget_here failed: the page stayed where it was.
    assert main.run("return location.href") == PANEL_URL
    assert app.alive()

    # A keyring that comes back is found again.
    second = Keyring(session_bus, tmp_path / "keyring-2").start()
    try:
        store_record(second)
        assert main.invoke("tolva_signin_state") == ok({"signed_in": True})
        assert main.invoke("tolva_signin_forget") == ok(True)
        assert stored_text(second) is None
    finally:
        second.stop()
    assert secrets.scan_tree(second.work) == []


def test_hung_keyring_does_not_hold_up_the_window(site, run_app, tolva_rix, keyring):
    SigninService(site)
    app, main = _driven(site, run_app, tolva_rix)
    wait_event(app, start_fallback("no-record"))
    store_record(keyring)
    keyring.freeze()
    try:
        step = main.post("return await __e2eInvoke('tolva_signin_state', {});")
        try:
            reply = main.wait_reply(step, timeout=5)
        except TimeoutError:
            reply = None
    finally:
        keyring.thaw()
    assert reply is not None, "no answer within 5 s: the window's thread waits on the keyring"
    assert reply["value"] == ok({"signed_in": False})


# --- a broken sign-in service ---------------------------------------------------------

_REFRESH_BODY = json.dumps({"token": ACCESS_TOKEN, "refreshToken": ROTATED_REFRESH}).encode()


@pytest.mark.parametrize("answer", [
    # The head promises the whole body; the connection closes after a third.
    Response.broken(cut_body(_REFRESH_BODY, len(_REFRESH_BODY) // 3)),
    # Not HTTP at all.
    Response.broken(b"\x00\xffnot an answer\r\n\r\n"),
    # HTTP, status 200, and a body that is no JSON.
    Response.broken(http_head(length=24) + b"<html>oops</html>\n\n\n\n\n\n\n"),
    # The connection closes before anything arrives.
    Response.dropped(),
], ids=["cut-mid-body", "garbage", "not-json", "dropped"])
def test_start_falls_back_on_a_broken_refresh_answer(site, run_app, tolva_rix, keyring, answer):
    SigninService(site)
    _override(site, REFRESH, lambda _req: answer)
    serve_panel(site)
    store_record(keyring)
    app = run_app(tolva_rix)
    assert site.wait_result("globals", timeout=30)["href"] == PANEL_URL
    wait_event(app, start_fallback("offline"))
    assert stored_text(keyring) == record_json(), "the record changed on a failed refresh"
    assert not (app.signin_dir / LOCK_FILE).exists()
    assert app.alive()


@pytest.mark.slow
def test_start_falls_back_on_a_body_held_past_its_deadline(site, run_app, tolva_rix, keyring):
    # The head comes at once, the body never: the body's own 8 s deadline
    # ends the wait. The start takes at most the lock's 3 s and the two
    # exchanges' time-outs, and opens the start address.
    SigninService(site)
    _override(site, REFRESH, lambda _req: Response.broken(cut_body(_REFRESH_BODY, 5), hold=15))
    serve_panel(site)
    store_record(keyring)
    started = time.monotonic()
    app = run_app(tolva_rix)
    seen = wait_event(app, start_fallback("offline"), timeout=3 + 8 + 8 + 8 + 5)
    assert 8.0 <= seen - started <= 3 + 8 + 8 + 8 + 3
    assert site.wait_result("globals", timeout=30)["href"] == PANEL_URL
    assert stored_text(keyring) == record_json()


def test_commands_survive_a_broken_service(site, run_app, tolva_rix, keyring):
    service = SigninService(site)
    app, main = _driven(site, run_app, tolva_rix)
    wait_event(app, start_fallback("no-record"))
    store_record(keyring)
    ticket_body = json.dumps({"ticket": "tk.cut-Jq4Xw8Lr2Vn6Bz0M"}).encode()
    for answer, reply in [
        (Response.broken(cut_body(ticket_body, 10)), err("bad-reply")),
        (Response.broken(b"garbage garbage\r\n\r\n"), err("unavailable")),
        (Response.broken(http_head(length=5) + b"nope!"), err("bad-reply")),
        (Response.dropped(), err("unavailable")),
    ]:
        _override(site, TICKET, lambda _req, a=answer: a)
        got, took = _timed(main, "tolva_signin_mint", {"access": PAGE_ACCESS})
        assert got == reply, answer
        assert took < 5.0
        assert stored_text(keyring) == record_json()
        assert not (app.signin_dir / LOCK_FILE).exists()
    # The service mends (a fresh stand-in takes its routes back): the next
    # mint goes through.
    SigninService(site)
    assert main.invoke("tolva_signin_mint", {"access": PAGE_ACCESS}) == ok(True)
    assert len(service.requests(CLIENT_SESSION)) == 1
    assert app.alive()


# --- a full temporary directory -----------------------------------------------------------

_STREAM_SCRIPT = """
var chunk = btoa('z'.repeat(12288));   // 12 KiB a chunk
var out = {begin: await __e2eInvoke('tolva_update_begin', {filename: 'tolva-big.AppImage'}),
           replies: []};
for (var i = 0; i < 20; i++) {
  var r = await __e2eInvoke('tolva_update_chunk', {data: chunk});
  out.replies.push(r);
  if (!r.ok) break;
}
// An empty chunk tells how much counts as received now.
out.after = await __e2eInvoke('tolva_update_chunk', {data: ''});
out.install = await __e2eInvoke('tolva_update_install', {});
out.ready = await __e2eInvoke('tolva_app_ready', {});
return out;
"""

# Begin again: the same name is cut to nothing, which frees the space.
_AGAIN_SCRIPT = """
return {again: await __e2eInvoke('tolva_update_begin', {filename: 'tolva-big.AppImage', total: 6}),
        small: await __e2eInvoke('tolva_update_chunk', {data: btoa('abcdef')})};
"""


def test_full_temporary_directory_during_an_installer_stream(site, run_app, tolva_rix, tmp_path):
    with small_tmpfs(tmp_path / "small-tmp", "64k") as small:
        app, main = _driven(site, run_app, tolva_rix,
                            env={"TMPDIR": str(small), "TOLVA_SHARED_SIGNIN": "0"})
        out = main.run(_STREAM_SCRIPT, timeout=30)
        installer = small / "tolva-update" / "tolva-big.AppImage"

        assert out["begin"] == ok(str(installer))
        *written, failed = out["replies"]
        assert written and all(r["ok"] for r in written), out["replies"]
        assert [r["value"] for r in written] == [12288 * (i + 1) for i in range(len(written))]
        # The system's own text for a full disk.
        assert failed["ok"] is False and failed["error"].startswith(os.strerror(errno.ENOSPC)), failed
        # The failed chunk does not count; the bytes it got onto the disk
        # make the file longer than what was received.
        received = 12288 * len(written)
        assert out["after"] == ok(received)
        assert installer.stat().st_size > received
        assert out["install"] == err("incomplete download")
        assert out["ready"] == ok(None)
        out = main.run(_AGAIN_SCRIPT)
        assert out["again"] == ok(str(installer))
        assert out["small"] == ok(6)
        assert installer.read_bytes() == b"abcdef"
        assert app.alive()
        app.stop()


# --- a sign-in directory that cannot be written --------------------------------------------

# (A start with one: test_signin.py, beside the other locks that cannot be had.)


def test_commands_with_an_unwritable_signin_dir(site, run_app, tolva_rix, keyring, tmp_path):
    service = SigninService(site)
    with read_only_dir(tmp_path / "ro", ("signin",)) as ro:
        signin_dir = ro / "signin"
        app, main = _driven(site, run_app, tolva_rix, env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
        wait_event(app, start_fallback("busy"))
        store_record(keyring)
        # The query needs no lock and still answers.
        assert main.invoke("tolva_signin_state") == ok({"signed_in": True})
        for cmd, args in [("tolva_signin_mint", {"access": PAGE_ACCESS}),
                          ("tolva_signin_share", {"ticket": PAGE_TICKET}),
                          ("tolva_signin_forget", {}),
                          ("tolva_signin_forget_here", {})]:
            got, took = _timed(main, cmd, args)
            assert got == err("busy"), cmd
            assert took < 3.0, f"{cmd} waited {took:.1f}s for a lock that cannot be made"
        assert service.exchange_requests() == []
        assert stored_text(keyring) == record_json()
        assert main.run("return location.href") == PANEL_URL

        # The sign-out switch of a second process: failed, exit code 2.
        switch = run_app(tolva_rix, ["--tolva-signout"], env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
        assert switch.wait_exit(timeout=10) == 2
        assert switch.stdout() == ""
        assert switch.stderr() == "shared sign-in: sign-out failed (busy)\n"
        assert stored_text(keyring) == record_json()
        assert app.alive()
        app.stop()


# --- a lock left by a killed program --------------------------------------------------------

@pytest.mark.slow
def test_lock_of_a_killed_program_is_taken_over_once_stale(site, run_app, tolva_rix, keyring,
                                                          tmp_path):
    service = SigninService(site)
    signin_dir = tmp_path / "signin"
    app, main = _driven(site, run_app, tolva_rix, env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
    wait_event(app, start_fallback("no-record"))
    store_record(keyring)

    # A sign-out switch that is killed while it waits for the service, the
    # device lock in its hands.
    service.answer(LOGOUT, json={"ok": True}, delay=20)
    victim = run_app(tolva_rix, ["--tolva-signout"], env={"TOLVA_SIGNIN_DIR": str(signin_dir)})
    site.wait_request(LOGOUT, host=PANEL_HOST, timeout=10)
    lock = signin_dir / LOCK_FILE
    assert lock.read_text() == f"{victim.pid}\n"
    victim.proc.kill()
    assert victim.wait_exit(timeout=5) == -9
    assert lock.exists(), "the killed program's lock is gone; nothing to take over"
    service.answer(LOGOUT, json={"ok": True})

    # While fresh it holds off everyone for the whole time-out.
    got, took = _timed(main, "tolva_signin_mint", {"access": PAGE_ACCESS})
    assert got == err("busy") and took >= 3.0
    assert lock.read_text() == f"{victim.pid}\n"

    # Older than 20 s: taken over at once.
    old = time.time() - 21
    os.utime(lock, (old, old))
    got, took = _timed(main, "tolva_signin_mint", {"access": PAGE_ACCESS})
    assert got == ok(True) and took < 3.0
    assert not lock.exists()
    assert stored_record(keyring) is not None
    # The killed sign-out never got as far as the marker.
    assert read_marker(signin_dir) is None
    assert [e for e in signin_events(app.stderr()) if e.startswith("mint:")] == [
        "mint: busy", "mint: shared record written"]
    assert app.alive()
