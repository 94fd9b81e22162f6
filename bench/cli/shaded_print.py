#!/usr/bin/env python3
"""A shaded print at 1:100 of N cylinders (512 segments, radius 1 m, 2 m tall) on a square grid 16 m
apart, seen from the top, through the binary as a user scripts it: one transaction builds the
cylinders, then `zuv.print.pdf` writes the tiled PDF. Prints the pages, the CPU seconds and the peak
memory of `zuv-cli run` for the whole script and for the build alone, so the print's own share
shows (sizes run in ascending order, so the peak is that run's), the model's triangles a second
of the print's wall time, and the size of the file.

Then a box of 1 m seen from the top at 5.5:1 and 6.5:1 (704 and 988 A4 pages of one grey face
and its outline), the binaries given side by side in interleaved rounds: pages, wall seconds
(medians) and the size of the file; or the refusal. And a print past the work budget, two 20 m
discs of 1,024 sides one above the other at 1:3.33 (840 pages): how long its refusal takes,
beside building the discs alone.

Usage: bench/cli/shaded_print.py <zuv-cli> [N ...]
       bench/cli/shaded_print.py --box [--rounds R] <zuv-cli> [<zuv-cli> ...]
       bench/cli/shaded_print.py --compare <old zuv-cli> <new zuv-cli> [N ...]: both, in one run"""
import json
import math
import os
import resource
import statistics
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
    # A refusal is an outcome the caller reports; any other failure ends the run.
    if run.returncode != 0 and '"refusal"' not in run.stdout:
        sys.exit(f"zuv-cli run failed: {run.stderr.strip()} {run.stdout.strip()[-400:]}")
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return run.stdout, cpu, wall, after.ru_maxrss / 1024


def run_script(cli, path, text):
    """Writes `text` to `path` and runs it: the last reply, CPU and wall seconds, peak MB."""
    with open(path, "w") as f:
        f.write(text)
    out, cpu, wall, peak = timed(cli, path)
    return json.loads(out.strip().splitlines()[-1]), cpu, wall, peak


def box_script(scale, pdf):
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "zuv.meta.hello", "params": {"protocol": 1}},
        {"jsonrpc": "2.0", "id": 2, "method": "zuv.doc.new", "params": {}},
        {"jsonrpc": "2.0", "id": 3, "method": "zuv.doc.transact", "params": {"commands": [
            {"method": "zuv.sketch.draw_rect", "as": "r",
             "params": {"plane": {"ground": True}, "corner_a": [0, 0, 0], "corner_b": [1, 1, 0]}},
            {"method": "zuv.solid.extrude", "params": {"region": {"$ref": "r#/region_id"}, "distance": 1}}]}},
        {"jsonrpc": "2.0", "id": 4, "method": "zuv.print.pdf",
         "params": {"style": "shaded", "scale": scale, "view": "top", "path": pdf}},
    ]
    return "\n".join(json.dumps(line) for line in lines) + "\n"


def discs_script(pdf):
    commands = []
    for k in range(2):
        plane = {"origin": [0, 0, 2 * k], "normal": [0, 0, 1]}
        commands.append({"method": "zuv.sketch.draw_circle", "as": f"c{k}",
                         "params": {"plane": plane, "center": [0, 0, 2 * k], "radius": 10, "segments": 1024}})
        commands.append({"method": "zuv.solid.extrude", "params": {"region": {"$ref": f"c{k}#/region_id"},
                                                                   "distance": 1}})
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "zuv.meta.hello", "params": {"protocol": 1}},
        {"jsonrpc": "2.0", "id": 2, "method": "zuv.doc.new", "params": {}},
        {"jsonrpc": "2.0", "id": 3, "method": "zuv.doc.transact", "params": {"commands": commands}},
    ]
    if pdf:
        lines.append({"jsonrpc": "2.0", "id": 4, "method": "zuv.print.pdf",
                      "params": {"style": "shaded", "scale": 0.3, "view": "top", "path": pdf}})
    return "\n".join(json.dumps(line) for line in lines) + "\n"


def heavy_refusal(clis, rounds):
    print(f"{'binary':>12} {'outcome':>12} {'wall s':>8} {'build s':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        walls = {cli: [] for cli in clis}
        builds = {cli: [] for cli in clis}
        outcome = {}
        for _ in range(rounds):
            for k, cli in enumerate(clis):
                for pdf, into in ((None, builds), (os.path.join(tmp, f"discs{k}.pdf"), walls)):
                    reply, _, wall, _ = run_script(cli, os.path.join(tmp, f"discs{k}.jsonl"), discs_script(pdf))
                    into[cli].append(wall)
                    if pdf:
                        outcome[cli] = reply["error"]["data"]["refusal"] if "error" in reply else "printed"
        for k, cli in enumerate(clis):
            print(f"{'#' + str(k + 1):>12} {outcome[cli]:>12} {statistics.median(walls[cli]):>8.2f} "
                  f"{statistics.median(builds[cli]):>8.2f}")


def box_prints(clis, rounds):
    print(f"{'binary':>12} {'scale':>6} {'pages':>6} {'wall s':>8} {'MB':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for scale in (5.5, 6.5):
            walls = {cli: [] for cli in clis}
            outcome = {}
            for _ in range(rounds):
                for k, cli in enumerate(clis):
                    pdf = os.path.join(tmp, f"box{k}.pdf")
                    reply, _, wall, _ = run_script(cli, os.path.join(tmp, f"box{k}.jsonl"), box_script(scale, pdf))
                    if "error" in reply:
                        outcome[cli] = (reply["error"]["data"]["refusal"], 0)
                    else:
                        outcome[cli] = (reply["result"]["pages"], os.path.getsize(pdf) / 1e6)
                    walls[cli].append(wall)
            for k, cli in enumerate(clis):
                pages, size = outcome[cli]
                print(f"{'#' + str(k + 1):>12} {scale:>6} {pages:>6} {statistics.median(walls[cli]):>8.2f} {size:>7.1f}")


def cylinders(cli, sizes):
    print(f"{'N':>5} {'pages':>6} {'build cpu s':>12} {'print cpu s':>12} {'print wall s':>12} {'peak MB':>8} "
          f"{'M tri/s':>8} {'MB':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            _, build_cpu, build_wall, _ = run_script(cli, os.path.join(tmp, f"build{n}.jsonl"), script(n, None))
            pdf = os.path.join(tmp, f"print{n}.pdf")
            reply, cpu, wall, peak = run_script(cli, os.path.join(tmp, f"print{n}.jsonl"), script(n, pdf))
            if "error" in reply:
                pages, size = reply["error"].get("data", {}).get("refusal", "error"), 0
            else:
                pages, size = reply["result"]["pages"], os.path.getsize(pdf) / 1e6
            print_wall = wall - build_wall
            rate = n * TRIANGLES_PER_CYLINDER / print_wall / 1e6 if print_wall > 0 else float("inf")
            print(f"{n:>5} {pages:>6} {build_cpu:>12.2f} {cpu - build_cpu:>12.2f} {print_wall:>12.2f} {peak:>8.0f} "
                  f"{rate:>8.2f} {size:>7.1f}")


def main():
    args = sys.argv[1:]
    if args and args[0] == "--box":
        rounds = 3
        if args[1:2] == ["--rounds"]:
            rounds = int(args[2])
            args = args[2:]
        box_prints(args[1:], rounds)
        heavy_refusal(args[1:], rounds)
        return
    if args and args[0] == "--compare":
        old, new = args[1], args[2]
        print(f"binaries: #1 {old}, #2 {new}; load {os.getloadavg()[0]:.1f}")
        box_prints([old, new], 3)
        heavy_refusal([old, new], 3)
        for k, cli in enumerate((old, new)):
            print(f"#{k + 1}")
            cylinders(cli, [int(a) for a in args[3:]] or [1000])
        return
    cylinders(args[0], [int(a) for a in args[1:]] or [100, 400, 1000])


if __name__ == "__main__":
    main()
