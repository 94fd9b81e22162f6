#!/usr/bin/env python3
"""What a transaction costs as the document grows, through the binary as a user runs it: N boxes
(a rectangle on the ground and its extrusion) sent to `zuv-cli run` as one transaction per box,
and as all boxes in one transaction, run after run interleaved. Prints the median wall seconds of
each and their ratio (a transaction per box should cost at most 1.5 times the one transaction),
and, from the times the replies arrive, the wall time per box over the last 1,000 boxes against
the first 1,000 (at most 1.5).
With --against, a second binary (say, a build from before a change) runs the same scripts in the
same rounds.

Usage: bench/cli/box_transactions.py <zuv-cli> [boxes] [runs] [--against <other zuv-cli>]"""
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


def box_steps(i):
    x, y = 2.0 * (i % 300), 2.0 * (i // 300)
    r = f"r{i}"
    return [
        {"method": "zuv.sketch.draw_rect", "as": r,
         "params": {"plane": {"ground": True}, "corner_a": [x, y, 0], "corner_b": [x + 1, y + 1, 0]}},
        {"method": "zuv.solid.extrude", "params": {"region": {"$ref": r + "#/region_id"}, "distance": 1}},
    ]


def opening():
    return envelope(1, "zuv.meta.hello", {"protocol": 1}) + envelope(2, "zuv.doc.new", {})


def per_box_script(n):
    return opening() + "".join(envelope(3 + i, "zuv.doc.transact", {"commands": box_steps(i)}) for i in range(n))


def one_transaction_script(n):
    steps = [s for i in range(n) for s in box_steps(i)]
    return opening() + envelope(3, "zuv.doc.transact", {"commands": steps})


def timed(argv):
    """Wall seconds of one child whose every reply must be a result, and when each reply came."""
    t0 = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    arrivals = []
    for line in child.stdout:
        arrivals.append(time.monotonic())
        if b'"error"' in line:
            sys.exit(f"{argv[0]}: a box was refused")
    if child.wait() != 0:
        sys.exit(f"{argv[0]} failed")
    return time.monotonic() - t0, arrivals


def last_over_first(arrivals):
    """Wall time of the last 1,000 box replies over that of the first 1,000 (after the two
    opening replies)."""
    boxes = arrivals[1:]  # the reply before the first box's marks its start
    n = min(1000, (len(boxes) - 1) // 2)
    return (boxes[-1] - boxes[-1 - n]) / (boxes[n] - boxes[0])


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    cli = args[0]
    boxes = int(args[1]) if len(args) > 1 else 30000
    runs = int(args[2]) if len(args) > 2 else 3
    binaries = {"": cli} if against is None else {"new ": cli, "other ": against}
    with tempfile.TemporaryDirectory() as tmp:
        scripts = {}
        for name, text in (("transaction per box", per_box_script(boxes)),
                           ("one transaction", one_transaction_script(boxes))):
            path = os.path.join(tmp, name.replace(" ", "_") + ".jsonl")
            with open(path, "w") as f:
                f.write(text)
            scripts[name] = path
        times = {(b, s): [] for b in binaries for s in scripts}
        growth = {b: [] for b in binaries}
        for _ in range(runs):
            for b, binary in binaries.items():
                for s, path in scripts.items():
                    seconds, arrivals = timed([binary, "run", path])
                    times[(b, s)].append(seconds)
                    if s == "transaction per box":
                        growth[b].append(last_over_first(arrivals))
    print(f"{boxes} boxes, median of {runs} runs (load {os.getloadavg()[0]:.1f})")
    for b in binaries:
        med = {s: statistics.median(times[(b, s)]) for s in scripts}
        for s in scripts:
            print(f"  {b}{s:20} {med[s]:8.2f} s")
        ratio = med["transaction per box"] / med["one transaction"]
        print(f"  {b}ratio per box / one  {ratio:8.2f}")
        print(f"  {b}last / first 1,000   {statistics.median(growth[b]):8.2f}")


if __name__ == "__main__":
    main()
