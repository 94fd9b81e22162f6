#!/usr/bin/env python3
"""A comb through the binary as a user draws it: one long line on the ground, then n short
segments each crossing it, each its own zuv.sketch.draw_line on that sketch, then three undos and
three redos. The drawing stays one connected piece with no faces, so its outline passes every
tooth; a step should cost what it adds, not what the drawing already holds. Prints the CPU
seconds and peak memory of `zuv-cli run` and the growth against the size before.

With --against, a second binary (say, a build from before a change) runs the same combs right
after the first, and its replies and saved files (written by an untimed run of each) must be byte
for byte those of the first.

Usage: bench/cli/comb.py <zuv-cli> [--against <zuv-cli>] [n ...]"""
import json
import os
import subprocess
import sys
import tempfile

from bench_args import take_option


def script(n):
    calls = [("zuv.meta.hello", {"protocol": 1}), ("zuv.doc.new", {}),
             ("zuv.sketch.draw_line", {"plane": {"ground": True}, "points": [[0, 0, 0], [n + 1, 0, 0]]})]
    for i in range(n):
        x = i + 0.5
        calls.append(("zuv.sketch.draw_line", {"plane": {"sketch": "skt_0"}, "points": [[x, -1, 0], [x, 1, 0]]}))
    calls += [("zuv.history.undo", {})] * 3 + [("zuv.history.redo", {})] * 3
    return "".join(json.dumps({"jsonrpc": "2.0", "id": i, "method": m, "params": p}) + "\n"
                   for i, (m, p) in enumerate(calls))


# Forks the command from a fresh small process so its peak memory is its own (Linux keeps the
# larger of parent and child across fork and exec), and writes CPU seconds, peak KB and status.
LAUNCHER = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(f"{usage.ru_utime + usage.ru_stime} {usage.ru_maxrss} {status}")
"""


def timed(cmd):
    """Runs cmd; its output, CPU seconds and peak memory in MB."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([sys.executable, "-S", "-c", LAUNCHER, report.name] + cmd, stdout=out, stderr=err, check=True)
        cpu, peak_kb, status = report.read().split()
        out.seek(0)
        err.seek(0)
        if os.waitstatus_to_exitcode(int(status)) != 0:
            sys.exit(f"{' '.join(cmd)} failed: {err.read().decode().strip()}")
        return out.read().decode(), float(cpu), int(peak_kb) / 1024


def main():
    args = sys.argv[1:]
    against = take_option(args, "--against")
    cli = args[0]
    sizes = [int(a) for a in args[1:]] or [500, 1000]
    binaries = [("new", cli)] + ([("old", against)] if against else [])
    print(f"load {os.getloadavg()[0]:.1f}")
    print(f"{'n':>6} {'bin':>4} {'cpu s':>8} {'peak MB':>8} {'x cpu':>6} {'x MB':>6}", flush=True)
    last = {}
    with tempfile.TemporaryDirectory() as tmp:
        for n in sizes:
            path = os.path.join(tmp, f"comb{n}.jsonl")
            with open(path, "w") as f:
                f.write(script(n))
            saved = {}
            for name, binary in binaries:
                saved[name] = os.path.join(tmp, f"comb{n}{name}.zuv")
                subprocess.run([binary, "run", path, "--out", saved[name]], check=True, capture_output=True)
            got = {}
            for name, binary in binaries:
                out, cpu, peak = timed([binary, "run", path])
                with open(saved[name], "rb") as f:
                    got[name] = (out, f.read())
                growth = ""
                if name in last:
                    cpu0, peak0 = last[name]
                    growth = f" {cpu / cpu0:>6.2f} {peak / peak0:>6.2f}"
                last[name] = (cpu, peak)
                print(f"{n:>6} {name:>4} {cpu:>8.2f} {peak:>8.0f}{growth}", flush=True)
            if "old" in got:
                same_replies = got["new"][0] == got["old"][0]
                same_file = got["new"][1] == got["old"][1]
                print(f"{'':>6} replies {'identical' if same_replies else 'DIFFER'}, "
                      f"saved files {'identical' if same_file else 'DIFFER'} ({len(got['new'][1])} bytes)")
                if not (same_replies and same_file):
                    sys.exit("the binaries disagree")


if __name__ == "__main__":
    main()
