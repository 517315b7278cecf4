"""Fixtures of the end-to-end tests. run.sh prepares the namespace (names,
loopback, test CA) and starts pytest inside it; the fixtures here bring up
what runs in it: the web site, the X display, the session bus, a keyring,
the speech recorder, and the programs under test.

Fixtures:
  site          the web site (https://<host>/ and http://<host>/), cleared per test
  cues          points at which a page waits for the test (harness/cues.py)
  display       Xvfb + openbox, one per session
  session_bus   a private D-Bus session bus, one per session
  keyring       a fresh unlocked gnome-keyring on that bus, for one test
  speech        the recording spd-say of this test (speech.hide_real() hides every spd-say)
  run_app       run_app(binary, args=(), env=None) -> App, ended at teardown
  screenshot    screenshot(name, window=None) -> PNG path under the artifacts, or None
  tolva_rix     path of the program under test (skips when it is not built)
  webview_ref   path of the bare WebKitGTK reference program (skips when not built)
  secrets       the run's registry of tokens and tickets: secrets.register(text)

Secrets: every program that run_app started is scanned at the end of its
test, and every keyring at the end of its own: standard output and error,
and every file below the program's HOME, TMPDIR, XDG_RUNTIME_DIR and
sign-in directory (and the keyring's store), for each token or ticket that
any test registered so far. A find fails the test at teardown, naming the
file. What the sign-in stand-in (harness/signin_ext) hands out and what the
keyring fixture stores are registered without the test's help.
"""

from __future__ import annotations

import itertools
import os
import re
import shutil
import signal
from pathlib import Path

import pytest

from harness.app import App, build_env, make_dirs
from harness.cues import Cues
from harness.display import Display
from harness.server import Servers, Site
from harness import signin_ext
from harness.secrets_ext import REGISTRY as SECRETS, scan_app
from harness.session import Keyring, SessionBus
from harness.speech import SYSTEM_PATH, SpeechRecorder

IN_NAMESPACE = os.environ.get("TOLVA_E2E_IN_NAMESPACE") == "1"


def _register_signin_secrets():
    """The sign-in stand-in's own tokens, and whatever a test makes it hand
    out: every answer passes through Answer.response."""
    # Looked up, not assumed: the stand-in is its own module and may change.
    SECRETS.register_all(getattr(signin_ext, "SECRETS", ()))
    answer = getattr(signin_ext, "Answer", None)
    plain = getattr(answer, "response", None)
    if plain is None or getattr(plain, "_registers_secrets", False):
        return

    def response(self):
        SECRETS.register_members(getattr(self, "json", None))
        SECRETS.register_record_text(getattr(self, "body", None))
        return plain(self)
    response._registers_secrets = True
    answer.response = response


_register_signin_secrets()


def _interrupt(_signum, _frame):
    raise KeyboardInterrupt


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: waits seconds of real time (leave out with -m 'not slow')")
    # run.sh ends an interrupted run with SIGTERM; as KeyboardInterrupt it
    # still runs every fixture's teardown, so the programs are ended by pid.
    if IN_NAMESPACE:
        signal.signal(signal.SIGTERM, _interrupt)


def pytest_collection_modifyitems(config, items):
    # Outside run.sh's namespace the servers would bind the machine's own
    # ports 80 and 443 and the names would resolve to the real Internet.
    if IN_NAMESPACE:
        return
    skip = pytest.mark.skip(reason="end-to-end tests run only through tests/e2e/run.sh BINARY_DIR")
    for item in items:
        item.add_marker(skip)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, f"rep_{report.when}", report)


def _failed(node) -> bool:
    return any(getattr(getattr(node, f"rep_{when}", None), "failed", False)
               for when in ("setup", "call"))


def _safe_name(nodeid: str) -> str:
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", nodeid)[-150:]


# --- session-wide -----------------------------------------------------------

@pytest.fixture(scope="session")
def work_root() -> Path:
    return Path(os.environ["TOLVA_E2E_WORK"])


@pytest.fixture(scope="session")
def binary_dir() -> Path:
    return Path(os.environ["TOLVA_E2E_BINARY_DIR"])


@pytest.fixture(scope="session")
def artifacts_root() -> Path:
    path = Path(os.environ.get("TOLVA_E2E_ARTIFACTS") or os.environ["TOLVA_E2E_WORK"])
    path.mkdir(parents=True, exist_ok=True)
    return path


@pytest.fixture(scope="session")
def servers(work_root):
    log_file = open(work_root / "server.log", "a", buffering=1)
    running = Servers(os.environ["TOLVA_E2E_TLS_CERT"], os.environ["TOLVA_E2E_TLS_KEY"],
                      log=lambda line: log_file.write(line + "\n")).start()
    yield running
    running.stop()
    log_file.close()


@pytest.fixture(scope="session")
def display(work_root):
    running = Display(work_root / "display").start()
    yield running
    running.stop()


@pytest.fixture(scope="session")
def session_bus(work_root):
    running = SessionBus(work_root / "bus").start()
    yield running
    running.stop()


def _binary(env_name: str, candidates: list[Path], what: str) -> Path:
    explicit = os.environ.get(env_name)
    if explicit:
        path = Path(explicit)
        if not os.access(path, os.X_OK):
            pytest.fail(f"{env_name}={explicit} is not an executable")
        return path
    for path in candidates:
        if path.is_file() and os.access(path, os.X_OK):
            return path
    pytest.skip(f"{what} not built (looked for {', '.join(map(str, candidates))}; or set {env_name})")


@pytest.fixture(scope="session")
def tolva_rix(binary_dir) -> Path:
    return _binary("TOLVA_RIX", [binary_dir / "tolva-rix"], "tolva-rix")


@pytest.fixture(scope="session")
def webview_ref(binary_dir) -> Path:
    return _binary("WEBVIEW_REF", [binary_dir / "bench" / "webview-ref" / "webview-ref",
                                   binary_dir / "webview-ref"], "webview-ref")


# --- per test ---------------------------------------------------------------

@pytest.fixture
def artifacts(request, artifacts_root) -> Path:
    """This test's directory for screenshots and logs (made on first use)."""
    return artifacts_root / _safe_name(request.node.nodeid)


@pytest.fixture
def site(servers) -> Site:
    servers.site.reset()
    return servers.site


@pytest.fixture
def cues(site):
    running = Cues(site)
    yield running
    # No server thread stays parked on a cue that the test never released.
    running.release_all()


@pytest.fixture(scope="session")
def secrets():
    """The run's registry of secrets: secrets.register(text) makes every
    later scan look for `text` (harness/secrets_ext.py)."""
    return SECRETS


def _fail_on_leaks(request, leaks):
    unique = list(dict.fromkeys(leaks))
    if unique:
        pytest.fail(f"{request.node.nodeid}: secrets written in clear: "
                    + "; ".join(leak.describe() for leak in unique), pytrace=False)


@pytest.fixture
def keyring(request, session_bus, tmp_path):
    running = Keyring(session_bus, tmp_path / "keyring").start()
    yield running
    running.stop()
    # The store holds the record encrypted; a token in clear in it, or in
    # the daemon's log, is a leak all the same.
    _fail_on_leaks(request, SECRETS.scan_tree(running.work))


@pytest.fixture
def speech(tmp_path):
    recorder = SpeechRecorder(tmp_path / "speech")
    yield recorder
    recorder.restore()


@pytest.fixture
def screenshot(display, artifacts):
    def take(name: str, window=None):
        return display.screenshot(artifacts / f"{name}.png", window)
    return take


@pytest.fixture
def run_app(request, site, display, session_bus, speech, tmp_path, artifacts):
    """run_app(binary, args=(), env=None) starts a program with a clean
    environment: private HOME, TOLVA_SIGNIN_DIR (named, not created), TMPDIR
    and XDG_RUNTIME_DIR; the test display and session bus; PATH with the
    speech recorder first. No locale variable is set unless `env` sets it;
    an `env` value of None removes a variable. Every program is ended (with
    all it started) at teardown; when the test failed, its output and a
    screenshot go to the artifacts directory."""
    started: list[App] = []
    counter = itertools.count(1)

    def start(binary, args=(), env=None) -> App:
        n = next(counter)
        dirs = make_dirs(tmp_path / f"app-{n}")
        log_dir = tmp_path / f"app-{n}"
        base = {
            "HOME": str(dirs["home"]),
            "TOLVA_SIGNIN_DIR": str(dirs["signin"]),
            "TMPDIR": str(dirs["tmp"]),
            "XDG_RUNTIME_DIR": str(dirs["runtime"]),
            "PATH": speech.path_prefix() + SYSTEM_PATH,
            # No accessibility bus on the private session bus.
            "NO_AT_BRIDGE": "1",
            **display.env(),
            **session_bus.env(),
        }
        app = App([str(binary), *map(str, args)], build_env(base, env), dirs, display, log_dir)
        started.append(app)
        return app

    yield start

    failed = _failed(request.node)
    if failed and started:
        try:
            display.screenshot(artifacts / "screen-at-failure.png")
        except Exception:  # the display itself may be what failed
            pass
    for n, app in enumerate(started, 1):
        app.stop()
        if failed:
            artifacts.mkdir(parents=True, exist_ok=True)
            for source in (app.stderr_path, app.stdout_path):
                if source.exists():
                    shutil.copy(source, artifacts / f"app-{n}-{source.name}")
    # Only once all have ended: nothing is written after the scan.
    leaks = []
    for n, app in enumerate(started, 1):
        leaks += scan_app(SECRETS, app, f"program {n} ({os.path.basename(app.argv[0])})")
    _fail_on_leaks(request, leaks)
