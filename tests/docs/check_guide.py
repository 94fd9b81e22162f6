#!/usr/bin/env python3
"""Runs every worked example of docs/API_GUIDE.md and checks that the guide still tells the truth.

Each example is a file in docs/examples/: NAME.jsonl is run with `zuv-cli run NAME.jsonl`, NAME.sh
with bash; both in a fresh folder holding a copy of the examples, with the built zuv-cli and the
stand-in app first on PATH. What an example prints must equal NAME.expected, it must exit with 0
and print nothing on standard error, the files it writes must start as their formats do, and the
guide must show both the example and its output verbatim. Every "§N" the guide cites must be a
numbered heading of docs/agents/ZUV_API.md.

    check_guide.py --cli ZUV_CLI --standin ZUV_LIVE_STANDIN --source SOURCE_DIR [--write-expected]

--write-expected rewrites the NAME.expected files from what the examples print now.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path


def binary_stl(data):
    """A binary STL: 80-byte header, a triangle count, 50 bytes per triangle."""
    return len(data) >= 84 and len(data) == 84 + 50 * struct.unpack_from("<I", data, 80)[0]


def starts_with(magic):
    return lambda data: data.startswith(magic)


ZIP = starts_with(b"PK\x03\x04")
FORMATS = {
    ".zuv": ZIP,
    ".stl": binary_stl,
    ".3mf": ZIP,
    ".usdz": ZIP,
    ".glb": starts_with(b"glTF\x02\x00\x00\x00"),
    ".png": starts_with(b"\x89PNG\r\n\x1a\n"),
    ".svg": lambda data: data.lstrip().startswith((b"<svg", b"<?xml")) and b"</svg>" in data,
    ".pdf": lambda data: data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF"),
}

# The files each example says it writes.
WRITES = {
    "01-box": ["box.zuv"],
    "05-export": ["post.stl", "post.3mf", "post.glb", "post.usdz", "post.png", "post.svg", "post.pdf"],
    "06-import": ["wedge.stl"],
    "07-dispatch": ["box.zuv"],
    "09-live": ["box.zuv", "live-box.stl"],
}


def cited_sections_missing(guide, reference):
    """The "§N" and "§N.M" the guide cites that no heading of the protocol reference numbers."""
    headings = set(re.findall(r"^#+ (\d+(?:\.\d+)*)\.? ", reference, re.MULTILINE))
    cited = set(re.findall(r"§(\d+(?:\.\d+)*)", guide))
    return sorted(cited - headings)


def run_example(example, examples, env, timeout):
    """Runs one example in a fresh folder; returns (completed process, folder)."""
    folder = Path(tempfile.mkdtemp(prefix="zuv-guide-"))
    for f in examples.iterdir():
        if f.is_file():
            shutil.copy(f, folder / f.name)
    if example.suffix == ".jsonl":
        argv = ["zuv-cli", "run", example.name]
    else:
        argv = ["bash", example.name]
    proc = subprocess.run(argv, cwd=folder, env=env, capture_output=True, timeout=timeout)
    return proc, folder


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--write-expected", action="store_true")
    args = ap.parse_args()

    source = Path(args.source)
    examples = source / "docs/examples"
    guide = (source / "docs/API_GUIDE.md").read_text(encoding="utf-8")
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(
        [str(Path(args.cli).resolve().parent), str(Path(args.standin).resolve().parent), env.get("PATH", "")])
    env.pop("ZUV_APP", None)
    env.pop("ZUV_RUNTIME_DIR", None)

    failures = []
    reference = (source / "docs/agents/ZUV_API.md").read_text(encoding="utf-8")
    for number in cited_sections_missing(guide, reference):
        failures.append(f"docs/API_GUIDE.md cites §{number}, which no heading of docs/agents/ZUV_API.md numbers")
    scripts = sorted(p for p in examples.iterdir() if p.suffix in (".jsonl", ".sh"))
    if not scripts:
        failures.append(f"no examples in {examples}")
    for example in scripts:
        name = example.stem
        expected_path = examples / (name + ".expected")
        try:
            proc, folder = run_example(example, examples, env, timeout=120)
        except subprocess.TimeoutExpired:
            failures.append(f"{name}: did not finish within 120 s")
            continue
        try:
            out = proc.stdout.decode("utf-8")
            if proc.returncode != 0:
                failures.append(f"{name}: exit code {proc.returncode}; stderr:\n{proc.stderr.decode(errors='replace')}")
            if proc.stderr:
                failures.append(f"{name}: printed on standard error:\n{proc.stderr.decode(errors='replace')}")
            if args.write_expected:
                expected_path.write_text(out, encoding="utf-8")
            expected = expected_path.read_text(encoding="utf-8") if expected_path.exists() else None
            if expected is None:
                failures.append(f"{name}: {expected_path.name} is missing")
            elif out != expected:
                failures.append(f"{name}: the output differs from {expected_path.name}:\n--- printed\n{out}--- expected\n{expected}")
            for written in WRITES.get(name, []):
                path = folder / written
                if not path.is_file():
                    failures.append(f"{name}: wrote no {written}")
                elif not FORMATS[path.suffix](path.read_bytes()):
                    failures.append(f"{name}: {written} does not start as a {path.suffix} file does")
            text = example.read_text(encoding="utf-8")
            if text not in guide:
                failures.append(f"{name}: docs/API_GUIDE.md does not show {example.name} verbatim")
            if expected is not None and expected not in guide:
                failures.append(f"{name}: docs/API_GUIDE.md does not show the output of {example.name} verbatim")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    for f in failures:
        print(f"FAIL {f}", file=sys.stderr)
    if failures:
        return 1
    print(f"{len(scripts)} examples of docs/API_GUIDE.md ran and printed what the guide shows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
