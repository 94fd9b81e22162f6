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
import sys

from line_bundle import run_table, script, segments


def pencil(n):
    """The n lines of the pencil and the 10 across them, in drawing order."""
    return segments(count=n, angle=1e-3, offset_within=1e-9)


def main():
    run_table(sys.argv[1:], "lines", "pencil", [200, 300, 400, 500], lambda n: script(n + 10, pencil(n)), 6)


if __name__ == "__main__":
    main()
