#!/usr/bin/env python3
"""Booleans of overlapping solids drawn away from the origin, through the binary as a user scripts
them: for each place, the same seeded pairs of a turned box and a turned cylinder that cuts into
it, drawn there and combined (union, subtraction or intersection, in turn), one `zuv-cli run` a
pair with `--out`. Prints per place how many pairs were refused, how many answered success but
left a document that does not save, and the CPU seconds of all the runs.

Solids that combine at the origin should combine at any place; the refusals counted at a place
are those the same pair does not get at the origin.

With --against, a second binary (say, a build from before a change) runs the same pairs and its
counts are printed beside the first's.

Usage: bench/cli/far_booleans.py <zuv-cli> [--against <zuv-cli>] [--pairs N] [--seed S]"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import time

from bench_args import take_option

PLACES = [(0.0, 0.0), (1000.0, 1000.0), (30000.0, 40000.0)]
OPS = ["union", "subtract", "intersect"]


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def pair(rng):
    """One pair near the origin: the box's corners, height, turn, and the cylinder's centre, radius,
    height, segments, turn. The cylinder's centre lies inside the box's footprint near a side, so
    that it cuts into the box through that side."""
    size = [rng.uniform(0.5, 3.0) for _ in range(3)]
    radius = rng.uniform(0.1, 0.4) * min(size[0], size[1])
    side = rng.randrange(4)
    along = rng.uniform(0.2, 0.8)
    inset = rng.uniform(-0.5, 0.5) * radius
    x, y = [(inset, along * size[1]), (size[0] - inset, along * size[1]),
            (along * size[0], inset), (along * size[0], size[1] - inset)][side]
    return {
        "size": size,
        "box_turn": (unit([rng.uniform(-1, 1) for _ in range(3)]), rng.uniform(-0.5, 0.5)),
        "centre": [x, y, rng.uniform(-0.3, 0.3) * size[2]],
        "radius": radius,
        "height": rng.uniform(0.5, 1.5) * size[2],
        "segments": rng.choice([24, 32, 48, 64]),
        "cyl_turn": (unit([rng.uniform(-1, 1) for _ in range(3)]), rng.uniform(-0.5, 0.5)),
    }


def script(p, place, op):
    ox, oy = place
    sx, sy, sz = p["size"]
    cx, cy, cz = p["centre"]
    box_pivot = [ox + sx / 2, oy + sy / 2, sz / 2]
    cyl_pivot = [ox + cx, oy + cy, cz + p["height"] / 2]
    commands = [
        {"method": "zuv.sketch.draw_rect", "as": "r",
         "params": {"plane": {"ground": True}, "corner_a": [ox, oy, 0], "corner_b": [ox + sx, oy + sy, 0]}},
        {"method": "zuv.solid.extrude", "as": "box", "params": {"region": {"$ref": "r#/region_id"}, "distance": sz}},
        {"method": "zuv.entity.rotate", "params": {"ids": [{"$ref": "box#/object_id"}], "pivot": box_pivot,
                                                   "axis": p["box_turn"][0], "angle": p["box_turn"][1]}},
        {"method": "zuv.sketch.draw_circle", "as": "c",
         "params": {"plane": {"origin": [0, 0, cz], "normal": [0, 0, 1]}, "center": [ox + cx, oy + cy, cz],
                    "radius": p["radius"], "segments": p["segments"]}},
        {"method": "zuv.solid.extrude", "as": "cyl",
         "params": {"region": {"$ref": "c#/region_id"}, "distance": p["height"]}},
        {"method": "zuv.entity.rotate", "params": {"ids": [{"$ref": "cyl#/object_id"}], "pivot": cyl_pivot,
                                                   "axis": p["cyl_turn"][0], "angle": p["cyl_turn"][1]}},
        {"method": f"zuv.solid.{op}", "params": {"a": {"$ref": "box#/object_id"}, "b": {"$ref": "cyl#/object_id"}}},
    ]
    calls = [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
             ("zuv.doc.transact", {"commands": commands})]
    return "".join(json.dumps({"jsonrpc": "2.0", "id": i, "method": m, "params": q}) + "\n"
                   for i, (m, q) in enumerate(calls))


def outcome(cli, text, folder):
    """'ok', 'refused' (the boolean's refusal code) or 'unsaved' (success, then the save refused)."""
    path = os.path.join(folder, "s.jsonl")
    out = os.path.join(folder, "out.zuv")
    with open(path, "w") as f:
        f.write(text)
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([cli, "run", path, "--out", out], capture_output=True, text=True)
    last = json.loads(r.stdout.splitlines()[-1])
    if "error" in last:
        return "refused " + last["error"].get("data", {}).get("refusal", str(last["error"]["code"]))
    return "ok" if r.returncode == 0 else "unsaved"


def tally(cli, pairs, folder):
    rows = []
    for place in PLACES:
        start = os.times()
        wall = time.time()
        results = [outcome(cli, script(p, place, OPS[i % 3]), folder) for i, p in enumerate(pairs)]
        end = os.times()
        cpu = end.children_user + end.children_system - start.children_user - start.children_system
        rows.append((place, results, cpu, time.time() - wall))
    return rows


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    count = int(take_option(args, "--pairs", "60"))
    seed = int(take_option(args, "--seed", "1"))
    rng = random.Random(seed)
    pairs = [pair(rng) for _ in range(count)]
    clis = [args[0]] + ([against] if against else [])
    with tempfile.TemporaryDirectory() as folder:
        tallies = [tally(cli, pairs, folder) for cli in clis]
    print(f"far booleans: {count} overlapping turned box / cylinder pairs (seed {seed}), "
          "union, subtract and intersect in turn")
    for cli, rows in zip(clis, tallies):
        print(f"  {cli}")
        at_origin = rows[0][1]
        for place, results, cpu, wall in rows:
            refused = sum(r.startswith("refused") for r in results)
            new = sum(r.startswith("refused") and o == "ok" for r, o in zip(results, at_origin))
            unsaved = results.count("unsaved")
            print(f"    at ({place[0]:.0f}, {place[1]:.0f}): refused {refused}/{count} "
                  f"({new} that combine at the origin), success but unsaved {unsaved}, "
                  f"{cpu:.2f} s CPU, {wall:.2f} s")


if __name__ == "__main__":
    main()
