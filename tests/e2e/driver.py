"""Runs the real executable the way a user's console does, but observably.

Standard input is a pseudo-terminal, so key entry meets a real console: a terminal on Linux,
and under Wine a console that Wine builds from the terminal. Standard output and standard error
are pipes, so what the program writes arrives byte for byte (Wine redraws a terminal it writes
to with cursor sequences). What the terminal itself echoes is collected apart and never mixed
into standard output.
"""

import os
import re
import select
import signal
import subprocess
import termios
import threading
import time

# Generous: a Wine start on a loaded machine can take several seconds.
DEFAULT_TIMEOUT = 30.0

LOG_LINE = re.compile(rb"\[(\d\d):(\d\d):(\d\d) (INF|ERR)\] ([^\r\n]*)\r\n")


class ProgramTimeout(AssertionError):
    pass


class Target:
    """One build of the program and how to start it."""

    def __init__(self, name, executable, launcher=()):
        self.name = name
        self.executable = executable
        self.launcher = list(launcher)

    @property
    def is_windows(self):
        return self.name == "windows"

    def command(self, arguments):
        return self.launcher + [self.executable] + list(arguments)

    def native_path(self, path):
        """A path on this machine as the program sees it (under Wine through drive Z:)."""
        path = os.path.abspath(str(path))
        if self.is_windows:
            return "Z:" + path.replace("/", "\\")
        return path

    def host_path(self, native):
        """The inverse of native_path for paths the program wrote into its files."""
        if self.is_windows:
            assert re.match(r"^[Zz]:\\", native), f"not a path on drive Z: {native!r}"
            return native[2:].replace("\\", "/")
        return native

    def __repr__(self):
        return f"Target({self.name})"


class Session:
    """One run of the program; a context manager that kills what is left on exit."""

    def __init__(self, target, arguments=(), env=None, cwd=None, stdin_file=None):
        self.target = target
        self._launch_with = (arguments, env, cwd, stdin_file)
        self._typed = False
        self._relaunched = False
        self._launch()

    def _launch(self):
        arguments, env, cwd, stdin_file = self._launch_with
        self._stdout = bytearray()
        self._stderr = bytearray()
        self._echo = bytearray()
        self._cursor = 0
        self._changed = threading.Condition()
        self._open_streams = 2
        self.master = None
        slave = None
        if stdin_file is None:
            self.master, slave = os.openpty()
            stdin = slave
            # The terminal's modes as the program found them.
            self.initial_modes = termios.tcgetattr(self.master)
        else:
            stdin = open(stdin_file, "rb")
        try:
            # A session of its own: the terminal never becomes the controlling terminal of
            # the test runner, and what is left can be ended as one group.
            self.process = subprocess.Popen(
                self.target.command(arguments),
                stdin=stdin,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                env=env,
                cwd=cwd,
                start_new_session=True,
            )
        finally:
            if slave is not None:
                os.close(slave)
            else:
                stdin.close()
        self._reader = threading.Thread(target=self._read_all, daemon=True)
        self._reader.start()

    def _relaunch_if_wine_never_started_it(self):
        """Once in a while a Wine start fails before the program runs: it ends with code 1
        and writes nothing at all, which the program itself never does (every failure it ends
        with is written first). Such a start is made once more, if nothing was typed yet."""
        if (not self.target.is_windows or self._relaunched or self._typed
                or self.process.poll() != 1):
            return False
        self._reader.join(5)
        with self._changed:
            if self._stdout or self._stderr or self._echo:
                return False
        self._relaunched = True
        if self.master is not None:
            os.close(self.master)
        self._launch()
        return True

    # Output collection

    def _read_all(self):
        sources = {
            self.process.stdout.fileno(): self._stdout,
            self.process.stderr.fileno(): self._stderr,
        }
        if self.master is not None:
            sources[self.master] = self._echo
        while self._open_streams > 0:
            ended = self.process.poll() is not None
            ready, _, _ = select.select(list(sources), [], [], 0 if ended else 0.05)
            if ended and not ready:
                # Everything the program wrote is in the pipes by its exit; a helper process
                # that Wine started may hold them open for a while, with nothing to add.
                with self._changed:
                    self._open_streams = 0
                    self._changed.notify_all()
                break
            for fd in ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    data = b""
                with self._changed:
                    if data:
                        sources[fd].extend(data)
                    else:
                        del sources[fd]
                        if fd != self.master:
                            self._open_streams -= 1
                    self._changed.notify_all()

    @property
    def stdout(self):
        with self._changed:
            return bytes(self._stdout)

    @property
    def stderr(self):
        with self._changed:
            return bytes(self._stderr)

    @property
    def echo(self):
        """What the terminal showed (its own echo and anything written to it)."""
        with self._changed:
            return bytes(self._echo)

    def _wait_until(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            with self._changed:
                while not condition():
                    left = deadline - time.monotonic()
                    # Once the program has ended and its output is all in, waiting is
                    # pointless.
                    if left <= 0 or self._open_streams == 0:
                        break
                    self._changed.wait(min(left, 0.05))
                else:
                    return
                ended = self._open_streams == 0
                left = deadline - time.monotonic()
                stdout, stderr = bytes(self._stdout), bytes(self._stderr)
            if ended and left > 0 and self._relaunch_if_wine_never_started_it():
                continue
            raise ProgramTimeout(
                f"{self.target.name}: no {what} in the output "
                f"({'in time' if left <= 0 else 'before the program ended'}); "
                f"stdout so far: {stdout!r}; stderr: {stderr!r}"
            )

    def expect(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until standard output shows text after everything matched before."""
        if isinstance(text, str):
            text = text.encode()

        def found():
            return self._stdout.find(text, self._cursor) >= 0

        self._wait_until(found, timeout, repr(text))
        with self._changed:
            self._cursor = self._stdout.find(text, self._cursor) + len(text)

    # Input

    def wait_for_key_entry(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the terminal is in key-by-key mode without echo.

        Keys typed earlier would be edited by the terminal's own line discipline (DEL erasing,
        echo), or discarded when the program switches modes, so the key is typed only then.
        """
        self.expect("Quorvanta API key: ", timeout)
        deadline = time.monotonic() + timeout
        while True:
            local_flags = termios.tcgetattr(self.master)[3]
            if not local_flags & (termios.ECHO | termios.ICANON):
                return
            if time.monotonic() > deadline:
                raise ProgramTimeout(f"{self.target.name}: the terminal never left line mode")
            if self.process.poll() is not None:
                raise AssertionError(
                    f"{self.target.name}: the program ended before key entry; "
                    f"stdout: {self.stdout!r}"
                )
            time.sleep(0.005)

    def type(self, *chunks, pause=0.15):
        """Types each chunk as one burst; a pause between chunks keeps a lone Escape apart
        from what follows it."""
        for index, chunk in enumerate(chunks):
            if isinstance(chunk, str):
                chunk = chunk.encode()
            if index:
                time.sleep(pause)
            self._typed = True
            os.write(self.master, chunk)

    def type_line(self, text=""):
        """A line answer followed by Enter (CR, as a terminal sends it)."""
        self.type(text.encode() + b"\r")

    def enter_key(self, *chunks):
        """The whole key entry: waits for the prompt and key mode, then types the chunks."""
        self.wait_for_key_entry()
        self.type(*chunks)

    # End

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the exit and for both pipes to close; returns the exit code."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise ProgramTimeout(
                f"{self.target.name}: the program did not end; stdout: {self.stdout!r}; "
                f"stderr: {self.stderr!r}"
            ) from None
        self._wait_until(lambda: self._open_streams == 0, timeout, "the pipes to close")
        if self._relaunch_if_wine_never_started_it():
            return self.wait(timeout)
        return code

    def finish(self, timeout=DEFAULT_TIMEOUT):
        """Ends a run that waits for Enter, and returns its exit code."""
        self.expect("Press Enter to exit.\r\n", timeout)
        # The wait must really wait: still running a moment after its prompt.
        time.sleep(0.2)
        assert self.process.poll() is None, f"{self.target.name}: ended without waiting for Enter"
        self.type_line()
        return self.wait(timeout)

    def kill(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait(10)

    def close(self):
        self.kill()
        self._reader.join(5)
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def log_lines(output):
    """The (level, message) pairs of every log line in the output, in order."""
    return [(m.group(4).decode(), m.group(5).decode()) for m in LOG_LINE.finditer(output)]
