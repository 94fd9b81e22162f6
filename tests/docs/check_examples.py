#!/usr/bin/env python3
"""Runs the examples of the two documents and checks that both still tell the truth.

The worked examples of docs/API_GUIDE.md are the files in docs/examples/; the exchanges that
docs/agents/ZUV_API.md shows come from the files in docs/agents/examples/. NAME.jsonl is run with
`zuv-cli run NAME.jsonl`, NAME.sh with bash; each in a fresh folder holding a copy of its
examples, with the built zuv-cli and the stand-in app first on PATH. Every example must exit with 0
and print nothing on standard error. Besides:

- a guide example must print exactly NAME.expected, the files it writes must start as their
  formats do, and the guide must show both the example and its output verbatim;
- every request line the protocol reference shows must be part of one of the examples, and every
  complete reply line it shows must be a line that one of them printed;
- every "§N" the guide cites must be a numbered heading of the protocol reference.

    check_examples.py --cli ZUV_CLI --standin ZUV_LIVE_STANDIN --source SOURCE_DIR [--write-expected]

--write-expected rewrites the NAME.expected files from what the guide examples print now.
"""
import argparse
import json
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

# The files each guide example says it writes.
WRITES = {
    "01-box": ["box.zuv"],
    "05-export": ["post.stl", "post.3mf", "post.glb", "post.usdz", "post.png", "post.svg", "post.pdf"],
    "06-import": ["wedge.stl"],
    "07-dispatch": ["box.zuv"],
    "09-live": ["box.zuv", "live-box.stl"],
}

TIMEOUT_S = 120


class Ran:
    """One example after its run: its text, what it printed, and the folder it ran in."""

    def __init__(self, example, proc, folder):
        self.name = example.stem
        self.text = example.read_text(encoding="utf-8")
        self.out = proc.stdout.decode("utf-8", errors="replace")
        self.proc = proc
        self.folder = folder


def run_examples(examples, env, failures):
    """Runs every example of a folder, each in a fresh copy of it; the caller removes the folders."""
    ran = []
    scripts = sorted(p for p in examples.iterdir() if p.suffix in (".jsonl", ".sh"))
    if not scripts:
        failures.append(f"no examples in {examples}")
    for example in scripts:
        folder = Path(tempfile.mkdtemp(prefix="zuv-docs-"))
        for f in examples.iterdir():
            if f.is_file():
                shutil.copy(f, folder / f.name)
        argv = ["zuv-cli", "run", example.name] if example.suffix == ".jsonl" else ["bash", example.name]
        try:
            proc = subprocess.run(argv, cwd=folder, env=env, capture_output=True, timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            failures.append(f"{example.name}: did not finish within {TIMEOUT_S} s")
            shutil.rmtree(folder, ignore_errors=True)
            continue
        if proc.returncode != 0:
            failures.append(f"{example.name}: exit code {proc.returncode}; stderr:\n{proc.stderr.decode(errors='replace')}")
        elif proc.stderr:
            failures.append(f"{example.name}: printed on standard error:\n{proc.stderr.decode(errors='replace')}")
        ran.append(Ran(example, proc, folder))
    return ran


def check_guide_example(r, examples, guide, write_expected, failures):
    expected_path = examples / (r.name + ".expected")
    if write_expected:
        expected_path.write_text(r.out, encoding="utf-8")
    expected = expected_path.read_text(encoding="utf-8") if expected_path.exists() else None
    if expected is None:
        failures.append(f"{r.name}: {expected_path.name} is missing")
    elif r.out != expected:
        failures.append(f"{r.name}: the output differs from {expected_path.name}:\n--- printed\n{r.out}--- expected\n{expected}")
    for written in WRITES.get(r.name, []):
        path = r.folder / written
        if not path.is_file():
            failures.append(f"{r.name}: wrote no {written}")
        elif not FORMATS[path.suffix](path.read_bytes()):
            failures.append(f"{r.name}: {written} does not start as a {path.suffix} file does")
    if r.text not in guide:
        failures.append(f"{r.name}: docs/API_GUIDE.md does not show the example verbatim")
    if expected is not None and expected not in guide:
        failures.append(f"{r.name}: docs/API_GUIDE.md does not show the example's output verbatim")


def shown_envelopes(reference):
    """The request and reply lines that the hand-written part of the reference shows in its code
    blocks: lines that are whole JSON-RPC envelopes (schematic lines with "…" are not JSON)."""
    hand_written = reference.split("<!-- BEGIN command reference")[0]
    requests, replies = [], []
    for line in hand_written.splitlines():
        line = line.strip()
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if not isinstance(value, dict) or value.get("jsonrpc") != "2.0":
            continue
        if "method" in value:
            requests.append(line)
        elif "result" in value or "error" in value:
            replies.append(line)
    return requests, replies


def cited_sections_missing(guide, reference):
    """The "§N" and "§N.M" the guide cites that no heading of the protocol reference numbers."""
    headings = set(re.findall(r"^#+ (\d+(?:\.\d+)*)\.? ", reference, re.MULTILINE))
    cited = set(re.findall(r"§(\d+(?:\.\d+)*)", guide))
    return sorted(cited - headings)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--write-expected", action="store_true")
    args = ap.parse_args()

    source = Path(args.source)
    guide = (source / "docs/API_GUIDE.md").read_text(encoding="utf-8")
    reference = (source / "docs/agents/ZUV_API.md").read_text(encoding="utf-8")
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(
        [str(Path(args.cli).resolve().parent), str(Path(args.standin).resolve().parent), env.get("PATH", "")])
    env.pop("ZUV_APP", None)
    env.pop("ZUV_RUNTIME_DIR", None)

    failures = []
    guide_examples = source / "docs/examples"
    guide_runs = run_examples(guide_examples, env, failures)
    reference_runs = run_examples(source / "docs/agents/examples", env, failures)
    try:
        for r in guide_runs:
            check_guide_example(r, guide_examples, guide, args.write_expected, failures)

        texts = [r.text for r in guide_runs + reference_runs]
        printed = {line for r in guide_runs + reference_runs for line in r.out.splitlines()}
        requests, replies = shown_envelopes(reference)
        if not replies:
            failures.append("docs/agents/ZUV_API.md shows no reply to check")
        for line in requests:
            if not any(line in t for t in texts):
                failures.append(f"docs/agents/ZUV_API.md shows a request no example sends:\n{line}")
        for line in replies:
            if line not in printed:
                failures.append(f"docs/agents/ZUV_API.md shows a reply no example printed:\n{line}")

        for number in cited_sections_missing(guide, reference):
            failures.append(f"docs/API_GUIDE.md cites §{number}, which no heading of docs/agents/ZUV_API.md numbers")
    finally:
        for r in guide_runs + reference_runs:
            shutil.rmtree(r.folder, ignore_errors=True)

    for f in failures:
        print(f"FAIL {f}", file=sys.stderr)
    if failures:
        return 1
    print(f"{len(guide_runs)} guide examples and {len(reference_runs)} protocol examples ran; "
          f"{len(requests)} requests and {len(replies)} replies of the protocol reference checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
