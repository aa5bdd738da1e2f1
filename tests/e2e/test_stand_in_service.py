"""The stand-in must put exactly the scripted bytes on the wire: the end-to-end tests depend on
status lines that ordinary servers never send."""

import json
import os
import socket
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stand_in_service import Reply, StandInService, _serves_state_dir  # noqa: E402


def raw_get(service, target, headers=(), timeout=5, keep_alive=False):
    """The whole answer, read until the service closes the connection; with keep_alive the
    request does not ask it to."""
    with socket.create_connection(("127.0.0.1", service.port), timeout=timeout) as connection:
        request = f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        request += "".join(f"{name}: {value}\r\n" for name, value in headers)
        request += "\r\n" if keep_alive else "Connection: close\r\n\r\n"
        connection.sendall(request.encode("latin-1"))
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
        return received


@pytest.fixture
def service():
    with StandInService() as running:
        yield running


@pytest.mark.parametrize(
    "reason, status_line",
    [
        ("Internal Server Error", b"HTTP/1.1 500 Internal Server Error\r\n"),
        ("", b"HTTP/1.1 500 \r\n"),
        (None, b"HTTP/1.1 500\r\n"),
    ],
)
def test_status_line_is_sent_as_scripted(service, reason, status_line):
    service.script("/v1/models", status=500, reason=reason, body="{}")
    answer = raw_get(service, "/v1/models")
    assert answer.startswith(status_line)
    assert answer.endswith(b"\r\nContent-Length: 2\r\n\r\n{}")


def test_headers_body_and_placeholders(service):
    service.script(
        "/v1/check",
        status=302,
        reason="Found",
        headers=[("Location", "{base}/elsewhere"), ("Set-Cookie", "a=1; Path=/")],
    )
    answer = raw_get(service, "/v1/check?x=1")
    head = answer.split(b"\r\n\r\n", 1)[0].decode()
    assert f"Location: http://127.0.0.1:{service.port}/elsewhere" in head.splitlines()
    assert "Set-Cookie: a=1; Path=/" in head.splitlines()


@pytest.mark.parametrize(
    "fields, wire",
    [
        (dict(body="abc" + "." * 97, cut_after=3), b"Content-Length: 100\r\n\r\nabc"),
        (dict(body="0123456789", chunked=True, chunk_size=4),
         b"Transfer-Encoding: chunked\r\n\r\n"
         b"4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n"),
        (dict(body="0123456789", chunked=True, last_chunk=False),
         b"Transfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n2\r\n89\r\n"),
        (dict(body="abc", headers=[("Content-Length", "3"), ("Content-Length", "3, 5")]),
         b"Content-Length: 3\r\nContent-Length: 3, 5\r\n\r\nabc"),
    ],
    ids=["cut-short", "chunked", "chunked-without-end", "repeated-lengths"],
)
def test_framing_faults_are_sent_as_scripted(service, fields, wire):
    service.script("/v1/check", **fields)
    # A broken body ends the connection by itself: a client waiting for the rest sees the end
    # (without it, raw_get of a kept connection runs into its time-out).
    answer = raw_get(service, "/v1/check", keep_alive=Reply(**fields).closes)
    assert answer == b"HTTP/1.1 200 OK\r\n" + wire


def test_requests_are_recorded_with_their_headers(service):
    service.script_default()
    raw_get(service, "/v1/check", [("Authorization", "Bearer  k "), ("Cookie", "a=1")])
    raw_get(service, "/unknown")
    first, second = service.requests
    assert (first.method, first.target, first.path) == ("GET", "/v1/check", "/v1/check")
    assert first.header("authorization") == "Bearer  k "
    assert first.header_names() == ["Host", "Authorization", "Cookie", "Connection"]
    assert second.path == "/unknown"
    assert service.requests_to("/v1/check") == [first]


def test_unknown_route_and_reply_sequence(service):
    service.script("/v1/check", [Reply(status=401, reason="Unauthorized"), Reply(status=200)])
    answers = [raw_get(service, "/v1/check").split(b"\r\n", 1)[0] for _ in range(3)]
    assert answers == [b"HTTP/1.1 401 Unauthorized", b"HTTP/1.1 200 OK", b"HTTP/1.1 200 OK"]
    assert raw_get(service, "/v1/other").startswith(b"HTTP/1.1 404 Not Found\r\n")


def test_default_script_is_the_happy_path(service):
    service.script_default()
    assert raw_get(service, "/v1/check").startswith(b"HTTP/1.1 200 OK\r\n")
    body = raw_get(service, "/v1/models").split(b"\r\n\r\n", 1)[1]
    models = json.loads(body)["data"]
    assert len(models) >= 2
    assert all(model["id"] for model in models)


def test_never_answering_route_stays_silent(service):
    service.script("/v1/check", never_answer=True)
    with pytest.raises(socket.timeout):
        raw_get(service, "/v1/check", timeout=0.5)
    assert len(service.requests_to("/v1/check")) == 1


def test_command_line_start_and_stop():
    with tempfile.TemporaryDirectory() as state:
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_service.py")
        started = subprocess.run(
            [sys.executable, script, "start", "--state-dir", state],
            capture_output=True, text=True, timeout=60, check=True,
        )
        port = int(started.stdout.strip())
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
                connection.sendall(b"GET /v1/check HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                assert connection.recv(100).startswith(b"HTTP/1.1 200 OK\r\n")
            with open(os.path.join(state, "records.jsonl"), encoding="utf-8") as records:
                assert json.loads(records.readline())["path"] == "/v1/check"
        finally:
            subprocess.run([sys.executable, script, "stop", "--state-dir", state], timeout=60)
        with pytest.raises(OSError):
            socket.create_connection(("127.0.0.1", port), timeout=2).close()


def test_command_line_stop_spares_other_processes_and_start_replaces_a_running_one():
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_service.py")

    def command(*arguments):
        return subprocess.run([sys.executable, script, *arguments], capture_output=True,
                              text=True, timeout=60, check=True)

    def pid_in(state):
        with open(os.path.join(state, "pid"), encoding="utf-8") as source:
            return int(source.read())

    with tempfile.TemporaryDirectory() as state, tempfile.TemporaryDirectory() as other:
        # A stale pid file whose number now belongs to someone else.
        stranger = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
        try:
            with open(os.path.join(state, "pid"), "w", encoding="utf-8") as out:
                out.write(f"{stranger.pid}\n")
            command("stop", "--state-dir", state)
            assert stranger.poll() is None
            assert not os.path.exists(os.path.join(state, "pid"))

            command("start", "--state-dir", state)
            first = pid_in(state)
            command("start", "--state-dir", other)
            # Another state folder's service is not this folder's to stop.
            with open(os.path.join(state, "pid"), "w", encoding="utf-8") as out:
                out.write(f"{pid_in(other)}\n")
            command("stop", "--state-dir", state)
            assert _serves_state_dir(pid_in(other), other)
            with open(os.path.join(state, "pid"), "w", encoding="utf-8") as out:
                out.write(f"{first}\n")

            command("start", "--state-dir", state)
            assert not _serves_state_dir(first, state)
            assert _serves_state_dir(pid_in(state), state)
        finally:
            command("stop", "--state-dir", state)
            command("stop", "--state-dir", other)
            stranger.kill()
            stranger.wait()
