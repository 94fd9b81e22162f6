#!/usr/bin/env python3
"""A 1024 x 1024 snapshot and an SVG line drawing of about a million triangles, through the binary
as a user scripts them: a file of N distinct cylinders (radius 1 m, 2 m tall, 3 m apart) is built
and saved once, then `zuv-cli run` opens it alone, opens it and snapshots it, and opens it and draws
its lines. The command's own time is the run's wall time less the open-only run's; the figure is the
model's triangles a second of it (median of the rounds). Several binaries given are measured
interleaved, round by round, so a before and an after see the same load.

Usage: bench/cli/render_rate.py <zuv-cli> [<zuv-cli> ...] [--rounds R]"""
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

# (cylinders, sides), each about a million triangles: 500 of 512 sides (the default budget refuses
# their line drawing: every rim line meets the slivers of its cap) and 10,000 of 24 sides.
MODELS = [(500, 512), (10000, 24)]


def triangles(n, sides):
    return n * (2 * sides + 2 * (sides - 2))


def write_script(path, commands):
    with open(path, "w") as f:
        for i, (method, params) in enumerate(commands):
            f.write(json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n")


def build(cli, n, sides, zuv, tmp):
    side = math.ceil(math.sqrt(n))
    commands = []
    for k in range(n):
        centre = [3.0 * (k % side), 3.0 * (k // side), 0]
        commands.append({"method": "zuv.sketch.draw_circle", "as": f"c{k}",
                         "params": {"plane": {"ground": True}, "center": centre, "radius": 1.0, "segments": sides}})
        commands.append({"method": "zuv.solid.extrude", "params": {"region": {"$ref": f"c{k}#/region_id"},
                                                                   "distance": 2.0}})
    path = os.path.join(tmp, "build.jsonl")
    write_script(path, [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
                        ("zuv.doc.transact", {"commands": commands}), ("zuv.doc.save", {"path": zuv})])
    subprocess.run([cli, "run", path], check=True, capture_output=True)


def run(cli, path):
    t0 = time.monotonic()
    done = subprocess.run([cli, "run", path], capture_output=True, text=True)
    wall = time.monotonic() - t0
    last = json.loads(done.stdout.strip().splitlines()[-1])
    refusal = last.get("error", {}).get("data", {}).get("refusal") if "error" in last else None
    return wall, refusal


def main():
    args = sys.argv[1:]
    rounds = 5
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    clis = args
    if not clis:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'model':>10} {'command':>8} {'binary':>24} {'triangles':>10} {'median s':>9} {'M tri/s':>8}")
        for n, sides in MODELS:
            zuv = os.path.join(tmp, f"c{n}x{sides}.zuv")
            build(clis[0], n, sides, zuv, tmp)
            hello = ("zuv.meta.hello", {"protocol": 1})
            opened = ("zuv.doc.open", {"path": zuv})
            scripts = {
                "open": [hello, opened],
                "snapshot": [hello, opened, ("zuv.view.snapshot",
                                             {"width": 1024, "height": 1024, "path": os.path.join(tmp, "s.png")})],
                "svg": [hello, opened, ("zuv.view.line_drawing", {"view": "iso", "path": os.path.join(tmp, "s.svg")})],
            }
            for name, commands in scripts.items():
                write_script(os.path.join(tmp, f"{name}.jsonl"), commands)
            times = {(cli, name): [] for cli in clis for name in scripts}
            refused = {}
            for _ in range(rounds):
                for cli in clis:
                    for name in scripts:
                        wall, refusal = run(cli, os.path.join(tmp, f"{name}.jsonl"))
                        times[(cli, name)].append(wall)
                        if refusal:
                            refused[(cli, name)] = refusal
            tri = triangles(n, sides)
            for cli in clis:
                base = statistics.median(times[(cli, "open")])
                for name in ("snapshot", "svg"):
                    own = statistics.median(times[(cli, name)]) - base
                    label = refused.get((cli, name))
                    rate = f"{tri / own / 1e6:>8.2f}" if own > 0 and not label else f"{label or '-':>8}"
                    print(f"{f'{n}x{sides}':>10} {name:>8} {os.path.basename(cli)[-24:]:>24} {tri:>10} {own:>9.3f} {rate}")


if __name__ == "__main__":
    main()
