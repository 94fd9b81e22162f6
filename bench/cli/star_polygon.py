#!/usr/bin/env python3
"""The star polygon {n/k} (k = n/2 - 1, about n(k-1) crossings) through the binary as a user draws
it: one zuv.sketch.draw_line through its n + 1 corners on the ground, in a fresh document. Prints
the CPU seconds and peak memory of `zuv-cli run`, and the regions the reply names beside the
n(k-1) + 1 faces of the star.

Beside it, in the same run, the peer: Clipper resolving the same ring with the even-odd rule
(bench/peers/clipper_star.cpp, built where the library is installed; found next to the binary's
build tree or given with --peer). Its CPU time is the benchmark's time per pass and its peak
memory that of a process running only that size; the ratios follow.

With --against, a second binary (say, a build from before a change) draws the same stars right
after the first, and its replies and saved files (written by an untimed run of each, made before
the timed ones) must be byte for byte those of the first.

Usage: bench/cli/star_polygon.py <zuv-cli> [--peer <bench_clipper_star>] [--against <zuv-cli>] [n ...]"""
import json
import math
import os
import subprocess
import sys
import tempfile

from measure import check_same, run_each, timed


def script(n):
    k = n // 2 - 1
    corners = []
    for i in range(n + 1):
        a = 2 * math.pi * ((i * k) % n) / n
        corners.append([math.cos(a), math.sin(a), 0.0])
    calls = [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
             ("zuv.sketch.draw_line", {"plane": {"ground": True}, "points": corners})]
    return "".join(json.dumps({"jsonrpc": "2.0", "id": i, "method": m, "params": p}) + "\n"
                   for i, (m, p) in enumerate(calls))


def peer_run(peer, n):
    """Clipper's CPU seconds per pass over the star and the peak MB of a process running it; none
    for a size the peer does not run."""
    out, _, _, peak = timed([peer, f"--benchmark_filter=BM_ClipperStarEvenOdd/{n}$", "--benchmark_format=json"])
    runs = json.loads(out).get("benchmarks", []) if out.strip().startswith("{") else []
    if not runs:
        return None
    bench = runs[0]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench["time_unit"]]
    return bench["cpu_time"] * scale, peak


def main():
    args = sys.argv[1:]
    opts = {"--peer": None, "--against": None}
    for opt in opts:
        if opt in args:
            i = args.index(opt)
            opts[opt] = args[i + 1]
            del args[i:i + 2]
    cli = args[0]
    sizes = [int(a) for a in args[1:]] or [100, 200, 400]
    peer = opts["--peer"]
    if peer is None:
        guess = os.path.join(os.path.dirname(os.path.abspath(cli)), "..", "..", "bench", "bench_clipper_star")
        peer = guess if os.access(guess, os.X_OK) else None
    binaries = [("new", cli)] + ([("old", opts["--against"])] if opts["--against"] else [])
    print(f"load {os.getloadavg()[0]:.1f}" + ("" if peer else "; no Clipper peer built, its columns skipped"))
    print(f"{'n':>5} {'bin':>4} {'cpu s':>8} {'wall s':>8} {'peak MB':>8} {'regions':>8} {'expected':>8}"
          + (f" {'clip s':>8} {'clip MB':>8} {'x time':>7} {'x mem':>7}" if peer else ""), flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            clip = peer_run(peer, n) if peer else None
            # The untimed runs come first (the one that writes the saved file when two are
            # compared): a process right after the peer's runs takes a third more CPU time.
            got = run_each(binaries, tmp, f"star{n}", script(n))
            for name, (out, _, cpu, wall, peak) in got.items():
                # `run` answers a lone command as a transaction of one.
                result = json.loads(out.strip().splitlines()[-1])["result"]
                regions = len(result["results"][0]["region_ids"] if "results" in result else result["region_ids"])
                expected = n * (n // 2 - 2) + 1
                line = f"{n:>5} {name:>4} {cpu:>8.2f} {wall:>8.2f} {peak:>8.0f} {regions:>8} {expected:>8}"
                if peer and not clip:
                    line += f" {'-':>8} {'-':>8} {'-':>7} {'-':>7}"
                elif clip:
                    line += f" {clip[0]:>8.3f} {clip[1]:>8.0f} {cpu / clip[0]:>7.2f} {peak / clip[1]:>7.2f}"
                print(line, flush=True)
            if "old" in got:
                check_same(got, 5)

if __name__ == "__main__":
    main()
