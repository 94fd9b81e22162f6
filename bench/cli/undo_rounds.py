#!/usr/bin/env python3
"""Undo and redo of a solid made from a sketch, again and again, through the binary as a user runs
it: a script draws a 256-segment circle and extrudes it (or sweeps a 256-segment circle along a
ground circle with follow-me), then undoes and redoes that command N times. Another goes one step
deeper each round (undo the extrude, undo the drawing, redo both), so the drawing's record steps
over the outline the undo drew again; a last one pulls a circle drawn on a box's face, a kernel
operation of the box that no sketch takes part in, for comparison.

Prints, per script and N, the wall seconds and peak memory of `zuv-cli run`, and the milliseconds
per round over the first rounds and over the last ones (from the times the replies arrive);
memory and time per round should not grow with N. With --against, a second binary (say, a build
from before a change) runs the same scripts in the same rounds, alternately.

Usage: bench/cli/undo_rounds.py <zuv-cli> [N ...] [--against <other zuv-cli>]"""
import json
import os
import subprocess
import sys
import tempfile
import time


def envelope(i, method, params=None):
    record = {"jsonrpc": "2.0", "id": i, "method": method}
    if params is not None:
        record["params"] = params
    return json.dumps(record) + "\n"


def circle(plane, center, radius):
    return {"plane": plane, "center": center, "radius": radius, "segments": 256}


def extrude_setup():
    return [("zuv.sketch.draw_circle", circle({"ground": True}, [0, 0, 0], 1)),
            ("zuv.solid.extrude", {"region": "rgn_0_100000001", "distance": 1})]


def follow_me_setup():
    path = dict(circle({"ground": True}, [0, 0, 0], 3), segments=24)
    profile = circle({"origin": [0, 0, 0], "normal": [0, 1, 0]}, [3, 0, 1], 0.5)
    return [("zuv.sketch.draw_circle", path), ("zuv.sketch.draw_circle", profile),
            ("zuv.solid.follow_me", {"profile": "rgn_1_100000001", "path": {"curve": "crv_0_100000001"}})]


def push_pull_setup():
    """A circle drawn on a box's top face and pulled out: kernel operations of the box, no sketch
    commit (the figure to compare the others with)."""
    on_top = {"face": {"object": "obj_1", "at": [2, 2, 1]}}
    return [("zuv.sketch.draw_rect", {"plane": {"ground": True}, "corner_a": [0, 0, 0], "corner_b": [4, 4, 0]}),
            ("zuv.solid.extrude", {"region": "rgn_0_100000001", "distance": 1}),
            ("zuv.sketch.draw_circle", circle(on_top, [2, 2, 1], 1)),
            ("zuv.solid.push_pull", {"face": {"object": "obj_1", "at": [2, 2, 1]}, "distance": 0.5})]


SCRIPTS = {
    "extrude": (extrude_setup, ["zuv.history.undo", "zuv.history.redo"]),
    "extrude, drawing too": (extrude_setup,
                             ["zuv.history.undo", "zuv.history.undo", "zuv.history.redo", "zuv.history.redo"]),
    "follow-me": (follow_me_setup, ["zuv.history.undo", "zuv.history.redo"]),
    "push/pull of a circle": (push_pull_setup, ["zuv.history.undo", "zuv.history.redo"]),
}


def script(setup, round_steps, rounds):
    lines = [envelope(1, "zuv.meta.hello", {"protocol": 1}), envelope(2, "zuv.doc.new", {})]
    for method, params in setup():
        lines.append(envelope(len(lines) + 1, method, params))
    for _ in range(rounds):
        for method in round_steps:
            lines.append(envelope(len(lines) + 1, method))
    return "".join(lines), len(lines) - len(round_steps) * rounds


def timed(cli, path, opening, per_round):
    """Wall seconds, peak MB and the reply times of the rounds (one per round)."""
    t0 = time.monotonic()
    child = subprocess.Popen([cli, "run", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    arrivals = []
    for line in child.stdout:
        arrivals.append(time.monotonic())
        if b'"error"' in line:
            sys.exit(f"{cli}: a step was refused: {line.decode().strip()}")
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"{cli} failed")
    rounds = arrivals[opening - 1::per_round]  # the reply before each round marks its start
    return time.monotonic() - t0, usage.ru_maxrss / 1024, rounds


def per_round_ms(rounds, n):
    """Milliseconds per round over the first n rounds and over the last n."""
    if n == 0 or len(rounds) < 2 * n + 1:
        return None
    return (rounds[n] - rounds[0]) / n * 1e3, (rounds[-1] - rounds[-1 - n]) / n * 1e3


def main():
    args = sys.argv[1:]
    binaries = {}
    if "--against" in args:
        at = args.index("--against")
        binaries["other "] = args[at + 1]
        del args[at:at + 2]
    binaries = {("new " if binaries else ""): args[0], **binaries}
    sizes = [int(a) for a in args[1:]] or [1, 100, 1000]
    print(f"load {os.getloadavg()[0]:.1f}; a round is one undo and one redo of the command "
          "(with the drawing: two of each)")
    print(f"{'script':<22} {'binary':<6} {'N':>5} {'wall s':>8} {'peak MB':>8} {'ms/round first':>15} "
          f"{'last':>7}", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, (setup, steps) in SCRIPTS.items():
            for n in sizes:
                text, opening = script(setup, steps, n)
                path = os.path.join(tmp, "rounds.jsonl")
                with open(path, "w") as f:
                    f.write(text)
                for label, cli in binaries.items():
                    wall, peak, rounds = timed(cli, path, opening, len(steps))
                    rate = per_round_ms(rounds, min(100, n // 3))
                    shown = f"{rate[0]:>15.2f} {rate[1]:>7.2f}" if rate else ""
                    print(f"{name:<22} {label.strip() or '-':<6} {n:>5} {wall:>8.2f} {peak:>8.1f} {shown}",
                          flush=True)


if __name__ == "__main__":
    main()
