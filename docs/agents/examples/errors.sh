#!/usr/bin/env bash
# The error replies that docs/agents/ZUV_API.md shows, each from a script that stops at it.
set -u

hello='{"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":1}}'
new='{"jsonrpc":"2.0","id":2,"method":"zuv.doc.new"}'
rect='{"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"}'
# Runs the frames as one script and prints the last reply, the error that stopped it.
last_reply() { printf '%s\n' "$@" > frames.jsonl; zuv-cli run frames.jsonl 2>/dev/null | tail -n 1; }

last_reply '{"jsonrpc":"2.0","id":1,"method":"zuv.query.scene"}'
last_reply '{"jsonrpc":"2.0","id":1,"method":"zuv.meta.hello","params":{"protocol":2}}'
last_reply "$hello" '{"jsonrpc":"2.0","id":2,"method":"zuv.solid.nope"}'
last_reply "$hello" '{"jsonrpc":"2.0","id":2,"method":"zuv.view.camera","params":{"view":"iso"}}'
last_reply "$hello" '{"jsonrpc":"2.0","id":2,"method":"zuv.query.scene"}'
last_reply "$hello" "$new" '{"jsonrpc":"2.0","id":3,"method":"zuv.entity.move","params":{"ids":["obj_1"],"translate":[0,0,1]}}'
last_reply "$hello" "$new" '{"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":['"$rect"',{"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/nope"},"distance":1}}]}}'
last_reply "$hello" "$new" '{"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[{"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":1}}]}}'
last_reply "$hello" "$new" '{"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[{"method":"zuv.history.undo"},{"method":"zuv.query.scene"}]}}'
last_reply "$hello" "$new" '{"jsonrpc":"2.0","id":3,"method":"zuv.doc.transact","params":{"commands":[{"method":"zuv.context.enter","params":{"id":"grp_1"}}]}}'
