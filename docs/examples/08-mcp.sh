#!/usr/bin/env bash
# What an MCP client says to `zuv-cli mcp`, one JSON-RPC message per line on its standard input:
# the handshake, one edit through zuv_transact, and a look at the result through zuv_query.
set -euo pipefail

zuv-cli mcp <<'LINES'
{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"example","version":"1.0"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zuv_transact","arguments":{"label":"cube","commands":[{"method":"zuv.sketch.draw_rect","params":{"plane":{"ground":true},"corner_a":[0,0,0],"corner_b":[1,1,0]},"as":"r"},{"method":"zuv.solid.extrude","params":{"region":{"$ref":"r#/region_id"},"distance":1}}]}}}
{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"zuv_query","arguments":{"method":"zuv.query.measure","params":{"from":[0,0,0],"to":{"point":"bbox","of":"obj_1","anchor":"max"}}}}}
LINES
