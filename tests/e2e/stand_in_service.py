#!/usr/bin/env python3
"""A scriptable stand-in for the Quorvanta service, on 127.0.0.1.

Each route (an exact path, query ignored) answers with a scripted reply: any status line
(with any reason phrase, an empty one, or none at all), headers, body, redirects, cookies, a
body cut short or sent in chunks (with or without its last one), or no answer at all. Every
request is recorded with its headers in arrival order.

In-process use (pytest):

    with StandInService() as service:
        service.script("/v1/check", status=401, reason="Unauthorized")
        ...  # point the program at service.base_url
        assert service.requests[0].header("Authorization") == "Bearer key"

Command line:

    stand_in_service.py serve [--port N] [--port-file F] [--script FILE] [--records FILE] [--tls]
    stand_in_service.py start --state-dir DIR [--script FILE] [--tls]   (background; prints port)
    stand_in_service.py stop --state-dir DIR

Without --script the happy path is served: v1/check 200 and v1/models with a few models.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_MODELS = {
    "data": [
        {
            "id": "quorvanta-large",
            "display_name": "Quorvanta Large",
            "context_window": 200000,
            "max_output_tokens": 32000,
            "quorvanta": {
                "opencode_provider_id": "quorvanta",
                "opencode_npm": "@ai-sdk/openai-compatible",
                "opencode_model_id": "quorvanta-large",
                "input_modalities": ["text", "image"],
                "output_modalities": ["text"],
            },
        },
        {
            "id": "quorvanta-small",
            "display_name": "Quorvanta Small",
            "context_window": 128000,
            "max_output_tokens": 16000,
            "quorvanta": {
                "opencode_provider_id": "quorvanta",
                "opencode_model_id": "quorvanta-small",
                "input_modalities": ["text"],
                "output_modalities": ["text"],
            },
        },
        {
            "id": "quorvanta-code",
            "display_name": "Quorvanta Code",
            "context_window": 256000,
            "quorvanta": {
                "opencode_provider_id": "quorvanta-oaic",
                "opencode_model_id": "quorvanta-code",
                "input_modalities": ["text"],
            },
        },
    ]
}


def default_routes():
    return {
        "/v1/check": Reply(status=200, reason="OK", body=""),
        "/v1/models": Reply(
            status=200,
            reason="OK",
            headers=[("Content-Type", "application/json")],
            body=json.dumps(DEFAULT_MODELS),
        ),
    }


class Reply:
    """One scripted answer.

    reason=None ends the status line right after the code ("HTTP/1.1 404"); reason="" keeps
    the blank ("HTTP/1.1 404 "). "{base}" and "{port}" in header values and in the body are
    replaced by this service's base URL and port, so redirects can point back at it.
    Content-Length is added unless the headers carry one. never_answer=True accepts the
    request and then stays silent until the service stops. slow="head" sends the status line
    and then one "X-Slow" header line every slow_interval seconds for slow_seconds before the
    rest; slow="body" sends the head and then the body one byte per slow_interval, a body of
    "." bytes long enough to last slow_seconds.

    Framing faults: cut_after=N sends only the first N bytes after the head (Content-Length
    still announces the whole body) and then closes the connection; chunked=True sends the body
    in the chunked transfer coding (in chunks of at most chunk_size bytes, no Content-Length
    added), and last_chunk=False leaves out the final empty chunk and closes the connection
    instead. Repeated or listed Content-Length values are given in the headers as they are.
    """

    def __init__(self, status=200, reason="OK", headers=(), body=b"", never_answer=False,
                 padding_bytes=0, slow=None, slow_interval=0.5, slow_seconds=10,
                 cut_after=None, chunked=False, chunk_size=8, last_chunk=True):
        """padding_bytes adds "X-Padding" headers of about that many bytes in all, to make the
        head long."""
        self.status = status
        self.reason = reason
        self.headers = [tuple(h) for h in headers]
        while padding_bytes > 0:
            chunk = min(padding_bytes, 100)
            self.headers.append(("X-Padding", "p" * chunk))
            padding_bytes -= chunk
        self.body = body
        self.never_answer = never_answer
        self.slow = slow
        self.slow_interval = slow_interval
        self.slow_seconds = slow_seconds
        if slow == "body":
            self.body = b"." * max(1, int(slow_seconds / slow_interval))
        self.cut_after = cut_after
        self.chunked = chunked
        self.chunk_size = chunk_size
        self.last_chunk = last_chunk

    @property
    def closes(self):
        """Whether the connection ends with this reply: a client that waits for the rest of a
        broken body must see the end rather than wait for its deadline."""
        return self.cut_after is not None or (self.chunked and not self.last_chunk)

    @classmethod
    def from_json(cls, description):
        body = description.get("body", "")
        if "json" in description:
            body = json.dumps(description["json"])
        return cls(
            status=description.get("status", 200),
            reason=description.get("reason", "OK"),
            headers=description.get("headers", ()),
            body=body,
            never_answer=description.get("never_answer", False),
            padding_bytes=description.get("padding_bytes", 0),
            slow=description.get("slow"),
            slow_interval=description.get("slow_interval", 0.5),
            slow_seconds=description.get("slow_seconds", 10),
            cut_after=description.get("cut_after"),
            chunked=description.get("chunked", False),
            chunk_size=description.get("chunk_size", 8),
            last_chunk=description.get("last_chunk", True),
        )


def _route_path(target):
    """The target without its query; a proxy's absolute-form target loses a default port, which
    some clients write and others leave out."""
    path = target.split("?", 1)[0]
    for scheme, port in (("http://", ":80"), ("https://", ":443")):
        if path.startswith(scheme):
            authority, slash, rest = path[len(scheme):].partition("/")
            if authority.endswith(port):
                authority = authority[: -len(port)]
            path = scheme + authority + slash + rest
    return path


class RecordedRequest:
    def __init__(self, method, target, version, headers):
        self.method = method
        self.target = target
        self.path = _route_path(target)
        self.version = version
        self.headers = headers  # list of (name, value) in arrival order

    def header(self, name):
        """Value of the first header of that name (any case), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def header_names(self):
        return [key for key, _ in self.headers]

    def to_json(self):
        return {
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "version": self.version,
            "headers": [list(h) for h in self.headers],
        }

    def __repr__(self):
        return f"RecordedRequest({self.method} {self.target} {self.headers})"


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = ""
    sys_version = ""

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.server.service._note_tls_failure()
                raise
            self.request.settimeout(None)
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, OSError):
            pass

    def log_message(self, format, *args):
        pass

    def _serve(self):
        service = self.server.service
        recorded = RecordedRequest(
            self.command, self.path, self.request_version, list(self.headers.items())
        )
        reply = service._record_and_choose(recorded)
        if reply.never_answer:
            service._stopping.wait(600)
            self.close_connection = True
            return
        if reply.slow:
            self._trickle(reply)
            return
        self.wfile.write(service._render(reply))
        self.wfile.flush()
        if reply.closes:
            self.close_connection = True

    def _trickle(self, reply):
        """Sends the slow part of the reply a piece at a time, each piece in time to keep an
        idle limit from firing, until the reply is complete or the service stops."""
        service = self.server.service
        self.close_connection = True
        answer = service._render(reply)
        split = answer.index(b"\r\n") + 2
        if reply.slow == "head":
            pieces = int(reply.slow_seconds / reply.slow_interval)
            self.wfile.write(answer[:split])
            self.wfile.flush()
            for number in range(pieces):
                if service._stopping.wait(reply.slow_interval):
                    return
                self.wfile.write(f"X-Slow: {number}\r\n".encode("latin-1"))
                self.wfile.flush()
            self.wfile.write(answer[split:])
        else:
            body_start = answer.index(b"\r\n\r\n") + 4
            self.wfile.write(answer[:body_start])
            self.wfile.flush()
            for offset in range(body_start, len(answer)):
                if service._stopping.wait(reply.slow_interval):
                    return
                self.wfile.write(answer[offset:offset + 1])
                self.wfile.flush()
        self.wfile.flush()

    # CONNECT too, so that a test can see what a client tells a proxy before its tunnel.
    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _serve
    do_CONNECT = _serve


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate or drops the connection is part of the tests.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return
        super().handle_error(request, client_address)


class StandInService:
    def __init__(self, host="127.0.0.1", port=0, tls=None, records_file=None):
        """tls: (certificate file, key file) to serve HTTPS instead of HTTP."""
        self.host = host
        self._requested_port = port
        self._tls = tls
        self._records_file = records_file
        self._routes = {}
        self._requests = []
        self._tls_failures = 0
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # Life cycle

    def start(self):
        self._stopping.clear()
        self._server = _Server((self.host, self._requested_port), _Handler)
        self._server.service = self
        if self._tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self._tls)
            self._server.socket = context.wrap_socket(
                self._server.socket, server_side=True, do_handshake_on_connect=False
            )
        self._thread = threading.Thread(
            target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True
        )
        self._thread.start()
        return self

    def stop(self):
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def base_url(self):
        scheme = "https" if self._tls else "http"
        return f"{scheme}://{self.host}:{self.port}"

    # Scripting

    def script(self, path, reply=None, **fields):
        """Route path to a Reply, a list of Replies (answered in turn, the last one repeats),
        or a Reply built from the keyword fields."""
        if reply is None:
            reply = Reply(**fields)
        replies = list(reply) if isinstance(reply, (list, tuple)) else [reply]
        with self._lock:
            self._routes[path] = replies

    def script_default(self):
        for path, reply in default_routes().items():
            self.script(path, reply)

    def script_routes(self, routes):
        """Routes from the JSON form: {path: reply description or a list of them}."""
        for path, description in routes.items():
            descriptions = description if isinstance(description, list) else [description]
            self.script(path, [Reply.from_json(s) for s in descriptions])

    def reset(self):
        with self._lock:
            self._routes.clear()
            self._requests.clear()

    # Records

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def requests_to(self, path):
        return [r for r in self.requests if r.path == path]

    @property
    def tls_failures(self):
        with self._lock:
            return self._tls_failures

    # Internals

    def _note_tls_failure(self):
        with self._lock:
            self._tls_failures += 1

    def _record_and_choose(self, recorded):
        with self._lock:
            self._requests.append(recorded)
            if self._records_file:
                # Written before the answer goes out, so a client that has its answer can
                # read the record.
                with open(self._records_file, "a", encoding="utf-8") as out:
                    out.write(json.dumps(recorded.to_json()) + "\n")
            replies = self._routes.get(recorded.path)
            if not replies:
                return Reply(status=404, reason="Not Found", body="no route\n")
            return replies.pop(0) if len(replies) > 1 else replies[0]

    def _expand(self, text):
        return text.replace("{base}", self.base_url).replace("{port}", str(self.port))

    def _render(self, reply):
        status_line = f"HTTP/1.1 {reply.status}"
        if reply.reason is not None:
            status_line += " " + reply.reason
        body = reply.body
        if isinstance(body, str):
            body = self._expand(body).encode("utf-8")
        headers = [(name, self._expand(value)) for name, value in reply.headers]
        if reply.chunked:
            headers.append(("Transfer-Encoding", "chunked"))
            size = max(1, reply.chunk_size)
            chunks = [body[i:i + size] for i in range(0, len(body), size)]
            body = b"".join(b"%X\r\n%s\r\n" % (len(chunk), chunk) for chunk in chunks)
            if reply.last_chunk:
                body += b"0\r\n\r\n"
        elif not any(name.lower() == "content-length" for name, _ in headers):
            headers.append(("Content-Length", str(len(body))))
        if reply.cut_after is not None:
            body = body[:reply.cut_after]
        head = status_line + "\r\n"
        head += "".join(f"{name}: {value}\r\n" for name, value in headers)
        head += "\r\n"
        return head.encode("latin-1") + body


def make_self_signed_certificate(folder):
    """(certificate file, key file) for 127.0.0.1 made with the openssl command, or None when
    that command is missing."""
    openssl = shutil.which("openssl")
    if openssl is None:
        return None
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        [openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    return cert, key


def _closed_port_socket():
    """A socket bound to a port on 127.0.0.1 that never listens: a connection to the port is
    refused, and while the socket stays open no other process can take the port."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    return probe


def _write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


def _load_routes(script_file):
    with open(script_file, encoding="utf-8") as source:
        return json.load(source).get("routes", {})


def _serve(args):
    services = []
    plain = StandInService(port=args.port, records_file=args.records)
    services.append(plain)
    certificate_folder = None
    tls = None
    if args.tls:
        certificate_folder = tempfile.mkdtemp(prefix="stand-in-tls-")
        certificate = make_self_signed_certificate(certificate_folder)
        if certificate:
            tls = StandInService(tls=certificate, records_file=args.records)
            services.append(tls)
    for service in services:
        if args.script:
            service.script_routes(_load_routes(args.script))
        else:
            service.script_default()
        service.start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    closed = None
    if args.state_dir:
        closed = _closed_port_socket()
        _write_atomically(
            os.path.join(args.state_dir, "closed_port"), f"{closed.getsockname()[1]}\n"
        )
        if tls:
            _write_atomically(os.path.join(args.state_dir, "tls_port"), f"{tls.port}\n")
        _write_atomically(os.path.join(args.state_dir, "port"), f"{plain.port}\n")
    if args.port_file:
        _write_atomically(args.port_file, f"{plain.port}\n")
    print(plain.base_url, flush=True)
    try:
        stop.wait()
    finally:
        for service in services:
            service.stop()
        if closed:
            closed.close()
        if certificate_folder:
            shutil.rmtree(certificate_folder, ignore_errors=True)


def _start(args, passthrough):
    """Starts `serve` in the background, waits until it listens and prints its port."""
    state = args.state_dir
    os.makedirs(state, exist_ok=True)
    # One left over from an interrupted run would keep serving beside the new one.
    _stop(args)
    for name in ("port", "tls_port", "closed_port", "pid", "records.jsonl"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    log = open(os.path.join(state, "service.log"), "w")
    process = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "serve", "--state-dir", os.path.abspath(state),
         "--records", os.path.join(state, "records.jsonl"), *passthrough],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True,
    )
    _write_atomically(os.path.join(state, "pid"), f"{process.pid}\n")
    port_file = os.path.join(state, "port")
    deadline = time.monotonic() + 30
    while not os.path.exists(port_file):
        if process.poll() is not None or time.monotonic() > deadline:
            print("the stand-in service did not start; see service.log", file=sys.stderr)
            return 1
        time.sleep(0.05)
    with open(port_file, encoding="utf-8") as source:
        print(source.read().strip())
    return 0


def _serves_state_dir(pid, state_dir):
    """Whether pid is a `serve` of this script for state_dir: the pid file may be stale and its
    number reused by another process since."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as source:
            arguments = [os.fsdecode(a) for a in source.read().split(b"\0")]
    except OSError:
        return False
    if not any(os.path.basename(a) == "stand_in_service.py" for a in arguments):
        return False
    if "serve" not in arguments or "--state-dir" not in arguments:
        return False
    given = arguments.index("--state-dir") + 1
    return given < len(arguments) and (
        os.path.realpath(arguments[given]) == os.path.realpath(state_dir)
    )


def _stop(args):
    pid_file = os.path.join(args.state_dir, "pid")
    try:
        with open(pid_file, encoding="utf-8") as source:
            pid = int(source.read())
    except (FileNotFoundError, ValueError):
        pid = None
    if pid is not None and _serves_state_dir(pid, args.state_dir):
        try:
            os.kill(pid, signal.SIGTERM)
            for _ in range(100):
                if not _serves_state_dir(pid, args.state_dir):
                    break
                time.sleep(0.05)
            else:
                os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        os.remove(pid_file)
    except FileNotFoundError:
        pass
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Stand-in for the Quorvanta service.")
    commands = parser.add_subparsers(dest="command", required=True)
    serve = commands.add_parser("serve", help="serve in the foreground until stopped")
    serve.add_argument("--port", type=int, default=0)
    serve.add_argument("--port-file")
    serve.add_argument("--state-dir")
    serve.add_argument("--script", help="JSON file: {\"routes\": {path: reply or [replies]}}")
    serve.add_argument("--records", help="append each request as a JSON line to this file")
    serve.add_argument("--tls", action="store_true",
                       help="also serve HTTPS with a self-signed certificate (needs openssl)")
    start = commands.add_parser("start", help="serve in the background")
    start.add_argument("--state-dir", required=True)
    stop = commands.add_parser("stop", help="stop a background service")
    stop.add_argument("--state-dir", required=True)

    args, passthrough = parser.parse_known_args(argv)
    if args.command == "serve":
        if passthrough:
            parser.error("unknown arguments: " + " ".join(passthrough))
        _serve(args)
        return 0
    if args.command == "start":
        return _start(args, passthrough)
    return _stop(args)


if __name__ == "__main__":
    sys.exit(main())
