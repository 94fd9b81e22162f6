#!/usr/bin/env python3
"""Copies and imports past what a .zuv file saves (65,535 entries), through the binary as a user
runs it: an array of 1,000 copies of a group of 1,000 boxes, and a binary STL of 100,000 separate
triangles. Both are refused before anything is built; prints each run's wall and CPU seconds, peak
memory and the refusal code (a run whose last reply is not that refusal fails the script).

Then undo at the limit: an STL of 65,534 parts, four deleted, a glTF of one triangle and three
textured materials imported, the import undone (its textures stay) and the delete undone, which is
refused; and the same document with the import undone and redone `rounds` times, each redo bringing
an entry back at the limit (the refused undo's run is printed, then the rounds' run with its
milliseconds per round over the import's own run).

Usage: bench/cli/entry_limit.py <zuv-cli> [copies] [triangles] [rounds]"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time


def envelope(i, method, params):
    return json.dumps({"jsonrpc": "2.0", "id": i, "method": method, "params": params}) + "\n"


def boxes_script(n):
    """One box and n - 1 copies of it in one transaction."""
    return (envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {}) +
            envelope(3, "zuv.doc.transact", {"label": "boxes", "commands": [
                {"method": "zuv.sketch.draw_rect", "as": "r",
                 "params": {"plane": {"ground": True}, "corner_a": [0, 0, 0], "corner_b": [1, 1, 0]}},
                {"method": "zuv.solid.extrude", "as": "e",
                 "params": {"region": {"$ref": "r#/region_id"}, "distance": 0.5}},
                {"method": "zuv.entity.move",
                 "params": {"ids": [{"$ref": "e#/object_id"}], "translation": [2, 0, 0], "copy": {"count": n - 1}}}]}))


def run(cli, args):
    """Runs zuv-cli; answers (stdout, wall s, cpu s, peak MB) of that child alone."""
    t0 = time.monotonic()
    child = subprocess.Popen([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = child.stdout.read()
    _, _, usage = os.wait4(child.pid, 0)
    return out, time.monotonic() - t0, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def soup_stl(path, triangles):
    """A binary STL of separate triangles in a 400-wide grid, one part each."""
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", triangles))
        for i in range(triangles):
            x, y = 2.0 * (i % 400), 2.0 * (i // 400)
            f.write(struct.pack("<12fH", 0, 0, 1, x, y, 0, x + 1, y, 0, x, y + 1, 0, 0))


PNG = ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5E"
       "rkJggg==")


def textured_gltf(path):
    """One triangle and three materials, each with a texture of its own."""
    gltf = {"asset": {"version": "2.0"},
            "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,"
                         "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
            "bufferViews": [{"buffer": 0, "byteLength": 36}],
            "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                           "min": [0, 0, 0], "max": [1, 1, 0]}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
            "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0,
            "images": [{"uri": PNG} for _ in range(3)],
            "textures": [{"source": i} for i in range(3)],
            "materials": [{"name": f"m{i}", "pbrMetallicRoughness": {"baseColorTexture": {"index": i}}}
                          for i in range(3)]}
    with open(path, "w") as f:
        json.dump(gltf, f)


def at_the_limit(stl, gltf):
    """The frames that fill the file: the STL's parts, four deleted, the glTF imported."""
    deletes = [{"method": "zuv.entity.delete", "params": {"id": f"obj_{k}"}} for k in range(4)]
    return (envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {}) +
            envelope(3, "zuv.doc.import", {"path": stl, "units": "mm"}) +
            envelope(4, "zuv.doc.transact", {"commands": deletes}) + envelope(5, "zuv.doc.import", {"path": gltf}))


def undo_at_the_limit(cli, tmp, rounds):
    stl, gltf = os.path.join(tmp, "parts.stl"), os.path.join(tmp, "tex.gltf")
    soup_stl(stl, 65534)
    textured_gltf(gltf)
    script = os.path.join(tmp, "undo.jsonl")
    with open(script, "w") as f:
        f.write(at_the_limit(stl, gltf) + envelope(6, "zuv.history.undo", {}) + envelope(7, "zuv.history.undo", {}))
    out, wall, cpu, peak = run(cli, ["run", script])
    code = refusal_of(out)
    print(f"{'undo past the limit':<28} {wall:>7.2f} {cpu:>7.2f} {peak:>8.0f}  {code}", flush=True)
    if code != "too_many_entries":
        sys.exit("the undo was not refused")
    with open(script, "w") as f:
        f.write(at_the_limit(stl, gltf))
    _, base_wall, _, _ = run(cli, ["run", script])
    with open(script, "w") as f:
        f.write(at_the_limit(stl, gltf))
        for k in range(rounds):
            f.write(envelope(6 + 2 * k, "zuv.history.undo", {}) + envelope(7 + 2 * k, "zuv.history.redo", {}))
    out, wall, cpu, peak = run(cli, ["run", script])
    if refusal_of(out) is not None:
        sys.exit("an undo or redo at the limit was refused")
    per_round = 1000 * (wall - base_wall) / rounds
    print(f"{f'{rounds} undo+redo at the limit':<28} {wall:>7.2f} {cpu:>7.2f} {peak:>8.0f}  "
          f"{per_round:.3f} ms per round", flush=True)


def refusal_of(out):
    last = json.loads(out.strip().splitlines()[-1])
    return last.get("error", {}).get("data", {}).get("refusal")


def main():
    cli = sys.argv[1]
    copies = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    triangles = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    print(f"{'case':<28} {'wall s':>7} {'cpu s':>7} {'peak MB':>8}  refusal", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "boxes.jsonl")
        with open(base, "w") as f:
            f.write(boxes_script(1000))
        out, _, _, _ = run(cli, ["run", base])
        result = json.loads(out.strip().splitlines()[-1])["result"]["results"]
        members = [result[1]["object_id"], *result[2]["ids"]]
        script = os.path.join(tmp, "array.jsonl")
        with open(script, "w") as f:
            f.write(boxes_script(1000) + envelope(4, "zuv.group.create", {"members": members}))
        # The group's id comes from the reply of step 4: run it once to learn it, then copy.
        out, _, _, _ = run(cli, ["run", script])
        group = json.loads(out.strip().splitlines()[3])["result"]["results"][0]["group"]
        with open(script, "w") as f:
            f.write(boxes_script(1000) + envelope(4, "zuv.group.create", {"members": members}) +
                    envelope(5, "zuv.entity.move",
                             {"ids": [group], "translation": [0, 2, 0], "copy": {"count": copies}}))
        out, wall, cpu, peak = run(cli, ["run", script])
        code = refusal_of(out)
        print(f"{f'array {copies} x 1000 boxes':<28} {wall:>7.2f} {cpu:>7.2f} {peak:>8.0f}  {code}", flush=True)
        if code != "too_many_entries":
            sys.exit("the array was not refused")

        stl = os.path.join(tmp, "soup.stl")
        soup_stl(stl, triangles)
        script = os.path.join(tmp, "import.jsonl")
        with open(script, "w") as f:
            f.write(envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {}) +
                    envelope(3, "zuv.doc.import", {"path": stl, "units": "mm"}))
        out, wall, cpu, peak = run(cli, ["run", script])
        code = refusal_of(out)
        print(f"{f'STL of {triangles} triangles':<28} {wall:>7.2f} {cpu:>7.2f} {peak:>8.0f}  {code}", flush=True)
        if code != "too_many_entries":
            sys.exit("the import was not refused")

        undo_at_the_limit(cli, tmp, int(sys.argv[4]) if len(sys.argv) > 4 else 2000)


if __name__ == "__main__":
    main()
