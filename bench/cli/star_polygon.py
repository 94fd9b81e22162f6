#!/usr/bin/env python3
"""The star polygon {n/k} (k = n/2 - 1, about n(k-1) crossings) through the binary as a user draws
it: one zuv.sketch.draw_line through its n + 1 corners on the ground, in a fresh document. Prints
the CPU seconds and peak memory of `zuv-cli run`, and the regions the reply names beside the
n(k-1) + 1 faces of the star (sizes run in ascending order, so the peak is that run's).

Usage: bench/cli/star_polygon.py <zuv-cli> [n ...]"""
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time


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


def main():
    cli = sys.argv[1]
    sizes = [int(a) for a in sys.argv[2:]] or [100, 200, 400]
    print(f"{'n':>5} {'cpu s':>8} {'wall s':>8} {'peak MB':>8} {'regions':>8} {'expected':>8}", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            path = os.path.join(tmp, f"star{n}.jsonl")
            with open(path, "w") as f:
                f.write(script(n))
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            t0 = time.monotonic()
            run = subprocess.run([cli, "run", path], capture_output=True, text=True)
            wall = time.monotonic() - t0
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if run.returncode != 0:
                sys.exit(f"n = {n}: zuv-cli run failed: {run.stderr.strip()}")
            cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
            # `run` answers a lone command as a transaction of one.
            result = json.loads(run.stdout.strip().splitlines()[-1])["result"]
            regions = len(result["results"][0]["region_ids"] if "results" in result else result["region_ids"])
            expected = n * (n // 2 - 2) + 1
            print(f"{n:>5} {cpu:>8.2f} {wall:>8.2f} {after.ru_maxrss / 1024:>8.0f} {regions:>8} {expected:>8}")


if __name__ == "__main__":
    main()
