#!/usr/bin/env bash
# The basics: a script of envelopes run into a file, then single commands on that file.
# Needs ZUV_CLI (the zuv-cli binary) and OUT (a folder for the files it writes).
set -euo pipefail
: "${ZUV_CLI:?set ZUV_CLI to the zuv-cli binary}" "${OUT:?set OUT to an output folder}"

script="$OUT/01-basics.jsonl"
cat > "$script" <<'JSONL'
{"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}}
{"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}}
{"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"label":"describe the part","commands":[{"method":"zuv.attr.set","params":{"target":"document","ns":"com.example.shop","key":"part","value":"tray"}}]}}
{"jsonrpc":"2.0","id":4,"method":"zuv.attr.set","params":{"target":"document","ns":"com.example.shop","key":"size_m","value":[0.24,0.16,0.03]}}
{"jsonrpc":"2.0","id":5,"method":"zuv.history.status"}
{"jsonrpc":"2.0","id":6,"method":"zuv.history.undo","params":{"expected_label":"zuv.attr.set"}}
{"jsonrpc":"2.0","id":7,"method":"zuv.history.redo"}
JSONL

echo "-- run the script, write $OUT/basics.zuv"
"$ZUV_CLI" run "$script" --out "$OUT/basics.zuv"

echo "-- read it back (read-only: the file is untouched)"
"$ZUV_CLI" dispatch zuv.attr.get '{"target":"document"}' --file "$OUT/basics.zuv"

echo "-- change it in place (saved back)"
"$ZUV_CLI" dispatch zuv.attr.set '{"target":"document","ns":"com.example.shop","key":"batch","value":12}' --file "$OUT/basics.zuv"
"$ZUV_CLI" dispatch zuv.attr.get '{"target":"document","ns":"com.example.shop"}' --file "$OUT/basics.zuv"

echo "-- a refusal is an answer, not a crash (exit code 1)"
if "$ZUV_CLI" dispatch zuv.attr.set '{"target":"document","ns":"zuv","key":"x","value":1}' --file "$OUT/basics.zuv"; then
  echo "expected a refusal" >&2; exit 1
fi
