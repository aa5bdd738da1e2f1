#!/usr/bin/env python3
"""Times a whole Codex setup on a generated model list, on Linux and on Windows under Wine.

Both builds are driven the way the end-to-end suite drives them (a pseudo-terminal as standard
input, pipes as standard output and error) against the stand-in service, each answer typed as
soon as its prompt shows. A run is timed from its start to its exit; the model list's share is
the time from the menu answer to the model prompt, in which the program does nothing but write
the list. Prints the median of each, and the ratio of the Windows run to the Linux run.

    bench/codex_run_bench.py [--models N] [--rounds R] [--target linux|windows|both]

Build both targets first (cmake --build --preset linux / windows). Under Wine, set WINEPREFIX
to a prepared prefix.
"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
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


def one_run(target, service, scratch):
    home = scratch / "home"
    if home.exists():
        shutil.rmtree(home)
    (home / "codex").mkdir(parents=True)
    env = dict(os.environ, HOME=str(home), CODEX_HOME=target.native_path(home / "codex"),
               LANG="C.UTF-8", WINEDEBUG="-all")
    env.pop("NO_COLOR", None)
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
    args = parser.parse_args()

    targets = []
    if args.target in ("linux", "both"):
        targets.append(Target("linux", str(REPO / "build" / "linux" / "quorvanta-setup")))
    if args.target in ("windows", "both"):
        targets.append(Target("windows", str(REPO / "build" / "windows" / "quorvanta-setup.exe"),
                              launcher=["wine"]))

    body = generated_models(args.models)
    print(f"{args.models} models, body {len(body)} bytes, {args.rounds} rounds each")
    medians = {}
    with StandInService() as service, tempfile.TemporaryDirectory() as scratch:
        service.script("/v1/check", Reply(status=200, reason="OK", body=b""))
        service.script("/v1/models", Reply(status=200, reason="OK",
                                           headers=[("Content-Type", "application/json")],
                                           body=body))
        for target in targets:
            one_run(target, service, pathlib.Path(scratch))  # warm-up
            totals, lists = [], []
            for _ in range(args.rounds):
                total, listing, lines = one_run(target, service, pathlib.Path(scratch))
                totals.append(total)
                lists.append(listing)
            medians[target.name] = statistics.median(totals)
            print(f"{target.name:8} run {statistics.median(totals):7.3f} s "
                  f"(min {min(totals):.3f}), model list {statistics.median(lists):7.3f} s, "
                  f"{lines} lines of output")
    if len(medians) == 2:
        print(f"windows / linux: {medians['windows'] / medians['linux']:.1f}x")


if __name__ == "__main__":
    main()
