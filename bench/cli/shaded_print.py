#!/usr/bin/env python3
"""A shaded print at 1:100 of N cylinders (512 segments, radius 1 m, 2 m tall) on a square grid 16 m
apart, seen from the top, through the binary as a user scripts it: one transaction builds the
cylinders, then `zuv.print.pdf` writes the tiled PDF. Prints the pages, the CPU seconds and the peak
memory of `zuv-cli run` for the whole script and for the build alone, so the print's own share
shows (sizes run in ascending order, so the peak is that run's), and the model's triangles a second
of the print's wall time.

Usage: bench/cli/shaded_print.py <zuv-cli> [N ...]"""
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time


def script(n, pdf):
    lines = []

    def cmd(method, params):
        lines.append(json.dumps({"jsonrpc": "2.0", "id": len(lines), "method": method, "params": params}))

    cmd("zuv.meta.hello", {"protocol": 1})
    cmd("zuv.doc.new", {})
    side = math.ceil(math.sqrt(n))
    commands = []
    for k in range(n):
        centre = [16.0 * (k % side), 16.0 * (k // side), 0]
        commands.append({"method": "zuv.sketch.draw_circle", "as": f"c{k}",
                         "params": {"plane": {"ground": True}, "center": centre, "radius": 1.0, "segments": 512}})
        commands.append({"method": "zuv.solid.extrude", "params": {"region": {"$ref": f"c{k}#/region_id"},
                                                                   "distance": 2.0}})
    cmd("zuv.doc.transact", {"commands": commands})
    if pdf:
        cmd("zuv.print.pdf", {"style": "shaded", "scale": 0.01, "view": "top", "path": pdf})
    return "\n".join(lines) + "\n"


# Each cylinder is faceted into 2 x 512 wall triangles and 2 x 510 cap triangles.
TRIANGLES_PER_CYLINDER = 2 * 512 + 2 * 510


def timed(cli, path):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    run = subprocess.run([cli, "run", path], capture_output=True, text=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if run.returncode != 0:
        sys.exit(f"zuv-cli run failed: {run.stderr.strip()} {run.stdout.strip()[-400:]}")
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return run.stdout, cpu, wall, after.ru_maxrss / 1024


def main():
    cli = sys.argv[1]
    sizes = [int(a) for a in sys.argv[2:]] or [100, 400, 1000]
    print(f"{'N':>5} {'pages':>6} {'build cpu s':>12} {'print cpu s':>12} {'print wall s':>12} {'peak MB':>8} "
          f"{'M tri/s':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            base = os.path.join(tmp, f"build{n}.jsonl")
            with open(base, "w") as f:
                f.write(script(n, None))
            _, build_cpu, build_wall, _ = timed(cli, base)
            pdf = os.path.join(tmp, f"print{n}.pdf")
            path = os.path.join(tmp, f"print{n}.jsonl")
            with open(path, "w") as f:
                f.write(script(n, pdf))
            out, cpu, wall, peak = timed(cli, path)
            reply = json.loads(out.strip().splitlines()[-1])
            if "error" in reply:
                pages = reply["error"].get("data", {}).get("refusal", "error")
            else:
                pages = reply["result"]["pages"]
            print_wall = wall - build_wall
            rate = n * TRIANGLES_PER_CYLINDER / print_wall / 1e6 if print_wall > 0 else float("inf")
            print(f"{n:>5} {pages:>6} {build_cpu:>12.2f} {cpu - build_cpu:>12.2f} {print_wall:>12.2f} {peak:>8.0f} "
                  f"{rate:>8.2f}")


if __name__ == "__main__":
    main()
