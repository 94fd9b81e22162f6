"""Running a binary as a user does and taking its own figures, for the command-line benchmarks."""
import os
import subprocess
import sys
import tempfile

# Runs a command and writes its CPU seconds, wall seconds, peak memory (KB) and wait status to the
# file named first. A process started by fork begins with its parent's peak memory as its own
# (Linux keeps the larger across fork and exec), and a benchmark grows as it reads the replies:
# the command is forked by this launcher, started afresh and small (about 5 MB), instead.
LAUNCHER = """
import os, sys, time
t0 = time.monotonic()
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(f"{usage.ru_utime + usage.ru_stime} {time.monotonic() - t0} {usage.ru_maxrss} {status}")
"""


def timed(cmd):
    """Runs cmd; its output, CPU seconds, wall seconds and peak memory in MB (of that process
    alone: wait4 reports the one child, where the children's totals would keep the largest)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([sys.executable, "-S", "-c", LAUNCHER, report.name] + cmd, stdout=out, stderr=err, check=True)
        cpu, wall, peak_kb, status = report.read().split()
        code = os.waitstatus_to_exitcode(int(status))
        out.seek(0)
        err.seek(0)
        if code != 0:
            sys.exit(f"{' '.join(cmd)} failed: {err.read().decode().strip()}")
        return out.read().decode(), float(cpu), float(wall), int(peak_kb) / 1024


def check_same(got, indent):
    """Prints whether the "new" and "old" binaries' (replies, saved file) agree, and stops the
    benchmark when they do not."""
    same_replies = got["new"][0] == got["old"][0]
    same_file = got["new"][1] == got["old"][1]
    print(f"{'':>{indent}} replies {'identical' if same_replies else 'DIFFER'}, "
          f"saved files {'identical' if same_file else 'DIFFER'} ({len(got['new'][1])} bytes)")
    if not (same_replies and same_file):
        sys.exit("the binaries disagree")


def capped(cmd, cap_mb):
    """cmd under an address-space limit of cap_mb MB (`prlimit --as`), or cmd itself for none."""
    return cmd if cap_mb is None else ["prlimit", f"--as={cap_mb * 1024 * 1024}", "--"] + cmd


def run_each(binaries, folder, stem, script, cap_mb=None):
    """Writes `script` to <folder>/<stem>.jsonl and runs it with `run` on each (name, binary) as a
    user does: an untimed run of every binary first, which writes its saved file (and keeps a
    timed run from following right after other work), then a timed run of each. Returns
    {name: (output, saved file bytes, CPU seconds, wall seconds, peak MB)} in the binaries' order;
    the bytes are read only when two binaries are compared (None otherwise), for `check_same`.
    Under `cap_mb` a binary whose untimed run fails (past the cap) maps to None; without one, a
    failure stops the benchmark."""
    path = os.path.join(folder, stem + ".jsonl")
    with open(path, "w") as f:
        f.write(script)
    saved = {}
    for name, binary in binaries:
        saved[name] = os.path.join(folder, f"{stem}{name}.zuv")
        done = subprocess.run(capped([binary, "run", path, "--out", saved[name]], cap_mb), capture_output=True)
        if done.returncode != 0:
            if cap_mb is None:
                sys.exit(f"{binary} run {path} failed: {done.stderr.decode().strip()}")
            saved[name] = None
    results = {}
    for name, binary in binaries:
        if saved[name] is None:
            results[name] = None
            continue
        out, cpu, wall, peak = timed(capped([binary, "run", path], cap_mb))
        data = None
        if len(binaries) > 1:
            with open(saved[name], "rb") as f:
                data = f.read()
        results[name] = (out, data, cpu, wall, peak)
    return results
