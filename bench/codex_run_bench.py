#!/usr/bin/env python3
"""Times a whole Codex setup on a generated model list, on Linux and on Windows under Wine.

Both builds are driven against the stand-in service, each answer typed as soon as its prompt
shows: by default the way the end-to-end suite drives them (a pseudo-terminal as standard
input, pipes as standard output and error), with --terminal on the pseudo-terminal alone, as a
user's console runs them (under Wine the program then writes to a Wine console). A run is
timed from its start to its exit; the model list's share is the time from the menu answer to
the model prompt, in which the program does nothing but write the list. Prints the median of
each, and the ratio of the Windows run to the Linux run.

    bench/codex_run_bench.py [--models N] [--rounds R] [--target linux|windows|both] [--terminal]

Build both targets first (cmake --build --preset linux / windows). Under Wine, set WINEPREFIX
to a prepared prefix.
"""

import argparse
import json
import os
import pathlib
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from driver import Session, Target  # noqa: E402
from stand_in_service import Reply, StandInService  # noqa: E402

MENU_PROMPT = b"Configure (1) OpenCode or (2) Codex [1]: "
MODEL_PROMPT = b"Codex default model [1]: "
CLOSING = b"Press Enter to exit.\r\n"


def generated_models(count):
    """A model list with the usual fields; some names outside ASCII, as real names can be."""
    models = []
    for n in range(1, count + 1):
        models.append({
            "id": f"qv-model-{n:05d}",
            "display_name": f"Quorvanta Model {n}" + (" \u00e9dition" if n % 7 == 0 else ""),
            "context_window": 200000,
            "max_output_tokens": 32000,
            "quorvanta": {
                "opencode_provider_id": "quorvanta",
                "opencode_model_id": f"qv-model-{n:05d}",
                "input_modalities": ["text", "image"],
                "output_modalities": ["text"],
            },
        })
    return json.dumps({"data": models}).encode()


def scratch_home(target, scratch):
    home = scratch / "home"
    if home.exists():
        shutil.rmtree(home)
    (home / "codex").mkdir(parents=True)
    env = dict(os.environ, HOME=str(home), CODEX_HOME=target.native_path(home / "codex"),
               LANG="C.UTF-8", WINEDEBUG="-all")
    env.pop("NO_COLOR", None)
    return home, env


def one_run_on_terminal(target, service, scratch):
    """The run with all three standard handles on one pseudo-terminal. A Wine console draws
    blanks as cursor moves, so prompts are matched without their final blank."""
    home, env = scratch_home(target, scratch)
    master, slave = os.openpty()
    output = bytearray()

    def wait_for(text, deadline=60.0):
        ends = time.monotonic() + deadline
        while output.find(text) < 0:
            if time.monotonic() > ends:
                raise SystemExit(f"{target.name}: no {text!r}; "
                                 f"output ends {bytes(output[-300:])!r}")
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                output.extend(os.read(master, 1 << 16))
        del output[:output.find(text) + len(text)]

    started = time.monotonic()
    process = subprocess.Popen(target.command(["--endpoint", service.base_url]), stdin=slave,
                               stdout=slave, stderr=slave, env=env, cwd=str(home),
                               start_new_session=True)
    os.close(slave)
    try:
        wait_for(b"Quorvanta API key:")
        while termios.tcgetattr(master)[3] & (termios.ECHO | termios.ICANON):
            time.sleep(0.005)
        os.write(master, b"qk-bench\r")
        wait_for(MENU_PROMPT.rstrip())
        answered = time.monotonic()
        os.write(master, b"2\r")
        wait_for(MODEL_PROMPT.rstrip())
        listed = time.monotonic()
        os.write(master, b"1\r")
        wait_for(CLOSING.rstrip())
        os.write(master, b"\r")
        while process.poll() is None:
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                try:
                    output.extend(os.read(master, 1 << 16))
                except OSError:
                    break
        code = process.wait(60)
        ended = time.monotonic()
    finally:
        if process.poll() is None:
            process.kill()
        os.close(master)
    if code != 0:
        raise SystemExit(f"{target.name}: exit code {code}")
    return ended - started, listed - answered, None


def one_run(target, service, scratch):
    home, env = scratch_home(target, scratch)
    started = time.monotonic()
    with Session(target, ["--endpoint", service.base_url], env=env, cwd=str(home)) as run:
        run.enter_key("qk-bench\r")
        run.expect(MENU_PROMPT)
        answered = time.monotonic()
        run.type_line("2")
        run.expect(MODEL_PROMPT)
        listed = time.monotonic()
        run.type_line("1")
        run.expect(CLOSING)
        run.type_line()
        code = run.wait()
        ended = time.monotonic()
        if code != 0 or run.stderr:
            raise SystemExit(f"{target.name}: exit code {code}, stderr {run.stderr!r}")
        lines = run.stdout.count(b"\r\n")
    return ended - started, listed - answered, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--models", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--target", choices=["linux", "windows", "both"], default="both")
    parser.add_argument("--terminal", action="store_true",
                        help="standard output and error on the terminal too, not pipes")
    args = parser.parse_args()
    run = one_run_on_terminal if args.terminal else one_run

    targets = []
    if args.target in ("linux", "both"):
        targets.append(Target("linux", str(REPO / "build" / "linux" / "quorvanta-setup")))
    if args.target in ("windows", "both"):
        targets.append(Target("windows", str(REPO / "build" / "windows" / "quorvanta-setup.exe"),
                              launcher=["wine"]))

    body = generated_models(args.models)
    print(f"{args.models} models, body {len(body)} bytes, {args.rounds} rounds each, output to "
          + ("the terminal" if args.terminal else "pipes"))
    medians = {}
    with StandInService() as service, tempfile.TemporaryDirectory() as scratch:
        service.script("/v1/check", Reply(status=200, reason="OK", body=b""))
        service.script("/v1/models", Reply(status=200, reason="OK",
                                           headers=[("Content-Type", "application/json")],
                                           body=body))
        for target in targets:
            run(target, service, pathlib.Path(scratch))  # warm-up
            totals, lists = [], []
            for _ in range(args.rounds):
                total, listing, lines = run(target, service, pathlib.Path(scratch))
                totals.append(total)
                lists.append(listing)
            medians[target.name] = statistics.median(totals)
            print(f"{target.name:8} run {statistics.median(totals):7.3f} s "
                  f"(min {min(totals):.3f}), model list {statistics.median(lists):7.3f} s"
                  + (f", {lines} lines of output" if lines is not None else ""))
    if len(medians) == 2:
        print(f"windows / linux: {medians['windows'] / medians['linux']:.1f}x")


if __name__ == "__main__":
    main()
