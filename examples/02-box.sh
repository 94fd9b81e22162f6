#!/usr/bin/env bash
# A box: draw a rectangle, extrude it, look at the new top face in the same transaction, save.
# Needs ZUV_CLI (the zuv-cli binary) and OUT (a folder for the files it writes).
set -euo pipefail
: "${ZUV_CLI:?set ZUV_CLI to the zuv-cli binary}" "${OUT:?set OUT to an output folder}"

script="$OUT/02-box.jsonl"
cat > "$script" <<'JSONL'
{"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}}
{"jsonrpc":"2.0","id":2,"method":"zuv.doc.new","params":{}}
{"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"label":"box","commands":[{"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[0.4,0.3,0]},"as":"base"},{"method":"zuv.solid.extrude","params":{"region":{"$ref":"base#/region_id"},"distance":0.2},"as":"box"},{"method":"zuv.query.resolve","params":{"face":{"$face":"box#top"}}}]}}
{"jsonrpc":"2.0","id":4,"method":"zuv.query.scene"}
JSONL

echo "-- draw, extrude and name the top face; write $OUT/box.zuv"
"$ZUV_CLI" run "$script" --out "$OUT/box.zuv"

echo "-- the saved box, described again from the file"
"$ZUV_CLI" dispatch zuv.query.scene --file "$OUT/box.zuv"

echo "-- export the box as binary STL in millimetres: $OUT/box.stl"
"$ZUV_CLI" dispatch zuv.doc.export "{\"format\":\"stl\",\"path\":\"$OUT/box.stl\"}" --file "$OUT/box.zuv"
if command -v admesh >/dev/null 2>&1; then
  timeout 20 admesh "$OUT/box.stl" | grep -E "Number of facets|Backwards edges|Volume"
fi
