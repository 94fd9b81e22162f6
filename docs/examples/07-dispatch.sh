#!/usr/bin/env bash
# One command per call on a saved file: a command that changes the document saves the file back,
# a read-only one leaves it as it was, and a refusal exits with 1.
set -euo pipefail

zuv-cli run 01-box.jsonl > /dev/null    # writes box.zuv
cp box.zuv before.zuv

where='{"from":[0,0,0],"to":{"point":"bbox","of":"obj_1","anchor":"min"}}'
zuv-cli dispatch zuv.query.measure "$where" --file box.zuv
cmp -s before.zuv box.zuv && echo "box.zuv is unchanged"

zuv-cli dispatch zuv.entity.move '{"ids":["obj_1"],"translation":[0,0,0.5]}' --file box.zuv
cmp -s before.zuv box.zuv || echo "box.zuv was saved back"
zuv-cli dispatch zuv.query.measure "$where" --file box.zuv
zuv-cli dispatch zuv.history.status --file box.zuv

zuv-cli dispatch zuv.entity.delete '{"id":"obj_9"}' --file box.zuv || echo "exit code $?"
