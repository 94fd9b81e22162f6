#!/usr/bin/env bash
# Live mode against the stand-in desktop app that the tests build (build/release/tests/zuv-live-standin):
# it announces itself in the runtime folder and serves the protocol on a Unix socket. zuv-cli
# finds it there, and every command lands in the app's open document.
set -euo pipefail

export ZUV_RUNTIME_DIR="$PWD/runtime"     # a private runtime folder; a real app uses XDG_RUNTIME_DIR
mkdir -p "$ZUV_RUNTIME_DIR"
coproc APP { exec zuv-live-standin --idle 30; }
read -r ready pid <&"${APP[0]}"            # the stand-in prints "ready <pid>" once announced
trap 'kill "$pid"' EXIT

zuv-cli run 01-box.jsonl --live
zuv-cli dispatch zuv.view.zoom_extents --live
zuv-cli dispatch zuv.history.status --live
zuv-cli dispatch zuv.doc.export '{"format":"stl","path":"live-box.stl"}' --live
