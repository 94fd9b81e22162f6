#!/usr/bin/env python3
"""A comb through the binary as a user draws it: one long line on the ground, then n short
segments each crossing it, each its own zuv.sketch.draw_line on that sketch, then three undos and
three redos. The drawing stays one connected piece with no faces, so its outline passes every
tooth; a step should cost what it adds, not what the drawing already holds. Prints the CPU
seconds and peak memory of `zuv-cli run` and the growth against the size before.

With --against, a second binary (say, a build from before a change) runs the same combs right
after the first, and its replies and saved files (written by an untimed run of each) must be byte
for byte those of the first.

Usage: bench/cli/comb.py <zuv-cli> [--against <zuv-cli>] [n ...]"""
import json
import os
import sys
import tempfile

from bench_args import take_option
from measure import check_same, run_each


def script(n):
    calls = [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
             ("zuv.sketch.draw_line", {"plane": {"ground": True}, "points": [[0, 0, 0], [n + 1, 0, 0]]})]
    for i in range(n):
        x = i + 0.5
        calls.append(("zuv.sketch.draw_line", {"plane": {"sketch": "skt_0"}, "points": [[x, -1, 0], [x, 1, 0]]}))
    calls += [("zuv.history.undo", {})] * 3 + [("zuv.history.redo", {})] * 3
    return "".join(json.dumps({"jsonrpc": "2.0", "id": i, "method": m, "params": p}) + "\n"
                   for i, (m, p) in enumerate(calls))


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    cli = args[0]
    sizes = [int(a) for a in args[1:]] or [500, 1000]
    binaries = [("new", cli)] + ([("old", against)] if against else [])
    print(f"load {os.getloadavg()[0]:.1f}")
    print(f"{'n':>6} {'bin':>4} {'cpu s':>8} {'peak MB':>8} {'x cpu':>6} {'x MB':>6}", flush=True)
    last = {}
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            got = run_each(binaries, tmp, f"comb{n}", script(n))
            for name, (_, _, cpu, _, peak) in got.items():
                growth = ""
                if name in last:
                    cpu0, peak0 = last[name]
                    growth = f" {cpu / cpu0:>6.2f} {peak / peak0:>6.2f}"
                last[name] = (cpu, peak)
                print(f"{n:>6} {name:>4} {cpu:>8.2f} {peak:>8.0f}{growth}", flush=True)
            if "old" in got:
                check_same(got, 6)

if __name__ == "__main__":
    main()
