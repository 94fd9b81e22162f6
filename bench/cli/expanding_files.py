#!/usr/bin/env python3
"""Small files that name their parts many times, through the binary as a user runs it: a GLB of
4,000 buffers over one 1 MiB BIN chunk and one of 1,100 materials showing one 1 MiB PNG (each
imported into a new document), .zuv files of 1,100 materials naming one 1 MiB texture entry, of
7,500 objects naming one geometry entry (a 1,024-sided cylinder) and of 70,000 materials naming
one small texture (each opened), and text STL files of K copies of one tetrahedron (imported, in
metres). Prints per run the wall and CPU seconds, the peak memory and the answer: "ok", the
refusal code, the reason an open was refused, or "out of memory" under the address-space cap.

With --against <old zuv-cli> the old binary runs each case too, before the new one. The cap (MB,
`prlimit --as`) keeps a binary that expands such files from taking the machine's memory.

Usage: bench/cli/expanding_files.py <zuv-cli> [--against <old zuv-cli>] [--cap-mb 6000]
                                    [copies ...]   (default 4000 16000 50000)"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

from bench_args import take_option
from measure import LAUNCHER


def envelope(i, method, params):
    return json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n"


def start():
    return envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {})


def glb(doc, bin_bytes):
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    bin_bytes += b"\0" * (-len(bin_bytes) % 4)
    body = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(bin_bytes), b"BIN\0") + bin_bytes
    return struct.pack("<4sII", b"glTF", 2, 12 + len(body)) + body


def png(size):
    return b"\x89PNG\r\n\x1a\n" + b"\0" * (size - 8)


def buffers_glb(count):
    """`count` buffers without URI, each standing for the 1 MiB BIN chunk; no meshes."""
    return glb({"asset": {"version": "2.0"}, "buffers": [{"byteLength": 1 << 20}] * count}, b"\0" * (1 << 20))


def materials_glb(count):
    """One triangle and `count` materials of distinct colours, all showing one 1 MiB PNG."""
    image = png(1 << 20)
    tri = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    doc = {"asset": {"version": "2.0"}, "buffers": [{"byteLength": len(tri) + len(image)}],
           "bufferViews": [{"buffer": 0, "byteLength": len(tri)},
                           {"buffer": 0, "byteOffset": len(tri), "byteLength": len(image)}],
           "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                          "min": [0, 0, 0], "max": [1, 1, 0]}],
           "images": [{"bufferView": 1, "mimeType": "image/png"}], "textures": [{"source": 0}],
           "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0},
                                                   "baseColorFactor": [i % 40 / 39, i // 40 % 40 / 39, 0.5, 1]}}
                         for i in range(count)],
           "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
           "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0}
    return glb(doc, tri + image)


MANIFEST = {"format_version": 16, "geometry_version": 6, "app": "zuv", "app_version": "0.1.0", "materials": [],
            "objects": [], "groups": [], "components": [], "instances": [], "sketches": [], "roots": []}


def zuv(path, manifest, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("manifest.json", json.dumps(manifest))
        for name, data in entries:
            z.writestr(name, data)


def textured_zuv(path, count, size):
    texture = {"asset": "textures/tex_0.png", "format": "png", "world_size": [1, 1]}
    materials = [{"id": i, "sid": i + 1, "name": "m", "color": [255, 0, 0, 255], "texture": texture}
                 for i in range(count)]
    zuv(path, dict(MANIFEST, materials=materials), [("textures/tex_0.png", png(size))])


def objects_zuv(path, count, geometry):
    objects = [{"id": i, "sid": i + 1, "geometry": "geometry/obj_0.bin"} for i in range(count)]
    roots = [{"kind": "object", "id": i} for i in range(count)]
    zuv(path, dict(MANIFEST, objects=objects, roots=roots), [("geometry/obj_0.bin", geometry)])


def cylinder_geometry(cli, tmp):
    """The geometry entry of a 1,024-sided cylinder, as the binary saves it."""
    script, saved = os.path.join(tmp, "cylinder.jsonl"), os.path.join(tmp, "cylinder.zuv")
    with open(script, "w") as f:
        f.write(start() + envelope(3, "zuv.doc.transact", {"commands": [
            {"method": "zuv.sketch.draw_circle", "as": "c",
             "params": {"plane": {"ground": True}, "center": [0, 0, 0], "radius": 1, "segments": 1024}},
            {"method": "zuv.solid.extrude", "params": {"region": {"$ref": "c#/region_id"}, "distance": 1}}]}))
    subprocess.run([cli, "run", script, "--out", saved], check=True, stdout=subprocess.DEVNULL)
    with zipfile.ZipFile(saved) as z:
        return z.read("geometry/obj_0.bin")


def tetrahedra_stl(copies):
    corners = [((0, 0, 0), (0, 1, 0), (1, 0, 0)), ((0, 0, 0), (1, 0, 0), (0, 0, 1)),
               ((0, 0, 0), (0, 0, 1), (0, 1, 0)), ((1, 0, 0), (0, 1, 0), (0, 0, 1))]
    one = "".join("facet normal 0 0 0\nouter loop\n" + "".join("vertex %g %g %g\n" % v for v in t) +
                  "endloop\nendfacet\n" for t in corners)
    return ("solid copies\n" + one * copies + "endsolid copies\n").encode()


def run(cli, args, cap_mb):
    """Runs zuv-cli under the cap, started afresh by the shared launcher (so that its peak memory is
    its own); answers (answer, wall s, cpu s, peak MB)."""
    argv = ["prlimit", f"--as={cap_mb << 20}", "--", cli, *args]
    with tempfile.NamedTemporaryFile("r") as report:
        done = subprocess.run([sys.executable, "-S", "-c", LAUNCHER, report.name] + argv, capture_output=True,
                              text=True)
        cpu, wall, peak_kb, _ = report.read().split()
    lines = done.stdout.strip().splitlines()
    error = json.loads(lines[-1]).get("error") if lines else None
    if lines and error is None:
        answer = "ok"
    elif (error and error.get("code") == -32003) or "out of memory" in done.stderr:
        answer = "out of memory"
    elif error:
        answer = error.get("data", {}).get("refusal", str(error.get("code")))
    else:  # an open refused before the command: its reason ends the message
        answer = "open refused: " + done.stderr.strip().rsplit(": ", 1)[-1].split(" (")[0]
    return answer, float(wall), float(cpu), int(peak_kb) / 1024


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    cap_mb = int(take_option(args, "--cap-mb", "6000"))
    cli = args[0]
    copies = [int(a) for a in args[1:]] or [4000, 16000, 50000]
    binaries = ([("old", against)] if against else []) + [("new", cli)]
    print(f"load: {os.getloadavg()[0]:.2f}; cap {cap_mb} MB")
    print(f"{'case':<40} {'binary':>6} {'wall s':>8} {'cpu s':>8} {'peak MB':>8}  answer", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        def imported(name, data, params=None):
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            script = os.path.join(tmp, name + ".jsonl")
            with open(script, "w") as f:
                f.write(start() + envelope(3, "zuv.doc.import", dict({"path": path}, **(params or {}))))
            return ["run", script]

        def opened(name, write):
            path = os.path.join(tmp, name)
            write(path)
            return ["dispatch", "zuv.history.status", "--file", path]

        geometry = cylinder_geometry(cli, tmp)
        cases = [
            ("GLB, 4,000 buffers over 1 MiB", imported("buffers.glb", buffers_glb(4000))),
            ("GLB, 1,100 materials over a 1 MiB PNG", imported("materials.glb", materials_glb(1100))),
            (".zuv, 1,100 materials over 1 MiB", opened("textures.zuv", lambda p: textured_zuv(p, 1100, 1 << 20))),
            (f".zuv, 7,500 objects over {len(geometry) // 1000} KB",
             opened("objects.zuv", lambda p: objects_zuv(p, 7500, geometry))),
            (".zuv, 70,000 materials over 100 B", opened("many.zuv", lambda p: textured_zuv(p, 70000, 100))),
        ]
        for k in copies:
            cases.append((f"STL, {k} tetrahedra", imported(f"copies{k}.stl", tetrahedra_stl(k), {"units": "m"})))
        for label, argv in cases:
            for name, binary in binaries:
                answer, wall, cpu, peak = run(binary, argv, cap_mb)
                print(f"{label:<40} {name:>6} {wall:>8.2f} {cpu:>8.2f} {peak:>8.0f}  {answer}", flush=True)


if __name__ == "__main__":
    main()
