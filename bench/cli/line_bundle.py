#!/usr/bin/env python3
"""A bundle of nearly coincident lines through the binary as a user draws it: 52 segments within
1e-7 rad of one direction, each passing within 1e-6 m of one point and 1-9 m long, then 10
segments across them, each its own zuv.sketch.draw_line into one ground sketch. The finished
drawing is small (a few hundred regions), but the lines stay micrometres apart along their whole
length, so a look-up that splits where lines crowd finds no end to the crowd. Prints the CPU
seconds, wall seconds and peak memory of `zuv-cli run` after the first n segments.

tests/support/line_bundle.hpp makes the same drawing for the tests (keep the two in step).

With --against, a second binary (say, a build from before a change) draws the same prefixes right
after the first, and its replies and saved files (written by an untimed run of each) must be byte
for byte those of the first. --cap-mb limits the address space of every run (`ulimit -v`): a run
that passes it is reported as failed, not timed. Run a binary that may grow without bound only
under a cap.

Usage: bench/cli/line_bundle.py <zuv-cli> [--against <zuv-cli>] [--cap-mb <MB>] [--script <n>] [n ...]
  --script n writes the script of the first n segments to standard output and stops."""
import json
import math
import os
import sys
import tempfile

from bench_args import take_option
from measure import check_same, run_each

BUNDLE = 52
ACROSS = 10


def frac(x):
    return x - math.floor(x)


def spread(i, step):
    """A number in [-1, 1] for line i, crowding towards 0 (its cube): golden-ratio steps spread
    without repeats, and give the same numbers on every machine."""
    t = 2.0 * frac(i * step) - 1.0
    return t * t * t


def segments(count=BUNDLE, angle=1e-7, offset_within=1e-6):
    """`count` (at least 50) segments within `angle` rad of one direction and `offset_within` m of
    one point, and 10 across them, as ((x0, y0), (x1, y1)), in drawing order: five lines of the
    bundle, one across, and so on, the rest of the bundle at the end."""
    base = 0.3
    bundle = []
    for i in range(count):
        theta = base + angle * spread(i, 0.6180339887498949)
        offset = offset_within * spread(i, 0.7548776662466927)
        start = -4.5 + 4.0 * frac(i * 0.5698402909980532)
        length = 1.0 + 8.0 * frac(i * 0.4142135623730951)
        ux, uy = math.cos(theta), math.sin(theta)
        nx, ny = -uy, ux
        s0, s1 = start, start + length
        bundle.append(((s0 * ux + offset * nx, s0 * uy + offset * ny), (s1 * ux + offset * nx, s1 * uy + offset * ny)))
    ux, uy = math.cos(base), math.sin(base)
    out = []
    for j in range(ACROSS):
        along = -3.8 + 7.6 * (j + 0.5) / ACROSS
        theta = base + math.pi / 2 + 0.4 * (frac(j * 0.6180339887498949) - 0.5)
        cx, cy = along * ux, along * uy
        dx, dy = math.cos(theta), math.sin(theta)
        out += bundle[5 * j:5 * j + 5] + [((cx - dx, cy - dy), (cx + dx, cy + dy))]
    return out + bundle[5 * ACROSS:]


def script(n, drawing=None):
    """The script drawing the first n segments of `drawing` (the bundle's by default), each its
    own zuv.sketch.draw_line into one ground sketch."""
    calls = [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {})]
    for k, (a, b) in enumerate((drawing or segments())[:n]):
        plane = {"ground": True} if k == 0 else {"sketch": "skt_0"}
        calls.append(("zuv.sketch.draw_line", {"plane": plane, "points": [[a[0], a[1], 0.0], [b[0], b[1], 0.0]]}))
    return "".join(json.dumps({"jsonrpc": "2.0", "id": i, "method": m, "params": p}) + "\n"
                   for i, (m, p) in enumerate(calls))


def run_table(args, column, label, default_sizes, script_of, decimals):
    """The command line both line benchmarks take: CLI [N ...] [--against OLD] [--cap-mb MB]
    [--script N]. Times the script `script_of(n)` for each size through each binary and prints a
    row each; where both binaries ran, their replies must agree to `decimals` places."""
    against = take_option(args, "--against")
    cap = take_option(args, "--cap-mb")
    cap = int(cap) if cap is not None else None
    only_script = take_option(args, "--script")
    if only_script is not None:
        sys.stdout.write(script_of(int(only_script)))
        return
    cli = args[0]
    sizes = [int(a) for a in args[1:]] or default_sizes
    binaries = [("new", cli)] + ([("old", against)] if against else [])
    print(f"load {os.getloadavg()[0]:.1f}" + (f"; address space capped at {cap} MB" if cap else ""))
    print(f"{column:>5} {'bin':>4} {'cpu s':>8} {'wall s':>8} {'peak MB':>8}", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            got = run_each(binaries, tmp, f"{label}{n}", script_of(n), cap)
            for name, figures in got.items():
                if figures is None:
                    print(f"{n:>5} {name:>4} failed (exit or signal past the cap)", flush=True)
                    continue
                _, _, cpu, wall, peak = figures
                print(f"{n:>5} {name:>4} {cpu:>8.2f} {wall:>8.2f} {peak:>8.0f}", flush=True)
            if all(got.values()) and len(got) == 2:
                check_same(got, decimals)


def main():
    run_table(sys.argv[1:], "n", "bundle", [54, 58, 62], script, 4)


if __name__ == "__main__":
    main()
