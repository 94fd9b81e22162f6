#!/usr/bin/env python3
"""A pencil of lines through the binary as a user draws it: n segments within 1e-3 rad of one
direction, each passing within 1e-9 m of one point and 1-9 m long, then 10 segments across them
(line_bundle.py's drawing with a wider angle and a tighter offset), each its own
zuv.sketch.draw_line into one ground sketch. The lines cross each other only about the point, so
the drawing stays small (some 7,700 edges for 500 lines), but they run side by side away from it,
each a little further from the next: a look-up that splits where lines crowd finds a crowd all
along the pencil. Prints the CPU seconds, wall seconds and peak memory of `zuv-cli run` for each n.

With --against, a second binary (say, a build from before a change) draws the same pencils right
after the first, and its replies and saved files (written by an untimed run of each) must be byte
for byte those of the first. --cap-mb limits the address space of every run (`ulimit -v`): a run
that passes it is reported as failed, not timed. Run a binary that may grow without bound only
under a cap.

Usage: bench/cli/line_pencil.py <zuv-cli> [--against <zuv-cli>] [--cap-mb <MB>] [--script <n>] [n ...]
  --script n writes the script of the pencil of n lines to standard output and stops."""
import os
import sys
import tempfile

from bench_args import take_option
from line_bundle import script, segments
from measure import check_same, run_each


def pencil(n):
    """The n lines of the pencil and the 10 across them, in drawing order."""
    return segments(count=n, angle=1e-3, offset_within=1e-9)


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    cap = take_option(args, "--cap-mb")
    cap = int(cap) if cap is not None else None
    only_script = take_option(args, "--script")
    if only_script is not None:
        n = int(only_script)
        sys.stdout.write(script(n + 10, pencil(n)))
        return
    cli = args[0]
    sizes = [int(a) for a in args[1:]] or [200, 300, 400, 500]
    binaries = [("new", cli)] + ([("old", against)] if against else [])
    print(f"load {os.getloadavg()[0]:.1f}" + (f"; address space capped at {cap} MB" if cap else ""))
    print(f"{'lines':>5} {'bin':>4} {'cpu s':>8} {'wall s':>8} {'peak MB':>8}", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            got = run_each(binaries, tmp, f"pencil{n}", script(n + 10, pencil(n)), cap)
            for name, figures in got.items():
                if figures is None:
                    print(f"{n:>5} {name:>4} failed (exit or signal past the cap)", flush=True)
                    continue
                _, _, cpu, wall, peak = figures
                print(f"{n:>5} {name:>4} {cpu:>8.2f} {wall:>8.2f} {peak:>8.0f}", flush=True)
            if all(got.values()) and len(got) == 2:
                check_same(got, 6)


if __name__ == "__main__":
    main()
