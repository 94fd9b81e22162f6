#!/usr/bin/env python3
"""Healing STL import through the binary beside assimp, interleaved: for each size a binary STL
of a UV sphere (radius 50 mm) of about that many triangles is written, one quad in seven carrying
an extra vertex on its western edge (a T-junction against its neighbour, as scans and stitched
meshes have), every corner repeated per triangle as STL does. Then, alternating, `zuv-cli run` of
new / import (mm) / export STL and `assimp export in.stl out.stl -fstlb` (binary STL, as ours
writes, not assimp's ASCII default) run REPS times each; printed are
the median and minimum wall seconds, the median CPU seconds (user + system), peak RSS in bytes
per input triangle, the triangle count of our export, and the ratios of the medians to assimp's.

With BEFORE=<another zuv-cli> that binary runs in the same rotation too (a before/after pair).
Times are wall seconds, so a loaded machine shows in them: the load average is printed first.

Usage: bench/cli/stl_heal.py <zuv-cli> [triangles ...]   (default 1000000 4000000; REPS=3)"""
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def sphere_stl(path, target):
    # Quads between rings of latitude, fans at the poles: 2·lon·(lat − 1) triangles, lon = 2·lat,
    # plus two for each quad with a T-junction.
    lat = max(4, round(math.sqrt(target / 4.2)))
    lon = 2 * lat
    r = 50.0

    def point(i, j):  # ring i of lat + 1 (0 and lat are the poles), meridian j
        th = math.pi * i / lat
        ph = 2.0 * math.pi * (j % lon) / lon
        return (r * math.sin(th) * math.cos(ph), r * math.sin(th) * math.sin(ph), r * math.cos(th))

    packed = {}

    def pk(p):
        b = packed.get(p)
        if b is None:
            b = packed[p] = struct.pack("<3f", *p)
        return b

    rings = [[pk(point(i, j)) for j in range(lon)] for i in range(lat + 1)]
    zero = b"\0" * 12
    records = []
    tri = lambda a, b, c: records.append(zero + a + b + c + b"\0\0")
    for j in range(lon):
        j1 = (j + 1) % lon
        tri(rings[0][0], rings[1][j], rings[1][j1])
        tri(rings[lat][0], rings[lat - 1][j1], rings[lat - 1][j])
    for i in range(1, lat - 1):
        for j in range(lon):
            j1 = (j + 1) % lon
            a, b, c, d = rings[i][j], rings[i + 1][j], rings[i + 1][j1], rings[i][j1]
            if (i * 7 + j) % 7 == 3 and j % 2 == 1:
                pa, pb = point(i, j), point(i + 1, j)
                m = pk(tuple((x + y) / 2.0 for x, y in zip(pa, pb)))
                tri(m, b, c), tri(m, c, d), tri(m, d, a)
            else:
                tri(a, b, c), tri(a, c, d)
    with open(path, "wb") as f:
        f.write(b"stl_heal bench".ljust(80, b" "))
        f.write(struct.pack("<I", len(records)))
        f.write(b"".join(records))
    return len(records)


def sphere_stl_apart(path, target):
    # Written by another Python process, so that this one stays small: a process started from
    # here begins as a copy of this one, and that copy counts in its peak RSS (a file's worth of
    # records held here would hide every tool's own peak under it).
    out = subprocess.run([sys.executable, __file__, "--write", path, str(target)], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    return int(out)


def timed(argv):
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - t0
    cpu = usage.ru_utime + usage.ru_stime
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if status != 0:
        sys.exit(f"{argv[0]} failed: {err.strip()}")
    return wall, usage.ru_maxrss * 1024, cpu


def main():
    if sys.argv[1] == "--write":
        print(sphere_stl(sys.argv[2], int(sys.argv[3])))
        return
    cli = sys.argv[1]
    sizes = [int(a) for a in sys.argv[2:]] or [1000000, 4000000]
    reps = int(os.environ.get("REPS", "3"))
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    print(f"{'triangles':>10} {'tool':>8} {'median s':>9} {'min s':>7} {'cpu s':>7} {'B/tri':>7} {'out tris':>9} "
          f"{'ratio':>6} {'cpu r.':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for target in sizes:
            stl = os.path.join(tmp, "in.stl")
            n = sphere_stl_apart(stl, target)
            ours_out, theirs_out = os.path.join(tmp, "ours.stl"), os.path.join(tmp, "theirs.stl")
            script = os.path.join(tmp, "heal.jsonl")
            with open(script, "w") as f:
                for k, (method, params) in enumerate([
                        ("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
                        ("zuv.doc.import", {"path": stl, "units": "mm"}),
                        ("zuv.doc.export", {"format": "stl", "path": ours_out})]):
                    f.write(json.dumps({"jsonrpc": "2.0", "id": k, "method": method, "params": params}) + "\n")
            tools = {"zuv-cli": [cli, "run", script], "assimp": ["assimp", "export", stl, theirs_out, "-fstlb"]}
            if os.environ.get("BEFORE"):
                tools["before"] = [os.environ["BEFORE"], "run", script]
            runs = {k: [] for k in tools}
            for _ in range(reps):
                for k, argv in tools.items():
                    runs[k].append(timed(argv))
            with open(ours_out, "rb") as f:
                head = f.read(84)
            out_tris = struct.unpack("<I", head[80:84])[0] if len(head) == 84 else -1
            med = {k: statistics.median(w for w, _, _ in v) for k, v in runs.items()}
            cpu = {k: statistics.median(c for _, _, c in v) for k, v in runs.items()}
            for k, v in runs.items():
                peak = max(m for _, m, _ in v)
                ratio = f"{med[k] / med['assimp']:.2f}" if k != "assimp" else ""
                shown = out_tris if k == "zuv-cli" else ""
                cpu_ratio = f"{cpu[k] / cpu['assimp']:.2f}" if k != "assimp" else ""
                print(f"{n:>10} {k:>8} {med[k]:>9.3f} {min(w for w, _, _ in v):>7.3f} {cpu[k]:>7.2f} {peak / n:>7.0f} "
                      f"{shown:>9} {ratio:>6} {cpu_ratio:>6}", flush=True)


if __name__ == "__main__":
    main()
