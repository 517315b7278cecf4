"""No token or ticket in clear anywhere tolva-rix writes.

Every test of the suite is scanned at its end (conftest.py, with the
registry of harness/secrets_ext.py): the programs' standard output and
error, every file below their HOME, TMPDIR, XDG_RUNTIME_DIR and sign-in
directory, and the keyring's store. The first test here proves that scan on
files written on purpose; the others drive the program through every road
on which it holds a secret (hand-off at start, the commands, the switches,
failures whose answers carry a token) with secrets of their own."""

import hashlib
import json
import os
import urllib.parse
from pathlib import Path
from types import SimpleNamespace

import pytest

from harness.names import PANEL_HOST
from harness.rix_ext import RemoteControl
from harness.secrets_ext import SecretRegistry, scan_app
from harness.signin_ext import (
    CLIENT_SESSION, LOGOUT, REFRESH, START_HANDOFF, TICKET, SigninService,
    record_json, start_fallback, store_record, stored_record, wait_event)

# --- the scan itself ------------------------------------------------------------------

SECRET = "rt.scan-self-test-Hq7Wm2Xk9Zp4"


def _fake_run(root: Path, env_extra=None):
    """The directories and output files of one run, as run_app makes them,
    without a program."""
    dirs = {name: root / name for name in ("home", "signin", "tmp", "runtime")}
    for path in dirs.values():
        path.mkdir(parents=True)
    env = {"HOME": str(dirs["home"]), "TOLVA_SIGNIN_DIR": str(dirs["signin"]),
           "TMPDIR": str(dirs["tmp"]), "XDG_RUNTIME_DIR": str(dirs["runtime"]), **(env_extra or {})}
    stderr, stdout = root / "stderr.txt", root / "stdout.txt"
    stderr.write_text("")
    stdout.write_text("")
    return SimpleNamespace(dirs=dirs, env=env, stderr_path=stderr, stdout_path=stdout), dirs


@pytest.mark.parametrize("place, form", [
    # Where a program may write, and how the text may be written down.
    ("home/.local/share/tolva-rix/storage/localstorage.sqlite3", SECRET.encode("utf-16-le")),
    ("home/.cache/tolva-rix/WebKitCache/Version 16/Records/x", b"GET https://x/?t=" +
     urllib.parse.quote(SECRET, safe="").encode()),
    ("tmp/tolva-update/log.txt", SECRET.encode()),
    ("signin/device.lock", b'{"refresh_token":' + json.dumps(SECRET).encode() + b"}"),
    ("runtime/dconf/user", b"\0\0" + SECRET.encode() + b"\0"),
    ("stderr", b"[tolva-signin] refresh " + SECRET.encode() + b"\n"),
    ("stdout", SECRET.encode()),
    ("elsewhere/signin/signed-out-at", SECRET.encode()),
    ("home/relative-signin/x", SECRET.encode()),
], ids=["utf16-in-home", "percent-encoded-in-cache", "tmpdir", "json-in-signin-dir", "runtime-dir",
        "stderr", "stdout", "signin-dir-named-by-env", "relative-signin-dir"])
def test_scan_finds_a_secret_wherever_and_however_it_is_written(tmp_path, place, form):
    env_extra = {}
    if place.startswith("elsewhere/"):
        env_extra["TOLVA_SIGNIN_DIR"] = str(tmp_path / "elsewhere" / "signin")
    if place.startswith("home/relative-signin/"):
        env_extra["TOLVA_SIGNIN_DIR"] = "relative-signin"
    app, _dirs = _fake_run(tmp_path / "run", env_extra)
    registry = SecretRegistry()
    registry.register(SECRET)
    target = {"stderr": app.stderr_path, "stdout": app.stdout_path}.get(place) or \
        (tmp_path / place if place.startswith("elsewhere/") else tmp_path / "run" / place)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(b"before " + form + b" after")

    leaks = scan_app(registry, app, "program 1 (x)")
    assert [leak.secret for leak in leaks] == [SECRET]
    assert str(target) in leaks[0].where, "the leak does not name its file"


def test_scan_of_a_clean_run_finds_nothing_and_does_not_hang(tmp_path):
    app, dirs = _fake_run(tmp_path / "run")
    registry = SecretRegistry()
    registry.register(SECRET)
    registry.register("short")  # too short to tell from chance: not looked for
    (dirs["home"] / "note").write_text("nothing to see; short")
    os.mkfifo(dirs["runtime"] / "fifo")             # a reader would block on it
    (tmp_path / "outside").write_text(SECRET)
    os.symlink(tmp_path / "outside", dirs["tmp"] / "link")  # not followed out of the run
    assert scan_app(registry, app, "program 1 (x)") == []
    assert registry.secrets() == {SECRET}


# --- the program ------------------------------------------------------------------------

# This module's own secrets, unlike any other test's.
STORED = "rt.secrets-stored-Vb3Nq8Lr5Tz1"
ROTATED = "rt.secrets-rotated-Jc6Ks9Dp2Wx4"
ACCESS = "at.secrets-access-Mf1Gh4Yt7Ru0"
TICKET_HANDOFF = "tk.secrets-handoff-Ea5Ui8Oo3Pl6"
PAGE_ACCESS = "at.secrets-page-Zx2Cv5Bn8Mm1"
PAGE_TICKET = "tk.secrets-page-Qa4Ws7Ed0Rf3"
MINTED = "tk.secrets-minted-Tg6Yh9Uj2Ik5"
SESSION_ACCESS = "at.secrets-session-Ol8Pk1Ij4Uh7"
SESSION_REFRESH = "rt.secrets-session-Yg0Tf3Rd6Es9"
IN_ERROR = "rt.secrets-in-error-Wa2Sx5Dc8Fv1"


@pytest.fixture
def own_secrets(secrets):
    for text in (STORED, ROTATED, ACCESS, TICKET_HANDOFF, PAGE_ACCESS, PAGE_TICKET, MINTED,
                 SESSION_ACCESS, SESSION_REFRESH, IN_ERROR):
        secrets.register(text)
    return secrets



def _keyring_files(keyring) -> list[Path]:
    return [p for p in Path(keyring.work).rglob("*.keyring") if p.is_file()]


@pytest.mark.tolva_rix
def test_signin_roads_write_no_secret_in_clear(site, run_app, tolva_rix, keyring, own_secrets,
                                              tmp_path):
    service = SigninService(site)
    service.answer(REFRESH, json={"token": ACCESS, "refreshToken": ROTATED})
    service.answer(TICKET, json={"ticket": TICKET_HANDOFF})
    service.answer(CLIENT_SESSION, json={"user": {"id": "u_secrets"}, "token": SESSION_ACCESS,
                                         "refreshToken": SESSION_REFRESH})
    store_record(keyring, record_json(refresh_token=STORED))
    signin_dir = tmp_path / "signin"
    env = {"TOLVA_SIGNIN_DIR": str(signin_dir), "LANG": "en_US.UTF-8"}
    rc = RemoteControl(site)
    rc.serve("/app/rix", "main", host=PANEL_HOST, prefix=True)

    # The start: refresh, rotate, mint, and the ticket in the window's
    # first address.
    app = run_app(tolva_rix, env=env)
    main = rc.wait_ready("main")
    wait_event(app, START_HANDOFF)
    assert site.wait_result("handoff")["ticket"] == TICKET_HANDOFF
    assert stored_record(keyring)["refresh_token"] == ROTATED

    # The commands, with the page's own token and ticket, and a mint.
    assert main.invoke("tolva_signin_share", {"ticket": PAGE_TICKET}) == {"ok": True, "value": True}
    service.answer(TICKET, json={"ticket": MINTED})
    assert main.invoke("tolva_signin_mint", {"access": PAGE_ACCESS}) == {"ok": True, "value": True}
    assert main.invoke("tolva_signin_state") == {"ok": True, "value": {"signed_in": True}}
    # Failures whose answers carry a token in their body.
    service.answer(TICKET, status=500, json={"error": "boom", "token": IN_ERROR})
    assert main.invoke("tolva_signin_mint", {"access": PAGE_ACCESS}) == {"ok": False, "error": "unavailable"}
    service.answer(CLIENT_SESSION, status=200, body=f'{{"user": 7, "refreshToken": "{IN_ERROR}"'.encode())
    assert main.invoke("tolva_signin_share", {"ticket": PAGE_TICKET}) == {"ok": False, "error": "bad-reply"}

    # The switches of other processes, on the same record.
    state = run_app(tolva_rix, ["--tolva-signin-state"], env=env)
    assert state.wait_exit(timeout=20) == 0
    assert main.invoke("tolva_signin_forget") == {"ok": True, "value": True}
    assert json.loads(service.requests(LOGOUT)[0].body)["refreshToken"] == SESSION_REFRESH
    store_record(keyring, record_json(refresh_token=STORED))
    signout = run_app(tolva_rix, ["--tolva-signout"], env=env)
    assert signout.wait_exit(timeout=20) == 0

    # A refused refresh at the next start: its answer carries a token too.
    store_record(keyring, record_json(refresh_token=STORED))
    service.answer(REFRESH, status=401, json={"refreshToken": IN_ERROR})
    again = run_app(tolva_rix, env=env)
    wait_event(again, start_fallback("refused"))
    for program in (app, again):
        program.stop()

    # Now scan (the teardown scans once more). The program did hold them:
    # it sent these, and got the rest (the rotated token went into the
    # record, the hand-off ticket into the first address).
    sent = b"".join(r.body + json.dumps(r.headers).encode() for r in service.exchange_requests())
    for secret in (STORED, ACCESS, PAGE_ACCESS, PAGE_TICKET, MINTED, SESSION_REFRESH):
        assert secret.encode() in sent, f"{secret} never left the program: the scan would prove nothing"
    leaks = []
    for n, program in enumerate((app, state, signout, again), 1):
        leaks += scan_app(own_secrets, program, f"program {n}")
    assert [leak.describe() for leak in leaks] == []


@pytest.mark.tolva_rix
def test_keyring_store_holds_the_record_but_not_in_clear(site, run_app, tolva_rix, keyring,
                                                        own_secrets):
    # The program's own write of the record: a refresh at start rotates it.
    service = SigninService(site)
    service.answer(REFRESH, json={"token": ACCESS, "refreshToken": ROTATED})
    store_record(keyring, record_json(refresh_token=STORED))
    app = run_app(tolva_rix)
    wait_event(app, START_HANDOFF)
    assert stored_record(keyring)["refresh_token"] == ROTATED
    app.stop()
    # gnome-keyring writes its store when asked to lock or at exit; the
    # record is in it, encrypted.
    keyring.stop()
    files = _keyring_files(keyring)
    assert files and all(f.stat().st_size > 0 for f in files), "no keyring store written"
    blob = b"".join(f.read_bytes() for f in files)
    assert own_secrets.find(blob) == set()
    # The entry is in that store all the same: gnome-keyring keeps its
    # attributes as MD5 digests beside the encrypted secret.
    for value in ("ir.tolva.desktop.signin", "shared", "default"):
        assert hashlib.md5(value.encode()).hexdigest().encode() in blob, value
