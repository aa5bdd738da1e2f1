"""Whole runs over earlier files that are awkward or fail: an older ".bak" that is a link or
read-only is replaced, never written through, and on Linux every file-system call of a run is
made to fail in turn (through the preloaded fault library of tests/support/fault_shim.c): no
earlier byte is lost, a failure never ends as a success, and an owner-only file stays so."""

import os
import pathlib
import re
import shutil
import stat
import subprocess

import pytest

from scenario import MENU_PROMPT, MODEL_PROMPT

REPO = pathlib.Path(__file__).resolve().parents[2]
FAULT_LIBRARY = REPO / "build" / "linux" / "tests" / "libquorvanta_fault_shim.so"
LINUX_EXECUTABLE = REPO / "build" / "linux" / "quorvanta-setup"

KEY = "qk-fault-new"
COMPLETED = re.compile(rb"\] Quorvanta setup completed\.\r\nPress Enter to exit\.\r\n\Z")
FAILED = re.compile(rb"\[\d\d:\d\d:\d\d ERR\] Setup failed\.\r\n(?:[^\r\n]+\r\n)+"
                    rb"Press Enter to exit\.\r\n\Z")


# The C library's calls that act on a file by its path or by a descriptor, with the names the
# headers may turn them into (large-file, fortified and older stat variants). A stream
# (fwrite, fputs ...) is only ever had from one of the opening calls here.
FILE_CALLS = {
    base + suffix
    for base in ("open", "openat", "creat", "fopen", "freopen", "truncate", "ftruncate",
                 "stat", "lstat", "fstat", "fstatat", "pread", "pwrite", "preadv", "pwritev",
                 "readdir", "scandir", "fallocate", "posix_fallocate", "sendfile", "mkstemp",
                 "mkostemp", "tmpfile")
    for suffix in ("", "64")
} | {
    "__open_2", "__open64_2", "__openat_2", "__openat64_2", "fdopen", "newfstatat", "statx",
    "__xstat", "__xstat64", "__lxstat", "__lxstat64", "__fxstat", "__fxstat64", "__fxstatat",
    "__fxstatat64", "access", "faccessat", "euidaccess", "read", "__read_chk", "__pread_chk",
    "__pread64_chk", "readv", "write", "writev", "close", "fchmod", "chmod", "fchmodat",
    "lchmod", "chown", "fchown", "lchown", "fchownat", "rename", "renameat", "renameat2",
    "mkdir", "mkdirat", "unlink", "unlinkat", "rmdir", "remove", "link", "linkat", "symlink",
    "symlinkat", "readlink", "readlinkat", "__readlink_chk", "__readlinkat_chk", "realpath",
    "__realpath_chk", "canonicalize_file_name", "fsync", "fdatasync", "sync_file_range",
    "copy_file_range", "opendir", "fdopendir", "utime", "utimes", "utimensat", "futimens",
}


def _symbols(path, *options):
    listing = subprocess.run(["nm", "-D", *options, str(path)], check=True,
                             capture_output=True, text=True).stdout
    return {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}


def _file_calls_the_fault_library_misses():
    """File calls the Linux build imports that the fault library does not stand in for: those
    could never be made to fail, and the runs below would pass without their faults tried."""
    imported = _symbols(LINUX_EXECUTABLE, "--undefined-only") & FILE_CALLS
    assert {"open", "write", "rename"} <= imported, imported
    return imported - _symbols(FAULT_LIBRARY, "--defined-only")


def _opencode_files(home):
    config, data = home.config / "opencode", home.data / "opencode"
    return {
        # Another provider's key: owner only, and it must stay so.
        config / "opencode.jsonc": (b'// mine\n{"provider": {"other": {"options": '
                                    b'{"apiKey": "o-key"}}},}\n', 0o600),
        # Beside the .jsonc file, which takes precedence: never to be written.
        config / "opencode.json": (b'{"theme": "light"}', 0o644),
        data / "auth.json": (b'{"other": {"type": "api", "key": "o-1"}}', 0o600),
    }


def _codex_files(home):
    return {
        home.codex / "quorvanta-credentials": (b"qk-fault-old", 0o600),
        home.codex / "config.toml": (b'approval_policy = "never"\n', 0o644),
        home.codex / "quorvanta-models-cache.json": (b"not even JSON {", 0o644),
    }


TOOLS = {"opencode": (_opencode_files, "1"), "codex": (_codex_files, "2")}


def _seed(files):
    for path, (content, mode) in files.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
        os.chmod(path, mode)


def _run(home, service, menu_answer, env=None, quick=False):
    """A whole run; quick does not stop to see that the final Enter is waited for."""
    with home.start("--endpoint", service.base_url, env=env) as run:
        run.enter_key(KEY + "\r")
        run.expect(MENU_PROMPT)
        run.type_line(menu_answer)
        if menu_answer == "2":
            run.expect(MODEL_PROMPT)
            run.type_line("1")
        if quick:
            run.expect("Press Enter to exit.\r\n")
            run.type_line()
            code = run.wait()
        else:
            code = run.finish()
        assert run.stderr == b""
    return code, run.stdout


def _tree(home):
    """Every file under the tools' folders: path -> (bytes, mode bits)."""
    found = {}
    for folder in (home.config, home.data, home.codex):
        for path in sorted(folder.rglob("*")) if folder.exists() else ():
            if path.is_file() or path.is_symlink():
                found[path] = (path.read_bytes(), stat.S_IMODE(path.lstat().st_mode))
    return found


@pytest.mark.parametrize("kind", ["symlink", "hard-link-of-the-target", "read-only"])
@pytest.mark.parametrize("tool", ["opencode", "codex"])
def test_older_backup_is_replaced_never_written_through(home, service, tool, kind):
    make_files, menu_answer = TOOLS[tool]
    files = make_files(home)
    _seed(files)
    # The files the run replaces.
    files = {p: v for p, v in files.items() if p.name != "opencode.json"}
    elsewhere = home.root / "elsewhere"
    elsewhere.write_bytes(b"not the program's")
    for path in files:
        backup = path.with_name(path.name + ".bak")
        if kind == "symlink":
            backup.symlink_to(elsewhere)
        elif kind == "hard-link-of-the-target":
            os.link(path, backup)
        else:
            backup.write_bytes(b"older backup")
            os.chmod(backup, 0o444)

    code, stdout = _run(home, service, menu_answer)
    assert COMPLETED.search(stdout), stdout
    assert code == 0
    assert elsewhere.read_bytes() == b"not the program's"
    for path, (content, mode) in files.items():
        backup = path.with_name(path.name + ".bak")
        assert not backup.is_symlink(), backup
        assert backup.read_bytes() == content, backup
        assert os.stat(backup).st_nlink == 1, backup
        if not home.target.is_windows:
            assert stat.S_IMODE(os.stat(backup).st_mode) == mode, backup
        assert path.read_bytes() != content, path
    assert not [p for p in _tree(home) if ".tmp-" in p.name]


# A preloaded library reaches only the Linux build's system calls; the Windows build's file
# primitives fail in turn in the unit test file_faults_test.
@pytest.mark.parametrize("target", ["linux"], indirect=True)
@pytest.mark.parametrize("tool", ["opencode", "codex"])
def test_every_file_system_call_failing_in_turn(home, service, tool):
    assert FAULT_LIBRARY.is_file(), f"{FAULT_LIBRARY} is missing: build the linux preset"
    missed = _file_calls_the_fault_library_misses()
    assert not missed, f"calls the fault library cannot fail: {sorted(missed)}"
    make_files, menu_answer = TOOLS[tool]
    files = make_files(home)
    log = home.root.parent / "calls.log"

    def fresh():
        for folder in (home.config, home.data, home.codex):
            shutil.rmtree(folder, ignore_errors=True)
        home.config.mkdir()
        home.data.mkdir()
        _seed(files)
        if log.exists():
            log.unlink()

    def fault(nth):
        return {
            "LD_PRELOAD": str(FAULT_LIBRARY),
            "QUORVANTA_FAULT_CALL": "*",
            "QUORVANTA_FAULT_PATH": str(home.root) + "/*",
            "QUORVANTA_FAULT_NTH": str(nth),
            "QUORVANTA_FAULT_LOG": str(log),
        }

    # A run with every call only logged: what a completed run writes, and how many calls.
    fresh()
    code, stdout = _run(home, service, menu_answer, env=fault(0))
    assert code == 0 and COMPLETED.search(stdout), stdout
    completed = _tree(home)
    calls = log.read_text().splitlines()
    assert len(calls) > 20, calls

    for nth in range(1, len(calls) + 1):
        fresh()
        code, stdout = _run(home, service, menu_answer, env=fault(nth), quick=True)
        failed_call = log.read_text().splitlines()[nth - 1]
        assert failed_call.endswith(" FAILED"), failed_call
        context = f"{failed_call}: {stdout!r}"
        assert KEY.encode() not in stdout, context
        now = _tree(home)
        if code == 0:
            # Only a failure that changes nothing may pass unseen (closing a file it read).
            assert COMPLETED.search(stdout), context
            assert now == completed, context
            continue
        assert code == 1 and FAILED.search(stdout), context
        assert b"completed" not in stdout, context
        for path, (content, mode) in files.items():
            backup = path.with_name(path.name + ".bak")
            kept = now.get(path, (None,))[0] == content or now.get(backup, (None,))[0] == content
            assert kept, f"{path.name}: {context}"
            assert now.get(path, (None, None))[1] == mode, f"{path.name}: {context}"
        assert not [p for p in now if ".tmp-" in p.name], context
        assert set(now) <= set(completed), context
