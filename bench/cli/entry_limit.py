#!/usr/bin/env python3
"""Copies and imports past what a .zuv file saves (65,535 entries), through the binary as a user
runs it: an array of 1,000 copies of a group of 1,000 boxes, and a binary STL of 100,000 separate
triangles. Both are refused before anything is built; prints each run's wall and CPU seconds, peak
memory and the refusal code (a run whose last reply is not that refusal fails the script).

Usage: bench/cli/entry_limit.py <zuv-cli> [copies] [triangles]"""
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
        with open(stl, "wb") as f:
            f.write(b"\0" * 80 + struct.pack("<I", triangles))
            for i in range(triangles):
                x, y = 2.0 * (i % 400), 2.0 * (i // 400)
                f.write(struct.pack("<12fH", 0, 0, 1, x, y, 0, x + 1, y, 0, x, y + 1, 0, 0))
        script = os.path.join(tmp, "import.jsonl")
        with open(script, "w") as f:
            f.write(envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {}) +
                    envelope(3, "zuv.doc.import", {"path": stl, "units": "mm"}))
        out, wall, cpu, peak = run(cli, ["run", script])
        code = refusal_of(out)
        print(f"{f'STL of {triangles} triangles':<28} {wall:>7.2f} {cpu:>7.2f} {peak:>8.0f}  {code}", flush=True)
        if code != "too_many_entries":
            sys.exit("the import was not refused")


if __name__ == "__main__":
    main()
