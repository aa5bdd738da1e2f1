"""Interactive runs against the stand-in service up to the tool menu: the key reaches the
service exactly as typed, each way the service can stop the run ends with its own message and
the Enter wait, and the menu answer picks the road.

The menu runs make both tool writers fail on purpose (a file stands where the Codex home or
OpenCode's folder must be created), so that only the road taken shows, not the files."""

import re

import pytest

from driver import log_lines
from stand_in_service import Reply
from scenario import MENU_PROMPT, MODEL_LIST_LINES, MODEL_PROMPT

TIME = rb"\[\d\d:\d\d:\d\d "
FAILURE_LINES = rb"(?:[^\r\n]+\r\n)+"


def _exactly(*parts):
    return re.compile(rb"\A" + b"".join(parts) + rb"\Z")


def _key_check_only(service):
    return [(r.method, r.path) for r in service.requests] == [("GET", "/v1/check")]


@pytest.mark.parametrize("status, reason", [(401, "Unauthorized"), (500, "Internal Server Error"),
                                            (302, "Found")])
def test_rejected_key_ends_after_enter(home, service, status, reason):
    # A 302 without a Location header is a final answer outside 2xx like any other.
    service.script("/v1/check", status=status, reason=reason, body="refused")
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key("qk-1\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] Quorvanta key validation failed with HTTP " + str(status).encode()
        + rb"\.\r\n",
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    assert _key_check_only(service)
    assert code == 1


def test_unreachable_endpoint_ends_after_enter(home, closed_port):
    with home.start("--endpoint", f"http://127.0.0.1:{closed_port}") as run:
        run.enter_key("qk-1\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] Could not reach the Quorvanta endpoint\.\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    assert b"qk-1" not in run.stdout
    assert code == 1


def _broken_reply(fault, body):
    """A 200 answer whose body does not arrive whole: (reply, the failure it must give)."""
    if fault == "cut-short":
        # Content-Length announces 40 more bytes than come before the connection closes.
        return (Reply(status=200, reason="OK", body=body + b" " * 40, cut_after=len(body)),
                b"Transferred a partial file: transfer closed with 40 bytes remaining to read.")
    lengths = [("Content-Length", str(len(body))), ("Content-Length", str(len(body) + 1))]
    return (Reply(status=200, reason="OK", body=body, headers=lengths),
            b"Weird server reply: the Content-Length values disagree.")


def _nothing_written(home):
    assert sorted(p.name for p in home.root.iterdir()) == sorted([home.config.name,
                                                                  home.data.name])
    assert list(home.config.iterdir()) == [] and list(home.data.iterdir()) == []


@pytest.mark.parametrize("fault", ["cut-short", "two-lengths"])
@pytest.mark.parametrize(
    "route, body, error, requests",
    [
        pytest.param("/v1/check", b"accepted", rb"Could not reach the Quorvanta endpoint\.",
                     [("GET", "/v1/check")], id="key-check"),
        # The part that arrives would read as an empty list.
        pytest.param("/v1/models", b'{"data": []}', rb"Setup failed\.",
                     [("GET", "/v1/check"), ("GET", "/v1/models")], id="model-list"),
    ],
)
def test_answer_without_its_whole_body_ends_the_run(home, service, route, body, error, requests,
                                                    fault):
    reply, failure = _broken_reply(fault, body)
    service.script(route, reply)
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key("qk-1\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] " + error + rb"\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    assert b"RequestFailure: " + failure in run.stdout, run.stdout
    assert [(r.method, r.path) for r in service.requests] == requests
    _nothing_written(home)
    assert code == 1


@pytest.mark.parametrize("body", [b'{"data": []}', b"null", b'{"data": null, "more": 1}'],
                         ids=["empty-data", "null", "null-data"])
def test_empty_model_list_ends_before_the_menu(home, service, body):
    service.script("/v1/models", status=200, reason="OK", body=body)
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key("qk-1\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] Quorvanta returned no models\.\r\n",
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    assert [r.path for r in service.requests] == ["/v1/check", "/v1/models"]
    assert code == 1


@pytest.mark.parametrize(
    "status, reason, body, shown",
    [
        (500, "Internal Server Error", b"{}",
         b"Response status code does not indicate success: 500 (Internal Server Error)."),
        (200, "OK", b'{"data": [{"id": "a"},]}', None),
    ],
    ids=["status", "trailing-comma"],
)
def test_model_list_failure_takes_the_failure_path(home, service, status, reason, body, shown):
    service.script("/v1/models", status=status, reason=reason, body=body)
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key("qk-1\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] Setup failed\.\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    if shown is not None:
        assert shown in run.stdout
    assert b"qk-1" not in run.stdout
    assert code == 1


@pytest.mark.parametrize(
    "typed, key",
    [
        pytest.param(["qk-ab\x7fc\r"], "qk-ac", id="backspace"),
        pytest.param([" qk a\x7fb \r"], " qk b ", id="blanks-kept"),
        pytest.param(["qk", "\x1b[A", "\x1b[D-\x01\t7\x7f8\r"], "qk-8", id="ignored-keys"),
        pytest.param(["\x7f\x7fqk+<&>'`=/\r"], "qk+<&>'`=/", id="punctuation"),
    ],
)
def test_key_reaches_the_service_as_typed(home, service, typed, key):
    service.script("/v1/check", status=401, reason="Unauthorized")
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key(*typed)
        code = run.finish()
    assert code == 1
    assert _key_check_only(service)
    assert service.requests[0].header("Authorization") == "Bearer " + key
    assert key.strip().encode() not in run.stdout


def test_key_outside_ascii_never_leaves_the_machine(home, service):
    with home.start("--endpoint", service.base_url) as run:
        run.enter_key("qk-\u00e9\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] Could not reach the Quorvanta endpoint\.\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    assert b"Request headers must contain only ASCII characters." in run.stdout
    assert b"qk-" not in run.stdout
    assert service.requests == []
    assert code == 1


@pytest.mark.parametrize(
    "endpoint, shown",
    [
        ("127.0.0.1:{port}", b"Invalid URI: The format of the URI could not be determined."),
        ("ftp://127.0.0.1:{port}", b"The 'ftp' scheme is not supported."),
    ],
    ids=["no-scheme", "ftp"],
)
def test_unusable_endpoint_fails_after_the_key_without_a_request(home, service, endpoint,
                                                                  shown):
    with home.start("--endpoint", endpoint.format(port=service.port)) as run:
        run.enter_key("qk-1\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] Setup failed\.\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    assert shown in run.stdout
    assert service.requests == []
    assert code == 1


CODEX_ANSWERS = [pytest.param("2", id="2"), pytest.param(" 2\t", id="2-with-blanks")]
OPENCODE_ANSWERS = [
    pytest.param("1", id="1"),
    pytest.param("", id="empty"),
    pytest.param("02", id="02"),
    pytest.param("2.", id="2-period"),
    pytest.param("\uff12", id="fullwidth-2"),
]


def _menu_run(home, service, opencode_folders, answer):
    config_folder, data_folder = opencode_folders
    config_folder.write_bytes(b"")  # a file where OpenCode's folder must be created
    blocker = home.root / "blocker"
    blocker.write_bytes(b"")
    codex_home = home.target.native_path(blocker / "codex")
    with home.start("--endpoint", service.base_url, env={"CODEX_HOME": codex_home}) as run:
        run.enter_key("qk-1\r")
        run.expect(MENU_PROMPT)
        run.type_line(answer)
        if answer.strip() == "2":
            run.expect(MODEL_PROMPT)
            run.type_line("1")
        code = run.finish()
        assert run.stderr == b""
    assert code == 1
    assert log_lines(run.stdout) == [("ERR", "Setup failed.")]
    # Nothing was written on either road.
    assert config_folder.read_bytes() == b"" and not data_folder.exists()
    assert sorted(p.name for p in home.root.iterdir()) == sorted(
        [home.config.name, home.data.name, "blocker"])
    return run.stdout


@pytest.mark.parametrize("answer", CODEX_ANSWERS)
def test_menu_answer_two_chooses_codex(home, service, opencode_folders, answer):
    stdout = _menu_run(home, service, opencode_folders, answer)
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        re.escape(MENU_PROMPT + MODEL_LIST_LINES + MODEL_PROMPT),
        TIME + rb"ERR\] Setup failed\.\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(stdout), stdout


@pytest.mark.parametrize("answer", OPENCODE_ANSWERS)
def test_other_menu_answers_choose_opencode(home, service, opencode_folders, answer):
    stdout = _menu_run(home, service, opencode_folders, answer)
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        re.escape(MENU_PROMPT),
        TIME + rb"ERR\] Setup failed\.\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(stdout), stdout


def test_http_library_that_cannot_load_fails_the_setup(home, service, tmp_path):
    # Not a failure to reach the endpoint: the client cannot work at all.
    if home.target.is_windows:
        env = {"WINEDLLOVERRIDES": "winhttp=d"}
        library = b"winhttp.dll"
    else:
        # The loader finds this unusable libcurl.so.4 first.
        (tmp_path / "libcurl.so.4").write_bytes(b"not a library")
        env = {"LD_LIBRARY_PATH": str(tmp_path)}
        library = b"libcurl.so.4"
    with home.start("--endpoint", service.base_url, env=env) as run:
        run.enter_key("qk-1\r")
        code = run.finish()
        assert run.stderr == b""
    assert _exactly(
        rb"Quorvanta API key: \r\n",
        TIME + rb"ERR\] Setup failed\.\r\n",
        FAILURE_LINES,
        rb"Press Enter to exit\.\r\n",
    ).match(run.stdout), run.stdout
    assert (b"\r\nInvalidOperationFailure: The HTTP library " + library + b" could not be loaded: "
            in run.stdout), run.stdout
    assert service.requests == []
    assert code == 1
