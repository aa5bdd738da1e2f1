"""The key prompt on a real console: nothing typed is shown, Backspace and the ignored keys
behave, a blank key stops the run, and input that is no console makes the key read fail.

An empty "--endpoint" lets a non-blank key through the prompt and then fails the run before
any request, which tells a blank key from a non-blank one without a service."""

import datetime
import re
import time
import zoneinfo

import pytest

from driver import LOG_LINE, log_lines

BLANK_KEY_OUTPUT = re.compile(
    rb"\AQuorvanta API key: \r\n\[\d\d:\d\d:\d\d ERR\] An API key is required\.\r\n"
    rb"Press Enter to exit\.\r\n\Z"
)
FAILED_AFTER_KEY_OUTPUT = re.compile(
    rb"\AQuorvanta API key: \r\n\[\d\d:\d\d:\d\d ERR\] Setup failed\.\r\n(?:[^\r\n]+\r\n)+"
    rb"Press Enter to exit\.\r\n\Z"
)
FAILED_ON_PROMPT_LINE_OUTPUT = re.compile(
    rb"\AQuorvanta API key: \[\d\d:\d\d:\d\d ERR\] Setup failed\.\r\n(?:[^\r\n]+\r\n)+"
    rb"Press Enter to exit\.\r\n\Z"
)

# Each key is a list of bursts typed in turn ("\r" is Enter, "\x7f" the Backspace key).
BLANK_KEYS = [
    pytest.param(["\r"], id="enter-at-once"),
    pytest.param(["   \r"], id="blanks"),
    pytest.param(["\u3000\u00a0\r"], id="ideographic-and-no-break-space"),
    pytest.param(["a\x7f\r"], id="erased"),
    pytest.param(["\x7f\x7fab\x7f\x7f\r"], id="backspace-on-empty-then-erased"),
    pytest.param(["\t\x01\x02\r"], id="tab-and-ctrl-letters-ignored"),
    pytest.param(["\x1b[A\x1b[D\x1b[3~\x1bOP\r"], id="arrows-delete-f1-ignored"),
    pytest.param(["\x1b", "\r"], id="escape-ignored"),
]

NON_BLANK_KEYS = [
    pytest.param(["x\r"], id="one-character"),
    pytest.param(["\x7fx\r"], id="backspace-on-empty-then-character"),
    pytest.param(["  x  \r"], id="blanks-around"),
    pytest.param(["ab\x7f\r"], id="erase-one-of-two"),
]


@pytest.mark.parametrize("key", BLANK_KEYS)
def test_blank_key_is_refused(home, key):
    with home.start("--endpoint", "") as run:
        run.enter_key(*key)
        code = run.finish()
        assert run.stderr == b""
    assert BLANK_KEY_OUTPUT.match(run.stdout), run.stdout
    assert code == 1


@pytest.mark.parametrize("key", NON_BLANK_KEYS)
def test_non_blank_key_passes_the_prompt(home, key):
    # The empty endpoint fails where the client is made, after the key was accepted.
    with home.start("--endpoint", "") as run:
        run.enter_key(*key)
        code = run.finish()
        assert run.stderr == b""
    assert FAILED_AFTER_KEY_OUTPUT.match(run.stdout), run.stdout
    assert log_lines(run.stdout) == [("ERR", "Setup failed.")]
    assert code == 1


def test_typed_key_is_shown_nowhere(home):
    secret = "qk-Secret-4711"
    with home.start("--endpoint", "") as run:
        run.wait_for_key_entry()
        # Key by key, as a person types, so every character has its chance to be echoed.
        run.type(*secret, "\r", pause=0.02)
        code = run.finish()
        terminal = run.echo
    assert FAILED_AFTER_KEY_OUTPUT.match(run.stdout), run.stdout
    for shown in (run.stdout, run.stderr, terminal):
        assert b"Secret" not in shown and b"*" not in shown
    # The terminal shows at most the line breaks of the Enter presses.
    assert set(terminal) <= set(b"\r\n"), terminal
    assert code == 1


@pytest.mark.parametrize("content", [b"", b"qk-typed\r\n\r\n"], ids=["empty", "lines"])
def test_key_read_fails_on_redirected_input(home, tmp_path, content):
    redirected = tmp_path / "input.txt"
    redirected.write_bytes(content)
    with home.start(stdin_file=str(redirected)) as run:
        code = run.wait()
        assert run.stderr == b""
    assert FAILED_ON_PROMPT_LINE_OUTPUT.match(run.stdout), run.stdout
    assert b"qk-typed" not in run.stdout
    assert code == 1


def test_log_lines_use_local_time_and_no_colours(home):
    # A zone 5:45 off UTC shows whether the time is the local one. Linux honours TZ; Wine keeps
    # the zone its prefix was made with, so there only the time within the quarter hour (every
    # zone's offset is a whole number of quarter hours) can be checked.
    zone = "Asia/Kathmandu"
    before = time.time()
    with home.start("--endpoint", "", env={"TZ": zone}) as run:
        run.enter_key("\r")
        code = run.finish()
    after = time.time()
    assert code == 1
    assert b"\x1b" not in run.stdout
    match = LOG_LINE.search(run.stdout)
    assert match, run.stdout
    shown = int(match.group(1)) * 3600 + int(match.group(2)) * 60 + int(match.group(3))
    info = zoneinfo.ZoneInfo(zone)
    allowed = set()
    for moment in range(int(before) - 1, int(after) + 2):
        t = datetime.datetime.fromtimestamp(moment, info)
        allowed.add(t.hour * 3600 + t.minute * 60 + t.second)
    if home.target.is_windows:
        shown, allowed = shown % 900, {a % 900 for a in allowed}
    assert shown in allowed, (match.group(0), sorted(allowed))
