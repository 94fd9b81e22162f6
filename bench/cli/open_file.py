#!/usr/bin/env python3
"""Opening a file of 60,000 boxes through the binary as a user runs it, side by side with reading
its entries (`unzip -p` of the same file into /dev/null): `dispatch --file` with a query of a small
reply (`zuv.query.context`: the open alone) and with the whole scene (`zuv.query.scene`, a reply of
some 8 MB), and a `run` script that opens it, interleaved with unzip run after run. Prints the median wall seconds
and peak memory of each, their ratios to unzip and the peak memory per box.

With --against, a second binary (say, a build from before a change) opens the same file in the same rounds, right
after the first, its rows printed below; the replies of both must be byte for byte the same.

Usage: bench/cli/open_file.py <zuv-cli> [--against <other zuv-cli>] [boxes] [runs]"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_args import take_option


def envelope(i, method, params):
    return json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n"


def build_script(n, path):
    """Rows of 1,000 boxes (one box and 999 copies of it), one transaction a row, then the save."""
    out = envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {})
    for row in range(n // 1000):
        y = 2.0 * row
        out += envelope(3 + row, "zuv.doc.transact", {"label": "row", "commands": [
            {"method": "zuv.sketch.draw_rect", "as": "r",
             "params": {"plane": {"ground": True}, "corner_a": [0, y, 0], "corner_b": [1, y + 1, 0]}},
            {"method": "zuv.solid.extrude", "as": "e", "params": {"region": {"$ref": "r#/region_id"}, "distance": 1}},
            {"method": "zuv.entity.move",
             "params": {"ids": [{"$ref": "e#/object_id"}], "translation": [2, 0, 0], "copy": {"count": 999}}}]})
    return out + envelope(9999, "zuv.doc.save", {"path": path})


def timed(argv):
    """Wall seconds and peak MB of one child (its output thrown away); fails on a non-zero exit."""
    t0 = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"{argv[0]} failed")
    return time.monotonic() - t0, usage.ru_maxrss / 1024


def replies(argv):
    """Standard output of one child; fails on a non-zero exit."""
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit(f"{argv[0]} failed")
    return done.stdout


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    cli = args[0]
    boxes = int(args[1]) if len(args) > 1 else 60000
    runs = int(args[2]) if len(args) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "boxes.zuv")
        script = os.path.join(tmp, "build.jsonl")
        with open(script, "w") as f:
            f.write(build_script(boxes, path))
        timed([cli, "run", script])
        opener = os.path.join(tmp, "open.jsonl")
        with open(opener, "w") as f:
            f.write(envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.open", {"path": path}))
        cases = {"unzip -p": ["sh", "-c", f"unzip -p '{path}' > /dev/null"]}
        for tag, binary in [("", cli)] + ([(" (against)", against)] if against else []):
            cases["dispatch query.context" + tag] = [binary, "dispatch", "zuv.query.context", "{}", "--file", path]
            cases["dispatch query.scene" + tag] = [binary, "dispatch", "zuv.query.scene", "{}", "--file", path]
            cases["run (open)" + tag] = [binary, "run", opener]
        if against:
            for name in ("dispatch query.context", "dispatch query.scene", "run (open)"):
                if replies(cases[name]) != replies(cases[name + " (against)"]):
                    sys.exit(f"{name}: the replies of the two binaries differ")
        wall = {k: [] for k in cases}
        peak = {k: [] for k in cases}
        for _ in range(runs):
            for name, argv in cases.items():
                w, p = timed(argv)
                wall[name].append(w)
                peak[name].append(p)
        size_mb = os.path.getsize(path) / 1e6
    base = statistics.median(wall["unzip -p"])
    print(f"{boxes} boxes, {size_mb:.1f} MB file, median of {runs} interleaved runs")
    print(f"{'case':<32} {'wall s':>7} {'x unzip':>8} {'peak MB':>8} {'KB/box':>7}")
    for name in cases:
        w, p = statistics.median(wall[name]), statistics.median(peak[name])
        print(f"{name:<32} {w:>7.3f} {w / base:>8.2f} {p:>8.0f} {p * 1024 / boxes:>7.3f}")
    if against:
        print("replies identical")


if __name__ == "__main__":
    main()
