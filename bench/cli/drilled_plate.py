#!/usr/bin/env python3
"""The drilled plate through the binary as a user scripts it: a 200 x 200 x 10 mm plate minus N
cylinders of 64 segments (radius 5 mm, 4 mm at N = 400) on a sqrt(N) x sqrt(N) grid, 1 mm past
both faces; per hole one transaction draws and extrudes the cylinder and one zuv.solid.subtract
cuts it, then the plate is exported to STL. Prints the CPU seconds and peak memory of `zuv-cli
run`, the STL's volume as admesh reads it beside the expected one, and admesh's count of facets
with a disconnected edge and of edges it had to fix, both 0 for a file that meets edge to edge
(sizes run in ascending order, so the peak is that run's).

Usage: bench/cli/drilled_plate.py <zuv-cli> [N ...]"""
import json
import math
import os
import re
import resource
import subprocess
import sys
import tempfile
import time


def plate_commands(n, one_transaction=False):
    """The (method, params) of the plate's build: per hole a transaction that draws and extrudes
    the cylinder and a subtract, or, in one transaction, every hole's three steps."""
    commands = [
        ("zuv.meta.hello", {"protocol": 1}),
        ("zuv.doc.new", {}),
        ("zuv.doc.transact", {"commands": [
            {"method": "zuv.sketch.draw_rect", "as": "r",
             "params": {"plane": {"ground": True}, "corner_a": [0, 0, 0], "corner_b": [0.2, 0.2, 0]}},
            {"method": "zuv.solid.extrude", "params": {"region": {"$ref": "r#/region_id"}, "distance": 0.01}}]}),
    ]
    side = round(math.sqrt(n))
    radius = 0.004 if n >= 400 else 0.005
    pitch = 0.2 / side
    # Stable ids come from one counter: the plate is 1, and each hole takes a sketch, a cylinder
    # and the new plate, in that order.
    plate, last = 1, 1
    steps = []
    for i in range(side):
        for j in range(side):
            label = f"c{i}_{j}" if one_transaction else "c"
            centre = [pitch * (i + 0.5), pitch * (j + 0.5), -0.001]
            draw = [{"method": "zuv.sketch.draw_circle", "as": label,
                     "params": {"plane": {"origin": [0, 0, -0.001], "normal": [0, 0, 1]}, "center": centre,
                                "radius": radius, "segments": 64}},
                    {"method": "zuv.solid.extrude",
                     "params": {"region": {"$ref": label + "#/region_id"}, "distance": 0.012}}]
            cut = {"a": f"obj_{plate:x}", "b": f"obj_{last + 2:x}"}
            if one_transaction:
                steps += draw + [{"method": "zuv.solid.subtract", "params": cut}]
            else:
                commands.append(("zuv.doc.transact", {"commands": draw}))
                commands.append(("zuv.solid.subtract", cut))
            plate, last = last + 3, last + 3
    if one_transaction:
        commands.append(("zuv.doc.transact", {"commands": steps}))
    return commands


def envelopes(commands):
    return "".join(json.dumps({"jsonrpc": "2.0", "id": i, "method": m, "params": p}) + "\n"
                   for i, (m, p) in enumerate(commands))


def script(n, stl):
    return envelopes(plate_commands(n) + [("zuv.doc.export", {"format": "stl", "path": stl})])


def main():
    cli = sys.argv[1]
    sizes = [int(a) for a in sys.argv[2:]] or [25, 100, 400]
    print(f"{'N':>5} {'cpu s':>8} {'wall s':>8} {'peak MB':>8} {'volume mm3':>12} {'expected':>12} "
          f"{'disconn.':>8} {'fixed':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            stl = os.path.join(tmp, f"plate{n}.stl")
            text = script(n, stl)
            path = os.path.join(tmp, f"plate{n}.jsonl")
            with open(path, "w") as f:
                f.write(text)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            t0 = time.monotonic()
            run = subprocess.run([cli, "run", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            wall = time.monotonic() - t0
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if run.returncode != 0:
                sys.exit(f"N = {n}: zuv-cli run failed: {run.stderr.strip()}")
            cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
            side = round(math.sqrt(n))
            r = 4.0 if n >= 400 else 5.0
            prism = 0.5 * 64 * r * r * math.sin(2 * math.pi / 64) * 10.0
            expected = 200.0 * 200.0 * 10.0 - side * side * prism
            report = subprocess.run(["admesh", stl], capture_output=True, text=True).stdout
            m = re.search(r"Volume\s*:\s*([0-9.]+)", report)
            volume = float(m.group(1)) if m else float("nan")  # the STL is in millimetres

            def count(label):  # the first column: the file as written, before admesh repairs it
                c = re.search(label + r"\s*:\s*(\d+)", report)
                return c.group(1) if c else "?"

            print(f"{n:>5} {cpu:>8.2f} {wall:>8.2f} {after.ru_maxrss / 1024:>8.0f} {volume:>12.0f} {expected:>12.0f} "
                  f"{count('Total disconnected facets'):>8} {count('Edges fixed'):>6}")


if __name__ == "__main__":
    main()
