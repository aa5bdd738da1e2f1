"""Key print mode: Codex runs the program to fetch the stored key, so standard output must hold
exactly the key and nothing else, at once and without a prompt or a wait."""

import re

import pytest

from driver import log_lines

FAILURE_OUTPUT = re.compile(
    rb"\A\[\d\d:\d\d:\d\d ERR\] Setup failed\.\r\n(?:[^\r\n]+\r\n)+Press Enter to exit\.\r\n\Z"
)

PRINTED = [
    pytest.param(b"qk-live-7Hq2", b"qk-live-7Hq2", id="plain"),
    pytest.param(b"qk-1\r\n", b"qk-1\r\n", id="crlf-kept"),
    pytest.param(b"qk-2\n", b"qk-2\n", id="lf-kept"),
    pytest.param(b"\xef\xbb\xbfqk-bom", b"qk-bom", id="utf8-bom-dropped"),
    pytest.param(b"\xff\xfe" + "qk-16".encode("utf-16-le"), b"qk-16", id="utf16le-bom"),
    pytest.param(b"\xfe\xff" + "qk-16be".encode("utf-16-be"), b"qk-16be", id="utf16be-bom"),
    pytest.param(b"", b"", id="empty"),
    pytest.param(b"  qk 3  ", b"  qk 3  ", id="blanks-kept"),
]


@pytest.mark.parametrize("content, printed", PRINTED)
def test_prints_the_file_text_exactly(home, content, printed):
    credential = home.root / "quorvanta-credentials"
    credential.write_bytes(content)
    path = home.target.native_path(credential)
    with home.start("--print-codex-key", "--credential", path) as run:
        code = run.wait()
        assert (run.stdout, run.stderr, code) == (printed, b"", 0)


@pytest.mark.parametrize(
    "arguments",
    [
        pytest.param(["--credential", "{path}", "--print-codex-key", "x"], id="credential-first"),
        pytest.param(["--endpoint", "http://127.0.0.1:9", "--print-codex-key", "--credential",
                      "{path}"], id="after-endpoint"),
        pytest.param(["--print-codex-key", "--credential", "key.txt"], id="relative-path"),
        pytest.param(["--credential", "key.txt", "--credential", "other", "--print-codex-key",
                      "--credential"], id="first-credential-wins"),
    ],
)
def test_option_order_is_free(home, arguments):
    credential = home.root / "key.txt"
    credential.write_bytes(b"qk-order")
    path = home.target.native_path(credential)
    arguments = [a.replace("{path}", path) for a in arguments]
    # Without a terminal a prompt or a wait would show up as a failure; key print has neither.
    with home.start(*arguments, stdin_file="/dev/null") as run:
        code = run.wait()
        assert (run.stdout, run.stderr, code) == (b"qk-order", b"", 0)


@pytest.mark.parametrize(
    "arguments",
    [
        pytest.param(["--print-codex-key", "--credential"], id="credential-last"),
        pytest.param(["--credential", "{path}", "--print-codex-key"], id="print-last"),
        pytest.param(["--print-codex-key"], id="print-alone"),
        pytest.param(["--Print-Codex-Key", "--credential", "{path}"], id="case-differs"),
        pytest.param(["--print-codex-key=1", "--credential", "{path}"], id="with-equals"),
    ],
)
def test_incomplete_options_start_an_interactive_run(home, arguments):
    credential = home.root / "key.txt"
    credential.write_bytes(b"qk-not-printed")
    path = home.target.native_path(credential)
    arguments = [a.replace("{path}", path) for a in arguments]
    with home.start(*arguments, stdin_file="/dev/null") as run:
        code = run.wait()
    assert run.stdout.startswith(b"Quorvanta API key: [")
    assert b"qk-not-printed" not in run.stdout
    assert code == 1


@pytest.mark.parametrize("case", ["missing", "folder", "empty-path"])
def test_unreadable_credential_fails_after_enter(home, case):
    path = {
        "missing": home.target.native_path(home.root / "no-such-file"),
        "folder": home.target.native_path(home.root),
        "empty-path": "",
    }[case]
    with home.start("--print-codex-key", "--credential", path) as run:
        code = run.finish()
        assert run.stderr == b""
    assert FAILURE_OUTPUT.match(run.stdout), run.stdout
    assert log_lines(run.stdout) == [("ERR", "Setup failed.")]
    assert code == 1


def test_unreadable_credential_ends_at_end_of_input(home):
    with home.start(
        "--print-codex-key",
        "--credential",
        home.target.native_path(home.root / "no-such-file"),
        stdin_file="/dev/null",
    ) as run:
        code = run.wait()
        assert run.stderr == b""
    assert FAILURE_OUTPUT.match(run.stdout), run.stdout
    assert code == 1
