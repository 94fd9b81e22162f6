#!/usr/bin/env python3
"""USDZ export of many solids of one name, through the binary as a user runs it: a box named "Box"
copied into an array of N boxes (all named "Box", so the prims are Box, Box_2, ..., Box_N), saved,
then `dispatch zuv.doc.export {"format":"usdz","path":...} --file` timed. With --baseline OLD the
old binary exports the same file in interleaved rounds; prints medians of wall seconds and the
ratio, and fails when the two packages differ.

Usage: bench/cli/usdz_names.py <zuv-cli> [--baseline OLD] [--rounds R] [N ...] (default 8000 16000 32000)"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def envelope(i, method, params):
    return json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n"


def boxes_script(n):
    """A box named "Box", 1,000 copies of it grouped, n / 1000 - 1 copies of the group, and the
    first box deleted: n boxes of one name."""
    assert n % 1000 == 0
    commands = [
        {"method": "zuv.sketch.draw_rect", "as": "r",
         "params": {"plane": {"ground": True}, "corner_a": [0, 0, 0], "corner_b": [1, 1, 0]}},
        {"method": "zuv.solid.extrude", "as": "e", "params": {"region": {"$ref": "r#/region_id"}, "distance": 1}},
        {"method": "zuv.entity.rename", "params": {"id": {"$ref": "e#/object_id"}, "name": "Box"}},
        {"method": "zuv.entity.move", "as": "c",
         "params": {"ids": [{"$ref": "e#/object_id"}], "translation": [2, 0, 0], "copy": {"count": 1000}}},
        {"method": "zuv.group.create", "as": "g", "params": {"members": {"$ref": "c#/ids"}}},
    ]
    if n > 1000:
        commands.append({"method": "zuv.entity.move",
                         "params": {"ids": [{"$ref": "g#/group"}], "translation": [0, 2, 0],
                                    "copy": {"count": n // 1000 - 1}}})
    commands.append({"method": "zuv.entity.delete", "params": {"id": {"$ref": "e#/object_id"}}})
    return (envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {}) +
            envelope(3, "zuv.doc.transact", {"commands": commands}))


def export(cli, doc, out):
    t0 = time.monotonic()
    subprocess.run([cli, "dispatch", "zuv.doc.export", json.dumps({"format": "usdz", "path": out}), "--file", doc],
                   check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - t0


def main():
    args = sys.argv[1:]
    cli = args.pop(0)
    baseline, rounds, sizes = None, 3, []
    while args:
        a = args.pop(0)
        if a == "--baseline":
            baseline = args.pop(0)
        elif a == "--rounds":
            rounds = int(args.pop(0))
        else:
            sizes.append(int(a))
    sizes = sizes or [8000, 16000, 32000]
    print(f"load {os.getloadavg()[0]:.1f}", flush=True)
    head = f"{'boxes':>7} {'new s':>8}" + (f" {'old s':>8} {'old/new':>8}" if baseline else "")
    print(head, flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            script, doc = os.path.join(tmp, "boxes.jsonl"), os.path.join(tmp, f"boxes{n}.zuv")
            with open(script, "w") as f:
                f.write(boxes_script(n))
            subprocess.run([cli, "run", script, "--out", doc], check=True, stdout=subprocess.DEVNULL)
            new_times, old_times = [], []
            for _ in range(rounds):
                new_times.append(export(cli, doc, os.path.join(tmp, "new.usdz")))
                if baseline:
                    old_times.append(export(baseline, doc, os.path.join(tmp, "old.usdz")))
            line = f"{n:>7} {statistics.median(new_times):>8.2f}"
            if baseline:
                with open(os.path.join(tmp, "new.usdz"), "rb") as a, open(os.path.join(tmp, "old.usdz"), "rb") as b:
                    if a.read() != b.read():
                        sys.exit(f"the USDZ packages of {n} boxes differ between the binaries")
                old = statistics.median(old_times)
                line += f" {old:>8.2f} {old / statistics.median(new_times):>8.1f}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
