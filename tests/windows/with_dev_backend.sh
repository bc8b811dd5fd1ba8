#!/usr/bin/env bash
# Runs a Windows test program under Wine with a fresh development backend of
# its own on loopback, named in VANTLE_TEST_BACKEND_URL and
# VANTLE_TEST_BACKEND_FILES (as a Windows path).
# usage: with_dev_backend.sh DEV_BACKEND WINE_RUN PROGRAM [ARGS...]
set -uo pipefail
backend=$1 wine_run=$2
shift 2
data=$(mktemp -d)
"$backend" --port 0 --dev-endpoints --data "$data" >"$data.out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data" "$data.out"' EXIT
for _ in $(seq 100); do grep -q '^listening on ' "$data.out" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$data.out")
[[ -n $url ]] || { echo "the development backend did not start: $(cat "$data.out")" >&2; exit 1; }
files="$data/files"
export VANTLE_TEST_BACKEND_URL=$url VANTLE_TEST_BACKEND_FILES="Z:${files//\//\\}"
"$wine_run" "$@"
