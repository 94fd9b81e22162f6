#!/usr/bin/env python3
"""The heap behind every subcommand, measured the way a user runs the binary: each workload below
runs under each heap in turn (A B C A B C ...), several rounds, and the median wall seconds, CPU
seconds and peak resident memory of each are printed with the ratio to the first heap.

Heaps: the allocator the binary was linked with ("linked"); each --heap NAME=KEY=VALUE[,KEY=VALUE]
runs the same binary with those variables set (LD_PRELOAD=<library> starts another allocator in
place of the linked one; GLIBC_TUNABLES=... sets the C library's); each --binary NAME=PATH[,KEY=VALUE]
runs another build (an older one, say), with those variables if given. With none of either: the linked heap beside itself on
4 KiB pages and, where Debian's mimalloc is installed, mimalloc on transparent huge pages.

Workloads, built once in a temporary directory (the files through the binary itself):
  plate-25, plate-100   the drilled plate (`run`: a transaction and a subtraction per hole)
  star-200              the star polygon {200/99} drawn as one line (`run`)
  boxes-10k             10,000 boxes, a transaction per box, then a save (`run`)
  open-60k-dispatch     `dispatch zuv.history.status --file` on a file of 60,000 boxes
  open-60k-run          `run` of open + a scene count on the same file
  unzip-60k             `unzip -p` of that file into /dev/null (the yardstick for opening it)
  stl-1m                importing a closed 1M-triangle binary STL (`run`, healing on)

Usage: bench/cli/heap_policy.py <zuv-cli> [--rounds R] [--only W,...] [--binary NAME=PATH[,KEY=VALUE] ...]
                                [--heap NAME=KEY=VALUE[,KEY=VALUE] ...]
                                [--box-file PATH]"""
import argparse
import json
import math
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def envelope(i, method, params=None):
    e = {"jsonrpc": "2.0", "id": i, "method": method}
    if params is not None:
        e["params"] = params
    return json.dumps(e)


def write_script(path, calls):
    with open(path, "w") as f:
        for i, (m, p) in enumerate(calls):
            f.write(envelope(i + 1, m, p) + "\n")


def plate_calls(n):
    calls = [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
             ("zuv.doc.transact", {"commands": [
                 {"method": "zuv.sketch.draw_rect", "as": "r",
                  "params": {"plane": {"ground": True}, "corner_a": [0, 0, 0], "corner_b": [0.2, 0.2, 0]}},
                 {"method": "zuv.solid.extrude", "params": {"region": {"$ref": "r#/region_id"}, "distance": 0.01}}]})]
    side = round(math.sqrt(n))
    pitch = 0.2 / side
    plate, last = 1, 1
    for i in range(side):
        for j in range(side):
            centre = [pitch * (i + 0.5), pitch * (j + 0.5), -0.001]
            calls.append(("zuv.doc.transact", {"commands": [
                {"method": "zuv.sketch.draw_circle", "as": "c",
                 "params": {"plane": {"origin": [0, 0, -0.001], "normal": [0, 0, 1]}, "center": centre,
                            "radius": 0.005, "segments": 64}},
                {"method": "zuv.solid.extrude", "params": {"region": {"$ref": "c#/region_id"}, "distance": 0.012}}]}))
            calls.append(("zuv.solid.subtract", {"a": f"obj_{plate:x}", "b": f"obj_{last + 2:x}"}))
            plate, last = last + 3, last + 3
    return calls


def star_calls(n):
    k = n // 2 - 1
    corners = [[math.cos(2 * math.pi * ((i * k) % n) / n), math.sin(2 * math.pi * ((i * k) % n) / n), 0.0]
               for i in range(n + 1)]
    return [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
            ("zuv.sketch.draw_line", {"plane": {"ground": True}, "points": corners})]


def box_commands(i):
    x, y = 0.002 * (i % 300), 0.002 * (i // 300)
    return [{"method": "zuv.sketch.draw_rect", "as": f"b{i}",
             "params": {"plane": {"ground": True}, "corner_a": [x, y, 0], "corner_b": [x + 0.001, y + 0.001, 0]}},
            {"method": "zuv.solid.extrude", "params": {"region": {"$ref": f"b{i}#/region_id"}, "distance": 0.001}}]


def boxes_calls(n, save, per_box):
    calls = [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {})]
    if per_box:
        calls += [("zuv.doc.transact", {"commands": box_commands(i)}) for i in range(n)]
    else:
        calls.append(("zuv.doc.transact", {"commands": [c for i in range(n) for c in box_commands(i)]}))
    calls.append(("zuv.doc.save", {"path": save}))
    return calls


def write_torus_stl(path, u, v):
    """A closed torus of 2uv triangles (millimetres), binary STL."""
    big, small = 50.0, 20.0
    ring = [[((big + small * math.cos(2 * math.pi * j / v)) * math.cos(2 * math.pi * i / u),
              (big + small * math.cos(2 * math.pi * j / v)) * math.sin(2 * math.pi * i / u),
              small * math.sin(2 * math.pi * j / v)) for j in range(v)] for i in range(u)]
    tri = struct.Struct("<12fH")
    with open(path, "wb") as f:
        f.write(b"torus".ljust(80, b" "))
        f.write(struct.pack("<I", 2 * u * v))
        for i in range(u):
            a_row, b_row = ring[i], ring[(i + 1) % u]
            for j in range(v):
                a, b = a_row[j], b_row[j]
                c, d = b_row[(j + 1) % v], a_row[(j + 1) % v]
                f.write(tri.pack(0, 0, 0, *a, *b, *c, 0))
                f.write(tri.pack(0, 0, 0, *a, *c, *d, 0))


def run_once(argv, env, out):
    """(wall s, cpu s, peak MB, exit code) of one whole process, its output thrown away. GNU time
    measures it: a child forked from this script would start with the script's own peak."""
    t = subprocess.run(["/usr/bin/time", "-q", "-f", "%e %U %S %M %x", "-o", out] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    with open(out) as f:
        wall, user, system, peak_kb, code = f.read().split()[-5:]
    return float(wall), float(user) + float(system), int(peak_kb) / 1024, int(code) if t.returncode == 0 else t.returncode


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("cli")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--binary", action="append", default=[])
    ap.add_argument("--heap", action="append", default=[])
    ap.add_argument("--box-file", default="", help="a file of 60,000 boxes written earlier (else built here)")
    args = ap.parse_args()

    if not args.heap and not args.binary:
        args.heap = ["linked-4k=MALLOC_CONF=thp:default,metadata_thp:disabled"]
        mimalloc = "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"
        if os.path.exists(mimalloc):
            args.heap.append(f"mimalloc-thp=LD_PRELOAD={mimalloc},MIMALLOC_LARGE_OS_PAGES=1")
    base_env = dict(os.environ)
    base_env.pop("LD_PRELOAD", None)
    heaps = [("linked", os.path.abspath(args.cli), {})]
    for spec in args.binary:
        name, rest = spec.split("=", 1)
        path, *assignments = re.split(r",(?=[A-Z_]+=)", rest)
        heaps.append((name, os.path.abspath(path), dict(a.split("=", 1) for a in assignments)))
    for spec in args.heap:
        name, assignments = spec.split("=", 1)
        heaps.append((name, os.path.abspath(args.cli), dict(a.split("=", 1) for a in re.split(r",(?=[A-Z_]+=)", assignments))))

    with tempfile.TemporaryDirectory() as tmp:
        def p(name):
            return os.path.join(tmp, name)

        write_script(p("plate25.jsonl"), plate_calls(25))
        write_script(p("plate100.jsonl"), plate_calls(100))
        write_script(p("star200.jsonl"), star_calls(200))
        write_script(p("boxes10k.jsonl"), boxes_calls(10000, p("boxes10k.zuv"), per_box=True))
        write_script(p("make60k.jsonl"), boxes_calls(60000, p("boxes60k.zuv"), per_box=False))
        write_script(p("open60k.jsonl"), [("zuv.meta.hello", {"protocol": 1}),
                                          ("zuv.doc.open", {"path": p("boxes60k.zuv")}),
                                          ("zuv.history.status", None)])
        write_script(p("stl1m.jsonl"), [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
                                        ("zuv.doc.import", {"path": p("torus.stl"), "units": "mm"})])
        workloads = [
            ("plate-25", lambda cli: [cli, "run", p("plate25.jsonl")]),
            ("plate-100", lambda cli: [cli, "run", p("plate100.jsonl")]),
            ("star-200", lambda cli: [cli, "run", p("star200.jsonl")]),
            ("boxes-10k", lambda cli: [cli, "run", p("boxes10k.jsonl")]),
            ("open-60k-dispatch", lambda cli: [cli, "dispatch", "zuv.history.status", "--file", p("boxes60k.zuv")]),
            ("open-60k-run", lambda cli: [cli, "run", p("open60k.jsonl")]),
            ("unzip-60k", None),
            ("stl-1m", lambda cli: [cli, "run", p("stl1m.jsonl")]),
        ]
        only = set(filter(None, args.only.split(",")))
        if only:
            workloads = [w for w in workloads if w[0] in only]
        names = {w[0] for w in workloads}
        if args.box_file:
            os.symlink(os.path.abspath(args.box_file), p("boxes60k.zuv"))
        elif names & {"open-60k-dispatch", "open-60k-run", "unzip-60k"}:
            made = subprocess.run([args.cli, "run", p("make60k.jsonl")], capture_output=True, text=True)
            if made.returncode != 0:
                sys.exit(f"writing the 60k-box file failed: {made.stderr.strip()}")
        if "stl-1m" in names:
            write_torus_stl(p("torus.stl"), 1000, 500)

        figures = {}
        for _ in range(args.rounds):
            for wname, argv_of in workloads:
                if argv_of is None:  # the yardstick does not depend on the heap
                    r = run_once(["sh", "-c", f"unzip -p '{p('boxes60k.zuv')}' > /dev/null"], base_env, p("time.txt"))
                    figures.setdefault((wname, "-"), []).append(r)
                    continue
                for hname, cli, extra in heaps:
                    env = dict(base_env, **extra)
                    r = run_once(argv_of(cli), env, p("time.txt"))
                    if r[3] != 0:
                        sys.exit(f"{wname} under {hname}: exit code {r[3]}")
                    figures.setdefault((wname, hname), []).append(r)

        print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; {args.rounds} rounds, medians")
        print(f"{'workload':<18} {'heap':<12} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} {'wall/1st':>9} {'peak/1st':>9}")
        for wname, argv_of in workloads:
            first = None
            for hname in (["-"] if argv_of is None else [h[0] for h in heaps]):
                rs = figures[(wname, hname)]
                wall = statistics.median(r[0] for r in rs)
                cpu = statistics.median(r[1] for r in rs)
                peak = statistics.median(r[2] for r in rs)
                if first is None:
                    first = (wall, peak)
                print(f"{wname:<18} {hname:<12} {wall:>8.3f} {cpu:>8.3f} {peak:>8.0f} "
                      f"{wall / first[0]:>9.2f} {peak / first[1]:>9.2f}")


if __name__ == "__main__":
    main()
