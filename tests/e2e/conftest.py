"""Fixtures of the end-to-end suite: both builds of the program, a scratch home per test, and
a way to start the program (see driver.py)."""

import contextlib
import fcntl
import os
import pathlib
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from driver import Session, Target  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
LINUX_EXECUTABLE = REPO / "build" / "linux" / "quorvanta-setup"
WINDOWS_EXECUTABLE = REPO / "build" / "windows" / "quorvanta-setup.exe"

# Variables of the runner that would change what the program does.
_UNSET = (
    "NO_COLOR",
    "CODEX_HOME",
    "APPDATA",
    "LOCALAPPDATA",
    "USERPROFILE",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "ALL_PROXY",
    "NO_PROXY",
    "GATEWAY_INTERFACE",
    "http_proxy",
    "https_proxy",
    "all_proxy",
    "no_proxy",
    "LC_ALL",
    "LC_CTYPE",
)


def _require(path, how):
    if not path.is_file():
        pytest.fail(f"{path} is missing; build it first: {how}", pytrace=False)


@pytest.fixture(params=["linux", "windows"], scope="session")
def target(request):
    """The program as built for each target; a missing build fails, it is never skipped."""
    if request.param == "linux":
        _require(LINUX_EXECUTABLE, "cmake --preset linux && cmake --build --preset linux")
        return Target("linux", str(LINUX_EXECUTABLE))
    _require(WINDOWS_EXECUTABLE, "cmake --preset windows && cmake --build --preset windows")
    if shutil.which("wine") is None:
        pytest.fail("wine is not installed; the Windows build is tested under Wine", pytrace=False)
    return Target("windows", str(WINDOWS_EXECUTABLE), launcher=["wine"])


class Home:
    """A scratch home folder and the environment that points the program at it."""

    def __init__(self, root, target):
        self.root = root
        self.target = target
        # Not the fallbacks under HOME, so that a run shows which of the two it used.
        self.config = root / "xdg-config"
        self.data = root / "xdg-data"
        self.codex = root / "codex-home"
        for folder in (self.config, self.data):
            folder.mkdir(parents=True)
        env = {k: v for k, v in os.environ.items() if k not in _UNSET}
        # Wine finds its prefix through HOME unless told; a new prefix per test would cost
        # seconds each, so the runner's prefix is named before HOME changes.
        env["WINEPREFIX"] = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        env.update(
            HOME=str(root),
            XDG_CONFIG_HOME=target.native_path(self.config),
            XDG_DATA_HOME=target.native_path(self.data),
            CODEX_HOME=target.native_path(self.codex),
            # Wine decodes what the terminal sends by the locale; typed text is UTF-8.
            LANG="C.UTF-8",
            WINEDEBUG="-all",
        )
        self.env = env

    def start(self, *arguments, stdin_file=None, env=None, unset=()):
        env = {k: v for k, v in dict(self.env, **(env or {})).items() if k not in unset}
        return Session(
            self.target,
            arguments,
            env=env,
            cwd=str(self.root),
            stdin_file=stdin_file,
        )


@pytest.fixture
def home(tmp_path, target):
    root = tmp_path / "home"
    root.mkdir()
    return Home(root, target)


# The user profile under Wine is the Wine prefix's, not the scratch home, so the tests that
# use folders in it save and restore them and hold a lock meanwhile (other runs may share the
# prefix).


def _wine_profile():
    """The prefix's user profile folder as a host path; Wine names it after the Unix user."""
    import pwd

    prefix = pathlib.Path(os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine"))
    users = prefix / "drive_c" / "users"
    user = users / pwd.getpwuid(os.getuid()).pw_name
    if not user.is_dir() and users.is_dir():
        others = [p for p in users.iterdir() if p.is_dir() and p.name != "Public"]
        if len(others) == 1:
            user = others[0]
    return user


@pytest.fixture(scope="session")
def wine_profile():
    profile = _wine_profile()
    if not profile.is_dir():
        pytest.fail(f"Wine prefix folder {profile} does not exist; run wineboot -i",
                    pytrace=False)
    return profile


def _remove(path):
    if path.is_symlink() or path.is_file():
        path.unlink()
    elif path.exists():
        shutil.rmtree(path)


@contextlib.contextmanager
def _saved_away(folder):
    """Moves folder aside for the duration, leaving the place empty, and puts it back; parent
    folders the run creates are removed again."""
    saved = folder.with_name(folder.name + ".quorvanta-e2e-saved")
    missing_parents = [p for p in folder.parents if not p.exists()]
    if saved.exists():
        # Left by an interrupted run: that copy is the user's.
        _remove(folder)
    elif folder.exists():
        folder.rename(saved)
    try:
        yield folder
    finally:
        _remove(folder)
        if saved.exists():
            saved.rename(folder)
        for parent in missing_parents:
            with contextlib.suppress(OSError):
                parent.rmdir()


@contextlib.contextmanager
def _prefix_lock(profile):
    # profile is <prefix>/drive_c/users/<user>: the lock lies in the prefix.
    with open(profile.parents[2] / ".quorvanta-e2e.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@pytest.fixture
def opencode_folders(home):
    """(configuration folder, data folder) of OpenCode as host paths, empty at the start: the
    scratch XDG folders, on both targets."""
    return home.config / "opencode", home.data / "opencode"


@pytest.fixture
def profile_opencode_folders(target, home, request):
    """OpenCode's folders in the user profile, where it looks without the XDG variables, as
    host paths, empty at the start; the runs must leave XDG_CONFIG_HOME and XDG_DATA_HOME
    unset."""
    if not target.is_windows:
        yield home.root / ".config" / "opencode", home.root / ".local" / "share" / "opencode"
        return
    profile = request.getfixturevalue("wine_profile")
    with _prefix_lock(profile):
        with _saved_away(profile / ".config" / "opencode") as config, \
                _saved_away(profile / ".local" / "share" / "opencode") as data:
            yield config, data


@pytest.fixture
def profile_codex_home(target, home, request):
    """(host path, path as the program names it) of the Codex home in the user profile,
    empty at the start; the runs must leave CODEX_HOME unset."""
    if not target.is_windows:
        yield home.root / ".codex", str(home.root / ".codex")
        return
    profile = request.getfixturevalue("wine_profile")
    with _prefix_lock(profile):
        with _saved_away(profile / ".codex") as codex:
            yield codex, f"C:\\users\\{profile.name}\\.codex"


@pytest.fixture
def service():
    """The stand-in service on 127.0.0.1, answering the happy path with the model list of
    data/models.json until a test scripts otherwise."""
    from scenario import script_happy_path
    from stand_in_service import StandInService

    with StandInService() as stand_in:
        script_happy_path(stand_in)
        yield stand_in


@pytest.fixture
def closed_port():
    """A port on 127.0.0.1 where nothing listens. It stays bound without listening for the
    test's lifetime, so connections are refused and no other process can take it meanwhile."""
    import socket

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        yield probe.getsockname()[1]
