#!/usr/bin/env python3
"""Undo and redo of the drilled plate through the binary as a user scripts it: the plate of
bench/cli/drilled_plate.py built in one transaction (every cylinder drawn, extruded and subtracted
inside one zuv.doc.transact), then undone and redone as one entry; and built hole by hole (a
transaction draws and extrudes the cylinder, one zuv.solid.subtract cuts it), then every step
undone and every step redone. The document is saved after the undo and after the redo.

Per form and N it prints the wall seconds of the build, of the last subtract (hole-by-hole form),
of the undo and of the redo (all steps; per step in milliseconds for the hole-by-hole form), the
peak memory of a run that only builds and of the run that undoes and redoes, from the times the
replies arrive and the child's maximum resident set. Past N = 400 the holes are narrower
(`narrow_holes`). --form one or --form per-hole runs that form alone.

With --against, a second binary (say, a build from before a change) runs the same scripts in the
same rounds, alternately, and the replies and both saved files of both must be byte for byte the
same.

Usage: bench/cli/undo_plate.py <zuv-cli> [--against <other zuv-cli>] [--rounds R] [--form F] [N ...]"""
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_args import take_option
from drilled_plate import envelopes, plate_commands


def narrow_holes(commands, n):
    """Past N = 400 the holes of bench/cli/drilled_plate.py cut into each other and into the plate's
    edge (8 mm holes on a pitch of 200 / sqrt(N) mm) and its object names no longer hold: there the
    holes take 0.3 of the pitch (2 mm at N = 900)."""
    if n <= 400:
        return commands
    radius = round(0.3 * 0.2 / round(math.sqrt(n)), 6)
    for method, params in commands:
        if method == "zuv.doc.transact":
            for c in params["commands"]:
                if c["method"] == "zuv.sketch.draw_circle":
                    c["params"]["radius"] = radius
    return commands


def plate_script(n, one_transaction, undo_redo, undone_path, save_path):
    """The envelopes, and the number of replies that ends the build."""
    commands = narrow_holes(plate_commands(n, one_transaction), n)
    built = len(commands)
    if undo_redo:
        entries = 1 if one_transaction else 2 * round(math.sqrt(n)) ** 2
        commands += [("zuv.history.undo", {})] * entries
        commands.append(("zuv.doc.save", {"path": undone_path}))
        commands += [("zuv.history.redo", {})] * entries
        commands.append(("zuv.doc.save", {"path": save_path}))
    return envelopes(commands), built


def run(cli, path):
    """The replies, when each arrived, and the child's peak resident set in MB."""
    t0 = time.monotonic()
    child = subprocess.Popen([cli, "run", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    replies, arrivals = [], []
    for line in child.stdout:
        arrivals.append(time.monotonic())
        replies.append(line)
        if b'"error"' in line:
            sys.exit(f"{cli}: a command was refused: {line[:300]!r}")
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"{cli} run failed: {err.decode(errors='replace').strip()}")
    return t0, replies, arrivals, usage.ru_maxrss / 1024


def measure(cli, tmp, n, one_transaction, tag):
    build_only, _ = plate_script(n, one_transaction, False, "", "")
    # The same paths for every binary, read back at once.
    undone, saved = os.path.join(tmp, "undone.zuv"), os.path.join(tmp, "plate.zuv")
    full, built = plate_script(n, one_transaction, True, undone, saved)
    paths = []
    for name, text in (("build", build_only), ("full", full)):
        paths.append(os.path.join(tmp, f"{tag}-{name}.jsonl"))
        with open(paths[-1], "w") as f:
            f.write(text)
    _, _, _, build_peak = run(cli, paths[0])
    t0, replies, at, peak = run(cli, paths[1])
    entries = 1 if one_transaction else (len(replies) - built - 2) // 2
    undo_end = built + entries  # the reply to the save after the undo
    saved_bytes = b""
    for path in (undone, saved):
        with open(path, "rb") as f:
            saved_bytes += f.read()
    return {
        "build": at[built - 1] - t0,
        "last_cut": at[built - 1] - at[built - 2],
        "undo": at[undo_end - 1] - at[built - 1],
        "redo": at[undo_end + entries] - at[undo_end],
        "entries": entries,
        "build_peak": build_peak,
        "peak": peak,
        "replies": replies,
        "saved": saved_bytes,
    }


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    rounds = int(take_option(args, "--rounds", 1))
    forms = {"one": (True,), "per-hole": (False,), "both": (True, False)}[take_option(args, "--form", "both")]
    cli = args[0]
    sizes = [int(a) for a in args[1:]] or [100, 400]
    binaries = [("new", cli)] + ([("old", against)] if against else [])
    print(f"load {os.getloadavg()[0]:.1f}; medians of {rounds} round(s), binaries alternating")
    print(f"{'form':>9} {'N':>4} {'bin':>4} {'build s':>8} {'last cut s':>10} {'undo s':>8} {'redo s':>8} "
          f"{'undo ms/step':>12} {'redo ms/step':>12} {'build MB':>8} {'peak MB':>8}")
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            for one in forms:
                form = "one" if one else "per-hole"
                got = {name: [] for name, _ in binaries}
                for r in range(rounds):
                    for name, binary in binaries:
                        got[name].append(measure(binary, tmp, n, one, f"{form}{n}{name}{r}"))
                for name, _ in binaries:
                    runs = got[name]
                    med = {k: statistics.median(x[k] for x in runs)
                           for k in ("build", "last_cut", "undo", "redo", "build_peak", "peak")}
                    steps = runs[0]["entries"]
                    last_cut = "-" if one else f"{med['last_cut']:.3f}"
                    print(f"{form:>9} {n:>4} {name:>4} {med['build']:>8.2f} {last_cut:>10} "
                          f"{med['undo']:>8.3f} {med['redo']:>8.3f} {1e3 * med['undo'] / steps:>12.2f} "
                          f"{1e3 * med['redo'] / steps:>12.2f} {med['build_peak']:>8.0f} {med['peak']:>8.0f}")
                if against:
                    a, b = got["new"][0], got["old"][0]
                    same_replies = a["replies"] == b["replies"]
                    same_file = a["saved"] == b["saved"]
                    print(f"{'':>9} {'':>4} replies {'identical' if same_replies else 'DIFFER'}, "
                          f"saved files {'identical' if same_file else 'DIFFER'} ({len(a['saved'])} bytes)")
                    if not (same_replies and same_file):
                        sys.exit("the binaries disagree")


if __name__ == "__main__":
    main()
